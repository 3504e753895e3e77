// The description of the machine that the renderer writes to its log at start-up:
// date, processor, clocks, Windows version, rights, screensaver settings, adapters,
// device capabilities and supported formats.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <string>

void LogSystemInformation();
// "Microsoft Windows 10 Pro (build 19045), 64-bit"; "Unsupported Windows version"
// for systems older than Windows 2000.
std::string GetOSDisplayString();
void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& identifier);
// The capability listing: the adapter identifier, then one line per capability.
void LogDeviceCaps(const D3DCAPS9& caps, const D3DADAPTER_IDENTIFIER9& identifier);
// Each supported format is logged by name; the result is their number.
int LogSupportedTextureFormats(IDirect3D9* pD3D, DWORD usage, D3DFORMAT adapterFormat);
int LogSupportedDepthFormats(IDirect3D9* pD3D, D3DFORMAT adapterFormat);

// The version record of the running system as the kernel reports it (not the
// compatibility version GetVersionEx may give).
bool GetRealOSVersion(OSVERSIONINFOEXA* pVersion);
bool IsWindows7OrLater();
bool IsDwmCompositionEnabled();
bool Is64BitWindows();
