// The texture mixer: technique choice, scrolling coordinates and the mix passes.
#include "Engine/Graphics/TextureMixer.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <d3dx9.h>

namespace
{

// Mixes two textures into a target texture by drawing one quad that covers it, with texture
// coordinates that scroll and rotate over time. SetMixMode only records a choice; the next Update
// asks the device which technique it accepts, moves the coordinates, swaps in the target, draws,
// and puts the previous target, depth surface and viewport back. Stage and render states go
// through the resource manager inside push and pop pairs, while textures, FVF and shaders are set
// directly on the device. The quad must exist before Update can draw, so a target whose size can
// be read has to come first, from the constructor or SetTarget.
const char* const kSourceFile = "src\\Graphics\\TextureMixer";

// Each value marks one step of Update that can fail and is what LogErrorSite prints. They are
// fixed constants, so a log entry keeps its meaning when code around the step moves.
enum ErrorSite : unsigned
{
    kSiteSaveTarget = 769,
    kSiteSaveDepth = 776,
    kSiteTargetLevel = 783,
    kSiteSetTarget = 789,
    kSiteSetViewport = 795,
    kSiteRestoreTarget = 839,
    kSiteRestoreViewport = 846,
};

void LogErrorSite(unsigned line)
{
    LogPrint(&g_Log, "Error in %s, line %u\n", kSourceFile, line);
}

// Coordinates are pulled back by this much once they pass it, so that they never
// grow without bound over a long run; the quad's span never changes.
constexpr float kWrap = 5.0f;

// Takes the pointer by reference so that the caller's variable becomes null and a second call does
// nothing. Null is accepted, which Update relies on when there was no depth surface to save.
template <class T> void SafeRelease(T*& pointer)
{
    if (pointer)
    {
        pointer->Release();
        pointer = nullptr;
    }
}

} // namespace

// Without a target, or if its description cannot be read, no quad is built here, and Update
// returns E_FAIL for as long as there are no vertices. SetTarget can supply the quad later.
TextureMixer::TextureMixer(IDirect3DTexture9* texture1, IDirect3DTexture9* texture2,
                           IDirect3DTexture9* target)
    : CLocalTimer(1.0f, 0.0, GetGlobalTimer()), m_pTexture1(texture1), m_pTexture2(texture2),
      m_pTarget(target)
{
    // Two triangles, 0-1-2 and 2-3-0, share the diagonal from top left to bottom right. DrawDebug
    // uses the same indices, so its corners must keep the same order.
    m_Indices = {0, 1, 2, 2, 3, 0};
    if (target)
    {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(target->GetLevelDesc(0, &desc)))
            BuildQuad(desc.Width, desc.Height);
    }
}

// Lays out the corners clockwise from the top left, in target pixels, with one coordinate pair for
// each texture. A tiling of 3 gives coordinates 0 to 3, so that texture repeats three times across
// the quad. Tiling is read only at this moment, and rebuilding discards any scroll or rotation
// gathered so far.
void TextureMixer::BuildQuad(UINT width, UINT height)
{
    m_Viewport = {0, 0, width, height, 0.0f, 1.0f};
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    m_Vertices = {
        {0.0f, 0.0f, 0.0f, 1.0f, 0xFFFFFFFF, 0, 0.0f, 0.0f, 0.0f, 0.0f},
        {w, 0.0f, 0.0f, 1.0f, 0xFFFFFFFF, 0, m_Tiling1, 0.0f, m_Tiling2, 0.0f},
        {w, h, 0.0f, 1.0f, 0xFFFFFFFF, 0, m_Tiling1, m_Tiling1, m_Tiling2, m_Tiling2},
        {0.0f, h, 0.0f, 1.0f, 0xFFFFFFFF, 0, 0.0f, m_Tiling1, 0.0f, m_Tiling2},
    };
}

// No device is needed here: the flag makes the next Update run ChooseTechnique, and it stays set
// until a technique is accepted.
void TextureMixer::SetMixMode(int mode)
{
    m_MixMode = mode;
    m_bSelectTechnique = true;
}

// Null is allowed and stops Update from drawing, but the quad is kept for a later target.
void TextureMixer::SetTarget(IDirect3DTexture9* target)
{
    m_pTarget = target;
    if (!target)
        return;
    D3DSURFACE_DESC desc;
    if (FAILED(target->GetLevelDesc(0, &desc)))
        return;
    // A target of the same size keeps the existing quad, so the scroll and rotation carry on
    // without a jump. Another size needs new corner positions and starts again from the base
    // coordinates.
    if (!m_Vertices.empty() && desc.Width == m_Viewport.Width && desc.Height == m_Viewport.Height)
        return;
    BuildQuad(desc.Width, desc.Height);
}

// Puts the first texture's coordinates back to their base layout plus an offset, dropping earlier
// scroll and rotation. With a tiling of 2 and du of 0.25, u becomes 0.25, 2.25, 2.25, 0.25 in
// corner order. Does nothing until BuildQuad has made the four corners.
void TextureMixer::ResetTexCoords1(float du, float dv)
{
    if (m_Vertices.size() != 4)
        return;
    const float us[4] = {0.0f, m_Tiling1, m_Tiling1, 0.0f};
    const float vs[4] = {0.0f, 0.0f, m_Tiling1, m_Tiling1};
    for (int i = 0; i < 4; ++i)
    {
        m_Vertices[i].u1 = us[i] + du;
        m_Vertices[i].v1 = vs[i] + dv;
    }
}

// The same reset for the second texture's coordinates, using its own tiling; the first texture's
// coordinates are left as they are.
void TextureMixer::ResetTexCoords2(float du, float dv)
{
    if (m_Vertices.size() != 4)
        return;
    const float us[4] = {0.0f, m_Tiling2, m_Tiling2, 0.0f};
    const float vs[4] = {0.0f, 0.0f, m_Tiling2, m_Tiling2};
    for (int i = 0; i < 4; ++i)
    {
        m_Vertices[i].u2 = us[i] + du;
        m_Vertices[i].v2 = vs[i] + dv;
    }
}

// --- Technique choice -------------------------------------------------------------

IDirect3DDevice9* TextureMixer::ValidationDevice() const
{
    // Stays null when there is no second texture or its device cannot be had; Validate turns that
    // null into E_FAIL.
    IDirect3DDevice9* device = nullptr;
    if (m_pTexture2 && SUCCEEDED(m_pTexture2->GetDevice(&device)))
        device->Release(); // the texture keeps its device alive
    return device;
}

// Asks the device whether it can draw with what is set on it now, so the caller must have set up
// stages and textures first. A null failureFormat keeps a failure out of the log, for callers that
// print their own message; otherwise the format needs exactly one %s.
HRESULT TextureMixer::Validate(IDirect3DDevice9* device, const char* failureFormat)
{
    DWORD passes = 0;
    CResourceManager::Instance()->SyncStates();
    const HRESULT hr = device ? device->ValidateDevice(&passes) : E_FAIL;
    if (FAILED(hr) && failureFormat)
        LogPrint(&g_Log, failureFormat, DXGetErrorString(hr));
    return hr;
}

void TextureMixer::SetupTech1Stages()
{
    CResourceManager* states = CResourceManager::Instance();
    IDirect3DDevice9* device = states->GetDevice();
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // The shift puts the mix factor in the alpha byte of the texture factor. A factor of 64
    // becomes 0x40000000, an alpha of 64/255 or about 0.25. Only the low eight bits survive the
    // shift.
    states->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_MixFactor) << 24);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    device->SetTexture(0, m_pTexture1);
    states->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDFACTORALPHA);
    states->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(1, m_pTexture1);
    states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// ValidateTech2 runs this twice, first with stage 1 empty and then with the second texture bound
// there. Stage 1 is disabled in both cases, so the argument changes only what is bound, not how
// colours are computed.
void TextureMixer::SetupTech2FirstPass(IDirect3DTexture9* stage1Texture)
{
    CResourceManager* states = CResourceManager::Instance();
    IDirect3DDevice9* device = states->GetDevice();
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_MixFactor) << 24);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    // Alpha becomes texture alpha times mix factor: a half-transparent texel with a factor of 128
    // gives about 0.25.
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTexture(0, m_pTexture1);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(1, stage1Texture);
}

void TextureMixer::SetupTech3Stages()
{
    CResourceManager* states = CResourceManager::Instance();
    IDirect3DDevice9* device = states->GetDevice();
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTexture(0, m_pTexture1);
    states->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    // The first texture's alpha, carried over from stage 0, is the weight of the second texture:
    // alpha 0.25 gives a quarter of texture 2 and three quarters of texture 1. COLORARG2 is not
    // set here, so the blend relies on it being D3DTA_CURRENT, the Direct3D default.
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    states->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTexture(1, m_pTexture2);
    states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Stage setup shared by ValidateTech4 and DrawTech4, so a change here affects both the check and
// the drawing. The mix factor plays no part in it.
void TextureMixer::SetupTech4Stages()
{
    CResourceManager* states = CResourceManager::Instance();
    IDirect3DDevice9* device = states->GetDevice();
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTexture(0, m_pTexture1);
    states->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
    states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Multiplies the two colours and doubles the result, so a mid-grey second texture leaves the
    // first about unchanged: 0.6 × 0.5 × 2 = 0.6. Darker texels darken, brighter ones brighten,
    // and results above 1 saturate.
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    states->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTexture(1, m_pTexture2);
    states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

namespace
{

// Validations run inside a save level and leave no texture bound.
class ValidationScope
{
public:
    ValidationScope() { CResourceManager::Instance()->PushStates(); }
    ~ValidationScope()
    {
        CResourceManager* states = CResourceManager::Instance();
        // The setup methods bind textures directly on the device rather than through the manager,
        // so they are unbound here by hand before the save level is popped.
        if (IDirect3DDevice9* device = states->GetDevice())
        {
            device->SetTexture(0, nullptr);
            device->SetTexture(1, nullptr);
        }
        states->PopStates();
    }
};

} // namespace

HRESULT TextureMixer::ValidateTech1()
{
    // With a single texture there is nothing to mix, so the technique counts as accepted without
    // asking the device. The other Validate methods open with the same shortcut.
    if (!m_pTexture2)
        return S_OK;
    // Must be declared before the setup call so that the changed states land inside the save
    // level. Its destructor runs after the return expression is evaluated, so the states are still
    // in place while Validate asks the device.
    ValidationScope scope;
    SetupTech1Stages();
    return Validate(ValidationDevice(), "TextureMixer: ValidateDevice on tech 1 failed(Error: %s)\n");
}

HRESULT TextureMixer::ValidateTech2()
{
    if (!m_pTexture2)
        return S_OK;
    ValidationScope scope;
    SetupTech2FirstPass(nullptr);
    // The null format silences Validate, because the message below stands in for its failure text.
    HRESULT hr = Validate(ValidationDevice(), nullptr);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "TextureMixer: this device doesn't support mix two textures in two stages\n");
        return hr;
    }
    SetupTech2FirstPass(m_pTexture2);
    return Validate(ValidationDevice(), "TextureMixer: ValidateDevice on tech 2 failed(Error: %s)\n");
}

HRESULT TextureMixer::ValidateTech3()
{
    if (!m_pTexture2)
        return S_OK;
    ValidationScope scope;
    SetupTech3Stages();
    return Validate(ValidationDevice(), "TextureMixer: ValidateDevice on tech 3 failed(Error: %s)\n");
}

HRESULT TextureMixer::ValidateTech4()
{
    if (!m_pTexture2)
        return S_OK;
    ValidationScope scope;
    SetupTech4Stages();
    return Validate(CResourceManager::Instance()->GetDevice(),
                    "TextureMixer: ValidateDevice on tech 4 failed(Error: %s)\n");
}

// Checks both passes of the reversed mix in drawing order. The second pass changes only what
// differs and inherits the rest of stage 0 and the disabled stage 1 from the first, so the two
// blocks cannot be swapped or split into separate scopes.
HRESULT TextureMixer::ValidateTech5()
{
    if (!m_pTexture2)
        return S_OK;
    ValidationScope scope;
    CResourceManager* states = CResourceManager::Instance();
    const char* const failure = "TextureMixer: ValidateDevice on tech 5 failed(Error: %s)\n";
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    states->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    states->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    // First pass: texture 1 alone.
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    states->GetDevice()->SetTexture(0, m_pTexture1);
    HRESULT hr = Validate(ValidationDevice(), failure);
    if (FAILED(hr))
        return hr;
    // Second pass: texture 2 blended over it by the mix factor, reversed.
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // With these factors the mix factor weighs what is already in the target: a factor of 64 keeps
    // about a quarter of texture 1 and adds three quarters of texture 2.
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
    // Stage 0 now reads the second coordinate pair, because texture 2 is drawn through stage 0 in
    // this pass yet scrolls and tiles on its own.
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_MixFactor) << 24);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    states->GetDevice()->SetTexture(0, m_pTexture2);
    return Validate(ValidationDevice(), failure);
}

// Mode 2 tries technique 5 and mode 1 tries technique 4; for other modes the blend-by-alpha flag
// selects technique 3. Only the remaining case has a fallback, from technique 1 to technique 2.
// Zero means that nothing was accepted.
HRESULT TextureMixer::ChooseTechnique()
{
    int technique = 0;
    if (m_MixMode == 2)
        technique = SUCCEEDED(ValidateTech5()) ? 5 : 0;
    else if (m_MixMode == 1)
        technique = SUCCEEDED(ValidateTech4()) ? 4 : 0;
    else if (m_bBlendByAlpha)
        technique = SUCCEEDED(ValidateTech3()) ? 3 : 0;
    else if (SUCCEEDED(ValidateTech1()))
        technique = 1;
    else if (SUCCEEDED(ValidateTech2()))
        technique = 2;

    // Returning before the members change leaves the selection flag set, so the next Update tries
    // again.
    if (technique == 0)
        return E_FAIL;
    m_Technique = technique;
    m_bSelectTechnique = false;
    LogPrint(&g_Log, "TextureMixer: mix mode %d uses technique %d\n", m_MixMode, technique);
    return S_OK;
}

// --- Drawing ----------------------------------------------------------------------

HRESULT TextureMixer::DrawQuad(IDirect3DDevice9* device)
{
    // Pending states must reach the device before the draw call, so a state set after this line
    // would miss this quad. The FVF and shaders are not set here; Update does that before calling
    // the Draw methods.
    CResourceManager::Instance()->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, m_Indices.data(), D3DFMT_INDEX16,
                                          m_Vertices.data(), sizeof(Vertex));
}

// Draws in one pass, with the second texture on stage 1 when there is one. Both textures are
// unbound at the end because PopStates is paired only with the states set through the manager.
HRESULT TextureMixer::DrawTech1(IDirect3DDevice9* device)
{
    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    states->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    states->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_MixFactor) << 24);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    // Stage 1 starts out disabled so that texture 1 is drawn alone when there is no second
    // texture; the block below enables it again and moves the cut-off to stage 2.
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(0, m_pTexture1);
    if (m_pTexture2)
    {
        states->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
        states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        states->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        states->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(1, m_pTexture2);
    }
    // With blending off, the mix factor that stage 0 puts in alpha does not weigh the colours
    // against the target; it is written to the target's alpha channel if it has one.
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    const HRESULT hr = DrawQuad(device);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    states->PopStates();
    return hr;
}

// Draws texture 1 opaquely, then blends texture 2 over it with the mix factor as alpha. With a
// factor of 64, texture 2 gets about a quarter of the result, or three quarters when reversed. The
// first pass counts on Update having turned blending off.
HRESULT TextureMixer::DrawTwoPasses(IDirect3DDevice9* device, bool reversed)
{
    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    states->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
    states->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    states->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(0, m_pTexture1);
    HRESULT hr = DrawQuad(device);
    // If the first pass failed there is no base to blend over, so the second is skipped and the
    // first error is returned.
    if (SUCCEEDED(hr) && m_pTexture2)
    {
        states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        // The plain order needs no factors here: it uses the source-alpha and inverse-source-alpha
        // pair that Update set earlier.
        if (reversed)
        {
            states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
            states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
        }
        states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
        states->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_MixFactor) << 24);
        states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        device->SetTexture(0, m_pTexture2);
        hr = DrawQuad(device);
    }
    device->SetTexture(0, nullptr);
    states->PopStates();
    return hr;
}

HRESULT TextureMixer::DrawTech2(IDirect3DDevice9* device)
{
    return DrawTwoPasses(device, false);
}

HRESULT TextureMixer::DrawTech5(IDirect3DDevice9* device)
{
    return DrawTwoPasses(device, true);
}

// One pass in which texture 1's own alpha decides, texel by texel, how much of texture 2 shows.
// Without a second texture, stage 1 stays disabled and texture 1 is copied as it is.
HRESULT TextureMixer::DrawTech3(IDirect3DDevice9* device)
{
    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    states->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    states->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(0, m_pTexture1);
    if (m_pTexture2)
    {
        states->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
        states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        states->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        states->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        states->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(1, m_pTexture2);
    }
    const HRESULT hr = DrawQuad(device);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    states->PopStates();
    return hr;
}

HRESULT TextureMixer::DrawTech4(IDirect3DDevice9* device)
{
    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    SetupTech4Stages();
    const HRESULT hr = DrawQuad(device);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    states->PopStates();
    return hr;
}

// --- Update -----------------------------------------------------------------------

void TextureMixer::Scroll(float elapsed)
{
    Vertex& v0 = m_Vertices[0];
    Vertex& v1 = m_Vertices[1];
    Vertex& v3 = m_Vertices[3];
    // `end` is the coordinate at the right or bottom edge, `start` at the left or top.
    auto wrap = [](float end, float start) {
        // The pull-back is a whole number of texture repeats, so under wrap addressing the picture
        // does not jump. With a tiling of 1, edges at 4.2 and 5.2 shift by -5 to -0.8 and 0.2.
        float amount = 0.0f;
        if (end > kWrap)
            amount = -kWrap;
        if (start < -kWrap)
            amount = kWrap;
        return amount;
    };
    // The four steps are worked out before the loop because v0, v1 and v3 refer to vertices that
    // the loop changes. Adding one step to all corners keeps the tiling span intact.
    const float du1 = elapsed * m_ScrollSpeed[0] + wrap(v1.u1, v0.u1);
    const float dv1 = elapsed * m_ScrollSpeed[1] + wrap(v3.v1, v0.v1);
    const float du2 = elapsed * m_ScrollSpeed[2] + wrap(v1.u2, v0.u2);
    const float dv2 = elapsed * m_ScrollSpeed[3] + wrap(v3.v2, v0.v2);
    for (Vertex& v : m_Vertices)
    {
        v.u1 += du1;
        v.v1 += dv1;
        v.u2 += du2;
        v.v2 += dv2;
    }
}

// Turns the texture coordinates, not the corners, by the angle for this frame alone: a speed of
// 0.5 over 0.1 time units adds 0.05 radians to whatever rotation the coordinates already hold.
void TextureMixer::Rotate(float elapsed)
{
    if (m_RotationSpeed1 <= 0.0f)
        return;
    D3DXMATRIX rotation1, rotation2;
    D3DXMatrixRotationZ(&rotation1, m_RotationSpeed1 * elapsed);
    D3DXMatrixRotationZ(&rotation2, m_RotationSpeed2 * elapsed);
    for (Vertex& v : m_Vertices)
    {
        D3DXVECTOR4 turned;
        // The rotation matrix turns about the origin, so the centre is subtracted first and added
        // back afterwards.
        D3DXVECTOR2 offset(v.u1 - m_RotationCentre[0], v.v1 - m_RotationCentre[1]);
        D3DXVec2Transform(&turned, &offset, &rotation1);
        v.u1 = turned.x + m_RotationCentre[0];
        v.v1 = turned.y + m_RotationCentre[1];
        if (m_pTexture2)
        {
            offset = D3DXVECTOR2(v.u2 - m_RotationCentre[2], v.v2 - m_RotationCentre[3]);
            D3DXVec2Transform(&turned, &offset, &rotation2);
            v.u2 = turned.x + m_RotationCentre[2];
            v.v2 = turned.y + m_RotationCentre[3];
        }
    }
}

// Advances the animation and redraws the target once. The caller's render target, depth surface
// and viewport are saved first and restored after drawing.
HRESULT TextureMixer::Update(IDirect3DDevice9* device)
{
    // The owner's target texture is null when its creation failed: nothing to draw into.
    if (m_Vertices.empty() || !m_pTarget || !device)
        return E_FAIL;
    if (m_bSelectTechnique && FAILED(ChooseTechnique()))
        return E_FAIL;
    if (m_Technique == 0)
        return E_FAIL;

    // The coordinates move before the device's targets are touched, so a call that fails further
    // down has still advanced the animation.
    const float elapsed = static_cast<float>(GetElapsedTime());
    Scroll(elapsed);
    Rotate(elapsed);

    D3DVIEWPORT9 savedViewport;
    IDirect3DSurface9* savedTarget = nullptr;
    IDirect3DSurface9* savedDepth = nullptr;
    // GetRenderTarget comes last because it hands out a reference: if either call fails, there is
    // nothing to release.
    if (FAILED(device->GetViewport(&savedViewport)) || FAILED(device->GetRenderTarget(0, &savedTarget)))
    {
        LogErrorSite(kSiteSaveTarget);
        return E_FAIL;
    }
    // A device without a depth buffer has none to save: null is then what goes back.
    const HRESULT depthResult = device->GetDepthStencilSurface(&savedDepth);
    if (FAILED(depthResult) && depthResult != D3DERR_NOTFOUND)
    {
        LogErrorSite(kSiteSaveDepth);
        savedTarget->Release();
        return E_FAIL;
    }

    HRESULT result = S_OK;
    IDirect3DSurface9* level = nullptr;
    if (FAILED(m_pTarget->GetSurfaceLevel(0, &level)))
    {
        LogErrorSite(kSiteTargetLevel);
        result = E_FAIL;
    }
    else if (FAILED(device->SetRenderTarget(0, level)) || FAILED(device->SetDepthStencilSurface(nullptr)))
    {
        LogErrorSite(kSiteSetTarget);
        result = E_FAIL;
    }
    else if (FAILED(device->SetViewport(&m_Viewport)))
    {
        LogErrorSite(kSiteSetViewport);
        // By this point both the target and the depth surface have been replaced, so they are put
        // back before the failure is reported.
        device->SetRenderTarget(0, savedTarget);
        device->SetDepthStencilSurface(savedDepth);
        result = E_FAIL;
    }
    // The device keeps its own reference to a surface set as its render target, so the local one
    // can go before drawing starts.
    SafeRelease(level);

    if (SUCCEEDED(result))
    {
        CResourceManager* states = CResourceManager::Instance();
        states->PushStates();
        states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        states->SetRenderState(D3DRS_ZENABLE, FALSE);
        states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        states->SetRenderState(D3DRS_FOGENABLE, FALSE);
        states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        // These factors have no effect while blending is off; they are set for DrawTwoPasses,
        // whose second pass turns blending on and uses them unless it is reversed.
        states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetFVF(kFVF);
        // The texture stage states that the Draw methods set apply only to the fixed-function
        // pipeline, so no shader may remain bound.
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        switch (m_Technique)
        {
        case 1:
            DrawTech1(device);
            break;
        case 3:
            DrawTech3(device);
            break;
        case 5:
            DrawTech5(device);
            break;
        default:
            DrawTech2(device);
            break;
        }
        // The viewport has to follow the target, since SetRenderTarget resets it to cover the
        // whole new target.
        if (FAILED(device->SetRenderTarget(0, savedTarget)) ||
            FAILED(device->SetDepthStencilSurface(savedDepth)))
        {
            LogErrorSite(kSiteRestoreTarget);
            result = E_FAIL;
        }
        else if (FAILED(device->SetViewport(&savedViewport)))
        {
            LogErrorSite(kSiteRestoreViewport);
            result = E_FAIL;
        }
        states->PopStates();
    }
    // GetRenderTarget and GetDepthStencilSurface each added a reference; keeping them would hold
    // the surfaces alive and block a later device reset.
    SafeRelease(savedTarget);
    SafeRelease(savedDepth);
    return result;
}

// Shows the mixed result on the current render target at twice its size, starting 600 pixels from
// the left: a 128 × 128 target fills x 600 to 856 and y 0 to 256. The mixer's own target must not
// be the render target at that time, since it is read as a texture here.
void TextureMixer::DrawDebug(IDirect3DDevice9* device)
{
    if (!device || !m_pTarget)
        return;
    const float left = 600.0f;
    const float right = left + 2.0f * static_cast<float>(m_Viewport.Width);
    const float bottom = 2.0f * static_cast<float>(m_Viewport.Height);
    // A separate quad with coordinates 0 to 1 shows the target exactly once, whatever the tiling,
    // scroll and rotation of the mixing quad. DrawQuad cannot be used for it because that draws
    // m_Vertices.
    const Vertex quad[4] = {
        {left, 0.0f, 0.0f, 1.0f, 0xFFFFFFFF, 0xFF000000, 0.0f, 0.0f, 0.0f, 0.0f},
        {right, 0.0f, 0.0f, 1.0f, 0xFFFFFFFF, 0xFF000000, 1.0f, 0.0f, 1.0f, 0.0f},
        {right, bottom, 0.0f, 1.0f, 0xFFFFFFFF, 0xFF000000, 1.0f, 1.0f, 1.0f, 1.0f},
        {left, bottom, 0.0f, 1.0f, 0xFFFFFFFF, 0xFF000000, 0.0f, 1.0f, 0.0f, 1.0f},
    };
    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(0, m_pTarget);
    device->SetFVF(kFVF);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    states->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, m_Indices.data(), D3DFMT_INDEX16, quad,
                                   sizeof(Vertex));
    // The target must not stay bound as a texture, because the next Update renders into it.
    device->SetTexture(0, nullptr);
    states->PopStates();
}
