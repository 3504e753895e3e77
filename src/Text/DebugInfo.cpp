// The debug overlay's collections, texts, console, timed messages, graphs and drawing.
#include "Engine/Text/DebugInfo.h"

#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace
{

// Returns a reference to the pointer itself, which lets Instance fill the slot and DestroyInstance
// empty it.
CDebugInfo*& InstancePointer()
{
    static CDebugInfo* instance = nullptr;
    return instance;
}

// Formats into a fixed stack buffer and returns at most kMaxTextLength characters. A formatting
// error gives an empty string.
std::string FormatBounded(const char* format, va_list args)
{
    char buffer[CDebugInfo::kMaxTextLength + 2];
    const int written = std::vsnprintf(buffer, sizeof(buffer) - 1, format, args);
    if (written < 0)
        return std::string();
    buffer[CDebugInfo::kMaxTextLength] = '\0'; // longer output is cut
    return buffer;
}

// Writes the channels in the red, green, blue, alpha order that ColorFromFloats reads.
void ToFloats(const D3DXCOLOR& colour, float out[4])
{
    out[0] = colour.r;
    out[1] = colour.g;
    out[2] = colour.b;
    out[3] = colour.a;
}

} // namespace

// The list is in order of preference: the first file that loads wins and the rest are not tried.
bool LoadOverlayFont(PackedFont& font, const std::vector<std::string>& files)
{
    for (const std::string& file : files)
    {
        if (font.LoadFromFile(file))
            return true;
    }
    // No loose font ships with the program: its own resource stands in.
    return font.LoadFromResource("NEWFONT.FNT");
}

// Creates the object on first use. After DestroyInstance, the next call creates a fresh one, so
// pointers from earlier calls must not be kept.
CDebugInfo* CDebugInfo::Instance()
{
    CDebugInfo*& instance = InstancePointer();
    if (!instance)
        instance = new CDebugInfo();
    return instance;
}

void CDebugInfo::DestroyInstance()
{
    CDebugInfo*& instance = InstancePointer();
    CDebugInfo* old = instance;
    // The slot is emptied before the delete, so it never refers to an object that is being
    // destroyed.
    instance = nullptr;
    delete old;
}

CDebugInfo::CDebugInfo() : m_pStates(CResourceManager::Instance()), m_Timer(1.0f, 0.0, GetGlobalTimer())
{
    m_bHasFont = LoadOverlayFont(m_Font, {"SmallFont.fnt", "NewFont.fnt"});
    if (!m_bHasFont)
        LogPrint(&g_Log, "CDebugInfo: FAILED to find any fonts\n");
    // All three texts point at the one m_Font, which is why a width measured through any of them
    // holds for the others.
    for (CachedText* text : {&m_DeferredText, &m_ImmediateText, &m_WorldText})
    {
        text->SetFont(&m_Font);
        text->SetPointFiltering();
    }
}

CDebugInfo::~CDebugInfo() = default;

// Tells whether one more item fits below the limit. The flag is shared by all kinds of items, so
// the first overflow of a frame is logged and later ones stay silent until Clear.
bool CDebugInfo::Room(std::size_t size, std::size_t limit, const char* what)
{
    if (size < limit)
        return true;
    if (!m_bFullLogged)
        LogPrint(&g_Log, "CDebugInfo: more than %u %s in one frame; the rest is dropped\n",
                 static_cast<unsigned>(limit), what);
    m_bFullLogged = true;
    return false;
}

void CDebugInfo::AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour)
{
    const DebugVertex vertices[2] = {DebugVertex(from, colour), DebugVertex(to, colour)};
    // Passing the limit as the size makes Room fail on purpose; it is called here just for its
    // message.
    if (!m_WorldLines.AddPrimitive(vertices, 2))
        Room(DebugPrimitiveBuffer::kMaxVertices, DebugPrimitiveBuffer::kMaxVertices, "line vertices");
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                             const D3DXCOLOR& colour)
{
    const DebugVertex vertices[3] = {DebugVertex(a, colour), DebugVertex(b, colour), DebugVertex(c, colour)};
    if (!m_Triangles.AddPrimitive(vertices, 3))
        Room(DebugPrimitiveBuffer::kMaxVertices, DebugPrimitiveBuffer::kMaxVertices, "triangle vertices");
}

void CDebugInfo::AddWorldText(const D3DXVECTOR3& position, const char* text, const D3DXCOLOR& colour,
                              float scale)
{
    // The null test comes first, so a missing text neither counts as an overflow nor sets the log
    // flag.
    if (text && Room(m_WorldTexts.size(), kMaxWorldTexts, "world texts"))
        m_WorldTexts.push_back({position, text, colour, scale});
}

void CDebugInfo::AddScreenLine(const float from[2], const float to[2], const D3DXCOLOR& colour)
{
    float c[4];
    ToFloats(colour, c);
    const ScreenVertex vertices[2] = {ScreenVertex(from[0], from[1], c), ScreenVertex(to[0], to[1], c)};
    if (!m_ScreenLines.AddPrimitive(vertices, 2))
        Room(DebugScreenLineBuffer::kMaxVertices, DebugScreenLineBuffer::kMaxVertices,
             "screen line vertices");
}

// Immediate text is drawn during this call; other text waits in m_DeferredText until Render.
void CDebugInfo::AddText(unsigned x, unsigned y, const char* text, const D3DXCOLOR& colour, bool immediate)
{
    if (!text)
        return;
    float c[4];
    ToFloats(colour, c);
    const float position[2] = {static_cast<float>(x), static_cast<float>(y)};
    if (immediate)
    {
        // Drops the previous immediate text and marks the vertices as not built, so that the
        // Render below shows this text alone.
        m_ImmediateText.Clear();
        m_ImmediateText.AddText(text, position, c, 1.0f);
        m_ImmediateText.Render();
    }
    else
    {
        m_DeferredText.AddText(text, position, c, 1.0f);
    }
}

// Works like AddText, with the position meaning the point of the text chosen by alignX and alignY,
// from 0 for left or top to 1 for right or bottom.
void CDebugInfo::AddAlignedText(unsigned x, unsigned y, float alignX, float alignY, const char* text,
                                const D3DXCOLOR& colour, bool immediate)
{
    if (!text)
        return;
    float c[4];
    ToFloats(colour, c);
    const float position[2] = {static_cast<float>(x), static_cast<float>(y)};
    const float alignment[2] = {alignX, alignY};
    if (immediate)
    {
        m_ImmediateText.Clear();
        m_ImmediateText.AddTextAligned(text, position, alignment, c, 1.0f);
        m_ImmediateText.Render();
    }
    else
    {
        m_DeferredText.AddTextAligned(text, position, alignment, c, 1.0f);
    }
}

int CDebugInfo::MeasureText(const char* text) const
{
    return static_cast<int>(m_DeferredText.MeasureText(1.0f, text));
}

void CDebugInfo::Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = FormatBounded(format, args);
    va_end(args);
    // A line beyond the limit is formatted and then dropped; the lines already kept are not
    // touched.
    if (Room(m_PrintLines.size(), kMaxPrintLines, "printed lines"))
        m_PrintLines.push_back(std::move(line));
}

// Sets both the first line's height, to which Clear returns, and the running height, so lines
// added next start at y.
void CDebugInfo::SetConsole(int x, int y, int lineStep)
{
    m_ConsoleX = x;
    m_ConsoleStartY = y;
    m_ConsoleY = y;
    m_ConsoleStep = lineStep;
}

// Queues a white line and moves the console down one step. With a start of 10 and a step of 12,
// lines land at 10, 22 and 34. The widest line is remembered for the background drawn in Render.
void CDebugInfo::AddConsoleLine(const char* text)
{
    AddText(static_cast<unsigned>(m_ConsoleX), static_cast<unsigned>(m_ConsoleY), text, D3DXCOLOR(1, 1, 1, 1),
            false);
    m_ConsoleY += m_ConsoleStep;
    m_ConsoleWidest = std::max(m_ConsoleWidest, MeasureText(text));
}

void CDebugInfo::AddTimedMessage(float seconds, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatBounded(format, args);
    va_end(args);
    if (m_TimedMessages.size() >= kMaxTimedMessages)
    {
        // Messages live across frames: the oldest one makes room for the new one.
        LogPrint(&g_Log, "CDebugInfo: more than %u timed messages; the oldest is dropped\n",
                 static_cast<unsigned>(kMaxTimedMessages));
        // Oldest means first added, whatever time it has left.
        m_TimedMessages.pop_front();
    }
    m_TimedMessages.push_back({seconds, std::move(text)});
}

// Appends to the named graph, creating it on its first value. Once kMaxGraphs names exist, known
// graphs still take values and only new names are refused.
void CDebugInfo::AddGraphValue(float value, const std::string& name)
{
    auto found = m_Graphs.find(name);
    if (found == m_Graphs.end())
    {
        if (m_Graphs.size() >= kMaxGraphs)
        {
            if (!m_bFullLogged)
                LogPrint(&g_Log, "CDebugInfo: more than %u graphs; \"%s\" is not kept\n",
                         static_cast<unsigned>(kMaxGraphs), name.c_str());
            m_bFullLogged = true;
            return;
        }
        found = m_Graphs.emplace(name, std::deque<float>()).first;
    }
    std::deque<float>& values = found->second;
    // Dropping the oldest value before the push keeps a sliding window of at most kMaxGraphValues.
    if (values.size() >= kMaxGraphValues)
        values.pop_front();
    values.push_back(value);
}

// Returns null for a name that has not received a value. The pointer refers to the live deque, so
// later values change what it shows.
const std::deque<float>* CDebugInfo::GetGraph(const std::string& name) const
{
    const auto found = m_Graphs.find(name);
    return found == m_Graphs.end() ? nullptr : &found->second;
}

// Draws the name, one vertical line per value and a frame. Everything is queued, so it appears at
// the next Render.
void CDebugInfo::AddGraph(int x, int y, int width, int height, const std::string& name, float scale,
                          const D3DXCOLOR& valueColour, const D3DXCOLOR& frameColour)
{
    AddText(static_cast<unsigned>(x + 1), static_cast<unsigned>(y + 1), name.c_str(), valueColour, false);
    // The zero line runs through the middle of the frame's interior: y = 100 and height = 52 give
    // 100 + 1 + 25 = 126.
    const int baseline = y + 1 + (height - 2) / 2;
    if (const std::deque<float>* values = GetGraph(name))
    {
        const int count = static_cast<int>(values->size());
        // Stops at the interior width, so older values that do not fit are left out rather than
        // drawn across the frame.
        for (int i = 0; i < count && i < width - 2; ++i)
        {
            // Values are read from the back, the newest first and farthest right. With x = 10 and
            // width = 100, the newest stands at column 108 and the last possible one at 11.
            const float value = (*values)[static_cast<std::size_t>(count - 1 - i)];
            const float column = static_cast<float>(x + width - 2 - i);
            const float from[2] = {column, static_cast<float>(baseline)};
            // Screen y grows downwards, so subtracting makes positive values rise. The height is
            // not limited, and a large value reaches beyond the frame.
            const float to[2] = {column, static_cast<float>(baseline) - scale * value};
            AddScreenLine(from, to, valueColour);
        }
    }
    const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
    const float x1 = static_cast<float>(x + width), y1 = static_cast<float>(y + height);
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int k = 0; k < 4; ++k)
        AddScreenLine(corners[k], corners[(k + 1) % 4], frameColour);
}

// Drops what was collected for one frame. Timed messages and graph values are left alone, since
// they span frames.
void CDebugInfo::Clear()
{
    m_WorldLines.Clear();
    m_ScreenLines.Clear();
    m_Triangles.Clear();
    m_DeferredText.Clear();
    m_WorldTexts.clear();
    m_PrintLines.clear();
    m_ConsoleY = m_ConsoleStartY;
    m_bFullLogged = false;
}

// Prepares for plain vertex-coloured lines: stage 0 passes the diffuse colour through, with no
// texture, light, fog or blending to change it.
void CDebugInfo::SetLineStates()
{
    CResourceManager* states = m_pStates;
    if (m_pDevice)
        m_pDevice->SetPixelShader(nullptr);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    states->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    states->SetRenderState(D3DRS_LIGHTING, FALSE);
    states->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    if (m_pDevice)
        m_pDevice->SetTexture(0, nullptr);
}

// Draws lines, then triangles, then texts, between a push and a pop of the states. It does not
// empty the collections; Clear does that.
void CDebugInfo::Render()
{
    CResourceManager* states = m_pStates;
    states->PushStates();
    if (!m_pDevice)
        m_pDevice = states->GetDevice();
    if (!m_pDevice)
    {
        // The early exit must pop as well, or the state stack would be left one level too deep.
        states->PopStates();
        return;
    }
    SetLineStates();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Collected positions are already in world space, so the world transform must leave them
    // unchanged.
    states->SetTransform(D3DTS_WORLD, &identity);
    states->SetRenderState(D3DRS_ZENABLE, TRUE);
    m_WorldLines.DrawLines(m_pDevice);
    m_ScreenLines.DrawLines(m_pDevice);

    m_pDevice->SetPixelShader(nullptr);
    // Unlike lines, triangles blend by their vertex alpha, which the stage 0 alpha settings below
    // pass through.
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    states->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    states->SetRenderState(D3DRS_LIGHTING, FALSE);
    states->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    // Shapes such as the arrow are flat sheets that must be seen from both sides, whatever their
    // winding.
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m_pDevice->SetTexture(0, nullptr);
    m_pDevice->SetTexture(1, nullptr);
    m_Triangles.DrawTriangles(m_pDevice);

    // Has to run before the background and the deferred text are drawn, because it adds console
    // lines and moves m_ConsoleY.
    UpdateTimedMessages();
    RenderWorldTexts();
    if (m_ConsoleY != m_ConsoleStartY)
    {
        // The background goes in before the text so that it lies beneath. With x = 20, start 10,
        // two lines of step 12 and a widest line of 100, it spans 15 to 125 across and 5 to 37
        // down.
        const RECT rect = {m_ConsoleX - 5, m_ConsoleStartY - 5, m_ConsoleX + m_ConsoleWidest + 5,
                           m_ConsoleY + 3};
        DXUtil::DrawQuad(m_pDevice, rect, nullptr, 0, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, false, 0);
    }
    m_DeferredText.Render();
    states->PopStates();
}

// Takes the elapsed time off each message and prints those with time left as console lines. With
// 0.5 seconds and frames of 0.2, a message shows at 0.3 and 0.1 and is removed at -0.1.
void CDebugInfo::UpdateTimedMessages()
{
    const float dt = static_cast<float>(m_Timer.GetElapsedTime());
    for (auto it = m_TimedMessages.begin(); it != m_TimedMessages.end();)
    {
        it->remaining -= dt;
        if (it->remaining > 0.0f)
        {
            AddConsoleLine(it->text.c_str());
            ++it;
        }
        else
        {
            // Erasing returns the next element, so the iterator is advanced here and not by the
            // loop header.
            it = m_TimedMessages.erase(it);
        }
    }
}

void CDebugInfo::RenderWorldTexts()
{
    m_WorldText.Clear();
    for (const WorldText& text : m_WorldTexts)
    {
        const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(text.position);
        // A projected depth of zero or less is not drawn.
        if (screen.z <= 0.0f)
            continue;
        float c[4];
        ToFloats(text.colour, c);
        std::size_t start = 0;
        // Each line of the text becomes an entry of its own, k steps below the first. The step is
        // the console's, and the text's scale does not change it.
        for (int k = 0;; ++k)
        {
            const std::size_t end = text.text.find('\n', start);
            const float position[2] = {std::floor(screen.x),
                                       std::floor(screen.y) + static_cast<float>(k * m_ConsoleStep)};
            // For "ab\ncd" the first pass takes two characters from 0, and the second takes the
            // rest from 3. Without a line break the whole text is a single entry.
            m_WorldText.AddText(
                text.text.substr(start, end == std::string::npos ? std::string::npos : end - start), position,
                c, text.scale);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    m_WorldText.Render();
}
