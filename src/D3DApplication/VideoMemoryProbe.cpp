/*
 * Finds out how much video memory there is, through WMI per monitor and through DirectDraw as a
 * total, and caches the answers. StartAsking fills the cache on a worker thread; DirectDrawTotal
 * and WmiBytes join that thread before touching the cache, then ask on the spot for what it lacks.
 * No lock guards the members: the join is the only synchronisation, so the public methods belong
 * on one thread.
 */
#include "VideoMemoryProbe.h"

#include <ddraw.h>

#include <system_error>

#include "Engine/D3DApplication/D3DUtil.h"
#include "Engine/D3DApplication/SystemUtils.h"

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
        // A failed call may leave total in any state, so it is reset to keep 0 as the sign of
        // failure.
        if (FAILED(pDraw->GetAvailableVidMem(&caps, &total, &free)))
            total = 0;
        // Must come before FreeLibrary, because the object's code lives in the library.
        pDraw->Release();
    }
    FreeLibrary(ddraw);
    return total;
}

namespace
{
// The list travels through the LPARAM as a pointer to the caller's vector; returning TRUE keeps
// the enumeration going.
BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list)
{
    reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
    return TRUE;
}
} // namespace

// The worker writes to this object, and destroying a std::thread that is still joinable would
// terminate the program.
CVideoMemoryProbe::~CVideoMemoryProbe()
{
    WaitForWorker();
}

void CVideoMemoryProbe::StartAsking()
{
    // m_bStarted is tested first, so a second call returns before reading members the worker may
    // be writing.
    if (m_bStarted || m_bDirectDrawAsked || !m_WmiAnswers.empty())
        return;
    m_bStarted = true;
    try
    {
        m_Worker = std::thread([this] {
            std::vector<HMONITOR> monitors;
            EnumDisplayMonitors(nullptr, nullptr, &CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
            // With no monitors there is no WMI answer at all, which also calls for the DirectDraw
            // total.
            bool unanswered = monitors.empty();
            for (HMONITOR monitor : monitors)
            {
                UINT bytes = 0;
                GetVideoMemoryViaWMI(monitor, &bytes);
                // A 0 is stored too, so WmiBytes finds it and does not repeat a query that failed.
                m_WmiAnswers.emplace_back(monitor, bytes);
                unanswered = unanswered || bytes == 0;
            }
            if (unanswered)
            {
                m_DirectDrawTotal = AskDirectDrawVideoMemory();
                m_bDirectDrawAsked = true;
            }
        });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: each question is asked where it is first needed.
    }
}

void CVideoMemoryProbe::WaitForWorker()
{
    // After the first join the thread is no longer joinable, so later calls return at once.
    if (m_Worker.joinable())
        m_Worker.join();
}

UINT CVideoMemoryProbe::DirectDrawTotal()
{
    WaitForWorker();
    if (!m_bDirectDrawAsked)
    {
        m_DirectDrawTotal = AskDirectDrawVideoMemory();
        m_bDirectDrawAsked = true;
    }
    return m_DirectDrawTotal;
}

UINT CVideoMemoryProbe::WmiBytes(HMONITOR monitor)
{
    WaitForWorker();
    for (const auto& answer : m_WmiAnswers)
        if (answer.first == monitor)
            return answer.second;
    // Reached for a monitor the worker did not list, or when no worker ran; the answer is cached,
    // even a 0.
    UINT bytes = 0;
    GetVideoMemoryViaWMI(monitor, &bytes);
    m_WmiAnswers.emplace_back(monitor, bytes);
    return bytes;
}
