// The one debug overlay of the process. Any code may add, during a frame, coloured lines
// and triangles in world space, lines and texts in screen space, texts anchored at world
// positions, printed lines, console messages with a lifetime and value graphs; shape
// functions turn spheres, boxes, circles, cylinders, arrows and markers into lines or
// triangles. Immediate texts (AddText with immediate set) are drawn at once; everything
// else waits for Render. Clear empties the per-frame collections.
//
// Every collection is bounded: past its limit further items of the frame are dropped
// with one log line a frame. Main thread only.
#pragma once

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Text/CachedText.h"
#include "Engine/Text/PackedFont.h"
#include "Engine/Utils/Timer.h"

#include <d3dx9.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CResourceManager;

// A world-space vertex (FVF XYZ | DIFFUSE).
struct DebugVertex
{
    static constexpr DWORD kFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    DebugVertex() = default;
    DebugVertex(const D3DXVECTOR3& position, const D3DXCOLOR& colour);
    float x = 0.0f, y = 0.0f, z = 0.0f;
    D3DCOLOR diffuse = 0;
};

// Collected vertices and 16-bit indices, uploaded into managed ranges when drawn.
template <class Vertex> class DebugBuffer
{
public:
    // 16-bit indices address this many vertices.
    static constexpr std::size_t kMaxVertices = 65536;

    // False when the primitive would not fit the index range (nothing is added).
    bool AddPrimitive(const Vertex* vertices, unsigned count);
    void Clear();
    std::size_t GetVertexCount() const { return m_Vertices.size(); }
    const std::vector<Vertex>& GetVertices() const { return m_Vertices; }
    void Draw(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, unsigned verticesPerPrimitive);
    // The collected vertices as a line list or a triangle list; nothing when empty.
    void DrawLines(IDirect3DDevice9* device) { Draw(device, D3DPT_LINELIST, 2); }
    void DrawTriangles(IDirect3DDevice9* device) { Draw(device, D3DPT_TRIANGLELIST, 3); }

private:
    std::vector<Vertex> m_Vertices;
    std::vector<std::uint16_t> m_Indices;
    std::shared_ptr<CManagedVertexBuffer> m_VertexRange;
    std::shared_ptr<CManagedIndexBuffer> m_IndexRange;
};

using DebugPrimitiveBuffer = DebugBuffer<DebugVertex>;
using DebugScreenLineBuffer = DebugBuffer<ScreenVertex>;

class CDebugInfo
{
public:
    static constexpr std::size_t kMaxWorldTexts = 4096;
    static constexpr std::size_t kMaxPrintLines = 4096;
    static constexpr std::size_t kMaxTimedMessages = 256;
    static constexpr std::size_t kMaxGraphs = 64;
    static constexpr std::size_t kMaxGraphValues = 4096; // the oldest values go first
    static constexpr int kMaxTextLength = 2046;

    struct WorldText
    {
        D3DXVECTOR3 position;
        std::string text;
        D3DXCOLOR colour;
        float scale;
    };
    struct TimedMessage
    {
        float remaining;
        std::string text;
    };

    static CDebugInfo* Instance();
    static void DestroyInstance();

    CDebugInfo();
    ~CDebugInfo();
    CDebugInfo(const CDebugInfo&) = delete;
    CDebugInfo& operator=(const CDebugInfo&) = delete;

    // World space.
    void AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour);
    void AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                     const D3DXCOLOR& colour);
    void AddWorldText(const D3DXVECTOR3& position, const char* text, const D3DXCOLOR& colour, float scale);

    // Screen space, pixels.
    void AddScreenLine(const float from[2], const float to[2], const D3DXCOLOR& colour);
    void AddText(unsigned x, unsigned y, const char* text, const D3DXCOLOR& colour, bool immediate = false);
    void AddAlignedText(unsigned x, unsigned y, float alignX, float alignY, const char* text,
                        const D3DXCOLOR& colour, bool immediate = false);
    int MeasureText(const char* text) const;
    int GetLineHeight() const { return m_Font.GetLineHeight(); }
    // The immediate texts' cache, for callers that place and draw a text themselves.
    CachedText& GetImmediateText() { return m_ImmediateText; }

    // Printed lines are only stored and emptied; nothing in the overlay draws them.
    void Print(const char* format, ...);
    bool HasPrintLines() const { return !m_PrintLines.empty(); }
    const std::vector<std::string>& GetPrintLines() const { return m_PrintLines; }

    void SetConsole(int x, int y, int lineStep);
    void AddConsoleLine(const char* text);
    void AddTimedMessage(float seconds, const char* format, ...);
    void AddGraphValue(float value, const std::string& name);
    void AddGraph(int x, int y, int width, int height, const std::string& name, float scale,
                  const D3DXCOLOR& valueColour, const D3DXCOLOR& frameColour);

    // Shapes.
    void AddCircle(const D3DXVECTOR3& centre, const D3DXVECTOR3& axis, float radius, const D3DXCOLOR& colour);
    void AddSphere(const D3DXVECTOR3& centre, float radius, const D3DXCOLOR& colour);
    void AddBox(const D3DXVECTOR3& centre, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR& colour);
    void AddBoxCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR& colour);
    void AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& orientation,
                        const D3DXCOLOR& colour);
    void AddGrid(const D3DXVECTOR3& centre, float width, float height, int columns, int rows,
                 const D3DXCOLOR& colour);
    void AddMarker(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& colour);
    void AddUpCone(const D3DXVECTOR3& point, const D3DXCOLOR& colour);
    void AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& axis, float radius, float length,
                     bool coneLines, bool spokes, const D3DXCOLOR& colour, float startAngle);
    void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour);

    // Frame.
    void Clear();
    void Render();
    void SetLineStates();

    // Diagnostics and tests.
    const DebugPrimitiveBuffer& GetWorldLines() const { return m_WorldLines; }
    const DebugScreenLineBuffer& GetScreenLines() const { return m_ScreenLines; }
    const DebugPrimitiveBuffer& GetTriangles() const { return m_Triangles; }
    const CachedText& GetDeferredText() const { return m_DeferredText; }
    const std::vector<WorldText>& GetWorldTexts() const { return m_WorldTexts; }
    const std::deque<TimedMessage>& GetTimedMessages() const { return m_TimedMessages; }
    const std::deque<float>* GetGraph(const std::string& name) const;
    int GetConsoleY() const { return m_ConsoleY; }
    int GetConsoleWidest() const { return m_ConsoleWidest; }
    bool HasFont() const { return m_bHasFont; }
    void UpdateTimedMessages();
    void RenderWorldTexts();

private:
    // Logs once a frame that a collection is full.
    bool Room(std::size_t size, std::size_t limit, const char* what);

    CResourceManager* m_pStates;
    IDirect3DDevice9* m_pDevice = nullptr;
    DebugPrimitiveBuffer m_WorldLines;
    DebugScreenLineBuffer m_ScreenLines;
    DebugPrimitiveBuffer m_Triangles;
    PackedFont m_Font;
    bool m_bHasFont = false;
    CachedText m_DeferredText;
    CachedText m_ImmediateText;
    CachedText m_WorldText;
    std::vector<WorldText> m_WorldTexts;
    std::map<std::string, std::deque<float>> m_Graphs;
    int m_ConsoleX = 0;
    int m_ConsoleStartY = 0;
    int m_ConsoleWidest = 0;
    int m_ConsoleStep = 0;
    int m_ConsoleY = 0;
    std::vector<std::string> m_PrintLines;
    std::deque<TimedMessage> m_TimedMessages;
    CLocalTimer m_Timer;
    bool m_bFullLogged = false;
};

// Loads the overlay fonts: the files in the program's folder in order, then the
// program's "NEWFONT.FNT" resource. False when none of them parsed.
bool LoadOverlayFont(PackedFont& font, const std::vector<std::string>& files);
