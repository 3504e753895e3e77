// Direct3D helpers: video memory and display device behind a monitor, the device
// cursor, materials, lights, textures, cube-map views, arcball and a view camera.
#include "Engine/D3DApplication/D3DUtil.h"

#include <d3dx9.h>
#include <ddraw.h>
#include <wbemidl.h>

// The DxDiag class and interface ids are defined here: no import library has them.
#include <initguid.h>

#include <dxdiag.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Engine/D3DApplication/SystemUtils.h"
#include "Engine/Graphics/ImageCheck.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/ShaderText.h"

namespace
{
// Clears the pointer after the release, so cleanup code can call it on pointers that were never
// filled or are already released.
template <class T> void ReleaseCom(T*& p)
{
    if (p)
    {
        p->Release();
        p = nullptr;
    }
}

// Passed through DirectDraw's enumeration as the context: Monitor is the question, and the other
// fields are filled by MatchMonitor.
struct DisplayDeviceSearch
{
    HMONITOR Monitor;
    bool Found;
    char DriverName[512];
    GUID Guid;
};

BOOL CALLBACK MatchMonitor(GUID* pGuid, LPSTR, LPSTR driverName, LPVOID context, HMONITOR monitor)
{
    auto* pSearch = static_cast<DisplayDeviceSearch*>(context);
    if (monitor == pSearch->Monitor)
    {
        // strncpy does not terminate a text that fills its limit, so the last byte is set
        // separately.
        std::strncpy(pSearch->DriverName, driverName ? driverName : "", sizeof(pSearch->DriverName) - 1);
        pSearch->DriverName[sizeof(pSearch->DriverName) - 1] = '\0';
        if (pGuid)
            pSearch->Guid = *pGuid;
        pSearch->Found = true;
    }
    // TRUE keeps the enumeration going even after a match; if several entries match, the last one
    // stays.
    return TRUE;
}

// COM for one query on this thread; uninitialised again only when this call initialised it.
class ComScope
{
public:
    // CoInitialize also succeeds when COM is already initialised on the thread in the same mode,
    // and that call has to be balanced too. It fails when the thread uses another mode, and then
    // there is nothing to undo.
    ComScope() : m_bInitialised(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComScope()
    {
        if (m_bInitialised)
            CoUninitialize();
    }

private:
    bool m_bInitialised;
};

// Whether the device id occurs in the text; an empty id (no display device found)
// matches nothing.
bool IdMatches(const WCHAR* text, const WCHAR* deviceId)
{
    // A null BSTR is a valid way to say empty, and wcsstr must not be given one.
    return text && deviceId[0] != L'\0' && WideStringContains(text, deviceId) != nullptr;
}
} // namespace

// Goes from the monitor to its device id in two steps: DirectDraw gives the driver name that
// belongs to the monitor, and EnumDisplayDevices gives the id of the device with that name. On
// failure the id is left empty, which IdMatches relies on.
HRESULT FindDisplayDevice(HMONITOR monitor, WCHAR deviceId[512])
{
    deviceId[0] = L'\0';
    HMODULE ddraw = LoadSystemLibrary("ddraw.dll");
    if (!ddraw)
        return E_FAIL;
    auto enumerate = GetProcedure<LPDIRECTDRAWENUMERATEEXA>(ddraw, "DirectDrawEnumerateExA");
    DisplayDeviceSearch search = {};
    search.Monitor = monitor;
    // The flag adds the secondary displays of the desktop; without it just the primary device
    // would be listed.
    if (enumerate)
        enumerate(MatchMonitor, &search, DDENUM_ATTACHEDSECONDARYDEVICES);

    HRESULT result = E_FAIL;
    if (search.Found)
    {
        // The list has no count, so the loop runs until EnumDisplayDevices refuses an index.
        for (DWORD index = 0;; ++index)
        {
            DISPLAY_DEVICEA device = {};
            // The size has to be set before the call, or the call fails.
            device.cb = sizeof(device);
            if (!EnumDisplayDevicesA(nullptr, index, &device, 0))
                break;
            // Mirroring drivers and detached devices are passed over, so a driver name leads to a
            // display that is part of the desktop.
            if ((device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) ||
                !(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) ||
                _stricmp(device.DeviceName, search.DriverName) != 0)
                continue;
            MultiByteToWideChar(CP_ACP, 0, device.DeviceID, -1, deviceId, 512);
            deviceId[511] = L'\0';
            result = S_OK;
            break;
        }
    }
    FreeLibrary(ddraw);
    return result;
}

// Looks through the video controllers known to WMI for the one with the monitor's device id and
// takes its AdapterRAM. When none matches or a step fails, the result is E_FAIL and the byte count
// stays 0.
HRESULT GetVideoMemoryViaWMI(HMONITOR monitor, UINT* pBytes)
{
    *pBytes = 0;
    WCHAR deviceId[512];
    // The result need not be checked: after a failure the id is empty, matches no controller, and
    // the function ends in E_FAIL.
    FindDisplayDevice(monitor, deviceId);

    // Declared ahead of the interface pointers, and these are released explicitly before the
    // function returns, so COM is still up when they go.
    ComScope com;
    IWbemLocator* pLocator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&pLocator))))
        return E_FAIL;

    bool found = false;
    IWbemServices* pServices = nullptr;
    // WMI takes its strings as BSTRs, which carry their length in front of the text; a plain wide
    // literal would not do. They are freed by SysFreeString further down.
    BSTR space = SysAllocString(L"\\\\.\\root\\cimv2");
    if (SUCCEEDED(pLocator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &pServices)))
    {
        HMODULE ole32 = LoadSystemLibrary("ole32.dll");
        using BlanketFn = HRESULT(WINAPI*)(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD);
        auto setBlanket = ole32 ? GetProcedure<BlanketFn>(ole32, "CoSetProxyBlanket") : nullptr;
        // Sets the call security on the WMI proxy before it is used for the query. If the function
        // cannot be found, the query goes on with the defaults.
        if (setBlanket)
            setBlanket(pServices, 10, 0, nullptr, 3, 3, nullptr, 0);

        IEnumWbemClassObject* pEnum = nullptr;
        BSTR className = SysAllocString(L"Win32_VideoController");
        if (SUCCEEDED(pServices->CreateInstanceEnum(className, 0, nullptr, &pEnum)) && pEnum)
        {
            pEnum->Reset();
            IWbemClassObject* objects[10] = {};
            ULONG returned = 0;
            // Waits at most 5 seconds for up to ten controllers. The count returned is what the
            // loop trusts, since fewer than ten may come back.
            pEnum->Next(5000, 10, objects, &returned);
            // The loop runs on after a match because the remaining objects still have to be
            // released; just the lookup is skipped.
            for (ULONG i = 0; i < returned && i < 10; ++i)
            {
                if (!found)
                {
                    VARIANT id;
                    VariantInit(&id);
                    if (SUCCEEDED(objects[i]->Get(L"PNPDeviceID", 0, &id, nullptr, nullptr)) &&
                        id.vt == VT_BSTR && IdMatches(id.bstrVal, deviceId))
                    {
                        VARIANT ram;
                        VariantInit(&ram);
                        if (SUCCEEDED(objects[i]->Get(L"AdapterRAM", 0, &ram, nullptr, nullptr)))
                        {
                            // The number can arrive as a signed or an unsigned variant. Reading
                            // ulVal takes the same 32 bits as unsigned, so 0x80000000 is
                            // 2147483648 and not negative.
                            if (ram.vt == VT_I4 || ram.vt == VT_UI4)
                            {
                                *pBytes = static_cast<UINT>(ram.ulVal);
                                found = true;
                            }
                        }
                        VariantClear(&ram);
                    }
                    // Frees the string inside the variant, so this is needed whether or not the id
                    // matched.
                    VariantClear(&id);
                }
                ReleaseCom(objects[i]);
            }
            ReleaseCom(pEnum);
        }
        SysFreeString(className);
        if (ole32)
            FreeLibrary(ole32);
        ReleaseCom(pServices);
    }
    SysFreeString(space);
    ReleaseCom(pLocator);
    return found ? S_OK : E_FAIL;
}

// Asks the same question as the WMI version, but of DxDiag, whose display containers give the
// memory as text in megabytes. It has the same contract: E_FAIL and 0 bytes when no device
// matches.
HRESULT GetVideoMemoryViaDxDiag(HMONITOR monitor, UINT* pBytes)
{
    *pBytes = 0;
    WCHAR deviceId[512];
    FindDisplayDevice(monitor, deviceId);

    ComScope com;
    IDxDiagProvider* pProvider = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                                reinterpret_cast<void**>(&pProvider))))
        return E_FAIL;

    bool found = false;
    DXDIAG_INIT_PARAMS parameters = {};
    // DxDiag checks both the structure size and the header version and refuses to initialise when
    // they are wrong.
    parameters.dwSize = sizeof(parameters);
    parameters.dwDxDiagHeaderVersion = DXDIAG_DX9_SDK_VERSION;
    // Keeps DxDiag from checking driver signatures, which can be slow.
    parameters.bAllowWHQLChecks = FALSE;
    IDxDiagContainer* pRoot = nullptr;
    IDxDiagContainer* pDevices = nullptr;
    // The steps depend on one another, and the chain stops at the first failure. Pointers not
    // reached stay null, which ReleaseCom accepts.
    if (SUCCEEDED(pProvider->Initialize(&parameters)) && SUCCEEDED(pProvider->GetRootContainer(&pRoot)) &&
        SUCCEEDED(pRoot->GetChildContainer(L"DxDiag_DisplayDevices", &pDevices)))
    {
        DWORD count = 0;
        pDevices->GetNumberOfChildContainers(&count);
        // Can stop at the first match, because each container is released within its own turn of
        // the loop.
        for (DWORD i = 0; i < count && !found; ++i)
        {
            WCHAR name[256];
            if (FAILED(pDevices->EnumChildContainerNames(i, name, 256)))
                continue;
            IDxDiagContainer* pDevice = nullptr;
            if (FAILED(pDevices->GetChildContainer(name, &pDevice)))
                continue;
            VARIANT id;
            VariantInit(&id);
            if (SUCCEEDED(pDevice->GetProp(L"szKeyDeviceID", &id)) && id.vt == VT_BSTR &&
                IdMatches(id.bstrVal, deviceId))
            {
                VARIANT memory;
                VariantInit(&memory);
                if (SUCCEEDED(pDevice->GetProp(L"szDisplayMemoryEnglish", &memory)) && memory.vt == VT_BSTR)
                {
                    // The zeroed array and the limit of 255 keep the copy terminated. wcstol stops
                    // at the first character that is not a digit, so "512.0 MB" gives 512, and
                    // times 1048576 that is 536870912 bytes.
                    WCHAR digits[256] = {};
                    std::wcsncpy(digits, memory.bstrVal, 255);
                    *pBytes = static_cast<UINT>(std::wcstol(digits, nullptr, 10)) * 1048576u;
                    found = true;
                }
                VariantClear(&memory);
            }
            VariantClear(&id);
            ReleaseCom(pDevice);
        }
    }
    ReleaseCom(pDevices);
    ReleaseCom(pRoot);
    ReleaseCom(pProvider);
    return found ? S_OK : E_FAIL;
}

// Turns a Windows cursor into a 32-bit surface with transparency and hands it to the device with
// its hotspot. Null arguments and failed steps give E_FAIL, and the temporary objects are freed on
// the common way out.
HRESULT SetDeviceCursor(IDirect3DDevice9* pDevice, HCURSOR cursor)
{
    ICONINFO icon = {};
    // GetIconInfo creates copies of the cursor's bitmaps that the caller must delete. Returning
    // here is fine without cleanup, since no copies exist when it fails or is not reached.
    if (!pDevice || !cursor || !GetIconInfo(cursor, &icon))
        return E_FAIL;

    HRESULT result = E_FAIL;
    IDirect3DSurface9* pSurface = nullptr;
    HDC screen = nullptr;
    HDC memory = nullptr;
    BITMAP mask = {};
    const bool colour = icon.hbmColor != nullptr;
    if (GetObjectA(icon.hbmMask, sizeof(mask), &mask))
    {
        const int width = mask.bmWidth;
        // A cursor without a colour bitmap keeps both its halves in the mask, so a 32 by 64 mask
        // describes a 32 by 32 cursor.
        const int height = colour ? mask.bmHeight : mask.bmHeight / 2;
        // Rows as stored in the mask bitmap: AND half above the XOR half for monochrome cursors.
        std::vector<DWORD> maskPixels(static_cast<std::size_t>(width) * mask.bmHeight);
        std::vector<DWORD> colourPixels;
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        // A positive height asks for rows from the bottom up, which the index arithmetic below
        // depends on.
        info.bmiHeader.biHeight = mask.bmHeight;
        info.bmiHeader.biPlanes = 1;
        // With 32 bits per pixel a mask pixel arrives as one DWORD, so mask and colour can be
        // addressed alike.
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        screen = GetDC(nullptr);
        memory = screen ? CreateCompatibleDC(screen) : nullptr;
        // Evaluated from left to right: the bits are fetched once the device context and the
        // surface exist. A failure leaves ok false and skips the copying.
        bool ok = memory && width > 0 && height > 0 &&
                  SUCCEEDED(pDevice->CreateOffscreenPlainSurface(static_cast<UINT>(width),
                                                                 static_cast<UINT>(height), D3DFMT_A8R8G8B8,
                                                                 D3DPOOL_SCRATCH, &pSurface, nullptr)) &&
                  GetDIBits(memory, icon.hbmMask, 0, static_cast<UINT>(mask.bmHeight), maskPixels.data(),
                            &info, DIB_RGB_COLORS) != 0;
        if (ok && colour)
        {
            colourPixels.resize(static_cast<std::size_t>(width) * height);
            info.bmiHeader.biHeight = height;
            ok = GetDIBits(memory, icon.hbmColor, 0, static_cast<UINT>(height), colourPixels.data(), &info,
                           DIB_RGB_COLORS) != 0;
        }
        D3DLOCKED_RECT locked = {};
        if (ok && SUCCEEDED(pSurface->LockRect(&locked, nullptr, 0)))
        {
            // Bottom-up bitmaps: the top row of the cursor is the last row of its half.
            for (int y = 0; y < height; ++y)
            {
                // Pitch counts bytes and can be larger than width times 4, so the row address is
                // worked out in bytes before the cast.
                auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
                // For a 32 by 64 monochrome mask, y = 0 reads buffer row 63 for the AND half and
                // row 31 for the XOR half. For a 32 by 32 colour cursor both indices are 31.
                const int andRow = mask.bmHeight - 1 - y;
                for (int x = 0; x < width; ++x)
                {
                    // The fourth byte of a 32-bit pixel carries no meaning here, so it is masked
                    // out before the test for zero.
                    const DWORD andValue =
                        maskPixels[static_cast<std::size_t>(andRow) * width + x] & 0xFFFFFF;
                    DWORD value;
                    if (colour)
                        value = colourPixels[static_cast<std::size_t>(height - 1 - y) * width + x];
                    else
                        value = maskPixels[static_cast<std::size_t>(height - 1 - y) * width + x];
                    // A set AND pixel becomes fully transparent, whatever its colour. The others
                    // get full alpha, because a bitmap without an alpha channel would otherwise
                    // leave them invisible.
                    row[x] = andValue != 0 ? 0 : (value | 0xFF000000u);
                }
            }
            // The surface has to be unlocked before the device reads it in the next call.
            pSurface->UnlockRect();
            result = pDevice->SetCursorProperties(icon.xHotspot, icon.yHotspot, pSurface);
        }
    }
    if (memory)
        DeleteDC(memory);
    if (screen)
        ReleaseDC(nullptr, screen);
    ReleaseCom(pSurface);
    if (icon.hbmMask)
        DeleteObject(icon.hbmMask);
    // Null for a monochrome cursor.
    if (icon.hbmColor)
        DeleteObject(icon.hbmColor);
    return result;
}

// Neither text may be null.
bool StringEqualsNoCase(const char* a, const char* b)
{
    return _stricmp(a, b) == 0;
}

// Returns a pointer into the text at the first match, or null. An empty part matches at the very
// start, which is why IdMatches tests for an empty id first. Neither argument may be null.
const WCHAR* WideStringContains(const WCHAR* text, const WCHAR* part)
{
    return std::wcsstr(text, part);
}

// Gives diffuse and ambient the same colour; specular, emissive and power stay zero, so the
// surface neither shines nor glows.
void InitMaterial(D3DMATERIAL9& material, float red, float green, float blue, float alpha)
{
    std::memset(&material, 0, sizeof(material));
    material.Diffuse.r = material.Ambient.r = red;
    material.Diffuse.g = material.Ambient.g = green;
    material.Diffuse.b = material.Ambient.b = blue;
    material.Diffuse.a = material.Ambient.a = alpha;
}

// The same three numbers serve as the position and, scaled to length 1, as the direction: (0, 3,
// 4) gives the direction (0, 0.6, 0.8). The light is white in its diffuse part and has no ambient
// or specular part.
void InitLight(D3DLIGHT9& light, D3DLIGHTTYPE type, float x, float y, float z)
{
    std::memset(&light, 0, sizeof(light));
    light.Type = type;
    light.Diffuse.r = light.Diffuse.g = light.Diffuse.b = 1.0f;
    light.Position = D3DXVECTOR3(x, y, z);
    D3DXVECTOR3 direction(x, y, z);
    D3DXVec3Normalize(reinterpret_cast<D3DXVECTOR3*>(&light.Direction), &direction);
    light.Range = 1000.0f;
}

// Reads the file into memory and has it checked against the device before D3DX decodes it. A null
// name, an unreadable file or an image that fails the check gives D3DXERR_INVALIDDATA.
HRESULT CreateTextureFromFile(IDirect3DDevice9* pDevice, const char* fileName, D3DFORMAT format,
                              IDirect3DTexture9** ppTexture)
{
    std::vector<unsigned char> bytes;
    if (!fileName || !ReadImageFile(fileName, bytes, "Texture") ||
        !ImageFitsDevice(pDevice, bytes.data(), bytes.size(), "Texture", fileName))
        return D3DXERR_INVALIDDATA;
    // The default sizes come from the image, and a full chain of mipmaps is made. In the managed
    // pool the texture survives a device reset without being loaded again.
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        pDevice, bytes.data(), static_cast<UINT>(bytes.size()), D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
        format, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr, ppTexture);
    // Registered on success alone, because after a failure there is no texture to hand over.
    if (SUCCEEDED(hr))
        CResourceManager::AddTexture(*ppTexture);
    return hr;
}

// Makes the texels of one colour transparent black. Works on level 0 and on three formats; others
// give E_FAIL and are left unchanged.
HRESULT SetTextureColorKey(IDirect3DTexture9* pTexture, DWORD colour)
{
    D3DSURFACE_DESC desc = {};
    if (FAILED(pTexture->GetLevelDesc(0, &desc)))
        return E_FAIL;
    const DWORD r = (colour >> 16) & 0xFF;
    const DWORD g = (colour >> 8) & 0xFF;
    const DWORD b = colour & 0xFF;
    D3DLOCKED_RECT locked = {};
    if (desc.Format == D3DFMT_A8R8G8B8)
    {
        if (FAILED(pTexture->LockRect(0, &locked, nullptr, 0)))
            return E_FAIL;
        for (UINT y = 0; y < desc.Height; ++y)
        {
            auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < desc.Width; ++x)
            {
                // Compares all four bytes, alpha included: the key 0xFFFF00FF clears opaque
                // magenta but not 0x80FF00FF.
                if (row[x] == colour)
                    row[x] = 0;
            }
        }
    }
    else if (desc.Format == D3DFMT_A1R5G5B5 || desc.Format == D3DFMT_A4R4G4B4)
    {
        // Brings the key to the texture's 16 bits by dropping the low bits of each channel and
        // setting full alpha; the alpha of the given colour is not used. 0xFFFF00FF becomes 0xFF0F
        // in the 4-4-4-4 format and 0xFC1F in 1-5-5-5. Colours that differ just in the dropped
        // bits share a key.
        const WORD key = desc.Format == D3DFMT_A4R4G4B4
                             ? static_cast<WORD>(0xF000 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4)
                             : static_cast<WORD>(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
        if (FAILED(pTexture->LockRect(0, &locked, nullptr, 0)))
            return E_FAIL;
        for (UINT y = 0; y < desc.Height; ++y)
        {
            auto* row = reinterpret_cast<WORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < desc.Width; ++x)
            {
                if (row[x] == key)
                    row[x] = 0;
            }
        }
    }
    else
    {
        // Reached before any lock was taken, so there is nothing to unlock.
        return E_FAIL;
    }
    pTexture->UnlockRect(0);
    return S_OK;
}

HRESULT CreateVertexShaderFromFile(IDirect3DDevice9* pDevice, const char* fileName,
                                   IDirect3DVertexShader9** ppShader)
{
    // Read here, so that the text goes through the macro bound like every other.
    std::ifstream file(fileName ? fileName : "", std::ios::binary);
    if (!file)
        return D3DXERR_INVALIDDATA;
    // The extra parentheses around the first argument keep the line from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ID3DXBuffer* pCode = nullptr;
    HRESULT hr = AssembleShaderText(text.data(), text.size(), nullptr, &pCode, nullptr);
    // Success without a code buffer is turned into E_FAIL, so that the caller does not get a
    // success code with no shader.
    if (FAILED(hr) || !pCode)
        return FAILED(hr) ? hr : E_FAIL;
    hr = pDevice->CreateVertexShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), ppShader);
    // The device keeps its own copy of the code, so the buffer is released whether or not the
    // shader was created.
    pCode->Release();
    return hr;
}

// Builds the left-handed view from the origin through one cube face. The tables follow the order
// of Direct3D's face numbers: +X, -X, +Y, -Y, +Z, -Z.
D3DXMATRIX* GetCubeMapViewMatrix(D3DXMATRIX* pOut, DWORD face)
{
    static const D3DXVECTOR3 kLook[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The up vector must not be parallel to the view direction, so the two Y faces use the Z axis
    // instead of +Y.
    static const D3DXVECTOR3 kUp[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    const D3DXVECTOR3 eye(0.0f, 0.0f, 0.0f);
    // A number past the last face is treated as face 0 instead of reading beyond the tables.
    const DWORD index = face < 6 ? face : 0;
    return D3DXMatrixLookAtLH(pOut, &eye, &kLook[index], &kUp[index]);
}

// Places the cursor on a virtual ball in front of the window and returns the rotation that brings
// the ball's front point there. The centre of the window means no rotation.
D3DXQUATERNION* GetRotationFromCursor(D3DXQUATERNION* pOut, HWND hWnd, float radius)
{
    POINT cursor = {};
    GetCursorPos(&cursor);
    ScreenToClient(hWnd, &cursor);
    RECT client = {};
    GetClientRect(hWnd, &client);
    const float width = static_cast<float>(client.right - client.left);
    const float height = static_cast<float>(client.bottom - client.top);
    // Maps the client area to -1 to 1: x = 600 in a width of 800 gives 0.5. A client area without
    // extent, as in a minimised window, would divide by zero and gives 0 instead.
    const float x = width > 0.0f ? 2.0f * static_cast<float>(cursor.x) / width - 1.0f : 0.0f;
    const float y = height > 0.0f ? 2.0f * static_cast<float>(cursor.y) / height - 1.0f : 0.0f;
    // At the centre the axis below would have no length, and the hyperbola would divide by zero if
    // the radius were 0.
    if (x == 0.0f && y == 0.0f)
        return QuaternionIdentity(pOut);
    const float d = std::sqrt(x * x + y * y);
    // Near the centre the point lies on the sphere, further out on a hyperbola that falls off
    // smoothly, so z exists for distant cursors too. The two meet at radius / √2: for radius 1,
    // both give 0.7071 there.
    const float z =
        radius * 0.7071067811865476f > d ? std::sqrt(radius * radius - d * d) : radius * radius / (2.0f * d);
    // Lies in the screen plane at a right angle to the cursor's offset, so the ball turns towards
    // the cursor.
    const D3DXVECTOR3 axis(y * radius, -x * radius, 0.0f);
    const D3DXVECTOR3 offset(x, y, z - radius);
    // Half the chord from the front point, divided by the radius, is the sine of half the angle.
    // For radius 1 and the cursor at (0.5, 0), z is 0.866, the chord 0.5176 and t 0.2588; its
    // arcsine is 15 degrees, so the rotation is 30.
    float t = D3DXVec3Length(&offset) / (2.0f * radius);
    // On the hyperbola the chord can be longer than the diameter, and asin of more than 1 is not a
    // number.
    if (t > 1.0f)
        t = 1.0f;
    return D3DXQuaternionRotationAxis(pOut, &axis, 2.0f * std::asin(t));
}

// For a quaternion of length 1 this is the inverse rotation. The new value is complete before it
// is stored, so pOut and pQ may be the same object.
D3DXQUATERNION* QuaternionConjugate(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ)
{
    *pOut = D3DXQUATERNION(-pQ->x, -pQ->y, -pQ->z, pQ->w);
    return pOut;
}

// The output stands between the two operands, unlike in D3DX. The product applies the rotation pA
// first and pB after it.
D3DXQUATERNION* QuaternionMultiply(const D3DXQUATERNION* pA, D3DXQUATERNION* pOut, const D3DXQUATERNION* pB)
{
    return D3DXQuaternionMultiply(pOut, pA, pB);
}

D3DXQUATERNION* QuaternionIdentity(D3DXQUATERNION* pQ)
{
    *pQ = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f);
    return pQ;
}

namespace
{
// Shared by all arcballs: the last position of a translation drag and the vector at
// the start of a rotation drag.
int g_ArcBallLastX = 0;
int g_ArcBallLastY = 0;
// Set when the left button goes down and moved along with each drag step, so it holds the previous
// point rather than the first one.
D3DXVECTOR3 g_ArcBallDragStart(0.0f, 0.0f, 0.0f);
} // namespace

CArcBall::CArcBall()
{
    D3DXQuaternionIdentity(&m_qDown);
    D3DXQuaternionIdentity(&m_qNow);
    D3DXMatrixIdentity(&m_Rotation);
    D3DXMatrixIdentity(&m_RotationDelta);
    D3DXMatrixIdentity(&m_Translation);
    D3DXMatrixIdentity(&m_TranslationDelta);
}

// ScreenToVector divides by half the width, half the height and the radius, with the halves cut to
// whole numbers. Both sizes must therefore be at least 2 and the radius must not be 0.
void CArcBall::SetWindow(int width, int height, float radius)
{
    m_nWidth = width;
    m_nHeight = height;
    m_fRadius = radius;
}

// Maps a window point to a unit vector on the ball, with y turned round because screen rows grow
// downwards. For 800 by 600 and radius 1, (600, 300) gives (0.5, 0, 0.866).
D3DXVECTOR3 CArcBall::ScreenToVector(int x, int y) const
{
    const int halfWidth = m_nWidth / 2;
    const int halfHeight = m_nHeight / 2;
    float sx = static_cast<float>(x - halfWidth) / (m_fRadius * static_cast<float>(halfWidth));
    float sy = static_cast<float>(halfHeight - y) / (m_fRadius * static_cast<float>(halfHeight));
    float sz = 0.0f;
    const float lengthSquared = sx * sx + sy * sy;
    // A point outside the ball is pulled back to its rim with z = 0: the corner (800, 0) starts as
    // (1, 1) and becomes (0.707, 0.707, 0). This also keeps the square root below from getting a
    // negative number.
    if (lengthSquared > 1.0f)
    {
        const float scale = 1.0f / std::sqrt(lengthSquared);
        sx *= scale;
        sy *= scale;
    }
    else
    {
        sz = std::sqrt(1.0f - lengthSquared);
    }
    return D3DXVECTOR3(sx, sy, sz);
}

// Left drags turn the ball, right drags shift it sideways and middle drags move it in depth.
// Returns true for the messages it has used, so the caller can pass on the rest.
bool CArcBall::HandleMessage(UINT message, WPARAM flags, LPARAM position)
{
    // The coordinates are signed: with the mouse captured they can lie left of or above the
    // window, and 0xFFFF then means -1, not 65535.
    const int x = static_cast<short>(LOWORD(position));
    const int y = static_cast<short>(HIWORD(position));
    switch (message)
    {
    case WM_LBUTTONDOWN:
        m_bDragging = true;
        g_ArcBallDragStart = ScreenToVector(x, y);
        return true;
    case WM_LBUTTONUP:
        m_bDragging = false;
        m_qDown = m_qNow;
        return true;
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // Right and middle drags share one last position, from which the next move is measured.
        g_ArcBallLastX = x;
        g_ArcBallLastY = y;
        return true;
    case WM_MOUSEMOVE:
        if (flags & MK_LBUTTON)
        {
            // A move with the button held but no press seen here has no valid start vector, so it
            // is used up without turning anything.
            if (m_bDragging)
            {
                const D3DXVECTOR3 current = ScreenToVector(x, y);
                D3DXVECTOR3 axis;
                D3DXVec3Cross(&axis, &g_ArcBallDragStart, &current);
                // Cross product and dot product of two unit vectors form a unit quaternion that
                // turns by twice the angle between them: points 15 degrees apart on the ball turn
                // it by 30.
                const D3DXQUATERNION drag(axis.x, axis.y, axis.z, D3DXVec3Dot(&g_ArcBallDragStart, &current));
                m_qNow = m_qDown * drag;
                D3DXQUATERNION conjugate;
                // Conjugating and the transposing below each invert the rotation, so together they
                // cancel out. m_Rotation is multiplied by the rotation of m_qNow itself, while
                // m_RotationDelta keeps the inverse.
                QuaternionConjugate(&conjugate, &m_qNow);
                D3DXMatrixRotationQuaternion(&m_RotationDelta, &conjugate);
                D3DXMATRIX transposed;
                D3DXMatrixTranspose(&transposed, &m_RotationDelta);
                m_Rotation *= transposed;
                // This step is already contained in m_Rotation. Both quaternions start afresh and
                // the start vector moves up to the current point; otherwise the next move would
                // apply the same turn again.
                D3DXQuaternionIdentity(&m_qNow);
                D3DXQuaternionIdentity(&m_qDown);
                g_ArcBallDragStart = current;
                m_bDragging = true;
            }
            return true;
        }
        if (flags & (MK_RBUTTON | MK_MBUTTON))
        {
            const float dx = static_cast<float>(x - g_ArcBallLastX);
            const float dy = static_cast<float>(y - g_ArcBallLastY);
            // The right button wins when both are held. Distances are relative to the window: 400
            // pixels of 800 with a translation radius of 1 shift by 1. Moving the mouse down
            // shifts down, or with the middle button moves along negative z.
            if (flags & MK_RBUTTON)
                D3DXMatrixTranslation(
                    &m_TranslationDelta, 2.0f * dx * m_fTranslationRadius / static_cast<float>(m_nWidth),
                    -2.0f * dy * m_fTranslationRadius / static_cast<float>(m_nHeight), 0.0f);
            else
                D3DXMatrixTranslation(&m_TranslationDelta, 0.0f, 0.0f,
                                      -5.0f * dy * m_fTranslationRadius / static_cast<float>(m_nHeight));
            m_Translation *= m_TranslationDelta;
            // The movement has been added to m_Translation, so the next one must be measured from
            // here.
            g_ArcBallLastX = x;
            g_ArcBallLastY = y;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Starts at the origin, looking along +Z with +Y up, and with the default projection arguments.
CViewCamera::CViewCamera()
{
    SetViewParams(D3DXVECTOR3(0.0f, 0.0f, 0.0f), D3DXVECTOR3(0.0f, 0.0f, 1.0f),
                  D3DXVECTOR3(0.0f, 1.0f, 0.0f));
    SetProjParams();
}

// Stores the camera and derives the view matrix, the view direction and the billboard matrix from
// it. The eye and the target must differ, and up must not be parallel to the line between them, or
// the matrices are undefined.
void CViewCamera::SetViewParams(const D3DXVECTOR3& eye, const D3DXVECTOR3& lookAt, const D3DXVECTOR3& up)
{
    m_Eye = eye;
    m_LookAt = lookAt;
    m_Up = up;
    const D3DXVECTOR3 direction = lookAt - eye;
    D3DXVec3Normalize(&m_ViewDirection, &direction);
    // The product is not normalised. For the default camera it is (0, 0, 1) × (0, 1, 0) = (-1, 0,
    // 0), which points to the viewer's left.
    D3DXVec3Cross(&m_Cross, &m_ViewDirection, &m_Up);
    D3DXMatrixLookAtLH(&m_View, &m_Eye, &m_LookAt, &m_Up);
    // The inverse of the view matrix holds the camera's orientation and position. With the
    // position cleared below, just the orientation is left, which turns a flat quad towards the
    // camera without moving it.
    D3DXMatrixInverse(&m_Billboard, nullptr, &m_View);
    m_Billboard._41 = 0.0f;
    m_Billboard._42 = 0.0f;
    m_Billboard._43 = 0.0f;
}

// The angle is the vertical one, in radians, and the aspect is width divided by height. The near
// plane must be greater than 0 and differ from the far plane, because depth is scaled by their
// difference.
void CViewCamera::SetProjParams(float fov, float aspect, float nearPlane, float farPlane)
{
    m_fFov = fov;
    m_fAspect = aspect;
    m_fNear = nearPlane;
    m_fFar = farPlane;
    D3DXMatrixPerspectiveFovLH(&m_Projection, fov, aspect, nearPlane, farPlane);
}
