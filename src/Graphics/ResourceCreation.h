// Texture, surface and buffer creation counted in byte counters: what the resource
// manager's creation calls do behind its public face.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <vector>

class CCountedCreation
{
public:
    void Bind(IDirect3DDevice9* device) { m_pDevice = device; }

    int GetTotalMemory() const { return m_TotalMemory; }
    int GetVertexBufferMemory() const { return m_VertexBufferMemory; }
    int GetIndexBufferMemory() const { return m_IndexBufferMemory; }
    int GetLoadedTextureMemory() const { return m_LoadedTextureMemory; }
    int GetCreatedTextureMemory() const { return m_CreatedTextureMemory; }
    void ReleaseVertexBufferMemory(UINT length);
    void ReleaseIndexBufferMemory(UINT length);

    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer);
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer);
    // Render targets: one level, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT whatever is passed.
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture);
    HRESULT CreateTextureD3DX(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                              D3DPOOL Pool, IDirect3DTexture9** ppTexture);
    // One level, usage 0, D3DPOOL_MANAGED whatever is passed.
    HRESULT CreateCubeTexture(UINT Size, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DCubeTexture9** ppCubeTexture);
    // No multisampling, discarded, not shared, whatever is passed.
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                      D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Discard,
                                      IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle);
    HRESULT CreateTextureFromFile(const char* pSrcFile, IDirect3DTexture9** ppTexture);
    // Only the file, the source information and the result are the caller's: the
    // texture is the file's size, one level, default format, in D3DPOOL_MANAGED.
    HRESULT CreateTextureFromFileEx(const char* pSrcFile, UINT Width, UINT Height, UINT MipLevels,
                                    DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                    DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                    PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture);
    HRESULT CreateTextureFromResource(HMODULE hSrcModule, const char* pSrcResource,
                                      IDirect3DTexture9** ppTexture);
    // As CreateTextureFromFileEx, from a resource of the program's own module.
    HRESULT CreateTextureFromResourceEx(HMODULE hSrcModule, const char* pSrcResource, UINT Width, UINT Height,
                                        UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                        DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                        D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                        IDirect3DTexture9** ppTexture);
    HRESULT CreateTextureFromFileInMemory(const void* pSrcData, UINT SrcDataSize,
                                          IDirect3DTexture9** ppTexture);
    // Usage 0, D3DPOOL_MANAGED, no colour key, no palette whatever is passed.
    HRESULT CreateTextureFromFileInMemoryEx(const void* pSrcData, UINT SrcDataSize, UINT Width, UINT Height,
                                            UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                            DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            IDirect3DTexture9** ppTexture);
    HRESULT CreateCubeTextureFromFileInMemory(const void* pSrcData, UINT SrcDataSize,
                                              IDirect3DCubeTexture9** ppCubeTexture);

    const std::vector<IDirect3DVertexBuffer9*>& GetCreatedVertexBuffers() const
    {
        return m_CreatedVertexBuffers;
    }
    const std::vector<IDirect3DIndexBuffer9*>& GetCreatedIndexBuffers() const
    {
        return m_CreatedIndexBuffers;
    }

private:
    IDirect3DDevice9* m_pDevice = nullptr;
    std::vector<IDirect3DVertexBuffer9*> m_CreatedVertexBuffers;
    std::vector<IDirect3DIndexBuffer9*> m_CreatedIndexBuffers;
    int m_TotalMemory = 0;
    int m_VertexBufferMemory = 0;
    int m_IndexBufferMemory = 0;
    int m_LoadedTextureMemory = 0;
    int m_CreatedTextureMemory = 0;
};
