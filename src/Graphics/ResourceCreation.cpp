// Texture, surface and buffer creation through the resource manager, counted in its
// byte counters, and the memory size rule the whole engine uses.
#include "ResourceCreation.h"

#include "Engine/Graphics/ImageCheck.h"
#include "Engine/Graphics/ResourceManager.h"

#include <vector>

namespace
{
// The name in the log line of a picture given as bytes.
const char* const kInMemory = "(picture in memory)";
} // namespace

// Bytes per texel of the uncompressed formats the counters know. A format missing from the list
// gives 0, and through GetLevelMemorySize its surfaces then add nothing. A new uncompressed format
// needs a case here, a block compressed one needs it in GetLevelMemorySize.
UINT GetFormatBytesPerPixel(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_G16R16F:
        return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F:
        return 2;
    default:
        return 0;
    }
}

// Block compressed formats are sized from their 4x4 blocks, all others from the bytes per texel. A
// 256x256 level counts 262144 bytes as A8R8G8B8, 65536 as DXT5 and 32768 as DXT1. This is texel
// data alone, without padding a driver may add.
UINT GetLevelMemorySize(UINT width, UINT height, D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        // A block of 16 texels takes 16 bytes, so the size equals the area.
        return width * height;
    case D3DFMT_DXT1:
        // A block takes 8 bytes here. The division comes first and drops the remainder, so an area
        // under 16 texels counts 0: a 2x2 level gives 4 / 16 * 8 = 0.
        return width * height / 16 * 8;
    default:
        return width * height * GetFormatBytesPerPixel(format);
    }
}

// Takes the size from the surface's own description. A null surface or a failed GetDesc gives 0,
// which leaves the counters as they were. A 1024x768 D24S8 surface gives 3145728.
UINT GetSurfaceMemorySize(IDirect3DSurface9* surface)
{
    if (!surface)
        return 0;
    D3DSURFACE_DESC desc;
    if (FAILED(surface->GetDesc(&desc)))
        return 0;
    return GetLevelMemorySize(desc.Width, desc.Height, desc.Format);
}

// Adds up the levels the texture really has, whatever number was asked for. A 256x256 A8R8G8B8
// texture with its full chain of nine levels gives 349524, a third more than the top level alone.
UINT GetTextureMemorySize(IDirect3DTexture9* texture)
{
    if (!texture)
        return 0;
    UINT size = 0;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level)
    {
        D3DSURFACE_DESC desc;
        // A level that cannot be described is left out and the others still count.
        if (SUCCEEDED(texture->GetLevelDesc(level, &desc)))
            size += GetLevelMemorySize(desc.Width, desc.Height, desc.Format);
    }
    return size;
}

// GetLevelDesc describes a single face of a cube, so the loop sums the chain of one face.
UINT GetCubeTextureMemorySize(IDirect3DCubeTexture9* texture)
{
    if (!texture)
        return 0;
    UINT size = 0;
    const DWORD levels = texture->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level)
    {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(texture->GetLevelDesc(level, &desc)))
            size += GetLevelMemorySize(desc.Width, desc.Height, desc.Format);
    }
    // The six faces are equal: a one-level A8R8G8B8 cube of edge 128 gives 6 * 65536 = 393216.
    return 6 * size;
}

namespace
{

// Adds the same bytes to the total and to the counter of one kind. The total stays the sum of the
// four kinds only while every change goes to both, as it also does in the two release methods.
void Count(int& total, int& counter, UINT bytes)
{
    total += static_cast<int>(bytes);
    counter += static_cast<int>(bytes);
}

} // namespace

// Moves the counters only; the buffer itself is not released and its pointer stays in
// m_CreatedVertexBuffers. The length has to be the one given to CreateVertexBuffer, or the
// counters drift, even below zero.
void CCountedCreation::ReleaseVertexBufferMemory(UINT length)
{
    m_VertexBufferMemory -= static_cast<int>(length);
    m_TotalMemory -= static_cast<int>(length);
}

void CCountedCreation::ReleaseIndexBufferMemory(UINT length)
{
    m_IndexBufferMemory -= static_cast<int>(length);
    m_TotalMemory -= static_cast<int>(length);
}

// The caller's usage, FVF and pool reach the device unchanged, unlike those of the texture calls
// below.
HRESULT CCountedCreation::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                             IDirect3DVertexBuffer9** ppVertexBuffer)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer, nullptr);
    if (SUCCEEDED(hr) && ppVertexBuffer && *ppVertexBuffer)
    {
        // A plain pointer without a reference of its own: the list does not keep the buffer alive,
        // and nothing in this class takes entries out.
        m_CreatedVertexBuffers.push_back(*ppVertexBuffer);
        // The requested length is counted, so that the caller can give back the same number later.
        Count(m_TotalMemory, m_VertexBufferMemory, Length);
    }
    return hr;
}

// Length is in bytes, not indices: 300 indices of D3DFMT_INDEX16 need 600.
HRESULT CCountedCreation::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DIndexBuffer9** ppIndexBuffer)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer, nullptr);
    if (SUCCEEDED(hr) && ppIndexBuffer && *ppIndexBuffer)
    {
        m_CreatedIndexBuffers.push_back(*ppIndexBuffer);
        Count(m_TotalMemory, m_IndexBufferMemory, Length);
    }
    return hr;
}

// Direct3D allows render targets only in D3DPOOL_DEFAULT, so the caller has to release this
// texture before the device is reset.
HRESULT CCountedCreation::CreateTexture(UINT Width, UINT Height, UINT, DWORD, D3DFORMAT Format, D3DPOOL,
                                        IDirect3DTexture9** ppTexture)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->CreateTexture(Width, Height, 1, D3DUSAGE_RENDERTARGET, Format,
                                                D3DPOOL_DEFAULT, ppTexture, nullptr);
    if (SUCCEEDED(hr) && ppTexture && *ppTexture)
        Count(m_TotalMemory, m_CreatedTextureMemory, GetTextureMemorySize(*ppTexture));
    return hr;
}

// Differs from CreateTexture in that D3DX may adjust size or format to what the device supports.
// The counted size is therefore read from the finished texture and not worked out from the
// arguments.
HRESULT CCountedCreation::CreateTextureD3DX(UINT Width, UINT Height, UINT, DWORD, D3DFORMAT Format, D3DPOOL,
                                            IDirect3DTexture9** ppTexture)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = D3DXCreateTexture(m_pDevice, Width, Height, 1, D3DUSAGE_RENDERTARGET, Format,
                                         D3DPOOL_DEFAULT, ppTexture);
    if (SUCCEEDED(hr) && ppTexture && *ppTexture)
        Count(m_TotalMemory, m_CreatedTextureMemory, GetTextureMemorySize(*ppTexture));
    return hr;
}

// A managed cube keeps a copy in system memory and survives a device reset, unlike the render
// targets above.
HRESULT CCountedCreation::CreateCubeTexture(UINT Size, UINT, DWORD, D3DFORMAT Format, D3DPOOL,
                                            IDirect3DCubeTexture9** ppCubeTexture)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = D3DXCreateCubeTexture(m_pDevice, Size, 1, 0, Format, D3DPOOL_MANAGED, ppCubeTexture);
    if (SUCCEEDED(hr) && ppCubeTexture && *ppCubeTexture)
        Count(m_TotalMemory, m_CreatedTextureMemory, GetCubeTextureMemorySize(*ppCubeTexture));
    return hr;
}

HRESULT CCountedCreation::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                    D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                                    IDirect3DSurface9** ppSurface, HANDLE*)
{
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    // TRUE lets the device discard the depth contents once another depth surface is set. The bytes
    // go to the created texture counter, as depth surfaces have none of their own.
    const HRESULT hr = m_pDevice->CreateDepthStencilSurface(Width, Height, Format, D3DMULTISAMPLE_NONE, 0,
                                                            TRUE, ppSurface, nullptr);
    if (SUCCEEDED(hr) && ppSurface && *ppSurface)
        Count(m_TotalMemory, m_CreatedTextureMemory, GetSurfaceMemorySize(*ppSurface));
    return hr;
}

// Files and resources are read here and go through the in-memory creation, so that the
// size their header claims is checked (ImageFitsDevice) before D3DX decodes anything.
HRESULT CCountedCreation::CreateTextureFromFile(const char* pSrcFile, IDirect3DTexture9** ppTexture)
{
    std::vector<unsigned char> bytes;
    // The order matters: the path is tested before it is read, and bytes is filled before its
    // pointer and size are checked. Each of the three failures gives the same error code.
    if (!pSrcFile || !ReadImageFile(pSrcFile, bytes, "Texture") ||
        !ImageFitsDevice(m_pDevice, bytes.data(), bytes.size(), "Texture", pSrcFile))
        return D3DXERR_INVALIDDATA;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    // Counted just before D3DX decodes, so a rejected picture is not counted, but one that D3DX
    // then fails on is.
    CountImageDecode();
    // The short D3DX call builds a full mip chain; CreateTextureFromFileEx makes one level.
    const HRESULT hr = D3DXCreateTextureFromFileInMemory(m_pDevice, bytes.data(),
                                                         static_cast<UINT>(bytes.size()), ppTexture);
    if (SUCCEEDED(hr) && ppTexture && *ppTexture)
        Count(m_TotalMemory, m_LoadedTextureMemory, GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CCountedCreation::CreateTextureFromFileEx(const char* pSrcFile, UINT, UINT, UINT, DWORD, D3DFORMAT,
                                                  D3DPOOL, DWORD, DWORD, D3DCOLOR, D3DXIMAGE_INFO* pSrcInfo,
                                                  PALETTEENTRY*, IDirect3DTexture9** ppTexture)
{
    std::vector<unsigned char> bytes;
    if (!pSrcFile || !ReadImageFile(pSrcFile, bytes, "Texture") ||
        !ImageFitsDevice(m_pDevice, bytes.data(), bytes.size(), "Texture", pSrcFile))
        return D3DXERR_INVALIDDATA;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    CountImageDecode();
    // The colour key 0 turns keying off, and D3DFMT_UNKNOWN takes the format from the picture.
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        m_pDevice, bytes.data(), static_cast<UINT>(bytes.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, pSrcInfo, nullptr, ppTexture);
    if (SUCCEEDED(hr) && ppTexture && *ppTexture)
        Count(m_TotalMemory, m_LoadedTextureMemory, GetTextureMemorySize(*ppTexture));
    return hr;
}

HRESULT CCountedCreation::CreateTextureFromResource(HMODULE hSrcModule, const char* pSrcResource,
                                                    IDirect3DTexture9** ppTexture)
{
    const void* data = nullptr;
    std::size_t size = 0;
    if (!FindImageResource(hSrcModule, pSrcResource, &data, &size))
        return D3DXERR_INVALIDDATA;
    // Checking, decoding and counting happen in the in-memory call; counting here as well would
    // add the texture twice.
    return CreateTextureFromFileInMemory(data, static_cast<UINT>(size), ppTexture);
}

HRESULT CCountedCreation::CreateTextureFromResourceEx(HMODULE, const char* pSrcResource, UINT, UINT, UINT,
                                                      DWORD, D3DFORMAT, D3DPOOL, DWORD, DWORD, D3DCOLOR,
                                                      D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                      IDirect3DTexture9** ppTexture)
{
    const void* data = nullptr;
    std::size_t size = 0;
    // The caller's module is ignored: nullptr is searched instead.
    if (!FindImageResource(nullptr, pSrcResource, &data, &size))
        return D3DXERR_INVALIDDATA;
    return CreateTextureFromFileInMemoryEx(data, static_cast<UINT>(size), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                           D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                           pSrcInfo, nullptr, ppTexture);
}

HRESULT CCountedCreation::CreateTextureFromFileInMemory(const void* pSrcData, UINT SrcDataSize,
                                                        IDirect3DTexture9** ppTexture)
{
    if (!ImageFitsDevice(m_pDevice, pSrcData, SrcDataSize, "Texture", kInMemory))
        return D3DXERR_INVALIDDATA;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    CountImageDecode();
    const HRESULT hr = D3DXCreateTextureFromFileInMemory(m_pDevice, pSrcData, SrcDataSize, ppTexture);
    if (SUCCEEDED(hr) && ppTexture && *ppTexture)
        Count(m_TotalMemory, m_LoadedTextureMemory, GetTextureMemorySize(*ppTexture));
    return hr;
}

// Size, level count, format and filters are the caller's here, and CreateTextureFromResourceEx
// relies on that to ask for its single level.
HRESULT CCountedCreation::CreateTextureFromFileInMemoryEx(const void* pSrcData, UINT SrcDataSize, UINT Width,
                                                          UINT Height, UINT MipLevels, DWORD,
                                                          D3DFORMAT Format, D3DPOOL, DWORD Filter,
                                                          DWORD MipFilter, D3DCOLOR, D3DXIMAGE_INFO* pSrcInfo,
                                                          PALETTEENTRY*, IDirect3DTexture9** ppTexture)
{
    if (!ImageFitsDevice(m_pDevice, pSrcData, SrcDataSize, "Texture", kInMemory))
        return D3DXERR_INVALIDDATA;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    CountImageDecode();
    const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(m_pDevice, pSrcData, SrcDataSize, Width, Height,
                                                           MipLevels, 0, Format, D3DPOOL_MANAGED, Filter,
                                                           MipFilter, 0, pSrcInfo, nullptr, ppTexture);
    if (SUCCEEDED(hr) && ppTexture && *ppTexture)
        Count(m_TotalMemory, m_LoadedTextureMemory, GetTextureMemorySize(*ppTexture));
    return hr;
}

// D3DX builds the full mip chain of all six faces, and all of it is counted as loaded memory.
HRESULT CCountedCreation::CreateCubeTextureFromFileInMemory(const void* pSrcData, UINT SrcDataSize,
                                                            IDirect3DCubeTexture9** ppCubeTexture)
{
    if (!ImageFitsDevice(m_pDevice, pSrcData, SrcDataSize, "Cube texture", kInMemory))
        return D3DXERR_INVALIDDATA;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    CountImageDecode();
    const HRESULT hr = D3DXCreateCubeTextureFromFileInMemory(m_pDevice, pSrcData, SrcDataSize, ppCubeTexture);
    if (SUCCEEDED(hr) && ppCubeTexture && *ppCubeTexture)
        Count(m_TotalMemory, m_LoadedTextureMemory, GetCubeTextureMemorySize(*ppCubeTexture));
    return hr;
}
