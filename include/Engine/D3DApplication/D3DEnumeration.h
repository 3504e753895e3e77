// Records of the adapter, display-mode and monitor tables that the application
// object fills before it makes its window and device.
#pragma once

#include <d3d9.h>
#include <windows.h>

constexpr unsigned kMaxAdapters = 10;
constexpr unsigned kMaxDevicesPerAdapter = 5;
constexpr unsigned kMaxModesPerDevice = 150;
constexpr unsigned kMaxMonitors = 9;
constexpr unsigned kMaxSwapChains = 10;
// Working lists while one adapter is enumerated.
constexpr unsigned kMaxWorkingModes = 115;
constexpr unsigned kMaxCandidateFormats = 20;

struct ModeRecord
{
    UINT Width;
    UINT Height;
    D3DFORMAT Format;
    DWORD BehaviorFlags;
    D3DFORMAT DepthStencilFormat;
};

struct DeviceRecord
{
    D3DDEVTYPE DeviceType;
    D3DCAPS9 Caps;
    const char* Description;
    BOOL CanDoWindowed;
    unsigned ModeCount;
    ModeRecord Modes[kMaxModesPerDevice];
    unsigned CurrentMode;
    BOOL Windowed;
    D3DMULTISAMPLE_TYPE MultiSampleType;
};

struct AdapterRecord
{
    D3DADAPTER_IDENTIFIER9 Identifier;
    D3DDISPLAYMODE DesktopMode;
    unsigned DeviceCount;
    DeviceRecord Devices[kMaxDevicesPerAdapter];
    unsigned CurrentDevice;
};

struct MonitorRecord
{
    char AdapterDescription[128];
    char MonitorDescription[128];
    HMONITOR Monitor;
    RECT Rect;
    int AdapterIndex;
    HWND Window;
    unsigned RefreshRate;
};

// qsort order of display modes: width, then height ascending, then format value
// descending. Negative when a comes first.
int CompareDisplayModes(const void* a, const void* b);

// A display mode taken into an adapter's working list: at least 640 x 480, one entry
// per size and format (refresh rates dropped), at most kMaxWorkingModes entries. The
// result says whether the list changed; `pFull` is set when a new mode found no room.
bool AddWorkingMode(D3DDISPLAYMODE* pModes, unsigned& count, const D3DDISPLAYMODE& mode, bool* pFull);

bool IsDepthFormatSupported(IDirect3D9* pD3D, D3DFORMAT adapterFormat, D3DFORMAT depthFormat);
bool IsTextureFormatSupported(IDirect3D9* pD3D, D3DFORMAT adapterFormat, DWORD usage,
                              D3DFORMAT textureFormat);
