/*
 * Collects strings as entries and turns them into one textured quad per visible glyph, drawn
 * through Direct3D 9 in indexed batches. AddText only stores an entry and counts its characters;
 * Render calls Update when nothing has been built since Clear, and otherwise draws the vertices it
 * already has. BuildVertices walks the entries with the metrics and kerning of m_pFont, while the
 * clip rectangles decide which quads take up a slot. One index pattern serves all batches because
 * each draw supplies its own base vertex.
 */
#include "Engine/Text/CachedText.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Text/PackedFont.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

unsigned ColorChannelToByte(float channel)
{
    if (channel >= 1.0f)
        return 255;
    if (channel <= 0.0f)
        return 0;
    return static_cast<unsigned>(channel * 255.0f + 0.5f);
}

// The input order is red, green, blue, alpha, while the packed value holds alpha in the top byte.
// {1, 0.5, 0, 1} becomes 0xFFFF8000.
D3DCOLOR ColorFromFloats(const float colour[4])
{
    return ColorChannelToByte(colour[3]) << 24 | ColorChannelToByte(colour[0]) << 16 |
           ColorChannelToByte(colour[1]) << 8 | ColorChannelToByte(colour[2]);
}

// A depth of 0 and an rhw of 1 mark the position as already in screen pixels, with no perspective
// left to apply.
ScreenVertex::ScreenVertex(float px, float py, const float colour[4])
    : x(px), y(py), z(0.0f), rhw(1.0f), diffuse(ColorFromFloats(colour))
{
}

CachedText::CachedText() = default;
CachedText::~CachedText() = default;

// Stores the text for a later build and returns its width in pixels, cut to a whole number. A text
// that is refused returns 0.
int CachedText::AddText(const std::string& text, const float position[2], const float colour[4], float scale)
{
    // A text is taken whole or not at all. The total may reach the limit exactly, and a shorter
    // text can still fit after a longer one was refused.
    if (m_CharacterTotal + text.size() > kMaxCharacters)
    {
        // The flag holds the message to one per round; Clear arms it again.
        if (!m_bOverflowLogged)
            LogPrint(&g_Log, "CachedText: more than %u characters; the text beyond is not drawn\n",
                     kMaxCharacters);
        m_bOverflowLogged = true;
        return 0;
    }
    CachedTextEntry entry;
    entry.text = text;
    // Snapping gives every entry the same fraction of a pixel, so equal texts look equal wherever
    // they start: 10.7 becomes 10.5.
    entry.x = std::floor(position[0]) + 0.5f;
    entry.y = std::floor(position[1]) + 0.5f;
    std::memcpy(entry.colour, colour, sizeof(entry.colour));
    entry.scale = scale;
    m_Entries.push_back(std::move(entry));
    // Bytes are counted, including those without a glyph, so the total is an upper bound for the
    // quads BuildVertices can produce.
    m_CharacterTotal += static_cast<unsigned>(text.size());
    return static_cast<int>(MeasureText(scale, text.c_str()));
}

// The alignment says which part of the text lands on the position: 0 the left or top edge, 0.5 the
// middle, 1 the right or bottom edge. A text 80 wide at x = 200 with alignment 0.5 starts at 160.
int CachedText::AddTextAligned(const char* text, const float position[2], const float alignment[2],
                               const float colour[4], float scale)
{
    const float width = MeasureText(scale, text);
    const float lineHeight = m_pFont ? static_cast<float>(m_pFont->GetLineHeight()) : 0.0f;
    const float placed[2] = {position[0] - width * alignment[0],
                             position[1] - lineHeight * scale * alignment[1]};
    return AddText(text, placed, colour, scale);
}

// Sums the advance of each defined glyph plus its kerning towards the next byte, all scaled.
// Without a font or a text the width is 0.
float CachedText::MeasureText(float scale, const char* text) const
{
    if (!m_pFont || !text)
        return 0.0f;
    float width = 0.0f;
    for (std::size_t i = 0; text[i] != '\0'; ++i)
    {
        const PackedGlyph& glyph = m_pFont->GetGlyph(text[i]);
        if (!glyph.defined)
            continue;
        float kern = 0.0f;
        if (text[i + 1] != '\0')
        {
            // Kerning belongs to the left glyph of a pair and is keyed by the right byte. The
            // unsigned cast makes bytes above 127 match the keys BuildVertices looks up.
            const auto found = glyph.kerning.find(static_cast<unsigned char>(text[i + 1]));
            if (found != glyph.kerning.end())
                kern = static_cast<float>(found->second);
        }
        width += (kern + glyph.advance) * scale;
    }
    return width;
}

// The buffers and m_Capacity stay, so the next round reuses them unless it needs more room.
void CachedText::Clear()
{
    m_Entries.clear();
    m_bBuilt = false;
    m_CharacterTotal = 0;
    m_bOverflowLogged = false;
}

void CachedText::Update()
{
    // Capacity counts characters. The extra kGrowth spares a new allocation when the text grows
    // only a little.
    if (!m_Vertices || m_Capacity < m_CharacterTotal)
        Reserve(m_CharacterTotal + kGrowth);
    BuildVertices();
    m_bBuilt = true;
}

void CachedText::Reserve(unsigned capacity)
{
    CreateBuffers(capacity);
    m_Capacity = capacity;
}

// The device is fetched even for a capacity of zero, but buffers are allocated only for a positive
// one.
void CachedText::CreateBuffers(unsigned capacity)
{
    m_pStates = CResourceManager::Instance();
    m_pDevice = m_pStates->GetDevice();
    if (capacity == 0)
        return;
    // Each character may need a quad, hence four vertices per unit of capacity.
    m_Vertices = CVertexBufferManager::Instance()->Allocate(
        capacity * 4 * sizeof(TextVertex), TextVertex::kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
        D3DPOOL_DEFAULT, true, "CachedText");
    // One draw indexes at most kQuadsPerDraw quads; longer texts reuse the same
    // pattern with a base vertex per batch.
    const unsigned indexedQuads = std::min(capacity, kQuadsPerDraw);
    m_Indices =
        CIndexBufferManager::Instance()->Allocate(indexedQuads * 6 * sizeof(std::uint16_t), D3DFMT_INDEX16,
                                                  D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "CachedText");
    FillIndices();
}

void CachedText::FillIndices()
{
    if (!m_Indices)
        return;
    std::uint16_t* indices = static_cast<std::uint16_t*>(m_Indices->GetData(true));
    // The quad count comes from the range itself, so the loop never writes past it.
    const unsigned quads = m_Indices->GetDataSize() / (6 * sizeof(std::uint16_t));
    for (unsigned q = 0; q < quads; ++q)
    {
        // Indices are 16 bits wide, so a batch may hold at most 16384 quads: the last one then
        // ends at 4 * 16383 + 3 = 65535.
        const std::uint16_t c = static_cast<std::uint16_t>(4 * q);
        // Two triangles share the diagonal between corners 0 and 2. Quad 1 gets 4, 5, 6, 6, 7, 4.
        const std::uint16_t pattern[6] = {c,
                                          static_cast<std::uint16_t>(c + 1),
                                          static_cast<std::uint16_t>(c + 2),
                                          static_cast<std::uint16_t>(c + 2),
                                          static_cast<std::uint16_t>(c + 3),
                                          c};
        std::memcpy(indices + 6 * q, pattern, sizeof(pattern));
    }
}

void CachedText::BuildVertices()
{
    // Zeroed before the early return, so that Render draws nothing when the build could not run.
    m_QuadCount = 0;
    if (!m_Vertices || !m_pFont)
        return;
    TextVertex* vertices = static_cast<TextVertex*>(m_Vertices->GetData(true));
    unsigned n = 0;
    for (const CachedTextEntry& entry : m_Entries)
    {
        const D3DCOLOR colour = ColorFromFloats(entry.colour);
        float pen = 0.0f;
        bool hasPrevious = false;
        unsigned char previous = 0;
        for (unsigned char c : entry.text)
        {
            // Keeps the write below inside the buffer. It leaves only the inner loop, but n no
            // longer changes, so later entries stop at their first character too.
            if (n >= m_Capacity)
                break;
            const PackedGlyph& glyph = m_pFont->GetGlyph(static_cast<char>(c));
            if (!glyph.defined)
                continue;
            float kern = 0.0f;
            if (hasPrevious)
            {
                // The previous glyph is the last defined one; characters without a glyph are
                // passed over and leave the pen where it is.
                const PackedGlyph& before = m_pFont->GetGlyph(static_cast<char>(previous));
                const auto found = before.kerning.find(c);
                if (found != before.kerning.end())
                    kern = static_cast<float>(found->second);
            }
            previous = c;
            hasPrevious = true;

            const float left = entry.x + (pen + glyph.xOffset + kern) * entry.scale;
            const float top = entry.y + glyph.yOffset * entry.scale;
            const float right = left + glyph.width * entry.scale;
            const float bottom = top + glyph.height * entry.scale;
            // Clockwise from the top left, the order that the index pattern and glyph.corners must
            // share.
            const float corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
            TextVertex* quad = vertices + 4 * n;
            for (int k = 0; k < 4; ++k)
                quad[k] = {corners[k][0],       corners[k][1],      0.0f, 1.0f, colour,
                           glyph.corners[k][0], glyph.corners[k][1]};
            // The pen moves on even for a clipped glyph, so the visible rest of the text keeps its
            // place.
            pen += glyph.advance + kern;
            // A quad outside the clip area leaves n as it is, and the next glyph overwrites its
            // four vertices.
            if (IsQuadVisible(corners))
                ++n;
        }
    }
    m_QuadCount = n;
}

const TextVertex* CachedText::GetVertices() const
{
    return m_Vertices ? static_cast<const TextVertex*>(m_Vertices->GetData(false)) : nullptr;
}

// Clipping is applied while vertices are built, so a new rectangle shows only after the next
// build. A left edge of kNoClip turns clipping off.
void CachedText::SetClipRect(int left, int top, int right, int bottom)
{
    m_Clip = {left, top, right, bottom};
}

void CachedText::SetOuterClipRect(int left, int top, int right, int bottom)
{
    m_OuterClip = {left, top, right, bottom};
}

// Horizontal and vertical zones use separate bits: 8 left, 4 right, 2 above, 1 below. For a
// rectangle from 0 to 100 both ways, the point (-5, 120) gives 8 + 1 = 9. Points on an edge count
// as inside.
int CachedText::Outcode(const float point[2], const ClipRect& rect)
{
    int code = 0;
    if (point[0] < static_cast<float>(rect.left))
        code = 8;
    else if (point[0] > static_cast<float>(rect.right))
        code = 4;
    if (point[1] < static_cast<float>(rect.top))
        code += 2;
    else if (point[1] > static_cast<float>(rect.bottom))
        code += 1;
    return code;
}

bool CachedText::IsQuadVisible(const float corners[4][2]) const
{
    if (m_Clip.left == kNoClip)
        return true;
    const int first = GetClipCode(corners[0]);
    bool allEqual = true;
    for (int k = 1; k < 4; ++k)
        allEqual = allEqual && GetClipCode(corners[k]) == first;
    // Four equal codes mean that the quad lies in a single zone: code 0 is wholly inside, and any
    // other is wholly outside.
    if (allEqual)
        return first == 0;
    // Crossing an edge of the clip rectangle: kept only when the outer one holds it whole.
    for (int k = 0; k < 4; ++k)
    {
        if (GetOuterClipCode(corners[k]) != 0)
            return false;
    }
    return true;
}

void CachedText::Render()
{
    if (m_CharacterTotal == 0)
        return;
    if (!m_bBuilt)
        Update();
    // Checked after Update because CreateBuffers is what fills in the device and the state
    // manager.
    if (!m_pDevice || !m_pStates || !m_Vertices || !m_Indices || !m_pFont || m_QuadCount == 0)
        return;

    CResourceManager* states = m_pStates;
    states->PushStates();
    // Colour and alpha are both texture times vertex diffuse, so the entry's colour tints the
    // glyph and its alpha fades it.
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    const DWORD filter = m_bLinearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    states->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    states->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    states->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
    // Later stages are switched off so that settings left by earlier multitextured drawing cannot
    // alter the text.
    for (DWORD stage = 1; stage <= 2; ++stage)
    {
        states->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        states->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    states->SetRenderState(D3DRS_LIGHTING, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    m_pDevice->SetTexture(0, m_pFont->GetTexture());
    m_pDevice->SetTexture(1, nullptr);
    m_pDevice->SetTexture(2, nullptr);
    m_pDevice->SetStreamSource(0, m_Vertices->GetBuffer(), m_Vertices->GetOffset(), sizeof(TextVertex));
    m_pDevice->SetIndices(m_Indices->GetBuffer());
    m_pDevice->SetFVF(TextVertex::kFVF);
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetPixelShader(nullptr);
    const UINT startIndex = m_Indices->GetStartIndex();
    // Flushed after the last state change and before the first draw, the same order DebugBuffer
    // keeps.
    CResourceManager::Instance()->FlushStates();
    m_DrawCalls = 0;
    for (unsigned first = 0; first < m_QuadCount; first += kQuadsPerDraw)
    {
        const unsigned quads = std::min(kQuadsPerDraw, m_QuadCount - first);
        CResourceManager::Instance()->CountDeviceDraw();
        // The base vertex 4 * first shifts the shared index pattern to this batch. Each quad
        // accounts for four vertices and two triangles.
        m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<INT>(4 * first), 0, 4 * quads,
                                        startIndex, 2 * quads);
        ++m_DrawCalls;
    }
    states->PopStates();
}
