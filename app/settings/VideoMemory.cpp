/*
 * Finds how much video memory the chosen monitor's adapter has. The stored monitor text is turned
 * into an adapter index, Direct3D gives that adapter's monitor handle, and WMI is asked for its
 * memory. When Direct3D is missing, or WMI fails or reports zero bytes, DirectDraw's total is the
 * answer instead.
 */
#include "VideoMemory.h"

#include <d3d9.h>
#include <ddraw.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Engine/D3DApplication/D3DUtil.h"
#include "Engine/D3DApplication/SystemUtils.h"
#include "Engine/Utils/Registry.h"
#include "RendererSearch.h"

unsigned MonitorNumberFromText(const char* text, unsigned adapterCount)
{
    // The number is read from the third character on, so a shorter text has to be turned away
    // first. For "2: 1" the parse starts at " 1", and strtoll skips the blank.
    if (!text || std::strlen(text) < 2)
        return 0;
    const long long number = std::strtoll(text + 2, nullptr, 10);
    // The count is tested for zero before 1 is subtracted, because the unsigned result would wrap
    // to a huge upper limit.
    return number < 0 || adapterCount == 0 || number > static_cast<long long>(adapterCount - 1)
               ? 0u
               : static_cast<unsigned>(number);
}

namespace
{
unsigned long long DirectDrawVideoMemory()
{
    using CreateFn = HRESULT(WINAPI*)(GUID*, LPVOID*, REFIID, IUnknown*);
    HMODULE ddraw = LoadSystemLibrary("DDRAW.DLL");
    if (!ddraw)
        return 0;
    unsigned long long total = 0;
    if (auto create = GetProcedure<CreateFn>(ddraw, "DirectDrawCreateEx"))
    {
        IDirectDraw7* draw = nullptr;
        if (SUCCEEDED(create(nullptr, reinterpret_cast<LPVOID*>(&draw), IID_IDirectDraw7, nullptr)) && draw)
        {
            DDSCAPS2 caps = {};
            caps.dwCaps = DDSCAPS_VIDEOMEMORY;
            DWORD totalBytes = 0, freeBytes = 0;
            if (SUCCEEDED(draw->GetAvailableVidMem(&caps, &totalBytes, &freeBytes)))
                total = totalBytes;
            // Must come before FreeLibrary, since the object's code lives in the loaded DLL.
            draw->Release();
        }
    }
    FreeLibrary(ddraw);
    return total;
}
} // namespace

unsigned long long GetVideoMemoryOfMonitor()
{
    if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION))
    {
        std::string text;
        unsigned monitor = 0;
        // A failed read leaves monitor at 0, the default adapter.
        if (SUCCEEDED(Registry::ReadString(HKEY_LOCAL_MACHINE, kProductKey, "CurMonitor", text, true)))
            monitor = MonitorNumberFromText(text.c_str(), d3d->GetAdapterCount());
        UINT bytes = 0;
        const HRESULT hr = GetVideoMemoryViaWMI(d3d->GetAdapterMonitor(monitor), &bytes);
        d3d->Release();
        if (SUCCEEDED(hr) && bytes != 0)
            return bytes;
    }
    return DirectDrawVideoMemory();
}
