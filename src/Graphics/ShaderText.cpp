/*
 * Puts shader text through a macro check before D3DX assembles or compiles it. Both entry points
 * follow one path: clear the outputs, ask Refused, call D3DX, then turn its message buffer into a
 * string with BufferText. A refused text gives E_FAIL and never reaches D3DX.
 */
#include "Engine/Graphics/ShaderText.h"

#include "Engine/Utils/MacroBound.h"

#include <cstring>
#include <vector>

namespace
{

// Takes over the caller's reference: a non-null buffer is released here and must not be used
// afterwards.
std::string BufferText(ID3DXBuffer* buffer)
{
    if (!buffer)
        return std::string();
    const char* data = static_cast<const char*>(buffer->GetBufferPointer());
    // The length is bounded by the buffer size, so a missing terminating zero does no harm.
    std::string text = data ? std::string(data, strnlen(data, buffer->GetBufferSize())) : std::string();
    buffer->Release();
    return text;
}

// Empty when the text may go on to D3DX; otherwise the refusal, also in `errors`.
bool Refused(const std::string& text, const D3DXMACRO* macros, std::string* errors)
{
    std::vector<MacroDefinition> defined;
    // The list ends at the entry with a null Name; a null list gives no definitions.
    for (const D3DXMACRO* macro = macros; macro && macro->Name; ++macro)
        defined.push_back({macro->Name, macro->Definition ? macro->Definition : ""});
    const std::string refusal = CheckMacroExpansion(text, defined);
    if (!refusal.empty() && errors)
        *errors = "refused: " + refusal;
    // True means refused, even when the caller passed no string for the reason.
    return !refusal.empty();
}

} // namespace

HRESULT AssembleShaderText(const char* text, std::size_t size, const D3DXMACRO* macros, ID3DXBuffer** code,
                           std::string* errors)
{
    *code = nullptr;
    if (errors)
        errors->clear();
    // A std::string must not be built from a null pointer, so null text is checked as empty.
    if (Refused(std::string(text ? text : "", text ? size : 0), macros, errors))
        return E_FAIL;
    ID3DXBuffer* messages = nullptr;
    const HRESULT hr =
        D3DXAssembleShader(text, static_cast<UINT>(size), macros, nullptr, 0, code, &messages);
    // Runs even when errors is null, because it also releases the messages.
    const std::string said = BufferText(messages);
    if (errors)
        *errors = said;
    return hr;
}

HRESULT CompileShaderText(const std::string& text, const char* entry, const char* profile, ID3DXBuffer** code,
                          std::string* errors)
{
    *code = nullptr;
    if (errors)
        errors->clear();
    if (Refused(text, nullptr, errors))
        return E_FAIL;
    ID3DXBuffer* messages = nullptr;
    const HRESULT hr = D3DXCompileShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, entry,
                                         profile, 0, code, &messages, nullptr);
    const std::string said = BufferText(messages);
    // Messages are handed over on success too, so a filled string alone does not mean failure.
    if (errors)
        *errors = said;
    return hr;
}
