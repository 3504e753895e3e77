// What the water costs a frame at each quality, against the same scene drawn without
// water in the same run, and how much render-target memory each quality holds.
//
// The scene: 40 walls standing on the water and 40 floors below it over a large sea
// (and, in one case, a sun mirrored in the water behind the walls; in another, the sun
// as a light whose highlight the water shows), 1024 × 768. At quality 0 the sea is the
// scene's own textured object, its texture redrawn by the mixer every frame. Each case renders a warm-up,
// then a timed run of frames; the last present is waited for with an event query, so the time covers what the
// device really did.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/ShallowWater.h"

#include "WaterTestScene.h"

#include <d3d9.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace
{

// The window, the back buffer and the camera's aspect ratio all use this size, so the picture is
// neither stretched nor cropped.
constexpr UINT kWidth = 1024;
constexpr UINT kHeight = 768;
// Work that happens only on first use, such as the driver preparing shaders and uploading managed
// textures, falls into these frames and stays out of the timing.
constexpr int kWarmUpFrames = 10;
constexpr int kTimedFrames = 100;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// Returns null when the window, Direct3D or the device cannot be had, and main then stops with
// exit code 1. There is no fallback to software vertex processing, so the figures are for hardware
// or not given.
IDirect3DDevice9* CreateDevice()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "WaterBench";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "Water benchmark", WS_POPUP | WS_VISIBLE, 0,
                                  0, kWidth, kHeight, nullptr, nullptr, windowClass.hInstance, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!window || !d3d)
        return nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = kWidth;
    parameters.BackBufferHeight = kHeight;
    // TimeFrames clears the depth buffer together with the colour, which needs a depth surface
    // attached to the device.
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.hDeviceWindow = window;
    // Present must not wait for the monitor: at 60 Hz every case cheaper than 16.7 ms would
    // otherwise read as about 16.7 ms.
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
        return nullptr;
    return device;
}

// Blocks until the device has worked through everything issued so far. If event queries are not
// supported it returns at once, and the times then cover little more than submitting the work.
void WaitForDevice(IDirect3DDevice9* device)
{
    IDirect3DQuery9* query = nullptr;
    if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)))
        return;
    query->Issue(D3DISSUE_END);
    // The flush flag sends the queued commands to the device; without it the marker could sit in
    // the buffer and the loop would not end. An error, such as a lost device, is not S_FALSE and
    // ends the wait too.
    while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
        Sleep(0);
    query->Release();
}

// Returns the mean milliseconds of one frame. The work runs between BeginScene and EndScene, so it
// must not open a scene of its own.
double TimeFrames(IDirect3DDevice9* device, const std::function<void()>& work)
{
    auto frame = [&]() {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF9CC8F0, 1.0f, 0);
        device->BeginScene();
        work();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    };
    for (int i = 0; i < kWarmUpFrames; ++i)
        frame();
    // Drains the warm-up frames before the clock starts; whatever was still queued would be
    // charged to the timed run.
    WaitForDevice(device);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTimedFrames; ++i)
        frame();
    WaitForDevice(device);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    // The wait is part of the total and is spread over all frames: 250 ms for 100 frames gives 2.5
    // ms.
    return elapsed.count() / kTimedFrames;
}

} // namespace

int main()
{
    using namespace WaterTestScene;
    IDirect3DDevice9* device = CreateDevice();
    if (!device)
    {
        std::printf("no Direct3D 9 device\n");
        return 1;
    }
    CResourceManager::Instance()->InitFromDevice(device);
    Camera camera("View");
    const D3DXVECTOR3 eye(0, -400, 120);
    camera.SetPosition(&eye);
    camera.SetTargetPoint(D3DXVECTOR3(0, 100, 0));
    camera.SetNearPlane(5);
    camera.SetFarPlane(5000);
    camera.SetFov(1.2f);
    camera.SetAspectRatio(static_cast<float>(kWidth) / kHeight);
    camera.UpdateViewMatrix();

    std::unique_ptr<GeomObject> sea = Floor("Sea", 0, 400, 0, 4000, 0xFF000000);
    // These vectors own the objects, while the queue and the water get plain pointers. They are
    // declared before the queue so that they outlive it.
    std::vector<std::unique_ptr<GeomObject>> above, below;
    RenderQueue scene;
    for (int i = 0; i < 40; ++i)
    {
        // Eight columns and five rows: i = 0 stands at (-420, 100) and i = 39 at (420, 700).
        const float x = static_cast<float>((i % 8) * 120 - 420);
        const float y = static_cast<float>((i / 8) * 150 + 100);
        above.push_back(Wall("Wall", x, y, -40, 90, 60, 0xFFC04020));
        // Depths run from -30 to -90 in steps of 10. Seven depths against eight columns shift the
        // pattern from row to row, so a column does not keep one depth.
        below.push_back(Floor("Floor", x + 60, y - 60, -30.0f - 10.0f * (i % 7), 80, 0xFFE0D0A0));
        scene.Add(above.back().get());
        scene.Add(below.back().get());
    }
    D3DMATERIAL9 white = {};
    white.Ambient = D3DXCOLOR(1, 1, 1, 1);
    // Shows the lit vertex colour and ignores textures. It is set again before each scene draw
    // because the water's passes in between may leave other states behind.
    auto flat = [&]() {
        CResourceManager* rm = CResourceManager::Instance();
        device->SetMaterial(&white);
        rm->SetRenderState(D3DRS_LIGHTING, TRUE);
        rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    };
    auto drawScene = [&]() {
        flat();
        camera.Apply(device);
        scene.Render(device, SceneView::FromCamera(&camera, nullptr));
    };

    // Measured through the same clear, present and wait as the water cases, so the ratio printed
    // later compares like with like.
    const double baseline = TimeFrames(device, drawScene);
    std::printf("scene without water: %.2f ms a frame\n", baseline);
    // The sun is not added to the scene queue; it is handed only to the case with the specular
    // image, so the baseline stays the same.
    std::unique_ptr<GeomObject> sun = Wall("Sun", 0, 1800, 300, 420, 200, 0xFFFFFF00);
    const std::unique_ptr<Light> sunLight = SunLight("SunLight");
    LightList lights;
    lights.Add(sunLight.get(), true);
    // The sea's own texture for quality 0.
    IDirect3DTexture9* seaTexture = nullptr;
    device->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &seaTexture, nullptr);
    D3DLOCKED_RECT locked;
    if (seaTexture && SUCCEEDED(seaTexture->LockRect(0, &locked, nullptr, 0)))
    {
        // Pitch is in bytes and may be wider than the row, hence the division by 4 to step in
        // DWORDs: with a pitch of 1024, y = 2 and x = 3 is element 515. Green stays within 90 to
        // 129 and blue within 140 to 199.
        for (UINT y = 0; y < 256; ++y)
            for (UINT x = 0; x < 256; ++x)
                static_cast<DWORD*>(locked.pBits)[y * locked.Pitch / 4 + x] =
                    D3DCOLOR_ARGB(255, 20, 90 + (x ^ y) % 40, 140 + (x * y) % 60);
        seaTexture->UnlockRect(0);
    }
    // The sea has a queue of its own because only quality 0 draws it as an ordinary object.
    RenderQueue seaQueue;
    seaQueue.Add(sea.get());
    // The plain quality 2 case is there to subtract from the two before it, which gives the
    // separate cost of the specular image and of the highlight.
    const struct
    {
        int quality;
        bool specular, light;
    } cases[] = {{2, true, false}, {2, false, true}, {2, false, false}, {1, false, false}, {0, false, false}};
    for (const auto& c : cases)
    {
        const int quality = c.quality;
        TuningControl tuning;
        // These values go in before Setup reads the control; defaults entered through an existence
        // check then leave them alone.
        tuning.GetFloat("Water.ReflectionTexture.Smooth.TotalBlur", quality == 2 ? 1.0f : 0.0f);
        for (const char* target : {"Reflection", "Refraction", "Depth"})
        {
            const float size = quality == 2 ? 512.0f : 256.0f;
            const std::string s = quality == 2 ? ".Hi." : ".Low.";
            tuning.GetFloat(std::string("Water.") + target + "Texture" + s + "Width", size);
            tuning.GetFloat(std::string("Water.") + target + "Texture" + s + "Height", size);
        }
        // A new water for each case keeps the render targets of one quality out of the memory
        // figure of the next. It is declared after the tuning control and so is destroyed before
        // it.
        ShallowWater water;
        water.SetQuality(quality);
        water.SetWaterObjects(sea.get(), sea.get());
        water.SetEffectFileName("VerdalmontWater.fx");
        water.GetPond().SetTryNativeEffect(false);
        if (c.specular)
        {
            // The sun mirrored in the water, masked by every wall.
            water.SetSpecularSource(sun.get());
            for (auto& object : above)
                water.AddSpecularOccluder(object.get());
        }
        if (c.light)
            water.SetSpecularLightSource(&lights);
        Material seaMaterial;
        seaMaterial.EnableMap(MaterialMapDiffuse, true);
        if (seaTexture)
            seaMaterial.GetMap(MaterialMapDiffuse)->AddTexture(seaTexture);
        // Only quality 0 draws the sea with its own material, and the material is in place before
        // Setup runs.
        if (quality == 0)
            sea->GetMesh(0)->SetMaterial(&seaMaterial);
        water.Setup(tuning, "Water");
        for (auto& object : above)
            water.AddAbovewaterObject(object.get());
        for (auto& object : below)
            water.AddUnderwaterObject(object.get());
        const double cost = TimeFrames(device, [&]() {
            flat();
            camera.Apply(device);
            // The images come first, since the surface drawn afterwards samples them. Flat states
            // and camera are set again in drawScene, as this call may change both.
            water.RenderTextures(&camera);
            // The branch and the printed line both ask the water for its quality, so the figure is
            // labelled with what was really drawn.
            if (water.GetQuality() != 0)
            {
                CResourceManager::Instance()->SetRenderState(D3DRS_FOGENABLE, FALSE);
                water.Render();
                drawScene();
                return;
            }
            drawScene();
            seaQueue.Render(device, SceneView::FromCamera(&camera, nullptr));
        });
        const char* what = c.specular ? " with the specular image"
                           : c.light  ? " with the sun's highlight"
                                      : "";
        const char* kind = water.GetPond().GetEffect() ? water.GetPond().GetEffect()->GetKind()
                                                       : (water.GetTextureMixer() ? "mixer" : "no effect");
        // A cost of 5 ms against a baseline of 2 ms prints as 2.50 times. A single 512 by 512
        // target of 4 bytes a pixel counts as 1.00 MB.
        std::printf("quality %d%s (%s): %.2f ms a frame, %.2f times the scene without water; render targets "
                    "%.2f MB\n",
                    water.GetQuality(), what, kind, cost, cost / baseline,
                    water.GetRenderTargetBytes() / (1024.0 * 1024.0));
        // The sea outlives this pass of the loop but seaMaterial does not, so the mesh must let go
        // of the pointer before the scope closes.
        sea->GetMesh(0)->SetMaterial(nullptr);
    }
    if (seaTexture)
        seaTexture->Release();
    return 0;
}
