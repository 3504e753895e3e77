/*
 * Fills a cube map with unit directions stored as colours. Bind drops the old cube, then runs
 * Create and, only if that worked, Fill; a cube that Fill could not finish is released again, so
 * Get does not hand out a partly written one.
 */
#include "NormalizationCube.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <d3dx9math.h>

namespace
{
// The faces are this many texels a side.
constexpr UINT kEdge = 256;

// Maps -1..1 to 0..255 with rounding: -1 gives 0, 0 gives 128, 1 gives 255. The clamps catch a
// component that normalising left slightly outside the range.
BYTE ToByte(float c)
{
    const float v = c * 0.5f + 0.5f;
    if (v >= 1.0f)
        return 255;
    if (v <= 0.0f)
        return 0;
    return static_cast<BYTE>(v * 255.0f + 0.5f);
}

// The direction through texel (u, v) of a face, both -1..1 across it.
D3DXVECTOR3 FaceDirection(int face, float u, float v)
{
    // Rows run downward while +Y points up, hence -v on the four side faces. The centre of the +X
    // face, u = v = 0, gives (1, 0, 0).
    switch (face)
    {
    case D3DCUBEMAP_FACE_POSITIVE_X:
        return D3DXVECTOR3(1, -v, -u);
    case D3DCUBEMAP_FACE_NEGATIVE_X:
        return D3DXVECTOR3(-1, -v, u);
    case D3DCUBEMAP_FACE_POSITIVE_Y:
        return D3DXVECTOR3(u, 1, v);
    case D3DCUBEMAP_FACE_NEGATIVE_Y:
        return D3DXVECTOR3(u, -1, -v);
    case D3DCUBEMAP_FACE_POSITIVE_Z:
        return D3DXVECTOR3(u, -v, 1);
    default:
        return D3DXVECTOR3(-u, -v, -1);
    }
}
} // namespace

void CNormalizationCube::Bind(IDirect3DDevice9* device)
{
    Release();
    if (device && Create(device) && !Fill())
        Release();
}

void CNormalizationCube::Release()
{
    if (m_pCube)
        m_pCube->Release();
    m_pCube = nullptr;
}

bool CNormalizationCube::Create(IDirect3DDevice9* device)
{
    // One level only, so Fill has just level 0 of each face to write.
    const HRESULT hr =
        device->CreateCubeTexture(kEdge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &m_pCube, nullptr);
    if (FAILED(hr) || !m_pCube)
    {
        LogPrint(&g_Log, "Failed to create normalization cube map: %s\n", DXGetErrorString(hr));
        m_pCube = nullptr;
        return false;
    }
    CResourceManager::AddTexture(m_pCube);
    return true;
}

bool CNormalizationCube::Fill()
{
    constexpr int kTexels = static_cast<int>(kEdge);
    for (int face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = nullptr;
        if (FAILED(m_pCube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface)))
            return false;
        D3DLOCKED_RECT locked = {};
        const HRESULT hr = surface->LockRect(&locked, nullptr, 0);
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "Failed to lock normalization cube map surface: %s\n", DXGetErrorString(hr));
            // GetCubeMapSurface added a reference; keeping it would hold the cube in memory after
            // Bind releases it.
            surface->Release();
            return false;
        }
        for (int y = 0; y < kTexels; ++y)
        {
            // Row 0 gives -1, row 128 gives 0 and row 255 about 0.992.
            const float v = static_cast<float>(y) / kTexels * 2.0f - 1.0f;
            // Pitch counts bytes and may exceed 256 * 4, so the row is found in bytes before the
            // cast.
            auto* row =
                reinterpret_cast<DWORD*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch);
            for (int x = 0; x < kTexels; ++x)
            {
                const float u = static_cast<float>(x) / kTexels * 2.0f - 1.0f;
                D3DXVECTOR3 d = FaceDirection(face, u, v);
                D3DXVec3Normalize(&d, &d);
                // x goes to red, y to green, z to blue: (0, 0, 1) is stored as 0x8080FF.
                row[x] = static_cast<DWORD>(ToByte(d.x)) << 16 | static_cast<DWORD>(ToByte(d.y)) << 8 |
                         ToByte(d.z);
            }
        }
        surface->UnlockRect();
        surface->Release();
    }
    return true;
}
