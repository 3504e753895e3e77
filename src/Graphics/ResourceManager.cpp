// The resource manager's face: each call goes to the part that does the job (state
// cache, transforms and lights, device-object registry, counted creation).
#include "Engine/Graphics/ResourceManager.h"

#include "DeviceObjects.h"
#include "NormalizationCube.h"
#include "ResourceCreation.h"
#include "StateCache.h"
#include "Transforms.h"

#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <cstring>

// The object is made on the first call. The initialisation of a local static runs once even when
// several threads arrive together, but that covers the construction only, not later use of the
// manager.
CResourceManager* CResourceManager::Instance()
{
    // Never deleted: device objects with static lifetime may still unregister at exit.
    static CResourceManager* instance = new CResourceManager();
    return instance;
}

// Members are initialised in the order the class declares them, not in the order of this list.
// m_pStates has to be declared before m_pFixedFunction, whose constructor gets a reference to the
// cache.
CResourceManager::CResourceManager()
    : m_pStates(new CStateCache()), m_pFixedFunction(new CTransformsAndLights(*m_pStates)),
      m_pDeviceObjects(new CDeviceObjectRegistry()), m_pCreation(new CCountedCreation()),
      m_pNormalizationCube(new CNormalizationCube())
{
}

// Defined here, where the includes make the part classes complete types. It does not run for the
// object of Instance(), which is not deleted.
CResourceManager::~CResourceManager() = default;

// Hands the device to the parts that need it. Runs for a new device and again from ResetDevice
// with the same one. After a null device the counted creation calls return D3DERR_INVALIDCALL,
// apart from pictures that are refused earlier.
void CResourceManager::InitFromDevice(IDirect3DDevice9* device)
{
    // Must come before m_pDevice is overwritten, as it compares the old device with the new. The
    // cube is bound again only for another device or for null; a reset with the same device leaves
    // it alone.
    if (device != m_pDevice || !device)
        m_pNormalizationCube->Bind(device);
    m_pDevice = device;
    m_pFixedFunction->Bind(device);
    m_pCreation->Bind(device);
    m_pStates->Bind(device);
}

// --- State cache ---------------------------------------------------------------------

void CResourceManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    // Goes to the cache and not to m_pDevice. A state set on the device directly would pass the
    // cache by.
    m_pStates->SetRenderState(state, value);
}

void CResourceManager::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    m_pStates->SetTextureStageState(stage, type, value);
}

void CResourceManager::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    // In Direct3D 9 filtering and addressing belong to the sampler, so they are set here and not
    // as texture stage states.
    m_pStates->SetSamplerState(sampler, type, value);
}

// Direct3D takes float render states as the bits of the float in a DWORD: 1.0f goes in as
// 0x3F800000.
void CResourceManager::SetRenderStateFloat(D3DRENDERSTATETYPE state, float value)
{
    DWORD bits;
    // Copies the bits; a cast would convert the value and turn 1.0f into 1.
    std::memcpy(&bits, &value, sizeof(bits));
    m_pStates->SetRenderState(state, bits);
}

// A state that holds a float comes back as its bits, so the caller has to copy them into a float
// and not convert the number.
DWORD CResourceManager::GetRenderState(D3DRENDERSTATETYPE state) const
{
    return m_pStates->GetRenderState(state);
}

DWORD CResourceManager::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const
{
    return m_pStates->GetTextureStageState(stage, type);
}

DWORD CResourceManager::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const
{
    return m_pStates->GetSamplerState(sampler, type);
}

void CResourceManager::PushStates()
{
    m_pStates->PushStates();
}

void CResourceManager::PopStates()
{
    m_pStates->PopStates();
}

void CResourceManager::FlushStates()
{
    m_pStates->FlushStates();
}

void CResourceManager::FlushStatesForClear()
{
    m_pStates->FlushStatesForClear();
}

void CResourceManager::SyncStates()
{
    m_pStates->SyncStates();
}

unsigned CResourceManager::GetSaveLevel() const
{
    return m_pStates->GetSaveLevel();
}

const StateCacheStatistics& CResourceManager::GetStateStatistics() const
{
    return m_pStates->GetStatistics();
}

void CResourceManager::ResetStateStatistics()
{
    m_pStates->ResetStatistics();
}

void CResourceManager::CountDeviceDraw()
{
    m_pStates->CountDraw();
}

void CResourceManager::CountMeshDraw(int draws, int triangles)
{
    m_pStates->CountMeshDraw(draws, triangles);
}

void CResourceManager::SetStateCallObserver(IStateCallObserver* observer)
{
    m_pStates->SetObserver(observer);
}

// --- Device objects and reset --------------------------------------------------------

void CResourceManager::RegisterDeviceObject(CDeviceObject* object)
{
    // ResetDevice reaches objects only through this registry. An object that holds D3DPOOL_DEFAULT
    // resources has to be in it, or those resources stay alive and make the reset fail.
    m_pDeviceObjects->Register(object);
}

void CResourceManager::UnregisterDeviceObject(CDeviceObject* object)
{
    // May run from static destructors at program exit, when the registry still has to exist.
    m_pDeviceObjects->Unregister(object);
}

void CResourceManager::InvalidateAllDeviceObjects()
{
    m_pDeviceObjects->InvalidateAll();
}

std::size_t CResourceManager::GetDeviceObjectCount() const
{
    return m_pDeviceObjects->Count();
}

IDirect3DCubeTexture9* CResourceManager::GetNormalizationCube() const
{
    return m_pNormalizationCube->Get();
}

// Resets the device and sets the parts up again. Returns false when there is no device or Reset
// fails; the device objects have been invalidated by then in either case, so a caller has to
// expect them without their resources until a later try succeeds.
bool CResourceManager::ResetDevice(D3DPRESENT_PARAMETERS* parameters)
{
    // Has to come first: Reset fails while resources in D3DPOOL_DEFAULT are still alive.
    InvalidateAllDeviceObjects();
    // Without a device the error is made up here, so that both cases take the same failure path.
    const HRESULT hr = m_pDevice ? m_pDevice->Reset(parameters) : D3DERR_INVALIDCALL;
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "FAILED to reset device: %s\n", DXGetErrorString(hr));
        // Holds the calling thread for half a second, so a caller that tries again in a loop makes
        // about two attempts a second while the device stays lost.
        Sleep(500);
        return false;
    }
    // The pointer is unchanged, but Reset puts device state back to its defaults, so the parts are
    // bound again.
    InitFromDevice(m_pDevice);
    // Reset also loses the transforms and lights on the device. They are sent after the binding
    // above, when m_pFixedFunction has its device again.
    m_pFixedFunction->Resend();
    return true;
}

// All callers share one static structure, filled anew on each call. A caller that wants to keep an
// earlier answer has to copy it.
const D3DCAPS9* CResourceManager::GetDeviceCaps()
{
    static D3DCAPS9 caps;
    // Cleared first, so that without a device the caller gets all zeros and not the values of an
    // earlier call.
    std::memset(&caps, 0, sizeof(caps));
    if (m_pDevice)
        m_pDevice->GetDeviceCaps(&caps);
    return &caps;
}

// --- Counted creation ----------------------------------------------------------------

int CResourceManager::GetTotalMemory() const
{
    // The sum of the four counters below. Textures and surfaces have no release call, so their
    // part only grows.
    return m_pCreation->GetTotalMemory();
}

int CResourceManager::GetVertexBufferMemory() const
{
    // Falls only through ReleaseVertexBufferMemory; releasing the buffer itself does not change
    // it.
    return m_pCreation->GetVertexBufferMemory();
}

int CResourceManager::GetIndexBufferMemory() const
{
    return m_pCreation->GetIndexBufferMemory();
}

int CResourceManager::GetLoadedTextureMemory() const
{
    // Covers what was decoded from pictures in files, resources or memory, cube textures included.
    return m_pCreation->GetLoadedTextureMemory();
}

int CResourceManager::GetCreatedTextureMemory() const
{
    // Covers what was made without a picture: render targets, empty cube textures and depth
    // surfaces.
    return m_pCreation->GetCreatedTextureMemory();
}

void CResourceManager::ReleaseVertexBufferMemory(UINT length)
{
    // Needs the length in bytes that the buffer was created with. It is called in addition to
    // releasing the buffer, not in place of it.
    m_pCreation->ReleaseVertexBufferMemory(length);
}

void CResourceManager::ReleaseIndexBufferMemory(UINT length)
{
    m_pCreation->ReleaseIndexBufferMemory(length);
}

// The reference is to the live list: a later CreateVertexBuffer may move its storage, so iterators
// must not be kept across one. The pointers carry no reference, so an entry may be used only while
// its buffer is known to be alive.
const std::vector<IDirect3DVertexBuffer9*>& CResourceManager::GetCreatedVertexBuffers() const
{
    return m_pCreation->GetCreatedVertexBuffers();
}

// The same limits hold as for the vertex buffer list.
const std::vector<IDirect3DIndexBuffer9*>& CResourceManager::GetCreatedIndexBuffers() const
{
    return m_pCreation->GetCreatedIndexBuffers();
}

HRESULT CResourceManager::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                             IDirect3DVertexBuffer9** ppVertexBuffer)
{
    return m_pCreation->CreateVertexBuffer(Length, Usage, FVF, Pool, ppVertexBuffer);
}

HRESULT CResourceManager::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DIndexBuffer9** ppIndexBuffer)
{
    return m_pCreation->CreateIndexBuffer(Length, Usage, Format, Pool, ppIndexBuffer);
}

HRESULT CResourceManager::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                        D3DPOOL Pool, IDirect3DTexture9** ppTexture)
{
    // Levels, Usage and Pool are passed on but have no effect: the result is a one-level render
    // target. A texture to be filled from a picture comes from the loading calls.
    return m_pCreation->CreateTexture(Width, Height, Levels, Usage, Format, Pool, ppTexture);
}

HRESULT CResourceManager::CreateTextureD3DX(UINT Width, UINT Height, UINT Levels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture)
{
    return m_pCreation->CreateTextureD3DX(Width, Height, Levels, Usage, Format, Pool, ppTexture);
}

HRESULT CResourceManager::CreateCubeTexture(UINT Size, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture)
{
    // Passing D3DUSAGE_RENDERTARGET here does not give a cube that can be rendered to, as the
    // usage is replaced by 0.
    return m_pCreation->CreateCubeTexture(Size, Levels, Usage, Format, Pool, ppCubeTexture);
}

HRESULT CResourceManager::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                    D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                    BOOL Discard, IDirect3DSurface9** ppSurface,
                                                    HANDLE* pSharedHandle)
{
    // The multisample arguments are dropped, so the surface does not fit a multisampled render
    // target, which Direct3D wants paired with a depth surface of the same multisample type.
    return m_pCreation->CreateDepthStencilSurface(Width, Height, Format, MultiSample, MultisampleQuality,
                                                  Discard, ppSurface, pSharedHandle);
}

HRESULT CResourceManager::CreateTextureFromFile(const char* pSrcFile, IDirect3DTexture9** ppTexture)
{
    return m_pCreation->CreateTextureFromFile(pSrcFile, ppTexture);
}

HRESULT CResourceManager::CreateTextureFromFileEx(const char* pSrcFile, UINT Width, UINT Height,
                                                  UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                  DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                  D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                  IDirect3DTexture9** ppTexture)
{
    // The size, format and filter arguments do nothing here. A caller that needs them to count has
    // to load the bytes itself and use CreateTextureFromFileInMemoryEx.
    return m_pCreation->CreateTextureFromFileEx(pSrcFile, Width, Height, MipLevels, Usage, Format, Pool,
                                                Filter, MipFilter, ColorKey, pSrcInfo, pPalette, ppTexture);
}

HRESULT CResourceManager::CreateTextureFromResource(HMODULE hSrcModule, const char* pSrcResource,
                                                    IDirect3DTexture9** ppTexture)
{
    // This variant searches the given module, while CreateTextureFromResourceEx ignores its module
    // argument.
    return m_pCreation->CreateTextureFromResource(hSrcModule, pSrcResource, ppTexture);
}

HRESULT CResourceManager::CreateTextureFromResourceEx(HMODULE hSrcModule, const char* pSrcResource,
                                                      UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                                      D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                      DWORD MipFilter, D3DCOLOR ColorKey,
                                                      D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                      IDirect3DTexture9** ppTexture)
{
    return m_pCreation->CreateTextureFromResourceEx(hSrcModule, pSrcResource, Width, Height, MipLevels, Usage,
                                                    Format, Pool, Filter, MipFilter, ColorKey, pSrcInfo,
                                                    pPalette, ppTexture);
}

HRESULT CResourceManager::CreateTextureFromFileInMemory(const void* pSrcData, UINT SrcDataSize,
                                                        IDirect3DTexture9** ppTexture)
{
    // The data is a whole encoded picture with its header, not raw texels, and SrcDataSize is its
    // length in bytes.
    return m_pCreation->CreateTextureFromFileInMemory(pSrcData, SrcDataSize, ppTexture);
}

HRESULT CResourceManager::CreateTextureFromFileInMemoryEx(const void* pSrcData, UINT SrcDataSize, UINT Width,
                                                          UINT Height, UINT MipLevels, DWORD Usage,
                                                          D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                          DWORD MipFilter, D3DCOLOR ColorKey,
                                                          D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                                          IDirect3DTexture9** ppTexture)
{
    // Of the loading calls this one leaves the caller the most say: size, level count, format and
    // both filters take effect.
    return m_pCreation->CreateTextureFromFileInMemoryEx(pSrcData, SrcDataSize, Width, Height, MipLevels,
                                                        Usage, Format, Pool, Filter, MipFilter, ColorKey,
                                                        pSrcInfo, pPalette, ppTexture);
}

HRESULT CResourceManager::CreateCubeTextureFromFileInMemory(const void* pSrcData, UINT SrcDataSize,
                                                            IDirect3DCubeTexture9** ppCubeTexture)
{
    return m_pCreation->CreateCubeTextureFromFileInMemory(pSrcData, SrcDataSize, ppCubeTexture);
}

// --- Transforms, user clip plane, lights ---------------------------------------------

const D3DXMATRIX* CResourceManager::GetTransform(D3DTRANSFORMSTATETYPE type) const
{
    // Answered by m_pFixedFunction and not read from m_pDevice here.
    return m_pFixedFunction->GetTransform(type);
}

HRESULT CResourceManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX* matrix)
{
    // Uses the same object on which ResetDevice calls Resend(), so transforms should be set
    // through this call and not on the device directly.
    return m_pFixedFunction->SetTransform(type, matrix);
}

void CResourceManager::SetProjectionNearScale(float scale)
{
    m_pFixedFunction->SetProjectionNearScale(scale);
}

float CResourceManager::GetProjectionNearScale() const
{
    return m_pFixedFunction->GetProjectionNearScale();
}

HRESULT CResourceManager::SetClipPlane(DWORD, const float* plane)
{
    // The index is dropped: there is one user clip plane, and a call with index 1 sets the same
    // plane as one with index 0.
    return m_pFixedFunction->SetClipPlane(plane);
}

bool CResourceManager::IsClipPlaneEnabled() const
{
    return m_pFixedFunction->IsClipPlaneEnabled();
}

bool CResourceManager::UpdateClipPlane()
{
    return m_pFixedFunction->UpdateClipPlane();
}

bool CResourceManager::ApplyClipPlane()
{
    return m_pFixedFunction->ApplyClipPlane();
}

void CResourceManager::SetClipPlaneInClipSpace()
{
    m_pFixedFunction->SetClipPlaneInClipSpace();
}

void CResourceManager::SetClipPlaneInWorldSpace()
{
    m_pFixedFunction->SetClipPlaneInWorldSpace();
}

void CResourceManager::MarkWorldClipPlane()
{
    m_pFixedFunction->MarkWorldClipPlane();
}

const D3DXPLANE& CResourceManager::GetWorldClipPlane() const
{
    // Handed on as a reference, so a caller that needs the plane as it was before a later change
    // has to copy it.
    return m_pFixedFunction->GetWorldClipPlane();
}

const D3DXPLANE& CResourceManager::GetClipSpaceClipPlane() const
{
    return m_pFixedFunction->GetClipSpaceClipPlane();
}

bool CResourceManager::IsClipPlaneStale() const
{
    return m_pFixedFunction->IsClipPlaneStale();
}

bool CResourceManager::IsWorldClipPlaneOnDevice() const
{
    return m_pFixedFunction->IsWorldClipPlaneOnDevice();
}

HRESULT CResourceManager::LightEnable(DWORD index, BOOL enable)
{
    return m_pFixedFunction->LightEnable(index, enable);
}

HRESULT CResourceManager::SetLight(DWORD index, const D3DLIGHT9* light)
{
    // As with the transforms, a light set on the device directly would pass m_pFixedFunction by.
    return m_pFixedFunction->SetLight(index, light);
}

HRESULT CResourceManager::GetLight(DWORD index, D3DLIGHT9* light) const
{
    return m_pFixedFunction->GetLight(index, light);
}

bool CResourceManager::IsLightEnabled(DWORD index) const
{
    return m_pFixedFunction->IsLightEnabled(index);
}

int CResourceManager::GetEnabledLightCount() const
{
    return m_pFixedFunction->GetEnabledLightCount();
}
