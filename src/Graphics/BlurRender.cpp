// The glow pass and its brightness filter.
#include "Engine/Graphics/BlurRender.h"

#include "Engine/Graphics/ColorBytes.h"
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ManagedTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureUtil.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <cstdint>
#include <cstring>

namespace
{

const char* const kSourceFile = "src\\Graphics\\BlurRender";

// Numbers that Fail writes to the log to tell which step of the pass went wrong. They are plain
// constants, so they keep their values when the code around them moves.
enum ErrorSite : unsigned
{
    kSiteBegin = 209,
    kSiteShrink = 232,
    kSiteHorizontal = 256,
    kSiteVertical = 283,
    kSiteRestore = 305,
};

// The shrunk scene and the smears are drawn over this rectangle of the 512 × 512 textures.
const RECT kGlowRect = {0, 0, 511, 511};
constexpr D3DCOLOR kWhite = 0xFFFFFFFF;

// Out of line: inlined, GCC takes the base-class `delete this` of a texture it has
// just seen allocated for a delete of a pointer into the object, and warns.
__attribute__((noinline)) void DropReference(RefCounter* object)
{
    object->Release();
}

// Takes the pointer by reference and leaves it null, so a second call on the same variable does
// nothing and a getter can fill it again without losing a reference.
template <class T> void SafeRelease(T*& pointer)
{
    if (pointer)
    {
        pointer->Release();
        pointer = nullptr;
    }
}

// The caller gets one reference and has to give it back with DropReference. Direct3D 9 accepts
// render target textures in the default pool only, so the pool is not a parameter.
CManagedTexture* MakeTarget(UINT width, UINT height, D3DFORMAT format)
{
    CManagedTexture* texture =
        new CManagedTexture(width, height, 1, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    texture->AddRef();
    return texture;
}

// The first of the usual colour formats the device renders into, else the fallback.
D3DFORMAT ChooseGlowFormat(IDirect3DDevice9* device, D3DFORMAT fallback)
{
    IDirect3D9* d3d = nullptr;
    // GetDirect3D adds a reference to the interface, so each path after this check has to reach
    // the Release at the end. The loop therefore leaves with break and not with return.
    if (FAILED(device->GetDirect3D(&d3d)))
        return fallback;
    D3DFORMAT chosen = fallback;
    D3DDISPLAYMODE mode;
    if (SUCCEEDED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)))
    {
        // The order is the preference: the first format that passes wins, so the 16-bit formats
        // serve only when both 32-bit ones are refused.
        const D3DFORMAT candidates[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5};
        for (D3DFORMAT format : candidates)
        {
            if (SUCCEEDED(d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format,
                                                 D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format)))
            {
                chosen = format;
                break;
            }
        }
    }
    d3d->Release();
    return chosen;
}

// Order and sizes must match the FVF code set in SetupStages: 16 bytes of screen position, 4 of
// colour and 8 of texture coordinates, 28 in all. Draw passes that size as the vertex stride.
struct FilterVertex
{
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};

bool g_SupportTested = false;
bool g_Supported = false;

} // namespace

// --- CBrillianceSelector -----------------------------------------------------------

CBrillianceSelector::CBrillianceSelector(IDirect3DDevice9* device, IDirect3DTexture9* source,
                                         IDirect3DTexture9* destination)
    : m_pDevice(device), m_pSource(source), m_pDestination(destination)
{
    CResourceManager::Instance();
    D3DFORMAT format = D3DFMT_X8R8G8B8;
    IDirect3DSurface9* surface = nullptr;
    if (device && SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface)))
    {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(surface->GetDesc(&desc)))
            format = desc.Format;
        SafeRelease(surface);
    }
    else
        m_bValid = false;
    // Just the presence of a depth surface counts here; the surface is released at once. Without
    // one the filter is marked invalid and Render returns E_FAIL.
    if (device && SUCCEEDED(device->GetDepthStencilSurface(&surface)))
        SafeRelease(surface);
    else
        m_bValid = false;
    // Made even when the checks above failed, so SetColors and the destructor can use it without a
    // null test. One texel is enough, because the same threshold applies to the whole picture.
    m_pThreshold = new CManagedTexture(1, 1, 1, format, 0, D3DPOOL_MANAGED);
    m_pThreshold->AddRef();
}

CBrillianceSelector::~CBrillianceSelector()
{
    DropReference(m_pThreshold);
}

void CBrillianceSelector::SetTextures(IDirect3DTexture9* source, IDirect3DTexture9* destination)
{
    m_pSource = source;
    m_pDestination = destination;
}

void CBrillianceSelector::SetColors(const float bias[4], const float threshold[3])
{
    std::memcpy(m_Bias, bias, sizeof(m_Bias));
    float shifted[3];
    for (int i = 0; i < 3; ++i)
    {
        shifted[i] = threshold[i] - 0.5f;
        if (shifted[i] < 0.0f)
            shifted[i] = 0.0f;
    }
    const TextureUtil::GridColour colour = {shifted[0], shifted[1], shifted[2]};
    if (IDirect3DTexture9* texture = m_pThreshold->GetTexture())
        TextureUtil::WriteTexture(texture, TextureUtil::ColourGrid(1, {colour}));
}

void CBrillianceSelector::SetupStages(IDirect3DTexture9* source, IDirect3DTexture9* threshold)
{
    CResourceManager* states = CResourceManager::Instance();
    IDirect3DDevice9* device = states->GetDevice();
    for (DWORD stage = 0; stage < 8; ++stage)
    {
        states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    for (DWORD sampler = 0; sampler < 2; ++sampler)
    {
        states->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        states->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    }
    // The vertices carry one set of texture coordinates. By default stage 7 would ask for set 7,
    // so the stages that read a texture are pointed at set 0.
    for (DWORD stage : {0u, 1u, 2u, 7u})
        states->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
    // Textures go straight to the device, past the state manager, so Draw unbinds these three
    // itself. The source is bound twice because stage 7 needs its untouched colour after the
    // stages between have reduced it to a mask.
    if (device)
    {
        device->SetTexture(0, source);
        device->SetTexture(1, threshold);
        device->SetTexture(7, source);
    }
    states->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);

    struct StageSetup
    {
        DWORD colorArg1, colorArg2, colorOp, alphaArg1, alphaOp;
    };
    // source + bias - (threshold - 0.5), dotted with white, amplified 256 times to a
    // near step, times the source: bright texels keep their colour, the rest go black.
    const StageSetup add = {D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_ADD, D3DTA_TEXTURE, D3DTOP_SELECTARG1};
    // D3DTOP_SUBTRACT takes the second argument from the first; swapped arguments would turn the
    // brightness test round.
    const StageSetup subtract = {D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SUBTRACT, D3DTA_TFACTOR,
                                 D3DTOP_SELECTARG1};
    // Against white, each channel adds 2 × (value − 0.5) to the sum, and a sum below zero ends as
    // black. With a threshold of 0.75, stored as 0.25, grey 0.8 becomes 0.55 and sums to 0.3,
    // while grey 0.7 becomes 0.45 and sums to −0.3. The channels share one sum, so a strong red
    // can make up for a weak blue.
    const StageSetup dot = {D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_DOTPRODUCT3, D3DTA_TFACTOR,
                            D3DTOP_SELECTARG1};
    // Used four times in a row: 4 × 4 × 4 × 4 = 256. A dot product of 0.004 already reaches 1,
    // while 0 stays 0, and only the narrow range between gives a dimmed texel.
    const StageSetup amplify = {D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_MODULATE4X, D3DTA_TFACTOR,
                                D3DTOP_SELECTARG1};
    const StageSetup mask = {D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTOP_SELECTARG1};
    const StageSetup chain[8] = {add, subtract, dot, amplify, amplify, amplify, amplify, mask};
    for (DWORD stage = 0; stage < 8; ++stage)
    {
        const StageSetup& s = chain[stage];
        states->SetTextureStageState(stage, D3DTSS_COLORARG1, s.colorArg1);
        states->SetTextureStageState(stage, D3DTSS_COLORARG2, s.colorArg2);
        states->SetTextureStageState(stage, D3DTSS_COLOROP, s.colorOp);
        states->SetTextureStageState(stage, D3DTSS_ALPHAARG1, s.alphaArg1);
        states->SetTextureStageState(stage, D3DTSS_ALPHAOP, s.alphaOp);
    }

    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    if (device)
    {
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
    }
}

// The answer is found once and kept for later calls. Without a device it returns false but leaves
// g_SupportTested unset, so a later call tries again.
bool CBrillianceSelector::IsSupported()
{
    if (g_SupportTested)
        return g_Supported;
    CResourceManager* states = CResourceManager::Instance();
    IDirect3DDevice9* device = states->GetDevice();
    if (!device)
        return false;
    // The stages are set up without textures just for this test, and the push and pop bring the
    // previous states back. SyncStates comes before ValidateDevice, which judges what the device
    // holds at that moment.
    states->PushStates();
    SetupStages(nullptr, nullptr);
    DWORD passes = 0;
    states->SyncStates();
    g_Supported = SUCCEEDED(device->ValidateDevice(&passes));
    states->PopStates();
    g_SupportTested = true;
    return g_Supported;
}

void CBrillianceSelector::Draw(const RECT& rect)
{
    // The bias travels as the vertex colour: in stage 0 D3DTA_CURRENT means the diffuse colour, so
    // the first stage yields source + bias.
    const D3DCOLOR bias = D3DColorFromFloats(m_Bias[0], m_Bias[1], m_Bias[2], m_Bias[3]);
    const float left = static_cast<float>(rect.left);
    const float top = static_cast<float>(rect.top);
    const float right = static_cast<float>(rect.right);
    const float bottom = static_cast<float>(rect.bottom);
    const FilterVertex vertices[6] = {
        {left, top, 0.0f, 1.0f, bias, 0.0f, 0.0f},     {right, top, 0.0f, 1.0f, bias, 1.0f, 0.0f},
        {right, bottom, 0.0f, 1.0f, bias, 1.0f, 1.0f}, {left, top, 0.0f, 1.0f, bias, 0.0f, 0.0f},
        {right, bottom, 0.0f, 1.0f, bias, 1.0f, 1.0f}, {left, bottom, 0.0f, 1.0f, bias, 0.0f, 1.0f},
    };
    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    SetupStages(m_pSource, m_pThreshold->GetTexture());
    states->FlushStatesForClear();
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    states->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(FilterVertex));
    // The source is a texture that BlurRender draws into again on its next pass, and a texture
    // must not stay bound for reading while it is the render target.
    m_pDevice->SetTexture(0, nullptr);
    m_pDevice->SetTexture(1, nullptr);
    m_pDevice->SetTexture(7, nullptr);
    states->PopStates();
}

// Filters the source into the destination, then puts back the target and depth surface found on
// entry. A failure on the way clears m_bValid, so later calls return E_FAIL at once.
HRESULT CBrillianceSelector::Render()
{
    if (!m_bValid)
        return E_FAIL;
    IDirect3DSurface9* savedTarget = nullptr;
    IDirect3DSurface9* savedDepth = nullptr;
    HRESULT hr = m_pDevice->GetRenderTarget(0, &savedTarget);
    // The glow runs it with no depth surface set: none is what goes back then.
    if (SUCCEEDED(hr) && FAILED(m_pDevice->GetDepthStencilSurface(&savedDepth)))
        savedDepth = nullptr;
    IDirect3DSurface9* level = nullptr;
    if (SUCCEEDED(hr))
        hr = m_pDestination ? m_pDestination->GetSurfaceLevel(0, &level) : E_FAIL;
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetRenderTarget(0, level);
    // Direct3D 9 wants a depth surface at least as large as the render target. With none attached,
    // the destination may have any size.
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(nullptr);
    if (SUCCEEDED(hr))
    {
        D3DSURFACE_DESC desc;
        level->GetDesc(&desc);
        CResourceManager::Instance()->FlushStatesForClear();
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        Draw(RECT{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)});
        hr = m_pDevice->SetRenderTarget(0, savedTarget);
        if (SUCCEEDED(hr))
            hr = m_pDevice->SetDepthStencilSurface(savedDepth);
    }
    SafeRelease(level);
    SafeRelease(savedTarget);
    SafeRelease(savedDepth);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Failed to set render target in %s: %s\n", "CBrillianceSelector::Render",
                 DXGetErrorString(hr));
        m_bValid = false;
    }
    return hr;
}

// --- BlurRender --------------------------------------------------------------------

BlurRender::BlurRender(IDirect3DDevice9* device, bool additive, bool selectBrightParts, UINT size)
    : m_bAdditive(additive), m_bSelectBrightParts(selectBrightParts), m_pDevice(device)
{
    CResourceManager::Instance();
    D3DVIEWPORT9 viewport;
    IDirect3DSurface9* renderTarget = nullptr;
    IDirect3DSurface9* depth = nullptr;
    if (!device || FAILED(device->GetViewport(&viewport)) ||
        FAILED(device->GetRenderTarget(0, &renderTarget)) || FAILED(device->GetDepthStencilSurface(&depth)) ||
        FAILED(renderTarget->GetDesc(&m_TargetDesc)))
    {
        // Any of the calls above may have failed, so either pointer can still be null; SafeRelease
        // skips those.
        SafeRelease(renderTarget);
        SafeRelease(depth);
        m_bValid = false;
        return;
    }
    SafeRelease(renderTarget);
    SafeRelease(depth);

    m_GlowFormat = ChooseGlowFormat(device, m_TargetDesc.Format);
    // A size of 0 gives the scene texture the dimensions of the current render target; any other
    // value gives a square, so 1024 means 1024 × 1024.
    const UINT sceneWidth = size != 0 ? size : m_TargetDesc.Width;
    const UINT sceneHeight = size != 0 ? size : m_TargetDesc.Height;
    m_pSceneTexture = MakeTarget(sceneWidth, sceneHeight, m_TargetDesc.Format);
    m_pShrunkTexture = MakeTarget(kGlowSize, kGlowSize, m_TargetDesc.Format);
    m_pSelectedTexture = MakeTarget(kGlowSize, kGlowSize, m_TargetDesc.Format);
    m_pHorizontalTexture = MakeTarget(kGlowSize, kGlowSize, m_GlowFormat);
    m_pGlowTexture = MakeTarget(kGlowSize, kGlowSize, m_GlowFormat);

    if (selectBrightParts)
    {
        m_pSelector =
            new CBrillianceSelector(device, m_pShrunkTexture->GetTexture(), m_pSelectedTexture->GetTexture());
        // With no colour bias and a threshold of 0.5, stored as 0, a texel passes when red + green
        // + blue exceeds 1.5.
        const float bias[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const float threshold[3] = {0.5f, 0.5f, 0.5f};
        m_pSelector->SetColors(bias, threshold);
    }
}

BlurRender::~BlurRender()
{
    delete m_pSelector;
    // These are set between Begin and Render, so they still hold references if the object goes
    // away before Render has run.
    SafeRelease(m_pSavedRenderTarget);
    SafeRelease(m_pSavedDepthSurface);
    for (CManagedTexture* texture :
         {m_pSceneTexture, m_pShrunkTexture, m_pSelectedTexture, m_pHorizontalTexture, m_pGlowTexture})
    {
        if (texture)
            DropReference(texture);
    }
}

void BlurRender::SetSelectorColors(const float bias[4], const float threshold[3])
{
    if (m_bValid && m_pSelector)
        m_pSelector->SetColors(bias, threshold);
}

IDirect3DTexture9* BlurRender::GetSceneTexture()
{
    return m_pSceneTexture ? m_pSceneTexture->GetTexture() : nullptr;
}

IDirect3DTexture9* BlurRender::GetGlowTexture()
{
    return m_pGlowTexture ? m_pGlowTexture->GetTexture() : nullptr;
}

// Shuts the pass down: with m_bValid false, Begin and Render return E_FAIL from then on. A missing
// texture can come with a success code, which is turned into E_FAIL so that the caller always sees
// a failure.
HRESULT BlurRender::Fail(unsigned site, HRESULT hr)
{
    LogPrint(&g_Log, "Error in %s, line %u\n", kSourceFile, site);
    m_bValid = false;
    return FAILED(hr) ? hr : E_FAIL;
}

// Sends the caller's drawing into the scene texture until Render puts the saved target back. The
// target's description is read anew each time, because Render sizes its final quads by it.
HRESULT BlurRender::Begin()
{
    if (!m_bValid)
        return E_FAIL;
    // A Begin that was not followed by Render leaves its surfaces here. The getters below would
    // overwrite the pointers and lose those references.
    SafeRelease(m_pSavedRenderTarget);
    SafeRelease(m_pSavedDepthSurface);
    if (FAILED(m_pDevice->GetViewport(&m_SavedViewport)) ||
        FAILED(m_pDevice->GetRenderTarget(0, &m_pSavedRenderTarget)) ||
        FAILED(m_pDevice->GetDepthStencilSurface(&m_pSavedDepthSurface)) ||
        FAILED(m_pSavedRenderTarget->GetDesc(&m_TargetDesc)))
    {
        m_bValid = false;
        return E_FAIL;
    }
    // The scene keeps the device's depth buffer.
    IDirect3DTexture9* scene = m_pSceneTexture->GetTexture();
    IDirect3DSurface9* level = nullptr;
    HRESULT hr = scene ? scene->GetSurfaceLevel(0, &level) : m_pSceneTexture->GetLastResult();
    if (SUCCEEDED(hr) && level)
        hr = m_pDevice->SetRenderTarget(0, level);
    // The device keeps its own reference to the current target, so the local one can go.
    SafeRelease(level);
    if (FAILED(hr) || !scene)
        return Fail(kSiteBegin, hr);
    return S_OK;
}

// Makes the texture the render target with no depth surface, so the glow textures need not fit the
// size of the scene's depth buffer. The local named device is the texture's Direct3D object, not
// the device.
HRESULT BlurRender::SwitchTarget(CManagedTexture* texture, unsigned site)
{
    IDirect3DTexture9* device = texture->GetTexture();
    IDirect3DSurface9* level = nullptr;
    HRESULT hr = device ? device->GetSurfaceLevel(0, &level) : texture->GetLastResult();
    if (SUCCEEDED(hr) && level)
        hr = m_pDevice->SetRenderTarget(0, level);
    if (SUCCEEDED(hr) && level)
        hr = m_pDevice->SetDepthStencilSurface(nullptr);
    SafeRelease(level);
    if (FAILED(hr) || !device)
        return Fail(site, hr);
    return S_OK;
}

// Blurs along one axis by adding up shifted copies of the source: one pair for each step, moved
// the same distance both ways, and the unshifted copy last. Render calls it twice, so the second
// axis spreads what the first has already smeared.
HRESULT BlurRender::Smear(IDirect3DTexture9* source, CManagedTexture* destination, bool horizontal,
                          unsigned site, D3DCOLOR tint)
{
    HRESULT hr = SwitchTarget(destination, site);
    if (FAILED(hr))
        return hr;
    CResourceManager::Instance()->FlushStatesForClear();
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // Alpha rises evenly from the outermost pair to the centre. With 4 steps, a first alpha of 10
    // and a centre alpha of 50, the pairs get 10, 20, 30 and 40 and the centre 50. The weights add
    // up to 2 × 100 + 50 = 250 out of 255, so these values nearly keep the brightness of an even
    // area.
    const float alphaStep = static_cast<float>(m_CentreAlpha - m_FirstAlpha) / static_cast<float>(m_Steps);
    for (int k = m_Steps; k >= 1; --k)
    {
        const BYTE alpha =
            static_cast<BYTE>(static_cast<int>(static_cast<float>(m_Steps - k) * alphaStep) + m_FirstAlpha);
        // With an m_Step of 2, the pair for k = 3 lies 6 pixels to either side.
        const LONG shift = static_cast<LONG>(k * m_Step);
        RECT forward = kGlowRect;
        RECT backward = kGlowRect;
        if (horizontal)
        {
            OffsetRect(&forward, shift, 0);
            OffsetRect(&backward, -shift, 0);
        }
        else
        {
            OffsetRect(&forward, 0, shift);
            OffsetRect(&backward, 0, -shift);
        }
        DXUtil::DrawQuad(m_pDevice, forward, source, alpha, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, tint);
        DXUtil::DrawQuad(m_pDevice, backward, source, alpha, D3DBLEND_SRCALPHA, D3DBLEND_ONE, true, tint);
    }
    DXUtil::DrawQuad(m_pDevice, kGlowRect, source, static_cast<BYTE>(m_CentreAlpha), D3DBLEND_SRCALPHA,
                     D3DBLEND_ONE, true, tint);
    return S_OK;
}

// Takes the scene through the chain: shrunk, filtered if asked for, smeared sideways, smeared
// vertically, then drawn to the target that Begin saved. Each call needs its own Begin, because
// the saved surfaces are released here; without them the restoring step fails and the pass becomes
// invalid.
HRESULT BlurRender::Render(float red, float green, float blue, float alpha)
{
    if (!m_bValid)
        return E_FAIL;
    const D3DCOLOR tint = D3DColorFromFloats(red, green, blue, alpha);

    HRESULT hr = SwitchTarget(m_pShrunkTexture, kSiteShrink);
    if (FAILED(hr))
        return hr;
    // SetRenderTarget resets the viewport to the whole target, so this has to come after
    // SwitchTarget.
    m_pDevice->SetViewport(&m_GlowViewport);
    CResourceManager::Instance()->FlushStatesForClear();
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    DXUtil::DrawQuad(m_pDevice, kGlowRect, m_pSceneTexture->GetTexture(), 255, D3DBLEND_SRCALPHA,
                     D3DBLEND_INVSRCALPHA, false, kWhite);

    if (m_bSelectBrightParts && m_pSelector)
    {
        m_pSelector->SetTextures(m_pShrunkTexture->GetTexture(), m_pSelectedTexture->GetTexture());
        m_pSelector->Render();
    }

    IDirect3DTexture9* smearSource =
        m_bSelectBrightParts ? m_pSelectedTexture->GetTexture() : m_pShrunkTexture->GetTexture();
    hr = Smear(smearSource, m_pHorizontalTexture, true, kSiteHorizontal, tint);
    if (FAILED(hr))
        return hr;
    hr = Smear(m_pHorizontalTexture->GetTexture(), m_pGlowTexture, false, kSiteVertical, tint);
    if (FAILED(hr))
        return hr;

    // The target goes back first, then the depth surface, and the viewport last, since
    // SetRenderTarget would overwrite it.
    hr = m_pSavedRenderTarget ? m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget) : E_FAIL;
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface);
    SafeRelease(m_pSavedRenderTarget);
    SafeRelease(m_pSavedDepthSurface);
    if (FAILED(hr))
        return Fail(kSiteRestore, hr);
    m_pDevice->SetViewport(&m_SavedViewport);

    // In additive mode both quads are added to what the target already holds. Otherwise the second
    // quad is mixed with the first: for a source alpha of 128, a glow of 80 over a scene of 100
    // gives about 40 + 50 = 90, where adding would give 140.
    const RECT full = {0, 0, static_cast<LONG>(m_TargetDesc.Width), static_cast<LONG>(m_TargetDesc.Height)};
    DXUtil::DrawQuad(m_pDevice, full, m_pSceneTexture->GetTexture(), 255, D3DBLEND_SRCALPHA,
                     m_bAdditive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA, m_bAdditive, kWhite);
    DXUtil::DrawQuad(m_pDevice, full, m_pGlowTexture->GetTexture(), static_cast<BYTE>(m_GlowAlpha),
                     D3DBLEND_SRCALPHA, m_bAdditive ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA, true, kWhite);
    return S_OK;
}
