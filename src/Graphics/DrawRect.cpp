// A textured rectangle from the shared buffers, for the desktop renderers.
#include "Engine/Graphics/BufferManager.h"
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"

#include <cstdint>
#include <memory>

namespace
{

// Has no colour member, unlike the quad's vertex; the order must match kRectFVF.
struct RectVertex
{
    float x, y, z, rhw;
    float u, v;
};
// Six floats of four bytes each; the size also serves as the stream stride.
static_assert(sizeof(RectVertex) == 24, "transformed, one texture coordinate set");

constexpr DWORD kRectFVF = D3DFVF_XYZRHW | D3DFVF_TEX1;
const char* const kRangeName = "DXUtil::DrwaRect";

// Shared ownership keeps both ranges allocated between draws.
struct RectRanges
{
    std::shared_ptr<CManagedVertexBuffer> vertices;
    std::shared_ptr<CManagedIndexBuffer> indices;
};

// Kept for the life of the process; the managers refill them after a device loss.
RectRanges& Ranges()
{
    static RectRanges ranges;
    return ranges;
}

// Allocates the two ranges on first use and fills the indices once. If either allocation fails it
// returns false, and the next call tries both again.
bool EnsureRanges()
{
    std::shared_ptr<CManagedVertexBuffer>& vertexRange = Ranges().vertices;
    std::shared_ptr<CManagedIndexBuffer>& indexRange = Ranges().indices;
    if (vertexRange && indexRange)
        return true;
    vertexRange = CVertexBufferManager::Instance()->Allocate(4 * sizeof(RectVertex), kRectFVF,
                                                             D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                             D3DPOOL_DEFAULT, false, kRangeName);
    indexRange = CIndexBufferManager::Instance()->Allocate(
        6 * sizeof(std::uint16_t), D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, kRangeName);
    if (!vertexRange || !indexRange)
        return false;
    // With the corners numbered top left, top right, bottom left, bottom right, these are two
    // triangles sharing the edge from 1 to 2.
    static const std::uint16_t kIndices[6] = {0, 1, 2, 1, 3, 2};
    std::uint16_t* indices = static_cast<std::uint16_t*>(indexRange->GetData(true));
    for (int i = 0; i < 6; ++i)
        indices[i] = kIndices[i];
    return true;
}

} // namespace

namespace DXUtil
{

// Draws the texture from the top-left corner of the target over width by height pixels. Unlike
// DrawQuad it neither pushes nor pops states, so its settings remain in force unless the caller
// saves and restores them.
HRESULT DrawRect(IDirect3DDevice9* device, int width, int height, IDirect3DBaseTexture9* texture)
{
    if (!device || !EnsureRanges())
        return D3DERR_INVALIDCALL;

    const std::shared_ptr<CManagedVertexBuffer>& rectVertices = Ranges().vertices;
    const std::shared_ptr<CManagedIndexBuffer>& rectIndices = Ranges().indices;
    // The half-pixel shift lines texels up with pixel centres: a width of 800 spans -0.5 to 799.5.
    const float right = static_cast<float>(width) - 0.5f;
    const float bottom = static_cast<float>(height) - 0.5f;
    // Rewritten on each call, because the size may differ from the last one and the range is
    // shared by all callers.
    RectVertex* vertices = static_cast<RectVertex*>(rectVertices->GetData(true));
    vertices[0] = {-0.5f, -0.5f, 0.0f, 1.0f, 0.0f, 0.0f};
    vertices[1] = {right, -0.5f, 0.0f, 1.0f, 1.0f, 0.0f};
    vertices[2] = {-0.5f, bottom, 0.0f, 1.0f, 0.0f, 1.0f};
    vertices[3] = {right, bottom, 0.0f, 1.0f, 1.0f, 1.0f};

    // The range may lie anywhere in a larger buffer. The byte offset here moves vertex 0 to its
    // start, which lets the indices stay 0 to 3.
    device->SetStreamSource(0, rectVertices->GetBuffer(), rectVertices->GetOffset(), sizeof(RectVertex));
    device->SetIndices(rectIndices->GetBuffer());
    device->SetFVF(kRectFVF);
    device->SetVertexShader(nullptr);
    device->SetTexture(0, texture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);

    CResourceManager* states = CResourceManager::Instance();
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    // Stage 0 alone produces the pixel; stages left active by an earlier draw would otherwise
    // alter it.
    for (DWORD stage = 1; stage <= 2; ++stage)
    {
        states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // With culling off, the rectangle shows whatever cull mode was set before.
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    states->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);

    states->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    // Base vertex 0 and four vertices, since the stream offset already selects the range. The
    // index range is selected by its start index instead, and two triangles use its six entries.
    return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, rectIndices->GetStartIndex(), 2);
}

} // namespace DXUtil
