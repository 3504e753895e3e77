// The loading screen (logo, translated percentage, progress bar, key help) and the key
// help shown as on-screen messages.
#include "Engine/Screensaver/ScreensaverApp.h"

#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/RenderToTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Screensaver/LoadingLogo.h"
#include "Engine/Screensaver/ScreenMessages.h"
#include "Engine/Text/CachedText.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Wallpaper/DesktopOutput.h"

namespace
{
// The pause between loading frames: at least this, at most the longest, and otherwise
// this many times what the last frame cost.
constexpr float kLoadingFrameInterval = 0.05f;
constexpr float kLongestLoadingFrameInterval = 0.5f;
constexpr float kLoadingPauseForCost = 3.0f;
// How long the key help stays on screen, and the step between its lines.
constexpr float kHelpDuration = 7.0f;

// Where the key help's descriptions start: the layout's 20 units after the keys, or
// further where a key's name is wider ("F1", "F9" at large text), so that a blank always
// parts a key from its description.
int DescriptionColumn(const std::vector<HotkeyEntry>& hotkeys, const CachedText* text, float textScale,
                      int keyColumn, float screenScaleX)
{
    int column = static_cast<int>(screenScaleX * 20.0f + static_cast<float>(keyColumn));
    if (!text)
        return column;
    // Measures the same entries the help draws, those with both a label and a description, so a
    // hidden hotkey cannot widen the column.
    float widest = 0.0f;
    for (const HotkeyEntry& entry : hotkeys)
        if (!entry.label.empty() && !entry.description.empty())
            widest = std::max(widest, text->MeasureText(textScale, entry.label.c_str()));
    if (widest > 0.0f)
        widest += text->MeasureText(textScale, " ");
    // Rounding up keeps the blank whole. With keys at 37 and a scale of 1 the layout gives 57; a
    // widest key plus blank of 25.3 needs 37 + 26 = 63, and 63 wins.
    return std::max(column, keyColumn + static_cast<int>(std::ceil(widest)));
}

// Each colour is red, green, blue, alpha in 0..1, the order ReadColour fills and the text and bar
// calls take.
struct LoadingColours
{
    float help[4];
    float text[4];
    float barBack[4];
    float barFront[4];
};

// One fallback serves all three channels, so an untuned colour is a grey; alpha is fixed at opaque
// and has no tuning value.
void ReadColour(TuningControl& tuning, const char* group, float fallback, float colour[4])
{
    // Read in the order B, G, R: that is the order the values appear in the editor.
    colour[2] = *tuning.GetFloat(std::string(group) + ".B", fallback);
    colour[1] = *tuning.GetFloat(std::string(group) + ".G", fallback);
    colour[0] = *tuning.GetFloat(std::string(group) + ".R", fallback);
    colour[3] = 1.0f;
}

// Milliseconds turned into seconds. The callers here use it for differences between two readings,
// not as a time of day.
float NowSeconds()
{
    return static_cast<float>(timeGetTime()) / 1000.0f;
}

// The translated line with its number put in. The table's text is not used as a printf
// format: only its one placeholder and the escaped percent sign are replaced.
std::string FillPercent(const std::string& line, int percent)
{
    // With 42, "Loading... %.1i%%" becomes "Loading... 42%". A percent sign that starts neither
    // pattern is copied unchanged, and compare stops at the end of the line, so a cut-off
    // placeholder cannot read past it.
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        if (line.compare(i, 4, "%.1i") == 0)
        {
            out += std::to_string(percent);
            // The loop's own increment takes the fourth character of the placeholder.
            i += 3;
        }
        else if (line.compare(i, 2, "%%") == 0)
        {
            out += '%';
            i += 1;
        }
        else
        {
            out += line[i];
        }
    }
    return out;
}

// The member order must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE, which the loading screen sets before
// drawing. With rhw at 1 the positions are already screen pixels and no transform applies.
struct BarVertex
{
    float x, y, z, rhw;
    D3DCOLOR colour;
};

// Fills a rectangle with one colour. The caller must have set the vertex format, switched off the
// shaders and chosen diffuse colour as the stage's output.
void DrawBar(IDirect3DDevice9* device, float left, float top, float right, float bottom,
             const float colour[4])
{
    const D3DCOLOR c = ColorFromFloats(colour);
    const BarVertex vertices[4] = {{left, top, 0.0f, 1.0f, c},
                                   {right, top, 0.0f, 1.0f, c},
                                   {right, bottom, 0.0f, 1.0f, c},
                                   {left, bottom, 0.0f, 1.0f, c}};
    // Two triangles that share the diagonal from top left to bottom right.
    static const WORD indices[6] = {0, 1, 2, 0, 2, 3};
    // The draw below goes straight to the device, so states set through the manager have to be
    // flushed to it first.
    CResourceManager::Instance()->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices,
                                   sizeof(BarVertex));
}
} // namespace

// Whole percent, cut rather than rounded: 1 of 3 gives 33. A count beyond the total, such as 4 of
// 3, gives -1, which DrawLoadingScreen takes as the sign that loading has run past its expected
// steps.
int LoadingPercent(unsigned current, unsigned total)
{
    if (current > total)
        return -1;
    return static_cast<int>(static_cast<float>(current) / static_cast<float>(total) * 100.0f);
}

// Decides whether a frame is worth its cost: 100 is always due, an unchanged percentage never is,
// and anything else waits for the pause to pass.
bool IsLoadingFrameDue(float sinceLast, float lastCost, int percent, int lastPercent)
{
    if (percent == 100)
        return true;
    if (percent == lastPercent)
        return false;
    // A last frame of 0.01 s asks for 0.03 and gets the minimum 0.05; 0.1 s gives 0.3; 0.2 s asks
    // for 0.6 and is held to 0.5.
    const float pause = std::min(kLongestLoadingFrameInterval,
                                 std::max(kLoadingFrameInterval, kLoadingPauseForCost * lastCost));
    return sinceLast > pause;
}

// The reported numbers are ignored: each report counts as one step towards m_nLoadingTotal.
void CScreensaverApp::OnLoadingProgress(int, int)
{
    LoadingStep(1);
}

void CScreensaverApp::LoadingStep(unsigned increment)
{
    DrawLoadingScreen(increment);
    // Keep the window answering while the scene loads. A close request is not carried
    // out here, in the middle of loading: it is kept, and the loader unwinds.
    MSG message = {};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    {
        // Both messages are taken off the queue without being dispatched, so the window is not
        // destroyed while objects are still being loaded.
        if (message.message == WM_CLOSE || message.message == WM_QUIT)
        {
            m_bQuitRequested = true;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // A zero timeout only polls the event, so loading never waits here.
    if (m_hQuitEvent && WaitForSingleObject(m_hQuitEvent, 0) == WAIT_OBJECT_0)
    {
        LogPrint(&g_Log, "Quit event received while loading\n");
        m_bQuitRequested = true;
    }
}

// Counts the progress, then draws a frame only if one is due. A drawn frame goes to one of three
// places: the splash target for the 100 % picture, the desktop for a wallpaper, or the window. The
// order matters: the device is checked before anything uses it, and the progress is counted before
// the early returns that skip drawing, so skipped frames still move the percentage on.
void CScreensaverApp::DrawLoadingScreen(unsigned increment)
{
    static LoadingColours colours;
    static bool coloursRead = false;
    if (!coloursRead)
    {
        coloursRead = true;
        ReadColour(m_Tuning, "LoadingColors.Help", 0.549f, colours.help);
        ReadColour(m_Tuning, "LoadingColors.ProgressText", 0.431f, colours.text);
        ReadColour(m_Tuning, "LoadingColors.ProgressLineBackground", 0.549f, colours.barBack);
        ReadColour(m_Tuning, "LoadingColors.ProgressLineForeground", 1.0f, colours.barFront);
        // One second back is more than the longest pause, so the pause cannot hold up the first
        // frame.
        m_fLastLoadingDraw = NowSeconds() - 1.0f;
    }

    // A device that is ready to be reset is reset here and drawing goes on; with any other failure
    // nothing can be drawn, so this step is left out.
    const HRESULT level = m_pd3dDevice->TestCooperativeLevel();
    if (level == D3DERR_DEVICENOTRESET)
    {
        LogPrint(&g_Log, "DrawLoadingScreen: RestoreDeviceObjects\n");
        ResetDevice();
        // The reset took the captured frame with the render target.
        m_bFullFrameDrawn = false;
    }
    else if (FAILED(level))
    {
        LogPrint(&g_Log, "DrawLoadingScreen FAILED: %s\n", DXGetErrorString(level));
        return;
    }

    RECT window = {};
    GetWindowRect(m_hWindow, &window);
    // Factors from an 800 by 600 layout to the real window: at 1600 by 1200 both are 2, and the
    // text centred at 400, 470 lands at 800, 940.
    const float wx = static_cast<float>(window.right - window.left) / 800.0f;
    const float wy = static_cast<float>(window.bottom - window.top) / 600.0f;

    m_nLoadingCurrent += increment;
    int percent = LoadingPercent(m_nLoadingCurrent, m_nLoadingTotal);
    if (percent < 0)
    {
        // The first step past the total still draws a 100 % frame if none was reached. Once 100
        // has been reached, a further step releases the logo instead; m_bLogoTried stays set, so
        // it is not loaded again.
        if (m_nLastPercent >= 100)
        {
            if (m_pLogo)
                m_pLogo->Release();
            m_pLogo = nullptr;
            return;
        }
        percent = 100;
    }
    // Another 100 % frame would be the same picture again (the sounds report many steps
    // after the scene's last): the one drawn stands.
    if (percent == 100 && m_bFullFrameDrawn)
        return;
    const float now = NowSeconds();
    // A wanted frame skips the pause, but not the rule that the percentage must have changed.
    const bool wanted = m_bLoadingFrameWanted && percent != m_nLastPercent;
    if (!wanted && !IsLoadingFrameDue(now - m_fLastLoadingDraw, m_fLastLoadingCost, percent, m_nLastPercent))
        return;
    // Taken at the start of the frame, so the pause includes the drawing itself: a frame that cost
    // 0.1 s allows the next 0.3 s after its start, leaving about 0.2 s for loading.
    m_fLastLoadingDraw = now;
    // Begin comes last in the chain because it redirects the drawing: it must run only for a valid
    // splash at 100 %, and End closes it after EndScene.
    const bool intoSplash =
        percent == 100 && m_pSplash && m_pSplash->IsValid() && SUCCEEDED(m_pSplash->Begin(true));
    m_nLastPercent = percent;

    const UINT bbWidth = m_PresentParams.BackBufferWidth;
    const UINT bbHeight = m_PresentParams.BackBufferHeight;
    // Tried once, whatever the outcome: a missing logo is logged one time and the later frames go
    // without it.
    if (!m_bLogoTried)
    {
        m_bLogoTried = true;
        D3DXIMAGE_INFO info = {};
        char folder[MAX_PATH + 1] = {};
        GetModuleFolder(folder, sizeof(folder));
        const HRESULT hr = LoadLoadingLogo(folder, &info, &m_pLogo);
        if (SUCCEEDED(hr) && m_pLogo)
        {
            // The logo's pixels are meant for a 1080 high picture, or a 1920 wide one when the
            // aspect is 1 or less. On 960 by 540 the scale is 0.5: a 600 by 300 logo becomes 300
            // by 150, with left at 330 and top at 195.
            const float scale = m_fCameraAspect > 1.0f ? static_cast<float>(bbHeight) / 1080.0f
                                                       : static_cast<float>(bbWidth) / 1920.0f;
            const int lw = static_cast<int>(static_cast<float>(info.Width) * scale);
            const int lh = static_cast<int>(static_cast<float>(info.Height) * scale);
            m_rcLogo.left = static_cast<int>((static_cast<float>(bbWidth) - static_cast<float>(lw)) * 0.5f);
            m_rcLogo.right = m_rcLogo.left + lw;
            m_rcLogo.top = static_cast<int>((static_cast<float>(bbHeight) - static_cast<float>(lh)) * 0.5f);
            m_rcLogo.bottom = m_rcLogo.top + lh;
            // Keeps the logo above the text line at 470. In a window 600 high, a logo ending at
            // 480 is moved up by 30 to end at 450; its height stays the same.
            const float limit = static_cast<float>(window.bottom - window.top) / 600.0f * 450.0f;
            if (static_cast<float>(m_rcLogo.bottom) > limit)
            {
                m_rcLogo.bottom = static_cast<int>(limit);
                m_rcLogo.top = m_rcLogo.bottom - lh;
            }
        }
        else
        {
            LogPrint(&g_Log, "Loading screen: no logo\n");
        }
    }

    CResourceManager* manager = CResourceManager::Instance();
    manager->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    manager->FlushStatesForClear();
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
    manager->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    if (FAILED(m_pd3dDevice->BeginScene()))
        return;
    // Paired with PopStates below, so the bar's render states do not carry over into the scene's
    // drawing. A return added in between would have to pop as well.
    manager->PushStates();
    if (m_pLogo)
        DXUtil::DrawQuadBlended(m_pd3dDevice, m_rcLogo, m_pLogo, 255, false, true,
                                D3DCOLOR_ARGB(255, 255, 255, 255));

    m_pOverlayText->Clear();
    const std::string text = FillPercent(Translate("Loading... %.1i%%"), percent);
    const float at[2] = {wx * 400.0f, wy * 470.0f};
    const float centre[2] = {0.5f, 0.5f};
    m_pOverlayText->AddTextAligned(text.c_str(), at, centre, colours.text, m_fOverlayTextScale * 1.5f);
    // A wallpaper does not pass key presses on to the hotkeys, so their help would mislead there.
    // These coordinates use m_fScreenScaleX and m_fScreenScaleY, not the 800 by 600 factors above,
    // which is why y can be 645.
    if (!m_bWallpaper)
        DrawHotkeyHelp(ColorFromFloats(colours.help), 37, 645, 15);

    // The bar uses plain vertex colour: no textures, shaders, depth test or blending, with stage 0
    // passing diffuse through and stage 1 switched off.
    m_pd3dDevice->SetTexture(0, nullptr);
    m_pd3dDevice->SetTexture(1, nullptr);
    manager->SetRenderState(D3DRS_ZENABLE, 0);
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    m_pd3dDevice->SetVertexShader(nullptr);
    m_pd3dDevice->SetPixelShader(nullptr);
    // The bar runs from 330 to 470 in layout units, 140 wide, so 50 % fills it up to 400. Its
    // height is 0.2 % of the back buffer, about 2 pixels at 1080.
    const float top = wy * 499.0f;
    const float bottom = top + static_cast<float>(bbHeight) * 0.002f;
    DrawBar(m_pd3dDevice, wx * 330.0f, top, wx * 470.0f, bottom, colours.barBack);
    DrawBar(m_pd3dDevice, wx * 330.0f, top, wx * 330.0f + static_cast<float>(percent) / 100.0f * wx * 140.0f,
            bottom, colours.barFront);

    EmptyHookA();
    m_pOverlayText->Render();
    manager->PopStates();
    m_pd3dDevice->EndScene();

    // A frame drawn into the splash is only captured here, not presented.
    if (intoSplash)
    {
        m_pSplash->End();
    }
    else if (m_bWallpaper && m_bWallpaperOutputReady && m_pDesktopOutput)
    {
        // The wallpaper's loading screen shows where its frames will: on the desktop.
        m_pDesktopOutput->PresentFrame(m_pd3dDevice);
    }
    else
    {
        if (m_bMultiMonitor)
            CopyToSwapChains();
        m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    }
    // Stops further 100 % frames until a device reset clears it, because the captured picture then
    // has to be drawn again.
    m_bFullFrameDrawn = percent == 100;
    // Under a software rasteriser a frame costs tens of milliseconds: the pause before
    // the next one grows with it, so that the loading itself goes on.
    m_fLastLoadingCost = NowSeconds() - now;
    LogPrint(&g_Log, "Loading screen: %s\n", text.c_str());
}

// Adds two columns of text, one line per hotkey that has both a label and a description, starting
// at y and moving down. It only fills m_pOverlayText; the caller renders it.
void CScreensaverApp::DrawHotkeyHelp(D3DCOLOR colour, int x, int y, int step)
{
    const int x1 = static_cast<int>(static_cast<float>(x) * m_fScreenScaleX);
    const int x2 = DescriptionColumn(m_Hotkeys, m_pOverlayText.get(), m_fOverlayTextScale, x1, m_fScreenScaleX);
    float yy = static_cast<float>(static_cast<int>(static_cast<float>(y) * m_fScreenScaleY));
    // Whole pixels: with a step of 15, a vertical scale of 1.5 and a text scale of 1.2, 22.5 + 2.4
    // is cut to 24.
    const int lineStep = static_cast<int>(static_cast<float>(step) * m_fScreenScaleY +
                                          2.0f * TextScaleForWidth(m_PresentParams.BackBufferWidth));
    // D3DCOLOR packs alpha, red, green, blue from the top byte down, while the text calls take red
    // first: 0xFF8C8C8C gives 0.549 three times and an alpha of 1.
    const float rgba[4] = {((colour >> 16) & 255) / 255.0f, ((colour >> 8) & 255) / 255.0f,
                           (colour & 255) / 255.0f, ((colour >> 24) & 255) / 255.0f};
    const float bottomLeft[2] = {0.0f, 1.0f};
    for (const HotkeyEntry& entry : m_Hotkeys)
    {
        if (entry.label.empty() || entry.description.empty())
            continue;
        const float labelAt[2] = {static_cast<float>(x1), yy};
        const float textAt[2] = {static_cast<float>(x2), yy};
        m_pOverlayText->AddTextAligned(entry.label.c_str(), labelAt, bottomLeft, rgba, m_fOverlayTextScale);
        m_pOverlayText->AddTextAligned(entry.description.c_str(), textAt, bottomLeft, rgba,
                                       m_fOverlayTextScale);
        // Skipped entries do not reach this line, so they leave no gap.
        yy += static_cast<float>(lineStep);
    }
}

// Looks at the front message only; an empty list counts as fully transparent.
int CScreensaverApp::GetFirstMessageOpacity()
{
    const ScreenMessages& list = ScreenMessages::Instance();
    return list.m_Messages.empty() ? 0 : list.m_Messages.front().opacity;
}

// A press does one of three things: it queues the help if none is running, sends fully shown help
// into its fade, or does nothing while the lines are still appearing or already leaving.
void CScreensaverApp::ShowHotkeyHelp()
{
    if (!m_pHelpTimer)
        m_pHelpTimer.reset(new CLocalTimer(1.0f, 0.0, GetGlobalTimer()));
    ScreenMessages& list = ScreenMessages::Instance();
    const float timer = static_cast<float>(m_pHelpTimer->GetTime());
    // The flag lets the first press through whatever the timer reads; later presses need the
    // previous help's 7 seconds to be over, so the lines are not queued twice.
    if (m_bHelpFirst || timer > kHelpDuration)
    {
        m_bHelpFirst = false;
        const int x1 = static_cast<int>(m_fScreenScaleX * 37.0f);
        const int x2 =
            DescriptionColumn(m_Hotkeys, m_pOverlayText.get(), m_fOverlayTextScale, x1, m_fScreenScaleX);
        float yy = static_cast<float>(static_cast<int>(100.0f * m_fScreenScaleY));
        const int lineStep = static_cast<int>(m_fScreenScaleY * 15.0f +
                                              2.0f * TextScaleForWidth(m_PresentParams.BackBufferWidth));
        auto channel = [this](const char* name) {
            return static_cast<float>(static_cast<int>(*m_Tuning.GetValue(name)) & 255) / 255.0f;
        };
        const float colour[4] = {channel("LogoColorR"), channel("LogoColorG"), channel("LogoColorB"), 1.0f};
        // Lines appear 0.1 s apart and each lasts 0.25 s less than the one before. The first ends
        // at 7.0, the second at 0.1 + 6.75 = 6.85, the third at 6.7, so the help goes from the
        // bottom up.
        float delay = 0.0f;
        float duration = kHelpDuration;
        for (const HotkeyEntry& entry : m_Hotkeys)
        {
            if (entry.label.empty() || entry.description.empty())
                continue;
            ScreenMessage message;
            for (int i = 0; i < 4; ++i)
                message.colour[i] = colour[i];
            message.scale = m_fOverlayTextScale;
            message.delay = delay;
            message.duration = duration;
            message.y = yy;
            message.text = entry.label;
            message.x = static_cast<float>(x1);
            list.Add(message);
            message.text = entry.description;
            message.x = static_cast<float>(x2);
            list.Add(message);
            // After the loop these hold the last line's times, which the fade test below relies
            // on.
            m_fHelpLastDelay = delay;
            m_fHelpLastDuration = duration;
            delay += 0.1f;
            yy += static_cast<float>(lineStep);
            duration -= 0.25f;
        }
        m_pHelpTimer->SetTime(0.0);
        return;
    }
    // Pressed again while the help is fully shown: let it fade out now.
    if (timer > list.m_fFadeIn + m_fHelpLastDelay &&
        m_fHelpLastDuration + m_fHelpLastDelay - list.m_fFadeOut > timer)
    {
        // With fades of 0.5 and a last line of delay 0.2 and duration 6.5, a press at 2.0 gives
        // 6.5 - 1.3 - 0.5 = 4.7. The condition above keeps the shift positive.
        const float shift =
            m_fHelpLastDuration - (timer - (list.m_fFadeIn + m_fHelpLastDelay)) - list.m_fFadeOut;
        list.Age(shift);
        // The timer jumps with the messages, here to 6.7. That is past the 6.2 limit of the test
        // above, so another press cannot shift them again.
        m_pHelpTimer->SetTime(timer + shift);
    }
}
