// Every shader text this program builds goes to D3DX through here. The preprocessor
// inside D3DXAssembleShader and D3DXCompileShader expands macros without any bound (a
// few lines can hang the build of a shader or exhaust memory), so each text is first
// checked with CheckMacroExpansion and refused past its bounds.
#pragma once

#include <d3dx9.h>

#include <cstddef>
#include <string>

// D3DXAssembleShader of `text` with `macros` (terminated by a null entry, or null).
// On failure `errors` (when given) holds the assembler's messages, or "refused: " and
// the bound that was passed; the result is then E_FAIL for a refused text.
HRESULT AssembleShaderText(const char* text, std::size_t size, const D3DXMACRO* macros, ID3DXBuffer** code,
                           std::string* errors);
// D3DXCompileShader of `text` for `entry` and `profile`, with the same check.
HRESULT CompileShaderText(const std::string& text, const char* entry, const char* profile, ID3DXBuffer** code,
                          std::string* errors);
