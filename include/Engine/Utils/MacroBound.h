// A bound on what the macros of a shader source expand into, checked before the source
// goes to the shader compiler or assembler. Their preprocessor expands without limit: a
// few lines of macros that each name the previous one twice expand to 2^40 tokens and
// hang the build of the shader, and a macro that names itself exhausts memory. This
// preprocesses the text the same way (object- and function-like macros, rescanning,
// stringizing, pasting) but counts instead of keeping, and stops at the first bound.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The largest text the macros of one source may expand to. The shaders written here are
// a few KiB after expansion; 1 MiB holds about 40,000 instruction lines, more than the
// 32,768 instruction slots of the largest profile.
constexpr std::size_t kMaxExpandedShaderText = 1u << 20;
// The deepest chain of macros expanding inside one another (each one named in the body
// of the one before, or in its arguments). Real chains are two or three deep.
constexpr int kMaxMacroNesting = 64;
// Work done while checking (tokens produced anywhere, also inside arguments that
// are set aside), so that the check itself ends quickly whatever the macros are.
constexpr std::size_t kMaxMacroWork = 4u << 20;

struct MacroDefinition
{
    std::string name;
    std::string value;
};

// Empty when `source` (with `predefined` macros defined first, as a compiler's macro
// list) expands within the bounds above; otherwise one line that says why: a macro
// that expands into itself, nesting past kMaxMacroNesting, or text past
// kMaxExpandedShaderText. #if blocks are not evaluated: every branch counts.
std::string CheckMacroExpansion(const std::string& source, const std::vector<MacroDefinition>& predefined = {});
