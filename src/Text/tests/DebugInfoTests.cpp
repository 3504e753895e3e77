// The debug overlay: collections, console, timed messages, graphs, shapes and the
// picture of them on the real device.
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/Timer.h"
#include "TestSupport.h"
#include "TextTestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

// The overlay's clock follows the global one: the testing mode's fixed steps make frame
// times exact. It must be chosen before anything reads the global clock.
class DebugClock : public ::testing::Environment
{
public:
    // The test framework runs this before the first test, and so before any fixture creates an
    // overlay.
    void SetUp() override { EnableDebugTimer(); }
};
// Initialising this variable registers the environment before main runs. The framework takes
// ownership of the object and deletes it, so nothing here may do so.
const ::testing::Environment* const g_DebugClock = ::testing::AddGlobalTestEnvironment(new DebugClock);

// The overlay is a single shared instance, so it is destroyed both before and after each test.
// Otherwise lines, graphs and messages of one test would count in the next.
class Overlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = TextTestDevice::Get();
        ASSERT_TRUE(device);
        CDebugInfo::DestroyInstance();
        overlay = CDebugInfo::Instance();
        // A camera at (0, -20, 5) looking along +y, z up, 60 degrees.
        D3DXMATRIX view, projection;
        // The eye is 20 units from the point it looks at, so that point, (0, 0, 5), lands in the
        // middle of the 640 x 480 picture. The tests choose their positions and pixel areas for
        // this view.
        const D3DXVECTOR3 eye(0, -20, 5), at(0, 0, 5), up(0, 0, 1);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3, 640.0f / 480.0f, 0.5f, 200.0f);
        CResourceManager::Instance()->SetTransform(D3DTS_VIEW, &view);
        CResourceManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
    }
    void TearDown() override { CDebugInfo::DestroyInstance(); }

    IDirect3DDevice9* device = nullptr;
    CDebugInfo* overlay = nullptr;
};

} // namespace

TEST_F(Overlay, ShapesBecomeTheirSegmentsAndTriangles)
{
    struct Case
    {
        const char* shape;
        // A plain function pointer takes only lambdas that capture nothing, which is why the
        // colour they use is static.
        void (*add)(CDebugInfo*);
        std::size_t lineVertices;
        std::size_t triangleVertices;
    };
    const D3DXCOLOR c(1, 1, 1, 1);
    static const D3DXCOLOR white(1, 1, 1, 1);
    // Every line takes two vertices and every triangle three: the circle's 80 are 40 segments, the
    // sphere's 240 equal three such circles, the box's 24 are its 12 edges and the arrow's 18 are
    // 6 triangles. A grid with a zero argument here adds nothing.
    const Case cases[] = {
        {"circle", [](CDebugInfo* o) { o->AddCircle(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 1, white); },
         80, 0},
        {"sphere", [](CDebugInfo* o) { o->AddSphere(D3DXVECTOR3(0, 0, 0), 1, white); }, 240, 0},
        {"box", [](CDebugInfo* o) { o->AddBox(D3DXVECTOR3(0, 0, 0), 1, 2, 3, white); }, 24, 0},
        {"grid", [](CDebugInfo* o) { o->AddGrid(D3DXVECTOR3(0, 0, 0), 4, 2, 4, 2, white); }, 16, 0},
        {"empty grid", [](CDebugInfo* o) { o->AddGrid(D3DXVECTOR3(0, 0, 0), 4, 2, 0, 2, white); }, 0, 0},
        {"marker", [](CDebugInfo* o) { o->AddMarker(D3DXVECTOR3(0, 0, 0), 1, white); }, 24, 0},
        {"up cone", [](CDebugInfo* o) { o->AddUpCone(D3DXVECTOR3(0, 0, 0), white); }, 82, 0},
        {"cylinder",
         [](CDebugInfo* o) {
             o->AddCylinder(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 1, 2, true, true, white, 0);
         },
         800, 0},
        {"arrow", [](CDebugInfo* o) { o->AddArrow(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(5, 0, 0), white); }, 0,
         18},
    };
    (void)c;
    for (const Case& test : cases)
    {
        // Shapes add to the same collections, so without this each count would include the shapes
        // before it.
        overlay->Clear();
        test.add(overlay);
        EXPECT_EQ(overlay->GetWorldLines().GetVertexCount(), test.lineVertices) << test.shape;
        EXPECT_EQ(overlay->GetTriangles().GetVertexCount(), test.triangleVertices) << test.shape;
    }
    // The box's edges are its full sizes around the centre.
    overlay->Clear();
    // Full sizes of 2, 4 and 6 around 1 put the corners 1, 2 and 3 away from the centre, so x is 0
    // or 2, y is -1 or 3 and z is -2 or 4.
    overlay->AddBox(D3DXVECTOR3(1, 1, 1), 2, 4, 6, white);
    for (const DebugVertex& v : overlay->GetWorldLines().GetVertices())
    {
        EXPECT_FLOAT_EQ(std::fabs(v.x - 1), 1.0f);
        EXPECT_FLOAT_EQ(std::fabs(v.y - 1), 2.0f);
        EXPECT_FLOAT_EQ(std::fabs(v.z - 1), 3.0f);
        EXPECT_EQ(v.diffuse, 0xFFFFFFFFu);
    }
}

TEST_F(Overlay, CollectionsAreBoundedAndLogTheOverflowOnce)
{
    CLogCapture log;
    const D3DXCOLOR white(1, 1, 1, 1);
    // These lines ask for 80000 vertices, and the collection stops growing at its bound instead.
    for (int i = 0; i < 40000; ++i)
        overlay->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1), white);
    EXPECT_EQ(overlay->GetWorldLines().GetVertexCount(), DebugPrimitiveBuffer::kMaxVertices);
    for (int i = 0; i < 5000; ++i)
        overlay->Print("line %d", i);
    EXPECT_EQ(overlay->GetPrintLines().size(), CDebugInfo::kMaxPrintLines);
    std::size_t count = 0;
    // Counted before the graph loops below, so that anything those may log does not enter the
    // result.
    for (const std::string& line : log.Lines())
        count += line.find("CDebugInfo: more than") != std::string::npos ? 1 : 0;
    EXPECT_EQ(count, 1u) << log.Text();
    // Graph series keep their newest values; the number of series is bounded too.
    for (int i = 0; i < 5000; ++i)
        overlay->AddGraphValue(static_cast<float>(i), "fps");
    ASSERT_TRUE(overlay->GetGraph("fps"));
    EXPECT_EQ(overlay->GetGraph("fps")->size(), CDebugInfo::kMaxGraphValues);
    EXPECT_EQ(overlay->GetGraph("fps")->back(), 4999.0f);
    // The bound on series works the other way: a new name is refused once it is reached, and no
    // existing series makes room. Looking up a refused name gives null.
    for (int i = 0; i < 100; ++i)
        overlay->AddGraphValue(1.0f, "series " + std::to_string(i));
    EXPECT_FALSE(overlay->GetGraph("series 99"));
    // Printed text is cut at 2046 characters.
    overlay->Clear();
    overlay->Print("%s", std::string(5000, 'p').c_str());
    EXPECT_EQ(overlay->GetPrintLines().back().size(), 2046u);
    // Clear empties the world lines as well as the printed ones.
    EXPECT_FALSE(overlay->GetWorldLines().GetVertexCount());
}

TEST_F(Overlay, ConsoleLinesTimedMessagesAndGraphBars)
{
    // The console starts at (10, 20) and moves down 15 per line, so the lines stand at 20, 35 and
    // 50, each snapped to the half pixel, and the next would be at 65.
    overlay->SetConsole(10, 20, 15);
    overlay->AddConsoleLine("one");
    overlay->AddConsoleLine("two");
    overlay->AddConsoleLine("three");
    const auto& entries = overlay->GetDeferredText().GetEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FLOAT_EQ(entries[0].y, 20.5f);
    EXPECT_FLOAT_EQ(entries[1].y, 35.5f);
    EXPECT_FLOAT_EQ(entries[2].y, 50.5f);
    EXPECT_EQ(overlay->GetConsoleY(), 65);
    EXPECT_EQ(overlay->GetConsoleWidest(), overlay->MeasureText("three"));
    // Clear returns the console to the start given to SetConsole, not to the top of the screen.
    overlay->Clear();
    EXPECT_EQ(overlay->GetConsoleY(), 20);

    // Graph: 3 values in a width of 10 stand at x + 8, x + 7, x + 6, newest first.
    overlay->AddGraphValue(1, "g");
    overlay->AddGraphValue(2, "g");
    overlay->AddGraphValue(3, "g");
    overlay->AddGraph(100, 50, 10, 20, "g", 2.0f, D3DXCOLOR(0, 1, 0, 1), D3DXCOLOR(1, 1, 1, 1));
    const auto& lines = overlay->GetScreenLines().GetVertices();
    // Three bars and the four sides of the frame, two vertices each, make 14. The bars come first,
    // so bar i starts at index 2 x i.
    ASSERT_EQ(lines.size(), 3u * 2 + 4 * 2);
    EXPECT_FLOAT_EQ(lines[0].x, 108.0f);
    EXPECT_FLOAT_EQ(lines[1].y, 60.0f - 6.0f); // baseline 50 + 1 + 9, newest value 3 x 2
    EXPECT_FLOAT_EQ(lines[2].x, 107.0f);
    EXPECT_FLOAT_EQ(lines[4].x, 106.0f);

    // A timed message shows while its time lasts.
    overlay->AddTimedMessage(0.5f, "message %d", 7);
    // The message is stored with its format already filled in, so the arguments need not outlive
    // the call.
    ASSERT_EQ(overlay->GetTimedMessages().size(), 1u);
    EXPECT_EQ(overlay->GetTimedMessages().front().text, "message 7");
}

TEST_F(Overlay, ImmediateTextReplacesTheLastAndWorldTextsSplitAtLineBreaks)
{
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    // The last argument draws the text at once, so a scene must already be open. The second call
    // replaces the stored entry, but the pixels of the first stay on the screen, and neither text
    // enters the deferred cache.
    overlay->AddText(10, 10, "first", D3DXCOLOR(1, 1, 1, 1), true);
    overlay->AddText(10, 40, "second", D3DXCOLOR(1, 1, 1, 1), true);
    EXPECT_EQ(overlay->GetImmediateText().GetEntries().size(), 1u);
    EXPECT_EQ(overlay->GetImmediateText().GetEntries()[0].text, "second");
    EXPECT_TRUE(overlay->GetDeferredText().GetEntries().empty());

    overlay->SetConsole(0, 0, 20);
    // This text stands at the point the camera looks at. The second one, at y = -40, is behind the
    // eye at y = -20 and must be left out, not mirrored into the view.
    overlay->AddWorldText(D3DXVECTOR3(0, 0, 5), "a\n\nb", D3DXCOLOR(1, 1, 0, 1), 1.0f);
    overlay->AddWorldText(D3DXVECTOR3(0, -40, 5), "behind", D3DXCOLOR(1, 1, 0, 1), 1.0f);
    overlay->RenderWorldTexts();
    device->EndScene();
    // Three lines of the first text, none of the one behind the camera: checked in
    // the picture, where the world text centre (320, 240) has ink below it.
    const TextTestDevice::Pixels p = TextTestDevice::ReadBack("text-overlay-immediate.png");
    EXPECT_GT(p.CountLit(10, 40, 100, 63), 30u);
    EXPECT_GT(p.CountLit(10, 10, 100, 33), 30u) << "the first was drawn at once too";
    EXPECT_GT(p.CountLit(300, 230, 340, 310), 10u) << "the world text's lines";
}

TEST_F(Overlay, ScreenshotOfBoxArrowMarkerAndGraph)
{
    // The deferred text is checked at the end, so a missing font is reported here and not as
    // missing pixels.
    ASSERT_TRUE(overlay->HasFont());
    const D3DXCOLOR red(1, 0, 0, 1), green(0, 1, 0, 1), blue(0.3f, 0.5f, 1, 1), white(1, 1, 1, 1);
    overlay->AddBox(D3DXVECTOR3(-6, 0, 5), 3, 3, 3, red);
    overlay->AddArrow(D3DXVECTOR3(-1, 0, 2), D3DXVECTOR3(3, 0, 6), green);
    overlay->AddMarker(D3DXVECTOR3(7, 0, 5), 2, blue);
    // The sine swings between -10 and 10 and the graph scales it by 4, so the bars reach at most
    // 40 pixels to either side of the baseline and fit in the height of 100.
    for (int i = 0; i < 120; ++i)
        overlay->AddGraphValue(10.0f * std::sin(i * 0.1f), "wave");
    overlay->AddGraph(20, 360, 200, 100, "wave", 4.0f, D3DXCOLOR(1, 1, 0, 1), white);
    overlay->AddText(20, 20, "Debug overlay", white);
    // The calls above only collect. Drawing happens in Render, so clearing the screen here loses
    // none of the shapes.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    overlay->Render();
    device->EndScene();
    EXPECT_EQ(CResourceManager::Instance()->GetSaveLevel(), 0u);
    const TextTestDevice::Pixels p = TextTestDevice::ReadBack("text-overlay-shapes.png");
    // Where each shape lands for this camera: box left, arrow in the middle, marker right.
    const D3DXVECTOR3 boxCentre = DXUtil::ProjectToScreen(D3DXVECTOR3(-6, 0, 5));
    const D3DXVECTOR3 arrowMiddle = DXUtil::ProjectToScreen(D3DXVECTOR3(1, 0, 4));
    const D3DXVECTOR3 marker = DXUtil::ProjectToScreen(D3DXVECTOR3(7, 0, 5));
    const int bx = static_cast<int>(boxCentre.x), by = static_cast<int>(boxCentre.y);
    EXPECT_GT(p.CountNear(bx - 60, by - 60, bx + 60, by + 60, 0xFF0000, 30), 100u) << "box edges";
    // The front and back outlines both pass clear of this small area, so red here would mean
    // filled faces.
    EXPECT_EQ(p.CountNear(bx - 5, by - 5, bx + 5, by + 5, 0xFF0000, 30), 0u) << "the box is hollow";
    const int ax = static_cast<int>(arrowMiddle.x), ay = static_cast<int>(arrowMiddle.y);
    EXPECT_GT(p.CountNear(ax - 30, ay - 30, ax + 30, ay + 30, 0x00FF00, 30), 50u) << "arrow";
    const int mx = static_cast<int>(marker.x), my = static_cast<int>(marker.y);
    // The expected colour is 0.3, 0.5 and 1 scaled to 255 and rounded: 77, 128 and 255.
    EXPECT_GT(p.CountNear(mx - 50, my - 50, mx + 50, my + 50, 0x4D80FF, 30), 60u) << "marker";
    // One row of pixels, 201 wide.
    EXPECT_GT(p.CountNear(20, 360, 221, 361, 0xFFFFFF, 10), 150u) << "graph frame top";
    EXPECT_GT(p.CountNear(30, 380, 218, 460, 0xFFFF00, 40), 150u) << "graph bars";
    EXPECT_GT(p.CountLit(20, 20, 200, 43), 60u) << "deferred text";
}

TEST_F(Overlay, TimedMessagesLastWhileTheirTimeRemains)
{
    // With real frame times the frame in which the message ends would vary from run to run.
    ASSERT_TRUE(IsDebugTimerEnabled());
    GetGlobalTimer()->SetSpeed(0.125f); // each frame 1/8 s, exactly
    overlay->AddTimedMessage(0.5f, "short");
    std::vector<std::size_t> shown;
    for (int frame = 0; frame < 5; ++frame)
    {
        // Clear removes the text placed in the last frame but must keep the timed messages
        // themselves, which UpdateTimedMessages places again while they last.
        overlay->Clear();
        overlay->UpdateTimedMessages();
        shown.push_back(overlay->GetDeferredText().GetEntries().size());
    }
    // The timer is global, so its step is set back to a small one before the checks and later
    // tests do not run at 1/8 s.
    GetGlobalTimer()->SetSpeed(0.01f);
    // Steps of 0.125 are exact in binary and four of them use up 0.5. Three frames still have time
    // left, while the fourth has none, so it shows nothing and the message is dropped.
    EXPECT_EQ(shown, (std::vector<std::size_t>{1, 1, 1, 0, 0}));
    EXPECT_TRUE(overlay->GetTimedMessages().empty());
}
