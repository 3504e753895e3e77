// The main picture copied to the other monitors' swap chains.
#include "Internal.h"

#include "Engine/Utils/Log.h"

// Serves two set-ups: separate swap chains kept in m_pSwapChains, or one device that drives an
// adapter group. A failure on one monitor is logged and the others still get their picture; the
// result is that of the last StretchRect.
HRESULT CD3DApplication::CopyToSwapChains()
{
    const bool additional = m_nSwapChainCount > 0;
    IDirect3DSwapChain9* pMainChain = nullptr;
    // With additional chains the main picture is the device's own chain 0; in an adapter group the
    // chains are numbered by adapter.
    if (FAILED(m_pd3dDevice->GetSwapChain(additional ? 0 : m_nAdapter, &pMainChain)))
    {
        LogPrint(&g_Log, "m_pd3dDevice->GetSwapChain FAILED: \n");
        return E_FAIL;
    }
    IDirect3DSurface9* pMain = nullptr;
    if (FAILED(pMainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pMain)))
    {
        LogPrint(&g_Log, "pMainSwapChain->GetBackBuffer FAILED: \n");
        pMainChain->Release();
        return E_FAIL;
    }
    D3DSURFACE_DESC mainDesc = {};
    pMain->GetDesc(&mainDesc);

    const D3DTEXTUREFILTERTYPE filter =
        (m_DeviceCaps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
            ? D3DTEXF_LINEAR
            : D3DTEXF_POINT;
    const UINT count = additional ? m_pD3D->GetAdapterCount() : m_DeviceCaps.NumberOfAdaptersInGroup;
    unsigned nextChain = 0;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i)
    {
        if (i == m_nAdapter)
            continue;
        IDirect3DSwapChain9* pChain = nullptr;
        if (additional)
        {
            // The stored chains have no slot for the main adapter, so they need their own index.
            // With three adapters and main adapter 1, adapter 0 takes chain 0 and adapter 2 takes
            // chain 1.
            if (nextChain >= m_nSwapChainCount)
                break;
            pChain = m_pSwapChains[nextChain++];
            // Matches the reference GetSwapChain adds in the other branch, so both can end in the
            // same Release.
            pChain->AddRef();
        }
        else if (FAILED(m_pd3dDevice->GetSwapChain(i, &pChain)))
        {
            LogPrint(&g_Log, "m_pd3dDevice->GetSwapChain FAILED: \n");
            continue;
        }
        IDirect3DSurface9* pTarget = nullptr;
        if (FAILED(pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pTarget)))
        {
            LogPrint(&g_Log, "pSwapChain->GetBackBuffer FAILED: \n");
            pChain->Release();
            continue;
        }
        D3DSURFACE_DESC targetDesc = {};
        pTarget->GetDesc(&targetDesc);

        // The centred part of the main picture with the destination's aspect ratio.
        RECT source = {};
        const float mainWidth = static_cast<float>(mainDesc.Width);
        const float mainHeight = static_cast<float>(mainDesc.Height);
        const float w =
            mainHeight / static_cast<float>(targetDesc.Height) * static_cast<float>(targetDesc.Width);
        // The main picture is wider than the target, so its sides are cut: 1920x1080 onto
        // 1280x1024 gives w = 1350 and a source from 285 to 1635.
        if (w < mainWidth)
        {
            source.left = static_cast<LONG>((mainWidth - w) * 0.5f);
            source.right = static_cast<LONG>(static_cast<float>(source.left) + w);
            source.top = 0;
            source.bottom = static_cast<LONG>(mainHeight);
        }
        else
        {
            // Here top and bottom are cut: 1280x1024 onto 1920x1080 gives h = 720, from 152 to
            // 872.
            const float h =
                mainWidth / static_cast<float>(targetDesc.Width) * static_cast<float>(targetDesc.Height);
            source.top = static_cast<LONG>((mainHeight - h) * 0.5f);
            source.bottom = static_cast<LONG>(static_cast<float>(source.top) + h);
            source.left = 0;
            source.right = static_cast<LONG>(mainWidth);
        }
        result = m_pd3dDevice->StretchRect(pMain, &source, pTarget, nullptr, filter);
        if (FAILED(result))
            LogPrint(&g_Log, "m_pd3dDevice->StretchRect FAILED: \n");
        // Group chains are shown by the device's own Present in PresentFrame; additional chains
        // need their own.
        if (additional)
            pChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
        pTarget->Release();
        pChain->Release();
    }
    pMain->Release();
    pMainChain->Release();
    return result;
}
