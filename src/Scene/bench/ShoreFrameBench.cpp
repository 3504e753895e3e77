// Measures the frame of the shore scene: for every camera, the time the scene's update
// and draw take on the processor (Scene::Update between BeginScene and EndScene) and
// the whole frame until the device has finished it. Prints medians; asserts nothing.
//   shore_frame_bench [frames per camera]
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"

#include <d3d9.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr UINT kWidth = 640;
constexpr UINT kHeight = 360;

// Seconds since an arbitrary start, so only differences between two calls mean anything. A count
// of 30,000,000 at a frequency of 10,000,000 ticks per second gives 3.0.
double Now()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Takes a copy, so sorting leaves the caller's samples in their order. With an even number it
// returns the upper of the two middle values, not their mean: for 1, 2, 3, 4 the index is 2 and
// the result 3. An empty list gives 0.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

IDirect3DDevice9* CreateDevice()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "ShoreFrameBenchWindow";
    RegisterClassA(&windowClass);
    // A popup window has no border, so its client area has exactly the size of the back buffer. It
    // is created without WS_VISIBLE and never shown.
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "Shore frame bench", WS_POPUP, 0, 0, kWidth,
                                  kHeight, nullptr, nullptr, windowClass.hInstance, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!window || !d3d)
        return nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = kWidth;
    parameters.BackBufferHeight = kHeight;
    parameters.BackBufferCount = 1;
    // The frame loop clears and tests depth, which needs this depth buffer.
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.hDeviceWindow = window;
    // Present then does not wait for the screen's refresh; otherwise the frame times would be
    // rounded up to whole refresh intervals.
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
        return nullptr;
    // The frame loop sets its states and reads its draw count through this same manager, so it has
    // to know the device before a scene is built.
    CResourceManager::Instance()->InitFromDevice(device);
    return device;
}

// Waits until the device has carried out everything issued so far.
void Finish(IDirect3DQuery9* query)
{
    // Without a query there is no waiting, and the frame time then ends when Present returns.
    if (!query)
        return;
    // The event is signalled once the device has passed this point in its commands. The flush flag
    // sends the queued commands on their way, without which the loop might wait for work never
    // submitted. An error code is not S_FALSE, so a lost device ends the loop too.
    query->Issue(D3DISSUE_END);
    while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
    {
    }
}
} // namespace

int main(int argc, char** argv)
{
    // At least one frame is measured, also when the argument is 0 or not a number.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    IDirect3DDevice9* device = CreateDevice();
    if (!device)
    {
        std::printf("no Direct3D 9 HAL device\n");
        return 1;
    }
    IDirect3DQuery9* query = nullptr;
    device->CreateQuery(D3DQUERYTYPE_EVENT, &query);
    Scene* scene = new Scene(device);
    if (!scene->Load("verdalmont.SSS", nullptr))
    {
        std::printf("the shore scene did not load\n");
        return 1;
    }
    CResourceManager* manager = CResourceManager::Instance();
    std::vector<double> allUpdate, allFrame;
    std::printf("camera    update ms   frame ms  draw calls\n");
    for (Camera* camera : scene->GetCameras())
    {
        scene->SetCurrentCamera(camera);
        std::vector<double> update, frame;
        int drawCalls = 0;
        // A few frames first, so buffers are uploaded and caches warm.
        for (int i = -5; i < frames; ++i)
        {
            // These states are set before the first time is taken, so their cost is in neither
            // figure.
            manager->SetRenderState(D3DRS_LIGHTING, TRUE);
            manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
            manager->SetRenderState(D3DRS_AMBIENT, scene->GetAmbientColor());
            const double start = Now();
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(255, 0, 255), 1.0f,
                          0);
            device->BeginScene();
            // Reset for each frame, so the count read after the update belongs to this frame
            // alone; the number printed for a camera is that of its last frame.
            manager->ResetStateStatistics();
            const double before = Now();
            scene->Update();
            const double after = Now();
            drawCalls = manager->GetStateStatistics().meshDraws;
            device->EndScene();
            device->Present(nullptr, nullptr, nullptr, nullptr);
            Finish(query);
            const double end = Now();
            // The frames numbered -5 to -1 are drawn in full but not recorded: with 100 frames
            // asked for, 105 are drawn and 100 enter the medians.
            if (i < 0)
                continue;
            update.push_back((after - before) * 1000.0);
            frame.push_back((end - start) * 1000.0);
        }
        std::printf("%-8s %9.3f %10.3f %11d\n", camera->GetName().c_str(), Median(update), Median(frame),
                    drawCalls);
        // The samples themselves are pooled, so the last line is the median over the frames of
        // every camera and not a median of medians.
        allUpdate.insert(allUpdate.end(), update.begin(), update.end());
        allFrame.insert(allFrame.end(), frame.begin(), frame.end());
    }
    std::printf("all      %9.3f %10.3f   (medians over %d frames per camera)\n", Median(allUpdate),
                Median(allFrame), frames);
    delete scene;
    if (query)
        query->Release();
    return 0;
}
