// One frame: clear (with bars when the picture keeps its own aspect), the scene, the
// FPS line and the on-screen messages.
#include "Engine/Screensaver/ScreensaverApp.h"

#include <algorithm>

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Screensaver/ScreenMessages.h"
#include "Engine/Text/CachedText.h"
#include "Engine/Text/TuningEditorText.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"

namespace
{
constexpr double kBytesPerMiB = 1048576.0;
} // namespace

// Draws one frame between BeginScene and EndScene and does not present it here. When BeginScene
// fails, nothing is drawn or counted, yet the result is still S_OK, so a caller cannot tell a
// skipped frame from it.
HRESULT CScreensaverApp::Render()
{
    // A negative time means no call has been made yet. It is filled in before drawing, so the
    // memory report at the end is logged once even if that first BeginScene fails.
    const bool firstCall = m_fFirstFrameTime < 0.0;
    if (firstCall)
        m_fFirstFrameTime = m_pRunClock->GetTime();

    CResourceManager* manager = CResourceManager::Instance();
    if (SUCCEEDED(m_pd3dDevice->BeginScene()))
    {
        // 15 opens all four channels so that the clear sets alpha too; under the 7 set afterwards,
        // drawing writes red, green and blue and keeps the cleared alpha.
        manager->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
        manager->FlushStatesForClear();
        DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
        // Direct3D 9 rejects a clear that asks for stencil when the depth buffer has none.
        if (m_nMinStencilBits)
            flags |= D3DCLEAR_STENCIL;
        const bool bars = m_bWidescreenOn || m_bUltraWide;
        // With no rectangles given, Clear fills the current viewport: black first, then the clear
        // colour over the scene's part. When that colour is 0, bars and background match and one
        // clear is enough.
        if (bars && m_ClearColor != 0)
        {
            m_pd3dDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
            m_pd3dDevice->SetViewport(&m_SceneViewport);
            m_pd3dDevice->Clear(0, nullptr, flags, m_ClearColor, 1.0f, 0);
            m_pd3dDevice->SetViewport(&m_FullViewport);
        }
        else
        {
            m_pd3dDevice->Clear(0, nullptr, flags, m_ClearColor, 1.0f, 0);
        }
        manager->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
        m_bFirstFrameDrawn = true;

        if (bars)
            m_pd3dDevice->SetViewport(&m_SceneViewport);
        ApplySceneStates();
        if (m_bWidescreenOn)
            m_pd3dDevice->SetViewport(&m_FullViewport);
        if (m_Sound.AreSoundsReady())
            UpdateSoundListener();
        DrawFrameOverlays();
        m_pd3dDevice->EndScene();

        ++m_nFrames;
        // Readings of 1 or less are left out. The first one above that seeds both ends, so the
        // lowest does not start from an unset value: 58, 61, 55 give 55 and 61.
        if (m_fFramesPerSecond > 1.0f)
        {
            if (!m_bFPSRangeSeen)
            {
                m_bFPSRangeSeen = true;
                m_fLowestFPS = m_fHighestFPS = m_fFramesPerSecond;
            }
            m_fLowestFPS = std::min(m_fLowestFPS, m_fFramesPerSecond);
            m_fHighestFPS = std::max(m_fHighestFPS, m_fFramesPerSecond);
        }
    }

    if (firstCall)
    {
        LogPrint(&g_Log, "Total video memory used: %.1f\n", manager->GetTotalMemory() / kBytesPerMiB);
        LogPrint(&g_Log, " vertex buffers: %.1f\n", manager->GetVertexBufferMemory() / kBytesPerMiB);
        LogPrint(&g_Log, " index buffers: %.1f\n", manager->GetIndexBufferMemory() / kBytesPerMiB);
        LogPrint(&g_Log, " created textures: %.1f\n", manager->GetCreatedTextureMemory() / kBytesPerMiB);
        LogPrint(&g_Log, " loaded textures: %.1f\n", manager->GetLoadedTextureMemory() / kBytesPerMiB);
    }
    return S_OK;
}

void CScreensaverApp::DrawFrameOverlays()
{
    // Read once: edits of these values take effect at the next start.
    static float shadowX = *m_Tuning.GetValue("NamesTextShadowShiftX");
    static float shadowY = *m_Tuning.GetValue("NamesTextShadowShiftY");
    // Keeps the low eight bits of each tuned channel and scales them to 0..1: 255 gives 1.0, while
    // 300 wraps to 44 and gives about 0.17.
    static const float colour[4] = {
        static_cast<float>(static_cast<int>(*m_Tuning.GetValue("LogoColorR")) & 255) / 255.0f,
        static_cast<float>(static_cast<int>(*m_Tuning.GetValue("LogoColorG")) & 255) / 255.0f,
        static_cast<float>(static_cast<int>(*m_Tuning.GetValue("LogoColorB")) & 255) / 255.0f, 1.0f};
    static const bool editorDraw = *m_Tuning.GetValue("Tuning.EnableDraw") > 0.5f;
    static const bool editorControl = *m_Tuning.GetValue("EnableControl") > 0.5f;
    const float sx = m_fScreenScaleX;
    const float sy = m_fScreenScaleY;
    if (editorDraw && editorControl)
    {
        // The on-screen tuning editor; its values are read every frame, so edits made
        // in it show on the next one.
        m_pd3dDevice->SetPixelShader(nullptr);
        TuningControl::CDrawStyle style = m_Tuning.LoadDrawStyle("Tuning");
        style.FontScale = *m_Tuning.GetFloat("Tuning.FontScale", 1.0f) * m_fOverlayTextScale;
        TuningEditorText target(*m_pOverlayText);
        m_Tuning.Draw(target, style);
    }
    if (m_nShowFPS)
    {
        const std::string text = FormatString("FPS: %4.1f", static_cast<double>(m_fFramesPerSecond));
        // The black copy sits at the fixed corner, 8 units in and down, and the coloured text
        // moves by the negated shift: with a shift of 1 and a scale of 2 they land at 16 and 14.
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const float shadowAt[2] = {8.0f * sx, 8.0f * sy};
        const float textAt[2] = {8.0f * sx - shadowX * sx, 8.0f * sy - shadowY * sy};
        m_pOverlayText->AddText(text, shadowAt, black, m_fOverlayTextScale);
        m_pOverlayText->AddText(text, textAt, colour, m_fOverlayTextScale);
    }
    ScreenMessages& messages = ScreenMessages::Instance();
    messages.m_fShadowX = shadowX * sx;
    messages.m_fShadowY = shadowY * sy;
    messages.Draw(*m_pOverlayText);
    // One Render covers the FPS line and the messages added above; clearing afterwards keeps this
    // frame's text out of the next one.
    m_pOverlayText->Render();
    m_pOverlayText->Clear();
}
