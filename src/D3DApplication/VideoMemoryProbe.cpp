#include "VideoMemoryProbe.h"

#include <ddraw.h>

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
        if (FAILED(pDraw->GetAvailableVidMem(&caps, &total, &free)))
            total = 0;
        pDraw->Release();
    }
    FreeLibrary(ddraw);
    return total;
}

UINT CVideoMemoryProbe::DirectDrawTotal()
{
    if (!m_bDirectDrawAsked)
    {
        m_DirectDrawTotal = AskDirectDrawVideoMemory();
        m_bDirectDrawAsked = true;
    }
    return m_DirectDrawTotal;
}

UINT CVideoMemoryProbe::WmiBytes(HMONITOR monitor)
{
    for (const auto& answer : m_WmiAnswers)
        if (answer.first == monitor)
            return answer.second;
    UINT bytes = 0;
    GetVideoMemoryViaWMI(monitor, &bytes);
    m_WmiAnswers.emplace_back(monitor, bytes);
    return bytes;
}
