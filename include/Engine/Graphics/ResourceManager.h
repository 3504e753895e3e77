// The one object through which the renderer changes Direct3D 9 state. It caches
// render, texture-stage and sampler states so that setting an unchanged value costs
// no device call, and keeps eleven save levels so that drawing code can bracket its
// changes with PushStates / PopStates and get back exactly the values that were in
// force. It also caches transforms, the user clip plane and the lights, keeps the
// registry of device objects and resets the device, and creates textures and buffers
// with byte counters. Each of these jobs is a class of its own behind this face.
//
// Main thread only. Created on first use and never destroyed while the program runs.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

class CDeviceObject;
class CStateCache;
class CTransformsAndLights;
class CDeviceObjectRegistry;
class CCountedCreation;
class CNormalizationCube;

// Kinds of cached state, for the statistics and the call observer.
enum class StateKind
{
    Render,
    TextureStage,
    Sampler,
};

// Receives every state change the cache sends to the device (diagnostics, tests).
class IStateCallObserver
{
public:
    virtual ~IStateCallObserver() = default;
    // `unit` is the stage or sampler (0 for render states), `type` the state number.
    virtual void OnDeviceStateCall(StateKind kind, DWORD unit, DWORD type, DWORD value) = 0;
};

// The frame's figures of the device, counted from the last ResetStateStatistics: how
// many state sets were asked for and how many reached the device; the draw calls the
// device got over the same stretch, so that the state calls can be weighed against the
// draws they served; and the meshes' draws (one a pass) and the triangles they drew.
struct StateCacheStatistics
{
    std::uint64_t requested = 0;
    std::uint64_t deviceCalls = 0;
    std::uint64_t deviceDraws = 0;
    int meshDraws = 0;
    int meshTriangles = 0;
};

class CResourceManager
{
public:
    static constexpr unsigned kSaveLevels = 11;
    static constexpr unsigned kRenderStates = 210;
    static constexpr unsigned kTextureStages = 8;
    static constexpr unsigned kTextureStageTypes = 33;
    static constexpr unsigned kTextureStageValues = kTextureStages * kTextureStageTypes;
    static constexpr unsigned kSamplers = 8;
    static constexpr unsigned kSamplerTypes = 14;
    static constexpr unsigned kSamplerValues = kSamplers * kSamplerTypes;
    static constexpr unsigned kLights = 8;
    static constexpr unsigned kTransforms = 15;

    static CResourceManager* Instance();

    CResourceManager();
    CResourceManager(const CResourceManager&) = delete;
    CResourceManager& operator=(const CResourceManager&) = delete;
    ~CResourceManager();

    // --- State cache -------------------------------------------------------------

    // Binds the device and makes the cache hold what a freshly created or reset device
    // holds. Levels, save lists, transforms, lights and the clip plane are kept. Binding
    // another device (or none) releases the objects made for the one before and makes
    // them for the new one; binding the same one again, as a reset does, keeps them.
    void InitFromDevice(IDirect3DDevice9* device);
    IDirect3DDevice9* GetDevice() const { return m_pDevice; }

    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
    // Float states travel as their bit pattern, as the device takes them.
    void SetRenderStateFloat(D3DRENDERSTATETYPE state, float value);

    // Cached values; no device call. Out-of-range numbers read as 0.
    DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
    DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;
    DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const;

    // Opens a save level (at most ten open at once) and closes it, restoring every
    // state changed inside it: render states, then texture-stage, then sampler states.
    // A push beyond the last level is refused with a log line, and so is the pop that
    // pairs with it; a pop with no level open is refused the same way.
    //
    // Sets and restores are lazy: the cache takes the value at once (the getters and
    // every later set see it), but the device gets it only at the next FlushStates, and
    // not at all when the value the device holds is set again before. The next pass of
    // drawing code sets most of what the last pop restored, so most restores never
    // reach the device.
    void PushStates();
    void PopStates();
    // Brings the device up to the cached values that the next draw uses; call it right
    // before every Draw*Primitive*. What the draw cannot see stays pending: the blending
    // of the first disabled texture stage (all but its colour operation) and of the
    // stages after it, and those stages' samplers; stage blending and the texture
    // factor under a pixel shader; fixed-function lighting under a vertex shader, and
    // its ambient colour and colour sources with lighting off; the alpha-test, blending
    // and fog parameters while those are off. Costs one comparison when nothing is
    // pending.
    void FlushStates();
    // The same right before a Clear, which reads only the write masks, the scissor
    // switch and sRGB writing: everything else stays pending for the next draw.
    void FlushStatesForClear();
    // Brings the device up to every cached value: before anything that reads the
    // device's states or uses them without going through this cache (ValidateDevice, a
    // D3DX effect's Begin and BeginPass, state reads and dumps, state blocks).
    void SyncStates();
    // Number of save levels open (0 at the start).
    unsigned GetSaveLevel() const;

    // Debugging self-test: random sets through the cache, each compared with the
    // device, with random pushes and pops; mismatches are logged and counted. Leaves
    // the device with random states and up to nine levels open.
    static unsigned CheckStateCache(unsigned iterations = 1000, unsigned operationsPerIteration = 5000);

    const StateCacheStatistics& GetStateStatistics() const;
    void ResetStateStatistics();
    // Every Draw*Primitive* call on the device counts itself here.
    void CountDeviceDraw();
    // A mesh counts each pass it draws here (`draws` 1) with its triangles; a debug
    // display of it only its triangles (`draws` 0).
    void CountMeshDraw(int draws, int triangles);
    void SetStateCallObserver(IStateCallObserver* observer);

    // --- Device objects and reset ------------------------------------------------

    void RegisterDeviceObject(CDeviceObject* object);
    void UnregisterDeviceObject(CDeviceObject* object);
    // Tells every registered object, first registered first, to release its resources.
    void InvalidateAllDeviceObjects();
    // Invalidates every device object, resets the device and takes the state defaults
    // again; a failure is logged, followed by a 500 ms pause, and returns false.
    bool ResetDevice(D3DPRESENT_PARAMETERS* parameters);
    // Capabilities of the bound device, filled afresh on each call (zeros without device).
    const D3DCAPS9* GetDeviceCaps();
    std::size_t GetDeviceObjectCount() const;
    // The bound device's normalization cube map: the unit vector through each texel,
    // biased into colour. Null without a device or when it could not be made.
    IDirect3DCubeTexture9* GetNormalizationCube() const;

    // --- Resource creation with byte counters --------------------------------------

    int GetTotalMemory() const;
    int GetVertexBufferMemory() const;
    int GetIndexBufferMemory() const;
    int GetLoadedTextureMemory() const;
    int GetCreatedTextureMemory() const;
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

    const std::vector<IDirect3DVertexBuffer9*>& GetCreatedVertexBuffers() const;
    const std::vector<IDirect3DIndexBuffer9*>& GetCreatedIndexBuffers() const;

    // Adds a texture's bytes to the texture registry's total (render targets, loaded maps).
    static void AddTexture(IDirect3DBaseTexture9* texture);

    // --- Transforms, user clip plane, lights -------------------------------------

    // The cached matrix of the type (a scratch matrix for types not cached); no device call.
    const D3DXMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type) const;
    // Always reaches the device. With a near-plane scale set, the device gets the
    // projection with its near plane pushed out, while the cache keeps the caller's.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX* matrix);
    void SetProjectionNearScale(float scale);
    float GetProjectionNearScale() const;

    // User clip plane 0, given in world space; `index` is ignored.
    HRESULT SetClipPlane(DWORD index, const float* plane);
    bool IsClipPlaneEnabled() const;
    // Recomputes the clip-space plane when the plane, the view or the projection changed.
    bool UpdateClipPlane();
    // Puts the plane into the space of the bound pipeline: clip space under a vertex
    // shader, world space without. True when the device held the world plane before
    // and now gets the clip-space one.
    bool ApplyClipPlane();
    void SetClipPlaneInClipSpace();
    void SetClipPlaneInWorldSpace();
    void MarkWorldClipPlane();
    const D3DXPLANE& GetWorldClipPlane() const;
    const D3DXPLANE& GetClipSpaceClipPlane() const;
    bool IsClipPlaneStale() const;
    bool IsWorldClipPlaneOnDevice() const;

    HRESULT LightEnable(DWORD index, BOOL enable);
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light);
    // Copies the cached light out; E_FAIL when the light is disabled.
    HRESULT GetLight(DWORD index, D3DLIGHT9* light) const;
    bool IsLightEnabled(DWORD index) const;
    int GetEnabledLightCount() const;

private:
    IDirect3DDevice9* m_pDevice = nullptr;
    std::unique_ptr<CStateCache> m_pStates;
    std::unique_ptr<CTransformsAndLights> m_pFixedFunction;
    std::unique_ptr<CDeviceObjectRegistry> m_pDeviceObjects;
    std::unique_ptr<CCountedCreation> m_pCreation;
    std::unique_ptr<CNormalizationCube> m_pNormalizationCube;
};

// --- Memory size rule (also used by the texture registry and render targets) -----

UINT GetFormatBytesPerPixel(D3DFORMAT format);
// Bytes of one level or surface of the given size and format.
UINT GetLevelMemorySize(UINT width, UINT height, D3DFORMAT format);
UINT GetSurfaceMemorySize(IDirect3DSurface9* surface);
UINT GetTextureMemorySize(IDirect3DTexture9* texture);
UINT GetCubeTextureMemorySize(IDirect3DCubeTexture9* texture);
