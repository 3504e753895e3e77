// Fog set-ups, the render-target description, text conversion and tracing.
#include "Engine/DXUtil.h"

#include "Engine/Log.h"
#include "Engine/ResourceManager.h"

#include <intrin.h>

#include <cstring>
#include <string>

namespace
{

// Direct3D 9 takes float render states as the raw bits in a DWORD: 1.0f must arrive as 0x3F800000,
// where a plain cast would pass 1. Copying the bytes keeps clear of the aliasing rules.
DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

} // namespace

namespace DXUtil
{

void FogParams::ApplyTableFog() const
{
    CResourceManager* states = CResourceManager::Instance();
    states->SetRenderState(D3DRS_FOGENABLE, TRUE);
    states->SetRenderState(D3DRS_FOGCOLOR, color);
    states->SetRenderState(D3DRS_FOGTABLEMODE, mode);
    // Linear fog is set by its start and end distances, the exponential modes by density, so just
    // the values the mode reads are sent.
    if (mode == D3DFOG_LINEAR)
    {
        states->SetRenderState(D3DRS_FOGSTART, FloatBits(start));
        states->SetRenderState(D3DRS_FOGEND, FloatBits(end));
    }
    else
    {
        states->SetRenderState(D3DRS_FOGDENSITY, FloatBits(density));
    }
}

void FogParams::ApplyVertexFog() const
{
    CResourceManager* states = CResourceManager::Instance();
    // Unlike ApplyTableFog, D3DFOG_NONE switches fog off here.
    states->SetRenderState(D3DRS_FOGENABLE, mode != D3DFOG_NONE ? TRUE : FALSE);
    states->SetRenderState(D3DRS_FOGCOLOR, color);
    states->SetRenderState(D3DRS_FOGVERTEXMODE, mode);
    if (mode == D3DFOG_LINEAR)
    {
        states->SetRenderState(D3DRS_FOGSTART, FloatBits(start));
        states->SetRenderState(D3DRS_FOGEND, FloatBits(end));
    }
    else
    {
        states->SetRenderState(D3DRS_FOGDENSITY, FloatBits(density));
    }
    if (rangeFog)
        states->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}

bool GetRenderTargetDesc(IDirect3DDevice9* device, D3DSURFACE_DESC* desc)
{
    if (!device || !desc)
        return false;
    // GetRenderTarget adds a reference to the surface it returns; it must be released whether or
    // not GetDesc succeeds, or the target stays alive and blocks a device reset.
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->GetRenderTarget(0, &surface)) || !surface)
        return false;
    const bool described = SUCCEEDED(surface->GetDesc(desc));
    surface->Release();
    return described;
}

// The count is the room in wide, in characters, terminator included. With -1 the caller promises
// room for the whole text: "abc" counts as 4.
void AnsiToWide(const char* text, wchar_t* wide, int count)
{
    if (!text || !wide)
        return;
    if (count == -1)
        count = static_cast<int>(std::strlen(text)) + 1;
    if (count <= 0)
        return;
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, count - 1);
    // Written whatever the conversion returned, so the result is terminated even when it failed;
    // with a count of 1 this is the only character stored.
    wide[count - 1] = L'\0';
}

int WideToAnsi(const wchar_t* wide, char* text, int count)
{
    if (!wide || !text || count <= 0)
        return 0;
    const int result = WideCharToMultiByte(CP_ACP, 0, wide, -1, text, count - 1, nullptr, nullptr);
    text[count - 1] = '\0';
    // The result counts the terminator: "abc" in a roomy buffer returns 4.
    return result;
}

// Hands hr back unchanged, so a call can be traced inside a return statement. The "file(line): "
// prefix is the form Visual Studio's output window can jump to.
HRESULT TraceHResult(const char* file, DWORD line, HRESULT hr, const char* message)
{
    std::string text = FormatString("%s(%lu): ", file ? file : "", line);
    text += message ? message : "";
    if (FAILED(hr))
        text += FormatString("(hr=%08lx)\n", static_cast<unsigned long>(hr));
    text += "\n";
    OutputDebugStringA(text.c_str());
    return hr;
}

std::uint64_t ReadTimeStampCounter()
{
    return __rdtsc();
}

} // namespace DXUtil
