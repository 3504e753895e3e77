// Immediate string drawing of the BMFont font and the screen rectangle fill.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Text/CachedText.h"
#include "Engine/Text/Font.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Room for kMaxCharacters quads of four vertices and six indices. The indices are 16-bit, so
// kMaxCharacters must not exceed 16384, or the vertex numbers would no longer fit.
HRESULT Font::CreateBuffers()
{
    m_Vertices = CVertexBufferManager::Instance()->Allocate(
        4 * kMaxCharacters * sizeof(TextVertex), TextVertex::kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
        D3DPOOL_DEFAULT, true, "Font");
    m_Indices =
        CIndexBufferManager::Instance()->Allocate(6 * kMaxCharacters * sizeof(std::uint16_t), D3DFMT_INDEX16,
                                                  D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "Font");
    // Either buffer missing fails the call; the drawing code needs both.
    return m_Vertices && m_Indices ? S_OK : E_OUTOFMEMORY;
}

// Writes the index pattern once for all quads. DrawBatch rewrites vertices only and relies on
// these indices staying as they are.
void Font::FillBuffers()
{
    if (!m_Vertices || !m_Indices)
        return;
    TextVertex* vertices = static_cast<TextVertex*>(m_Vertices->GetData(true));
    const D3DCOLOR colour = ColorFromFloats(m_Color);
    // Each vertex starts at the same point, so a quad has no area until DrawBatch places it.
    for (unsigned i = 0; i < 4 * kMaxCharacters; ++i)
        vertices[i] = {0.0f, 0.0f, 0.0f, 1.0f, colour, 0.0f, 0.0f};
    std::uint16_t* indices = static_cast<std::uint16_t*>(m_Indices->GetData(true));
    for (unsigned i = 0; i < kMaxCharacters; ++i)
    {
        // Corners are numbered top left, top right, bottom left, bottom right. Character 2 starts
        // at vertex 8 and gets the triangles 8, 9, 10 and 9, 11, 10.
        const std::uint16_t c = static_cast<std::uint16_t>(4 * i);
        const std::uint16_t quad[6] = {c,
                                       static_cast<std::uint16_t>(c + 1),
                                       static_cast<std::uint16_t>(c + 2),
                                       static_cast<std::uint16_t>(c + 1),
                                       static_cast<std::uint16_t>(c + 3),
                                       static_cast<std::uint16_t>(c + 2)};
        std::memcpy(indices + 6 * i, quad, sizeof(quad));
    }
}

void Font::DrawTextAligned(unsigned x, unsigned y, float alignX, float alignY, const char* text)
{
    const int width = MeasureText(text);
    const float px = static_cast<float>(x) - static_cast<float>(width) * alignX;
    // The vertical shift uses the height last given to SetHeight, not the heights of the glyphs in
    // the text.
    const float py = static_cast<float>(y) - alignY * m_PixelHeight;
    DrawText(static_cast<unsigned>(static_cast<int>(px)), static_cast<unsigned>(static_cast<int>(py)), text);
}

void Font::DrawText(unsigned x, unsigned y, const char* text)
{
    if (!text || !m_pDevice || !m_Vertices || !m_Indices)
        return;
    // A background alpha of practically zero means no box, which saves a draw call.
    if (m_Background[3] > 1e-6f)
    {
        const int ix = static_cast<int>(x);
        const int iy = static_cast<int>(y);
        // Drawn before the text so that the glyphs land on top. The box reaches 2 pixels past the
        // sides and 1 past top and bottom: text at 100, 50 that is 45 wide and 30 high gets 98, 49
        // to 147, 81.
        DrawRect(m_pDevice, ix - 2, iy - 1, ix + MeasureText(text) + 2,
                 static_cast<int>(iy + m_PixelHeight + 1.0f), m_Background[0], m_Background[1],
                 m_Background[2], m_Background[3]);
    }
    // The buffers hold kMaxCharacters quads: longer texts are drawn in batches.
    float pen = static_cast<float>(x);
    const std::size_t length = std::strlen(text);
    for (std::size_t first = 0; first < length; first += kMaxCharacters)
    {
        // The last batch takes what remains, so count never exceeds the buffers.
        const unsigned count = static_cast<unsigned>(std::min<std::size_t>(kMaxCharacters, length - first));
        // The pen goes by reference and comes back moved, so the next batch continues where this
        // one stopped. All batches share one y: a line break is looked up as a glyph like any
        // other character.
        DrawBatch(text + first, count, pen, static_cast<float>(y));
    }
}

// Turns up to kMaxCharacters characters into quads and draws them with one call. The caller has
// checked the device and both buffers. Each batch writes from vertex 0 again, so it must be drawn
// before the next one is built.
void Font::DrawBatch(const char* text, unsigned count, float& pen, float y)
{
    TextVertex* vertices = static_cast<TextVertex*>(m_Vertices->GetData(true));
    const D3DCOLOR colour = ColorFromFloats(m_Color);
    for (unsigned i = 0; i < count; ++i)
    {
        const FontGlyph& g = m_Glyphs[static_cast<unsigned char>(text[i])];
        // Offsets and sizes are in page pixels and scaled here. With pen 100, xOffset 2, width 10
        // and scale 1.5, left is 103 and right is 118.
        const float left = pen + g.xOffset * m_Scale;
        const float right = pen + (g.xOffset + g.width) * m_Scale;
        const float top = y + g.yOffset * m_Scale;
        const float bottom = y + (g.yOffset + g.height) * m_Scale;
        TextVertex* quad = vertices + 4 * i;
        quad[0] = {left, top, 0.0f, 1.0f, colour, g.u, g.v};
        quad[1] = {right, top, 0.0f, 1.0f, colour, g.u + g.du, g.v};
        quad[2] = {left, bottom, 0.0f, 1.0f, colour, g.u, g.v + g.dv};
        quad[3] = {right, bottom, 0.0f, 1.0f, colour, g.u + g.du, g.v + g.dv};
        // The pen keeps its fraction, while MeasureText cuts its result, so the drawn advance can
        // be up to a pixel longer than the measured width.
        pen += g.xAdvance * m_Scale;
    }

    CResourceManager* states = CResourceManager::Instance();
    // Paired with PopStates at the end, so an early return added between them would leave the
    // state stack unbalanced.
    states->PushStates();
    m_pDevice->SetStreamSource(0, m_Vertices->GetBuffer(), m_Vertices->GetOffset(), sizeof(TextVertex));
    m_pDevice->SetIndices(m_Indices->GetBuffer());
    // No vertex shader: the fixed pipeline reads the vertices by their FVF.
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetFVF(TextVertex::kFVF);
    m_pDevice->SetTexture(0, m_pTexture);
    m_pDevice->SetTexture(1, nullptr);
    m_pDevice->SetTexture(2, nullptr);
    // Colour and alpha are both texture times vertex colour, so the glyph image is tinted by
    // SetColor and faded by its alpha.
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // Disabling the later stages keeps settings left by other drawing from altering the text.
    for (DWORD stage = 1; stage <= 2; ++stage)
    {
        states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    // Pixels whose alpha is 0 are dropped; the others are blended over the picture by their alpha.
    states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    states->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    states->SetRenderState(D3DRS_ALPHAREF, 0);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Without the depth test the text covers whatever was drawn before it.
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    // Has to stay after the last state change and before the draw call.
    states->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    // The start index is added because the quads' indices may begin partway into the Direct3D
    // buffer; the vertices' place was given as the stream offset. Ten characters use 40 vertices
    // and 20 triangles.
    m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * count, m_Indices->GetStartIndex(),
                                    2 * count);
    states->PopStates();
}

// Fills a rectangle in one colour, using none of the font's own members. A null device means the
// manager's device, and without that one nothing is drawn.
void Font::DrawRect(IDirect3DDevice9* device, int left, int top, int right, int bottom, float r, float g,
                    float b, float a)
{
    if (!device)
        device = CResourceManager::Instance()->GetDevice();
    if (!device)
        return;
    // Kept for the life of the process; the managers refill them after a device loss.
    static std::shared_ptr<CManagedVertexBuffer> s_Vertices;
    static std::shared_ptr<CManagedIndexBuffer> s_Indices;
    // Runs on the first call, and again on later calls for as long as either buffer is missing.
    if (!s_Vertices || !s_Indices)
    {
        s_Vertices = CVertexBufferManager::Instance()->Allocate(4 * sizeof(ScreenVertex), ScreenVertex::kFVF,
                                                                D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                                D3DPOOL_DEFAULT, false, "Font::DrawRect");
        s_Indices = CIndexBufferManager::Instance()->Allocate(6 * sizeof(std::uint16_t), D3DFMT_INDEX16,
                                                              D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                              "Font::DrawRect");
        if (!s_Vertices || !s_Indices)
            return;
        // The same corner order as the text quads. The indices never change, so they are written
        // only when the buffers are made.
        static const std::uint16_t kIndices[6] = {0, 1, 2, 1, 3, 2};
        std::memcpy(s_Indices->GetData(true), kIndices, sizeof(kIndices));
    }
    const float colour[4] = {r, g, b, a};
    // The four corners are rewritten on each call, all in the same colour, which gives an even
    // fill.
    ScreenVertex* vertices = static_cast<ScreenVertex*>(s_Vertices->GetData(true));
    vertices[0] = ScreenVertex(static_cast<float>(left), static_cast<float>(top), colour);
    vertices[1] = ScreenVertex(static_cast<float>(right), static_cast<float>(top), colour);
    vertices[2] = ScreenVertex(static_cast<float>(left), static_cast<float>(bottom), colour);
    vertices[3] = ScreenVertex(static_cast<float>(right), static_cast<float>(bottom), colour);

    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    device->SetStreamSource(0, s_Vertices->GetBuffer(), s_Vertices->GetOffset(), sizeof(ScreenVertex));
    device->SetIndices(s_Indices->GetBuffer());
    device->SetVertexShader(nullptr);
    device->SetFVF(ScreenVertex::kFVF);
    for (DWORD stage = 0; stage <= 2; ++stage)
        device->SetTexture(stage, nullptr);
    // The colour comes from the vertices alone, since no texture is bound.
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (DWORD stage = 1; stage <= 2; ++stage)
    {
        states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    // The fill leaves the depth buffer untouched, so later depth-tested drawing is not hidden by
    // it.
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    states->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, s_Indices->GetStartIndex(), 2);
    states->PopStates();
}
