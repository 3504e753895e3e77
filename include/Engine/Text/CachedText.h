// The text cache every live text is drawn with: strings with position, colour and
// scale are collected, laid out at once into one vertex range with the font's kerning
// and a two-level clip test, and drawn as pre-transformed textured quads over what was
// rendered before. Use per frame: Clear, AddText / AddTextAligned, Render.
//
// Characters are bytes of the font's code page; there are no line breaks (a "\n" is
// a character like any other, which the fonts leave undefined). Main thread only.
#pragma once

#include "Engine/Graphics/BufferManager.h"

#include <d3d9.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

class CResourceManager;
class PackedFont;

// A pre-transformed, coloured, textured vertex (FVF 0x144).
struct TextVertex
{
    static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
};
static_assert(sizeof(TextVertex) == 28, "the vertex layout of FVF 0x144");

// A pre-transformed, coloured vertex (FVF 0x44) for rectangles and screen lines.
struct ScreenVertex
{
    static constexpr DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    ScreenVertex() = default;
    ScreenVertex(float px, float py, const float colour[4]);
    float x = 0.0f, y = 0.0f, z = 0.0f, rhw = 1.0f;
    D3DCOLOR diffuse = 0;
};
static_assert(sizeof(ScreenVertex) == 20, "the vertex layout of FVF 0x44");

// A float channel as a byte: 1 or more gives 255, 0 or less 0, else channel x 255 + 0.5.
unsigned ColorChannelToByte(float channel);
// Four float channels r, g, b, a as a D3DCOLOR (ARGB).
D3DCOLOR ColorFromFloats(const float colour[4]);

struct CachedTextEntry
{
    std::string text;
    float x = 0.0f; // already snapped to floor + 0.5
    float y = 0.0f;
    float colour[4] = {};
    float scale = 1.0f;
};

class CachedText
{
public:
    static constexpr int kNoClip = INT_MIN;
    // 16-bit indices reach 65536 vertices: one draw call holds at most this many quads.
    static constexpr unsigned kQuadsPerDraw = 16384;
    // The most characters one cache lays out; text added beyond it is dropped with a
    // log line, so that no text can make the ranges grow without bound.
    static constexpr unsigned kMaxCharacters = 1u << 20;
    // Capacity grows in steps, so that a slowly growing text does not reallocate each frame.
    static constexpr unsigned kGrowth = 1000;

    CachedText();
    ~CachedText();
    CachedText(const CachedText&) = delete;
    CachedText& operator=(const CachedText&) = delete;

    void SetFont(PackedFont* font) { m_pFont = font; }
    PackedFont* GetFont() const { return m_pFont; }

    // Appends a text at (floor(x) + 0.5, floor(y) + 0.5); returns its width in pixels at
    // that scale, truncated. Text added after a build stays undrawn until Clear or Update.
    int AddText(const std::string& text, const float position[2], const float colour[4], float scale);
    // Places the text so that the fractions `alignment` of its width and line height lie
    // at `position`: (0, 0) anchors the top-left corner, (1, 1) the bottom-right.
    int AddTextAligned(const char* text, const float position[2], const float alignment[2],
                       const float colour[4], float scale);
    // Sum over the defined characters of (advance + kerning with the next byte) x scale.
    float MeasureText(float scale, const char* text) const;

    void Clear();
    // Lays the texts out (growing the ranges when needed).
    void Update();
    // Draws every visible quad inside its own state level; nothing when there is no text.
    void Render();
    void Reserve(unsigned capacity);

    // Characters are kept when wholly inside the clip rectangle, or, when they cross its
    // edge, when wholly inside the outer one. Left = kNoClip turns clipping off.
    void SetClipRect(int left, int top, int right, int bottom);
    void SetOuterClipRect(int left, int top, int right, int bottom);
    void SetPointFiltering() { m_bLinearFiltering = false; }
    bool IsQuadVisible(const float corners[4][2]) const;
    // Outcodes of a point against the clip and the outer clip rectangle: 8 left of it,
    // else 4 right of it; plus 2 above it, else 1 below it; 0 inside (edges inside).
    int GetClipCode(const float point[2]) const { return Outcode(point, m_Clip); }
    int GetOuterClipCode(const float point[2]) const { return Outcode(point, m_OuterClip); }

    // Diagnostics and tests.
    const std::vector<CachedTextEntry>& GetEntries() const { return m_Entries; }
    unsigned GetCharacterTotal() const { return m_CharacterTotal; }
    unsigned GetCapacity() const { return m_Capacity; }
    unsigned GetQuadCount() const { return m_QuadCount; }
    unsigned GetDrawCallCount() const { return m_DrawCalls; }
    bool IsBuilt() const { return m_bBuilt; }
    // The laid-out quads (four vertices each) of the last build.
    const TextVertex* GetVertices() const;

private:
    struct ClipRect
    {
        int left = kNoClip;
        int top = kNoClip;
        int right = kNoClip;
        int bottom = kNoClip;
    };

    static int Outcode(const float point[2], const ClipRect& rect);
    void CreateBuffers(unsigned capacity);
    void FillIndices();
    void BuildVertices();

    std::vector<CachedTextEntry> m_Entries;
    std::shared_ptr<CManagedVertexBuffer> m_Vertices;
    std::shared_ptr<CManagedIndexBuffer> m_Indices;
    IDirect3DDevice9* m_pDevice = nullptr;
    CResourceManager* m_pStates = nullptr;
    unsigned m_Capacity = 0;
    PackedFont* m_pFont = nullptr;
    unsigned m_CharacterTotal = 0;
    bool m_bBuilt = false;
    unsigned m_QuadCount = 0;
    unsigned m_DrawCalls = 0;
    ClipRect m_Clip;
    ClipRect m_OuterClip;
    bool m_bLinearFiltering = true;
    bool m_bOverflowLogged = false;
};
