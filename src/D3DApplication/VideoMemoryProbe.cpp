#include "VideoMemoryProbe.h"

#include <ddraw.h>

#include "Engine/D3DApplication/D3DUtil.h"
#include "Engine/D3DApplication/SystemUtils.h"

namespace
{
BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
    return TRUE;
}
} // namespace

UINT AskDirectDrawVideoMemory()
{
    HMODULE ddraw = LoadSystemLibrary("ddraw.dll");
    if (!ddraw)
        return 0;
    using CreateFn = HRESULT(WINAPI*)(GUID*, void**, REFIID, IUnknown*);
    auto create = GetProcedure<CreateFn>(ddraw, "DirectDrawCreateEx");
    DWORD total = 0;
    IDirectDraw7* pDraw = nullptr;
    if (create && SUCCEEDED(create(nullptr, reinterpret_cast<void**>(&pDraw), IID_IDirectDraw7, nullptr)) &&
        pDraw)
    {
        DDSCAPS2 caps = {};
        caps.dwCaps = DDSCAPS_VIDEOMEMORY;
        DWORD free = 0;
        if (FAILED(pDraw->GetAvailableVidMem(&caps, &total, &free)))
            total = 0;
        pDraw->Release();
    }
    FreeLibrary(ddraw);
    return total;
}

void CVideoMemoryProbe::Start()
{
    if (m_DirectDraw.valid())
        return;
    m_DirectDraw = std::async(std::launch::async, AskDirectDrawVideoMemory).share();
    // The monitors are those attached now; the device windows are made on them.
    std::vector<HMONITOR> monitors;
    EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
    m_Wmi = std::async(std::launch::async, [monitors] {
                MonitorMemory answers;
                for (HMONITOR monitor : monitors)
                {
                    UINT bytes = 0;
                    GetVideoMemoryViaWMI(monitor, &bytes);
                    answers.emplace_back(monitor, bytes);
                }
                return answers;
            }).share();
}

UINT CVideoMemoryProbe::DirectDrawTotal()
{
    Start();
    return m_DirectDraw.get();
}

UINT CVideoMemoryProbe::WmiBytes(HMONITOR monitor)
{
    Start();
    for (const auto& answer : m_Wmi.get())
        if (answer.first == monitor)
            return answer.second;
    UINT bytes = 0;
    GetVideoMemoryViaWMI(monitor, &bytes);
    return bytes;
}
