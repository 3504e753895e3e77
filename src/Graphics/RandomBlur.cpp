// The random blur: normally distributed shifts summed over texture stages.
#include "Engine/Graphics/RandomBlur.h"

#include "Engine/Graphics/ColorBytes.h"
#include "Engine/Graphics/ManagedTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/ProcessObjects.h"

#include <cmath>
#include <cstdlib>

namespace
{

const char* const kSourceFile = "src\\Graphics\\BlurRender";

// Fixed numbers that the log prints as the line. They identify the failing step and do not follow
// the position of the code, so moving code must not change them.
enum ErrorSite : unsigned
{
    kSiteReadRenderTarget = 612,
    kSiteReadDepthSurface = 619,
    kSitePassSwitch = 778,
    kSitePassViewport = 794,
    kSiteRestoreSurfaces = 1058,
    kSiteRestoreViewport = 1064,
    kSiteFirstPass = 1097,
    kSiteLaterPass = 1106,
};

void LogErrorSite(unsigned line)
{
    LogPrint(&g_Log, "Error in %s, line %u\n", kSourceFile, line);
}

constexpr int kMaxStages = 8;
constexpr float kTwoPi = 6.2831855f;
// Below this radius the shifts are nothing: the blur is off.
constexpr float kSmallestRadius = 0.0000001f;
// The radius of an amount below the threshold: passes and samples grow, the spread does not.
constexpr float kBaseRadius = 0.000001f;

// What SetBlurAmount works from: the pass and sample counts of a full blur, the radius gained per
// unit of amount, and the amount at which the full counts are reached.
struct Limits
{
    int maxPasses = 5;
    int maxSamples = 4;
    float radiusStep = 0.0001f;
    int amountThreshold = 5;
};

// Shared by all blurs. Construct puts the defaults back, so SetLimits has to be called again after
// another blur has been built.
Limits g_Limits;

// A uniform number in [min, max] from the C run time's generator.
float RandomRange(float min, float max)
{
    // The result stays in range where RAND_MAX is 32767, as in the Microsoft run time: a draw of 0
    // gives min, 32767 gives max.
    return min + (static_cast<float>(std::rand()) / 32767.0f) * (max - min);
}

// The cosine branch of a Box-Muller pair: one standard normal deviate.
float NormalDeviate(float s, float t)
{
    // s must lie above 0, where the logarithm is finite, and not above 1, where the root would get
    // a negative argument. With s = 0.5 and t = 0 the deviate is about 1.177.
    const float r = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(s))));
    const float c = static_cast<float>(std::cos(static_cast<double>(t * kTwoPi)));
    return c * r;
}

void RebuildOffsetTable()
{
    // There is one table for all blurs, so building a new blur also changes the shifts of those
    // that already exist.
    g_OffsetTable.clear();
    g_OffsetTable.reserve(CRandomBlur::kOffsetTableSize);
    for (unsigned i = 0; i < CRandomBlur::kOffsetTableSize; ++i)
    {
        // Keeping s at 0.0001 or more bounds the deviates: the largest magnitude is sqrt(-2 ln
        // 0.0001), about 4.29. The four draws are separate statements so that their order is fixed
        // and a given seed gives the same table.
        const float s1 = RandomRange(0.0001f, 0.9999f);
        const float t1 = RandomRange(0.0f, 1.0f);
        const float s2 = RandomRange(0.0001f, 0.9999f);
        const float t2 = RandomRange(0.0f, 1.0f);
        g_OffsetTable.emplace_back(NormalDeviate(s2, t2), NormalDeviate(s1, t1));
    }
}

// The layout that D3DFVF_XYZRHW | D3DFVF_TEX1 describes: the field order and the 24 bytes must
// stay in step with the SetFVF call in DrawSample.
struct SampleVertex
{
    float x, y, z, rhw;
    float u, v;
};

// Out of line: inlined, GCC takes the base-class `delete this` of a texture it has
// just seen allocated for a delete of a pointer into the object, and warns.
__attribute__((noinline)) void DropReference(RefCounter* object)
{
    object->Release();
}

// Clearing the pointer makes a second call harmless, which the repeated ReleaseSaved calls rely
// on.
template <class T> void SafeRelease(T*& pointer)
{
    if (pointer)
    {
        pointer->Release();
        pointer = nullptr;
    }
}

} // namespace

// The size arguments come height first. With scaleWeights set, RenderPass multiplies the sample
// weight by m_BrightnessFactor.
CRandomBlur::CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int requestedHeight,
                         int requestedWidth, bool scaleWeights)
    : m_pDevice(device), m_pSource(source), m_bScaleWeights(scaleWeights)
{
    Construct(source, requestedHeight, requestedWidth);
}

CRandomBlur::CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int requestedSize,
                         bool scaleWeights)
    : m_pDevice(device), m_pSource(source), m_bScaleWeights(scaleWeights)
{
    Construct(source, requestedSize, requestedSize);
}

// Common part of both constructors. A null device or source returns before the targets are made
// and leaves the blur invalid, so Render gives null. A failed device query also marks it invalid,
// but the remaining members are still set up.
void CRandomBlur::Construct(IDirect3DTexture9* source, int requestedHeight, int requestedWidth)
{
    CResourceManager::Instance();
    if (!m_pDevice || !source)
    {
        m_bValid = false;
        return;
    }

    // Only checked here; Render saves the current ones afresh.
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(m_pDevice->GetRenderTarget(0, &surface)))
    {
        LogErrorSite(kSiteReadRenderTarget);
        m_bValid = false;
    }
    // The query added a reference that has to be given back; the pointer is also null again for
    // the next query.
    SafeRelease(surface);
    if (FAILED(m_pDevice->GetDepthStencilSurface(&surface)))
    {
        LogErrorSite(kSiteReadDepthSurface);
        m_bValid = false;
    }
    SafeRelease(surface);
    D3DVIEWPORT9 viewport;
    if (FAILED(m_pDevice->GetViewport(&viewport)))
        m_bValid = false;

    D3DSURFACE_DESC desc = {};
    source->GetLevelDesc(0, &desc);
    UINT width = desc.Width;
    UINT height = desc.Height;
    auto checkSize = [&]() {
        if (width == 0 || height == 0)
            LogPrint(&g_Log, "CRandomBlur constructor. Width: %u; Height: %u\n", width, height);
    };
    checkSize();
    // The requested size replaces the source's only if both sides are nonzero: 0 by 256 keeps the
    // source size. A negative side counts by its magnitude, so -256 becomes 256.
    if (requestedHeight != 0 && requestedWidth != 0)
    {
        height = static_cast<UINT>(std::abs(requestedHeight));
        width = static_cast<UINT>(std::abs(requestedWidth));
    }
    checkSize();
    for (CManagedTexture*& target : m_Targets)
    {
        // Only parameters are stored now; the device texture is made when GetTexture is first
        // called. The reference added here is the one the destructor drops.
        target = new CManagedTexture(width, height, 1, desc.Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
        target->AddRef();
    }
    checkSize();

    m_TargetRect = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    // Covers the whole target, matching m_TargetRect, from which the quads are built.
    m_BlurViewport = {0, 0, width, height, 0.0f, 1.0f};

    RebuildOffsetTable();
    m_BrightnessFactor = 1.0f;
    g_Limits = Limits();

    D3DCAPS9 caps = {};
    m_pDevice->GetDeviceCaps(&caps);
    // The vertex layout and the stage loop hold at most eight sets.
    m_StageCount = static_cast<int>(caps.MaxSimultaneousTextures);
    if (m_StageCount < 1)
        m_StageCount = 1;
    if (m_StageCount > kMaxStages)
        m_StageCount = kMaxStages;
    // x, y, z and rhw, then one u, v pair per stage. Eight stages give 20 floats, a stride of 80
    // bytes and 120 floats for the six corners of a quad.
    m_FloatsPerVertex = 4 + 2 * m_StageCount;
    m_VertexStride = m_FloatsPerVertex * static_cast<int>(sizeof(float));
    m_Vertices.assign(static_cast<std::size_t>(6 * m_FloatsPerVertex), 0.0f);
}

CRandomBlur::~CRandomBlur()
{
    ReleaseSaved();
    for (CManagedTexture* target : m_Targets)
    {
        // The targets are missing if Construct returned at its null check.
        if (target)
            DropReference(target);
    }
}

// Negative counts become 0, which makes Render hand back the source. The radius is taken as it is:
// Render tests its magnitude, so a negative one blurs too, with the shifts reversed.
void CRandomBlur::SetParameters(int passes, int samples, float radius)
{
    m_Passes = passes < 0 ? 0 : passes;
    m_Samples = samples < 0 ? 0 : samples;
    m_Radius = radius;
}

// Turns one amount into passes, samples and radius. Below the threshold the counts grow and the
// radius stays at its base; from the threshold on the counts are full and the radius grows.
void CRandomBlur::SetBlurAmount(int amount)
{
    if (amount <= 0)
    {
        m_Passes = 0;
        m_Samples = 0;
        m_Radius = 0.0f;
    }
    else if (amount < g_Limits.amountThreshold)
    {
        // This branch needs 0 < amount < threshold, so the threshold is at least 2 and the
        // division is defined. With the defaults, amount 3 gives a share of 0.6.
        const float share =
            static_cast<float>(amount) * (1.0f / static_cast<float>(g_Limits.amountThreshold));
        // The counts are cut to whole numbers: a share of 0.6 gives 3 passes of 5 and 2 samples of
        // 4. Amount 1 gives 1 pass but 0 samples, so Render still returns the source.
        m_Passes = static_cast<int>(static_cast<float>(g_Limits.maxPasses) * share);
        m_Samples = static_cast<int>(static_cast<float>(g_Limits.maxSamples) * share);
        m_Radius = kBaseRadius;
    }
    else
    {
        m_Passes = g_Limits.maxPasses;
        m_Samples = g_Limits.maxSamples;
        // With the defaults, amount 25 gives 20 * 0.0001 + 0.000001 = 0.002001.
        m_Radius = static_cast<float>(amount - g_Limits.amountThreshold) * g_Limits.radiusStep + kBaseRadius;
    }
}

// Takes effect at the next SetBlurAmount; passes, samples and radius already worked out stay as
// they are.
void CRandomBlur::SetLimits(int maxPasses, int maxSamples, float radiusStep, int amountThreshold)
{
    g_Limits.maxPasses = maxPasses;
    g_Limits.maxSamples = maxSamples;
    g_Limits.radiusStep = radiusStep;
    g_Limits.amountThreshold = amountThreshold;
}

const std::vector<std::pair<float, float>>& CRandomBlur::GetOffsetTable()
{
    return g_OffsetTable;
}

// Puts the number of coordinate sets where the vertex format expects it: 2 gives 0x200, the value
// of D3DFVF_TEX2. The 0 for a bad count is the same value as for no sets at all.
DWORD CRandomBlur::GetTextureFVF(int count)
{
    if (count < 0 || count > 8)
    {
        LogPrint(&g_Log, "CRandomBlur::GetTextureFVF bad texture count %d.\n", count);
        return 0;
    }
    return static_cast<DWORD>(count) << D3DFVF_TEXCOUNT_SHIFT;
}

void CRandomBlur::ReleaseSaved()
{
    SafeRelease(m_pSavedRenderTarget);
    SafeRelease(m_pSavedDepthSurface);
}

// Saves the device's surfaces and viewport, runs the passes back and forth between two targets,
// restores the device and returns the texture drawn last. No reference is added for the caller. A
// failure clears m_bValid, and later calls then return null at once.
IDirect3DTexture9* CRandomBlur::Render()
{
    m_LastDrawCount = 0;
    if (!m_bValid)
        return nullptr;

    // The device queries below overwrite both pointers, so references still held from before must
    // go first.
    ReleaseSaved();
    if (FAILED(m_pDevice->GetRenderTarget(0, &m_pSavedRenderTarget)))
    {
        m_pSavedRenderTarget = nullptr;
        m_bValid = false;
    }
    if (FAILED(m_pDevice->GetDepthStencilSurface(&m_pSavedDepthSurface)))
    {
        m_pSavedDepthSurface = nullptr;
        m_bValid = false;
    }
    if (FAILED(m_pDevice->GetViewport(&m_SavedViewport)))
        m_bValid = false;

    // Nothing to blur: the caller gets the source texture itself, not a copy. RestoreTargets is
    // still needed to give back the surfaces just saved.
    if (m_Samples == 0 || m_Passes == 0 || std::fabs(m_Radius) < kSmallestRadius)
    {
        RestoreTargets();
        return m_pSource;
    }

    if (FAILED(RenderPass(m_pSource, m_Targets[0], 0)))
    {
        LogErrorSite(kSiteFirstPass);
        m_bValid = false;
        RestoreTargets();
        return nullptr;
    }
    for (int pass = 1; pass < m_Passes; ++pass)
    {
        // Pass 1 reads target 0 and writes target 1, pass 2 the reverse, so a pass does not read
        // the texture it draws into.
        IDirect3DTexture9* source = m_Targets[(pass + 1) % 2]->GetTexture();
        if (FAILED(RenderPass(source, m_Targets[pass % 2], pass)))
        {
            LogErrorSite(kSiteLaterPass);
            m_bValid = false;
            RestoreTargets();
            return nullptr;
        }
    }
    if (FAILED(RestoreTargets()))
        return nullptr;
    // The target of the last pass: five passes end on index 4 % 2 = 0, four on index 1.
    return m_Targets[(m_Passes - 1) % 2]->GetTexture();
}

// Draws the source into the destination as a weighted sum of m_Samples shifted copies. The pass
// number selects which stretch of the offset table supplies the shifts. The caller restores the
// render target afterwards.
HRESULT CRandomBlur::RenderPass(IDirect3DTexture9* source, CManagedTexture* destination, int pass)
{
    IDirect3DTexture9* texture = destination->GetTexture();
    HRESULT hr = texture ? S_OK : destination->GetLastResult();
    // Guards against a null texture paired with a success code, which would otherwise be
    // dereferenced below.
    if (SUCCEEDED(hr) && !texture)
        hr = E_FAIL;
    IDirect3DSurface9* level = nullptr;
    if (SUCCEEDED(hr))
        hr = texture->GetSurfaceLevel(0, &level);
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetRenderTarget(0, level);
    // The pass needs no depth, and Direct3D 9 does not allow a depth surface smaller than the
    // render target to stay set.
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(nullptr);
    // The device holds its own reference to a surface set as render target, so this one can go on
    // success and failure alike.
    SafeRelease(level);
    if (FAILED(hr) || !source)
    {
        LogErrorSite(kSitePassSwitch);
        m_bValid = false;
        return FAILED(hr) ? hr : E_FAIL;
    }

    if (FAILED(m_pDevice->SetViewport(&m_BlurViewport)))
    {
        D3DSURFACE_DESC desc = {};
        source->GetLevelDesc(0, &desc);
        LogPrint(&g_Log, "ViewPort.W = %i, ViewPort.H = %i \n", static_cast<int>(m_BlurViewport.Width),
                 static_cast<int>(m_BlurViewport.Height));
        LogPrint(&g_Log, " Texture.W = %i,  Texture.H = %i \n", static_cast<int>(desc.Width),
                 static_cast<int>(desc.Height));
        LogErrorSite(kSitePassViewport);
        m_bValid = false;
        return S_OK;
    }
    CResourceManager::Instance()->FlushStatesForClear();
    // The copies are added to what the target holds, so the sum has to start from black.
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);

    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    // ONE and ONE add every draw to the target; the weighting is done in the texture stages, not
    // by the blend.
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);

    const int n = m_Samples;
    if (n > 0)
    {
        const std::size_t tableSize = g_OffsetTable.size();
        float sumX = 0.0f;
        float sumY = 0.0f;
        for (int k = 0; k < n; ++k)
        {
            // Each pass takes the next n entries: pass 2 with 4 samples uses 8 to 11. The
            // remainder wraps around at the end of the table.
            const auto& entry = g_OffsetTable[static_cast<std::size_t>(pass * n + k) % tableSize];
            sumX += entry.first;
            sumY += entry.second;
        }
        // SampleOffset subtracts this mean, which centres the shifts on zero; otherwise the
        // picture would drift a little with each pass. It must therefore be set before the first
        // sample is drawn.
        m_MeanX = sumX * (1.0f / static_cast<float>(n));
        m_MeanY = sumY * (1.0f / static_cast<float>(n));

        // The weights of a pass add up to 1, so brightness is kept: four samples get 0.25 each.
        float weight = 1.0f / static_cast<float>(n);
        if (m_bScaleWeights)
            weight *= m_BrightnessFactor;
        int k = 0;
        while (k < n)
        {
            const int remaining = n - k;
            // DrawSamples needs at least two copies and two stages, so a single copy goes through
            // DrawSample. Nine samples on eight stages make a draw of eight and then one of one;
            // four samples on eight stages fit into a single draw.
            if (remaining < 2 || m_StageCount < 2)
            {
                float du, dv;
                SampleOffset(pass * n + k, du, dv);
                DrawSample(du, dv, weight, source);
                ++k;
            }
            else if (remaining > m_StageCount)
            {
                DrawSamples(k, m_StageCount, pass, source, weight);
                k += m_StageCount;
            }
            else
            {
                DrawSamples(k, remaining, pass, source, weight);
                break;
            }
        }
    }
    states->PopStates();
    return S_OK;
}

// The entry must not be negative; one beyond the table wraps around, as in RenderPass, so the
// shifts match those averaged there.
void CRandomBlur::SampleOffset(int entry, float& du, float& dv) const
{
    const auto& offset = g_OffsetTable[static_cast<std::size_t>(entry) % g_OffsetTable.size()];
    // The half texel lines texel centres up with pixel centres, which Direct3D 9 places half a
    // pixel apart. On a target 256 wide it is about 0.00195. The rectangle starts at 0, so right
    // and bottom are the width and height.
    du = m_Radius * (offset.first - m_MeanX) + 0.5f / static_cast<float>(m_TargetRect.right);
    dv = m_Radius * (offset.second - m_MeanY) + 0.5f / static_cast<float>(m_TargetRect.bottom);
}

HRESULT CRandomBlur::DrawSample(float du, float dv, float weight, IDirect3DTexture9* texture)
{
    const float left = static_cast<float>(m_TargetRect.left);
    const float top = static_cast<float>(m_TargetRect.top);
    const float right = static_cast<float>(m_TargetRect.right);
    const float bottom = static_cast<float>(m_TargetRect.bottom);
    // Two triangles covering the target, already in pixels. The quad stays put and the texture
    // coordinates carry the shift.
    const SampleVertex vertices[6] = {
        {left, top, 0.0f, 1.0f, du, dv},
        {right, top, 0.0f, 1.0f, du + 1.0f, dv},
        {right, bottom, 0.0f, 1.0f, du + 1.0f, dv + 1.0f},
        {left, top, 0.0f, 1.0f, du, dv},
        {right, bottom, 0.0f, 1.0f, du + 1.0f, dv + 1.0f},
        {left, bottom, 0.0f, 1.0f, du, dv + 1.0f},
    };
    const BYTE b = ColorByteFromFloat(weight);

    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    // Shifted coordinates leave 0..1 at the borders; mirroring reads nearby texels there instead
    // of wrapping to the opposite edge.
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    m_pDevice->SetTexture(0, texture);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(255, b, b, b));
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    // At a weight of 1, as with one unscaled sample, the texture passes unchanged and the
    // multiplication is skipped.
    states->SetTextureStageState(0, D3DTSS_COLOROP,
                                 std::fabs(1.0f - weight) < 0.00001f ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    // Ends the stage chain here, so settings left in higher stages add nothing to this draw.
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_DEPTHBIAS, 0);
    // Without shaders the fixed-function stages set up above decide the colour.
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    states->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    const HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(SampleVertex));
    ++m_LastDrawCount;
    m_pDevice->SetTexture(0, nullptr);
    states->PopStates();
    return hr;
}

// Draws several copies at once, one per texture stage. The argument first counts from the start of
// the pass, not of the table. The count check keeps the coordinate pairs within the room each
// vertex has in m_Vertices.
HRESULT CRandomBlur::DrawSamples(int first, int count, int pass, IDirect3DTexture9* texture, float weight)
{
    if (count < 2 || count > m_StageCount)
        return E_FAIL;

    const float xs[6] = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    const float ys[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
    for (int corner = 0; corner < 6; ++corner)
    {
        // Vertices are spaced for m_StageCount pairs even if fewer are used: with 20 floats each,
        // corner 2 starts at float 40. Unused pairs keep old values, and no active stage reads
        // them.
        float* vertex = &m_Vertices[static_cast<std::size_t>(corner * m_FloatsPerVertex)];
        vertex[0] = xs[corner] * static_cast<float>(m_TargetRect.right);
        vertex[1] = ys[corner] * static_cast<float>(m_TargetRect.bottom);
        vertex[2] = 0.0f;
        vertex[3] = 1.0f;
        for (int j = 0; j < count; ++j)
        {
            float du, dv;
            SampleOffset(j + pass * m_Samples + first, du, dv);
            vertex[4 + 2 * j] = du + xs[corner];
            vertex[5 + 2 * j] = dv + ys[corner];
        }
    }
    const BYTE b = ColorByteFromFloat(weight);

    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_DEPTHBIAS, 0);
    // The weight goes into alpha as well, because the later stages multiply by the current alpha.
    states->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(b, b, b, b));
    // Stage 0 weights the first copy; every further stage adds its copy times the
    // weight carried in the alpha: w × (copy 0 + copy 1 + ...).
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    m_pDevice->SetTexture(0, texture);
    for (int stage = 1; stage < count; ++stage)
    {
        const DWORD s = static_cast<DWORD>(stage);
        states->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
        states->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_TEXTURE);
        states->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
        // Hands the weight on to the next stage; the texture's own alpha here would replace it.
        states->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
        states->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        states->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
        states->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
        states->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
        m_pDevice->SetTexture(s, texture);
    }
    // With eight copies there is no further stage to switch off.
    if (count < 8)
    {
        states->SetTextureStageState(static_cast<DWORD>(count), D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(static_cast<DWORD>(count), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    // Names all m_StageCount sets, not just the count in use, because the vertex stride includes
    // them all.
    m_pDevice->SetFVF(D3DFVF_XYZRHW | GetTextureFVF(m_StageCount));
    CResourceManager::Instance()->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    const HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(),
                                                  static_cast<UINT>(m_VertexStride));
    ++m_LastDrawCount;
    // The source is a render target of the next pass: it must not stay bound while
    // that pass draws into it.
    for (int stage = 0; stage < count; ++stage)
        m_pDevice->SetTexture(static_cast<DWORD>(stage), nullptr);
    states->PopStates();
    return hr;
}

// Puts colour and depth surface back, drops the saved references whether or not that worked, then
// sets the viewport. The viewport comes last because SetRenderTarget resets it to the full size of
// the new target.
HRESULT CRandomBlur::RestoreTargets()
{
    HRESULT hr = m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget);
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface);
    ReleaseSaved();
    if (FAILED(hr))
    {
        LogErrorSite(kSiteRestoreSurfaces);
        m_bValid = false;
        return hr;
    }
    hr = m_pDevice->SetViewport(&m_SavedViewport);
    if (FAILED(hr))
    {
        LogErrorSite(kSiteRestoreViewport);
        m_bValid = false;
        return hr;
    }
    return S_OK;
}
