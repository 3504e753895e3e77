/*
 * Writes what a monitor shows to a JPEG file. Screenshot checks the device, settles the path (the
 * caller's own, or a numbered name in the pictures folder) and passes both to SaveFrontBuffer.
 * That reads the front buffer into a surface the size of the display mode and has IsAllBlack look
 * it over. If it is black, CaptureScreenThroughGdi may overwrite the same surface before D3DX
 * encodes it. Failures of the Direct3D and saving steps are logged through Fail and come back as
 * an HRESULT.
 */
#include "Engine/Graphics/Screenshot.h"

#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <d3dx9.h>
#include <shlobj.h>

#include <exception>

namespace
{

// A directory counts as existing too, and a query that fails for whatever cause counts as absent.
bool PathExists(const std::string& path)
{
    // Not FindFirstFile: a prefix with '*' or '?' must not match other files.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Hands hr back unchanged, so a caller can log and return in one statement.
HRESULT Fail(HRESULT hr, const std::string& message)
{
    LogPrint(&g_Log, "%s (%s)\n", message.c_str(), DXGetErrorString(hr));
    return hr;
}

// Whether every pixel of the surface is black (alpha ignored).
bool IsAllBlack(IDirect3DSurface9* surface, UINT width, UINT height)
{
    D3DLOCKED_RECT locked;
    // A surface that cannot be locked counts as not black, so the GDI route is skipped and the
    // front buffer's copy is saved.
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return false;
    bool black = true;
    for (UINT y = 0; y < height && black; ++y)
    {
        // Pitch counts bytes and may exceed width * 4, so the row address is formed on a BYTE
        // pointer before the cast to pixels.
        const auto* row =
            reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
        for (UINT x = 0; x < width; ++x)
        {
            // 0xFF000000 passes as black, 0x00000100 does not. The break leaves only the inner
            // loop; the outer one stops on the flag, so UnlockRect is still reached.
            if (row[x] & 0x00FFFFFF)
            {
                black = false;
                break;
            }
        }
    }
    surface->UnlockRect();
    return black;
}

// Copies the adapter's monitor area of the screen into the surface through GDI.
// Some OpenGL-based Direct3D implementations (Wine on a software rasteriser among
// them) read the front buffer as black although the screen shows the picture.
bool CaptureScreenThroughGdi(HMONITOR monitor, IDirect3DSurface9* surface, UINT width, UINT height)
{
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (!monitor || !GetMonitorInfoA(monitor, &info))
        return false;
    HDC screen = GetDC(nullptr);
    if (!screen)
        return false;
    BITMAPINFO bitmapInfo = {};
    bitmapInfo.bmiHeader.biSize = sizeof(bitmapInfo.bmiHeader);
    bitmapInfo.bmiHeader.biWidth = static_cast<LONG>(width);
    bitmapInfo.bmiHeader.biHeight = -static_cast<LONG>(height); // top-down rows
    bitmapInfo.bmiHeader.biPlanes = 1;
    bitmapInfo.bmiHeader.biBitCount = 32;
    bitmapInfo.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap =
        memory ? CreateDIBSection(screen, &bitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    bool captured = false;
    if (bitmap && bits)
    {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // The source origin is in virtual-screen coordinates: a monitor directly right of a
        // 1920-wide primary starts at left 1920, one to its left at a negative value.
        captured = BitBlt(memory, 0, 0, static_cast<int>(width), static_cast<int>(height), screen,
                          info.rcMonitor.left, info.rcMonitor.top, SRCCOPY | CAPTUREBLT) != FALSE;
        // A bitmap cannot be deleted while it is selected into a device context, so the old one
        // goes back before DeleteObject.
        SelectObject(memory, old);
        // GDI may batch its calls; the bits may be read directly only after the flush.
        GdiFlush();
        D3DLOCKED_RECT locked;
        if (captured && SUCCEEDED(surface->LockRect(&locked, nullptr, 0)))
        {
            for (UINT y = 0; y < height; ++y)
            {
                // Rows of 32-bit pixels have no padding in a DIB, so row y starts y * width pixels
                // in, while the surface keeps its own pitch.
                const DWORD* source = static_cast<const DWORD*>(bits) + static_cast<std::size_t>(y) * width;
                DWORD* target = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
                // GDI leaves no dependable alpha in the copy, so each pixel is made opaque.
                for (UINT x = 0; x < width; ++x)
                    target[x] = source[x] | 0xFF000000u;
            }
            surface->UnlockRect();
        }
        else
        {
            captured = false;
        }
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return captured;
}

HRESULT SaveFrontBuffer(UINT adapter, bool multihead, IDirect3DDevice9* device, const std::string& path)
{
    UINT width = 0;
    UINT height = 0;
    HMONITOR monitor = nullptr;
    IDirect3D9* d3d = nullptr;
    if (SUCCEEDED(device->GetDirect3D(&d3d)) && d3d)
    {
        D3DDISPLAYMODE mode;
        // The front buffer is copied for the whole screen, even for a windowed device, so the size
        // comes from the display mode and not from the back buffer.
        if (SUCCEEDED(d3d->GetAdapterDisplayMode(adapter, &mode)))
        {
            width = mode.Width;
            height = mode.Height;
        }
        monitor = d3d->GetAdapterMonitor(adapter);
        // GetDirect3D added a reference, which is given back here.
        d3d->Release();
    }

    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = device->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                     &surface, nullptr);
    // A success code with a null surface must not reach the caller as success, hence E_FAIL.
    if (FAILED(hr) || !surface)
        return Fail(FAILED(hr) ? hr : E_FAIL,
                    "Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.");

    // The first argument is a swap chain index: with multihead the adapter number selects it,
    // otherwise chain 0 is read.
    hr = device->GetFrontBufferData(multihead ? adapter : 0, surface);
    if (FAILED(hr))
    {
        surface->Release();
        return Fail(hr, "Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
    }

    // The GDI copy runs only after a black read. A picture that really is black goes this way too,
    // and if GDI fails the black surface is still saved.
    if (IsAllBlack(surface, width, height) && CaptureScreenThroughGdi(monitor, surface, width, height))
    {
        static bool reported = false;
        if (!reported)
        {
            reported = true;
            LogPrint(&g_Log, "Screenshot: the front buffer reads black; the screen is taken through GDI\n");
        }
    }

    // The format is JPEG whatever extension the path has. The surface is released before the
    // result is tested, so both outcomes free it.
    hr = D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr);
    surface->Release();
    if (FAILED(hr))
        return Fail(hr, "Function \"Screenshot\": The file \"" + path + "\" could not be created.");
    return S_OK;
}

} // namespace

std::string FindScreenshotFileName(const char* namePrefix)
{
    char folder[MAX_PATH] = {};
    std::string base = SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE)
                           ? std::string(folder) + "\\"
                           : std::string("C:\\");
    base += namePrefix ? namePrefix : "";
    std::string candidate;
    for (int i = 1; i <= 999; ++i)
    {
        // With the prefix "Game", i = 7 gives "Game Screenshot 07.jpg" and i = 100 gives "Game
        // Screenshot 100.jpg"; the first name not taken ends the loop.
        candidate = base + FormatString(" Screenshot %02i.jpg", i);
        if (!PathExists(candidate))
            break;
    }
    return candidate;
}

// A non-null fileName is used as it stands, without a check for an existing file, and namePrefix
// is then ignored.
HRESULT Screenshot(UINT adapter, bool multihead, IDirect3DDevice9* device, const char* namePrefix,
                   const char* fileName)
{
    if (!device)
    {
        LogPrint(&g_Log, "Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.\n");
        return E_INVALIDARG;
    }
    try
    {
        const std::string path = fileName ? std::string(fileName) : FindScreenshotFileName(namePrefix);
        return SaveFrontBuffer(adapter, multihead, device, path);
    }
    catch (const std::exception& error)
    {
        // Out of memory while building the name: still nothing may escape to the caller.
        LogPrint(&g_Log, "Function \"Screenshot\": %s\n", error.what());
        return E_OUTOFMEMORY;
    }
}
