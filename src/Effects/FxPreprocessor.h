// The preprocessor part of our effect-file reader: conditional blocks and object-like
// definitions. Lines that a condition leaves out become empty, so line numbers in
// later messages still match the file.
#pragma once

#include <map>
#include <string>

struct FxPreprocessed
{
    std::string text;
    // Every name defined when the file ended (the caller's macros and the file's own),
    // with its definition: the shader blocks are assembled with them.
    std::map<std::string, std::string> defines;
    std::string error; // empty on success
};

// Nesting of conditions deeper than this is refused: a hostile file could otherwise
// make the stack of open conditions as deep as it likes.
constexpr int kFxDeepestCondition = 32;

FxPreprocessed PreprocessFx(const std::string& source, const std::map<std::string, std::string>& macros);
