// What one random-blur pass and one texture-mixer update cost at 512 × 512, against
// an empty frame (clear and present) on the same device in the same run.
//
// Each case renders a warm-up, then a timed run of frames; every frame is cleared,
// does its work and is presented, and the last present is waited for with an event
// query, so that the time covers what the device really did.
#include "Engine/Graphics/RandomBlur.h"
#include "Engine/Graphics/RenderToTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureMixer.h"
#include "Engine/Utils/Timer.h"

#include <d3d9.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace
{

// Used for the window, back buffer, patterns and mix target alike, so every case works at one
// resolution.
constexpr UINT kSize = 512;
constexpr int kWarmUpFrames = 20;
constexpr int kTimedFrames = 300;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// Returns null on failure; `*d3d` may be set even then. The window must stay open as long as the
// device presents to it.
IDirect3DDevice9* CreateDevice(IDirect3D9** d3d)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "PostProcessBench";
    RegisterClassA(&windowClass);
    // A popup window has no border, so its client area is the full 512 x 512 and matches the back
    // buffer; Present need not stretch.
    HWND window =
        CreateWindowExA(0, windowClass.lpszClassName, "Post-process benchmark", WS_POPUP | WS_VISIBLE, 0, 0,
                        kSize, kSize, nullptr, nullptr, windowClass.hInstance, nullptr);
    *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!window || !*d3d)
        return nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = kSize;
    parameters.BackBufferHeight = kSize;
    // TimeFrames clears the depth buffer in each frame, and Clear fails with D3DCLEAR_ZBUFFER if
    // none is attached.
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.hDeviceWindow = window;
    // Present must not wait for the vertical blank. On a 60 Hz display it would hold every frame
    // to at least about 16.7 ms and hide the costs being compared.
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (FAILED((*d3d)->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
        return nullptr;
    return device;
}

// A managed texture with a busy pattern, so that sampling is not trivially cached.
IDirect3DTexture9* CreatePattern(IDirect3DDevice9* device, std::uint32_t seed)
{
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(
            device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
        return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)))
    {
        std::uint32_t state = seed;
        for (UINT y = 0; y < kSize; ++y)
        {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < kSize; ++x)
            {
                // A linear congruential generator; unsigned overflow wraps modulo 2^32 by
                // definition. The same seed gives the same texels in every run, which keeps runs
                // comparable.
                state = state * 1664525u + 1013904223u;
                // Opaque alpha with the upper 24 bits of the state as colour, since the lowest
                // bits of such a generator repeat soonest. Seed 1 gives state 0x3C88596C and a
                // first texel of 0xFF3C8859.
                row[x] = 0xFF000000u | (state >> 8);
            }
        }
        texture->UnlockRect(0);
    }
    return texture;
}

// Blocks until the device has worked through everything submitted so far. If event queries are not
// supported it returns at once, and the times then cover less of the device's work.
void WaitForDevice(IDirect3DDevice9* device)
{
    IDirect3DQuery9* query = nullptr;
    if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)))
        return;
    query->Issue(D3DISSUE_END);
    // S_FALSE means still pending; any other result, errors included, ends the loop. The flush
    // flag pushes the queued commands out, as an event still sitting in the buffer would never be
    // signalled.
    while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
        Sleep(0);
    query->Release();
}

// Milliseconds per frame of clear, work and present.
double TimeFrames(IDirect3DDevice9* device, const std::function<void()>& work)
{
    // `work` runs inside the scene, so it may draw but must not begin or end a scene itself. The
    // empty case passes through the same call, so this overhead cancels out in the differences.
    auto frame = [&]() {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040, 1.0f, 0);
        device->BeginScene();
        work();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    };
    for (int i = 0; i < kWarmUpFrames; ++i)
        frame();
    // Drains the warm-up frames before the clock starts; otherwise their leftover work would be
    // charged to the timed run.
    WaitForDevice(device);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTimedFrames; ++i)
        frame();
    WaitForDevice(device);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    // The average over the timed frames only: 600 ms in total gives 2 ms per frame.
    return elapsed.count() / kTimedFrames;
}

} // namespace

int main()
{
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = CreateDevice(&d3d);
    if (!device)
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    CResourceManager::Instance()->InitFromDevice(device);
    IDirect3DTexture9* first = CreatePattern(device, 1);
    IDirect3DTexture9* second = CreatePattern(device, 2);
    CRenderToTexture mixTarget;
    if (!first || !second || FAILED(mixTarget.Init(device, false, kSize, kSize, D3DFMT_A8R8G8B8)))
    {
        std::printf("no textures\n");
        return 1;
    }

    CRandomBlur blur(device, first, 0, 0);
    TextureMixer mixer(first, second, mixTarget.GetTexture());
    mixer.m_ScrollSpeed[0] = 0.05f;
    mixer.m_ScrollSpeed[3] = -0.03f;
    // A fixed step in place of measured time, so the amount of animation per frame does not depend
    // on how fast the machine runs.
    GetGlobalTimer()->SetElapsedTime(0.016);

    // The baseline for every difference printed below.
    const double empty = TimeFrames(device, [] {});
    blur.SetParameters(1, 4, 0.002f);
    const double onePass = TimeFrames(device, [&] { blur.Render(); });
    // Read before the next blur run, so that it belongs to the one-pass case.
    const unsigned onePassDraws = blur.GetLastDrawCount();
    // The printed labels repeat these settings as plain text; changing the amount here means
    // changing its label too.
    blur.SetBlurAmount(25);
    const double fullBlur = TimeFrames(device, [&] { blur.Render(); });
    const unsigned fullDraws = blur.GetLastDrawCount();
    const double mix = TimeFrames(device, [&] { mixer.Update(device); });

    std::printf("post-process cost at %u x %u, %d frames each (clear + work + present)\n", kSize, kSize,
                kTimedFrames);
    std::printf("  empty frame:                     %8.3f ms\n", empty);
    // The factor compares the added cost, not the whole frame: 0.5 ms empty and 0.8 ms with the
    // pass print +0.300 ms and 0.60 x. A small negative difference is measurement noise.
    std::printf("  + one blur pass (4 samples, %u draws): %8.3f ms  (+%.3f ms, %.2f x the empty frame)\n",
                onePassDraws, onePass, onePass - empty, (onePass - empty) / empty);
    std::printf("  + blur amount 25 (5 passes, %u draws): %8.3f ms  (+%.3f ms, %.2f x the empty frame)\n",
                fullDraws, fullBlur, fullBlur - empty, (fullBlur - empty) / empty);
    std::printf("  + one mixer update (technique %d):   %8.3f ms  (+%.3f ms, %.2f x the empty frame)\n",
                mixer.GetTechnique(), mix, mix - empty, (mix - empty) / empty);
    std::printf("  blur valid: %s, stages: %d\n", blur.IsValid() ? "yes" : "no", blur.GetStageCount());

    // Gives back the references that CreateTexture handed to CreatePattern's caller.
    first->Release();
    second->Release();
    return 0;
}
