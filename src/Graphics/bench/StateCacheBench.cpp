// Replays a frame-like stream of state sets against a real device and reports how
// many of them the cache keeps from the device, and what a requested set costs.
//
// The stream is modelled on the shore scene: per frame the common states at level 0
// (fog, filtering, the usual texture blend), then 300 draws grouped by material, each
// inside its own save level, whose pass sets a full block of 52 render, texture-stage
// and sampler states. Most of a block repeats what is in force already; a few states
// differ per material (blending, culling, alpha test, a second stage, anisotropic
// filtering), and one object in ten fades with a texture factor of its own. Then five
// overlay quads in levels of their own. A second run opens one level per material
// group instead of one per draw.
#include "Engine/Graphics/ResourceManager.h"

#include <d3d9.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

IDirect3DDevice9* CreateDevice(IDirect3D9** d3d)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "StateCacheBench";
    RegisterClassA(&windowClass);
    HWND window =
        CreateWindowExA(0, windowClass.lpszClassName, "State cache benchmark", WS_POPUP | WS_VISIBLE, 0, 0,
                        320, 240, nullptr, nullptr, windowClass.hInstance, nullptr);
    *d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!window || !*d3d)
        return nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = 320;
    parameters.BackBufferHeight = 240;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    if (FAILED((*d3d)->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
        return nullptr;
    return device;
}

struct Material
{
    bool transparent;
    DWORD cull;
    DWORD colorOp1; // second stage: detail or light map, or off
    DWORD minFilter;
    bool alphaTest;
};

DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// One pass of one object: the block of states an effect pass sets.
void SetPassStates(CResourceManager* states, const Material& material, DWORD objectFactor)
{
    states->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, material.transparent ? FALSE : TRUE);
    states->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, material.transparent ? TRUE : FALSE);
    states->SetRenderState(D3DRS_SRCBLEND, material.transparent ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
    states->SetRenderState(D3DRS_DESTBLEND, material.transparent ? D3DBLEND_INVSRCALPHA : D3DBLEND_ZERO);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, material.alphaTest ? TRUE : FALSE);
    states->SetRenderState(D3DRS_ALPHAREF, material.alphaTest ? 0x80 : 0);
    states->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    states->SetRenderState(D3DRS_CULLMODE, material.cull);
    states->SetRenderState(D3DRS_FOGENABLE, TRUE);
    states->SetRenderState(D3DRS_LIGHTING, FALSE);
    states->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    states->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, objectFactor);
    states->SetRenderState(D3DRS_NORMALIZENORMALS, FALSE);

    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(1, D3DTSS_COLOROP, material.colorOp1);
    states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    for (DWORD sampler = 0; sampler < 2; ++sampler)
    {
        states->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        states->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
        states->SetSamplerState(sampler, D3DSAMP_MINFILTER, material.minFilter);
        states->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        states->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    }
}

// The frame's common state, at level 0: fog, filtering and the usual texture
// blend, which most passes then repeat.
void SetFrameStates(CResourceManager* states, int frame)
{
    states->SetRenderState(D3DRS_FOGENABLE, TRUE);
    states->SetRenderState(D3DRS_FOGCOLOR, 0xFF8FB8D8);
    states->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    states->SetRenderState(D3DRS_FOGSTART, FloatBits(50.0f));
    states->SetRenderState(D3DRS_FOGEND, FloatBits(900.0f + static_cast<float>(frame % 2)));
    states->SetRenderState(D3DRS_AMBIENT, 0xFF404040);
    states->SetRenderState(D3DRS_LIGHTING, FALSE);
    states->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    for (DWORD sampler = 0; sampler < 2; ++sampler)
    {
        states->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        states->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        states->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    }
}

// Overlay quads: their own level with a fixed blend set-up each.
void SetOverlayStates(CResourceManager* states, int quad)
{
    states->PushStates();
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, quad % 2 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->PopStates();
}

struct Scenario
{
    const char* name;
    bool levelPerDraw; // else one level per material group
};

struct Result
{
    std::uint64_t requested;
    std::uint64_t deviceCalls;
    double seconds;
};

Result Run(CResourceManager* states, const Scenario& scenario, int frames)
{
    const Material materials[] = {
        {false, D3DCULL_CCW, D3DTOP_DISABLE, D3DTEXF_LINEAR, false},      // sand
        {false, D3DCULL_CCW, D3DTOP_MODULATE, D3DTEXF_LINEAR, false},     // rocks with light map
        {false, D3DCULL_CCW, D3DTOP_MODULATE, D3DTEXF_LINEAR, false},     // ruins with light map
        {false, D3DCULL_NONE, D3DTOP_DISABLE, D3DTEXF_LINEAR, true},      // palm leaves
        {false, D3DCULL_NONE, D3DTOP_DISABLE, D3DTEXF_LINEAR, true},      // grass
        {false, D3DCULL_CCW, D3DTOP_DISABLE, D3DTEXF_ANISOTROPIC, false}, // trunks
        {true, D3DCULL_NONE, D3DTOP_DISABLE, D3DTEXF_LINEAR, false},      // foam
        {true, D3DCULL_CCW, D3DTOP_ADD, D3DTEXF_LINEAR, false},           // spray
    };
    const int drawsPerMaterial[] = {40, 60, 50, 80, 30, 20, 12, 8}; // 300 draws
    std::mt19937 random(42);

    states->ResetStateStatistics();
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int frame = 0; frame < frames; ++frame)
    {
        SetFrameStates(states, frame);
        for (std::size_t m = 0; m < sizeof(materials) / sizeof(materials[0]); ++m)
        {
            if (!scenario.levelPerDraw)
                states->PushStates();
            for (int draw = 0; draw < drawsPerMaterial[m]; ++draw)
            {
                // One object in ten fades: its own texture factor.
                const DWORD factor = random() % 10 == 0 ? 0xFF000000 | (random() & 0xFFFFFF) : 0xFFFFFFFF;
                if (scenario.levelPerDraw)
                    states->PushStates();
                SetPassStates(states, materials[m], factor);
                if (scenario.levelPerDraw)
                    states->PopStates();
            }
            if (!scenario.levelPerDraw)
                states->PopStates();
        }
        for (int quad = 0; quad < 5; ++quad)
            SetOverlayStates(states, quad);
    }
    QueryPerformanceCounter(&end);
    const StateCacheStatistics& statistics = states->GetStateStatistics();
    return {statistics.requested, statistics.deviceCalls,
            static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart)};
}

} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = CreateDevice(&d3d);
    if (!device)
    {
        std::fprintf(stderr, "state_cache_bench: no Direct3D 9 HAL device\n");
        return 1;
    }
    CResourceManager* states = CResourceManager::Instance();
    states->InitFromDevice(device);

    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::printf("state_cache_bench: %d frames of 300 draws, %lu processors (%u hardware threads)\n", frames,
                system.dwNumberOfProcessors, std::thread::hardware_concurrency());
    const Scenario scenarios[] = {
        {"save level per draw", true},
        {"save level per material group", false},
    };
    for (const Scenario& scenario : scenarios)
    {
        Run(states, scenario, 5); // warm up
        const Result result = Run(states, scenario, frames);
        const double absorbed =
            result.requested
                ? 100.0 * static_cast<double>(result.requested - result.deviceCalls) / result.requested
                : 0.0;
        std::printf("%s:\n", scenario.name);
        std::printf("  state sets requested   %llu\n", static_cast<unsigned long long>(result.requested));
        std::printf("  device calls made      %llu (pops included)\n",
                    static_cast<unsigned long long>(result.deviceCalls));
        std::printf("  absorbed by the cache  %.1f %%\n", absorbed);
        std::printf("  time per requested set %.1f ns\n",
                    1e9 * result.seconds / static_cast<double>(result.requested));
        std::printf("  time per frame         %.3f ms\n", 1e3 * result.seconds / frames);
    }

    // The same stream straight to the device, for comparison.
    LARGE_INTEGER start, end, frequency;
    QueryPerformanceFrequency(&frequency);
    const std::uint64_t directSets = 52ull * 300ull * static_cast<std::uint64_t>(frames);
    QueryPerformanceCounter(&start);
    for (std::uint64_t i = 0; i < directSets; ++i)
        device->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(i & 0xFF));
    QueryPerformanceCounter(&end);
    std::printf("uncached device SetRenderState: %.1f ns per call\n",
                1e9 * static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart / directSets);

    device->Release();
    d3d->Release();
    return 0;
}
