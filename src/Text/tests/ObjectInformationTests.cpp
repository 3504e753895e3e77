// The object information display: registration, picking that cycles through the hits
// under a pixel, the selection's display and visibility, and selection clean-up.
#include "Engine/Text/ObjectInformation.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Runs the object information display against fake objects that are all hit at pixel 10, 10 and
// nowhere else, each at a fixed distance. Constructing an object registers it with the display and
// destroying it takes it out again, so the tests steer the list by object lifetime alone. The
// display is a single shared instance, which the fixture replaces before each test so that no
// selection or walk through the hits carries over.
class FakeObject : public CObjectInformation
{
public:
    FakeObject(const char* name, float distance) : m_Name(name), m_Distance(distance) {}

    std::string GetObjectName() override { return m_Name; }
    unsigned GetObjectVertexCount() override { return 3; }
    unsigned GetObjectFaceCount() override { return 1; }
    const float* GetObjectPosition() override { return m_Position; }
    bool HitTest(int x, int y, float* distance) override
    {
        // Counted on hits and misses alike, so zero means the display never asked.
        ++tests;
        *distance = m_Distance;
        return x == 10 && y == 10;
    }
    bool IsObjectVisible() override { return visible; }
    void SetSelectionDisplay(bool on) override { display = on; }
    void ToggleVisibility() override { visible = !visible; }
    void PrintInformation(const float* camera) override { printedWithCamera = camera; }

    int tests = 0;
    bool display = false;
    bool visible = true;
    // Keeps the pointer itself, which lets a test see that the caller's own array came through.
    const float* printedWithCamera = nullptr;

private:
    std::string m_Name;
    float m_Distance;
    float m_Position[3] = {};
};

class ObjectInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ObjectInformationDisplay::DestroyInstance();
        display = ObjectInformationDisplay::Instance();
    }
    // Runs after the objects local to the test body are gone.
    void TearDown() override { ObjectInformationDisplay::DestroyInstance(); }

    std::string Selected() const
    {
        return display->GetSelected() ? display->GetSelected()->GetObjectName() : "none";
    }

    ObjectInformationDisplay* display = nullptr;
};

} // namespace

TEST_F(ObjectInfo, PicksCycleFromTheNearestHitToTheFarthestAndBack)
{
    // Two more objects lie under the same pixel at distances -1 and 0. Neither is ever selected,
    // so a hit has to be in front of the camera to count.
    FakeObject a("five", 5), b("two", 2), c("nine", 9), behind("behind", -1), zero("zero", 0);
    EXPECT_EQ(display->GetObjects().size(), 5u);
    struct Step
    {
        int x, y;
        const char* selected;
    };
    // The sixth step misses after "five". The next pick gives "two" and not "nine", which shows
    // that a miss resets the walk.
    const Step steps[] = {{10, 10, "two"}, {10, 10, "five"}, {10, 10, "nine"},
                          {10, 10, "two"}, {10, 10, "five"}, {50, 50, "five"}, // a miss keeps the selection
                          {10, 10, "two"}}; // but the walk starts again from the nearest
    for (const Step& step : steps)
    {
        display->HandleCommand(ObjectInformationDisplay::kPick, step.x, step.y);
        EXPECT_EQ(Selected(), step.selected) << "pick at " << step.x << ", " << step.y;
    }
    EXPECT_TRUE(b.display);
    EXPECT_FALSE(a.display) << "the previous selection's display is cleared";
    EXPECT_FALSE(c.display);
}

// With a single hit, a second pick on it clears the selection, where several hits would wrap round
// to the nearest.
TEST_F(ObjectInfo, OneObjectAlternatesBetweenSelectedAndNot)
{
    FakeObject only("only", 3);
    for (const char* expected : {"only", "none", "only", "none"})
    {
        display->HandleCommand(ObjectInformationDisplay::kPick, 10, 10);
        EXPECT_EQ(Selected(), expected);
        EXPECT_EQ(only.display, std::string(expected) == "only");
    }
}

TEST_F(ObjectInfo, DisabledEntriesAreNeverTested)
{
    FakeObject a("a", 1), b("b", 2);
    // The disabled object is the nearer one, so it would win the pick if it were tested.
    a.SetEnabled(false);
    display->HandleCommand(ObjectInformationDisplay::kPick, 10, 10);
    EXPECT_EQ(a.tests, 0);
    EXPECT_EQ(Selected(), "b");
}

TEST_F(ObjectInfo, VisibilityPrintingAndTheCamera)
{
    FakeObject a("a", 1);
    display->HandleCommand(ObjectInformationDisplay::kToggleVisibility, 0, 0); // nothing selected: nothing
    EXPECT_TRUE(a.visible);
    display->HandleCommand(ObjectInformationDisplay::kPick, 10, 10);
    display->HandleCommand(ObjectInformationDisplay::kToggleVisibility, 0, 0);
    EXPECT_FALSE(a.visible);
    display->HandleCommand(7, 10, 10); // unknown commands do nothing
    EXPECT_EQ(Selected(), "a");
    const float camera[3] = {1, 2, 3};
    display->SetCamera(camera);
    display->SetCamera(nullptr); // ignored
    display->PrintSelectedObject();
    // Compares addresses: the null passed in between did not replace the camera, and the array was
    // not copied.
    EXPECT_EQ(a.printedWithCamera, camera);
}

TEST_F(ObjectInfo, DestroyingTheSelectedObjectClearsTheSelection)
{
    // Held by pointer so that it can be destroyed in mid-test while it is selected.
    auto a = std::make_unique<FakeObject>("a", 1);
    FakeObject b("b", 2);
    display->HandleCommand(ObjectInformationDisplay::kPick, 10, 10);
    ASSERT_EQ(Selected(), "a");
    a.reset();
    EXPECT_EQ(display->GetSelected(), nullptr);
    EXPECT_EQ(display->GetObjects().size(), 1u);
    display->HandleCommand(ObjectInformationDisplay::kPick, 10, 10);
    EXPECT_EQ(Selected(), "b");
    display->PrintSelectedObject();
    // An object destroyed after the display does not reach for it.
    ObjectInformationDisplay::DestroyInstance();
    FakeObject* late = new FakeObject("late", 1);
    ObjectInformationDisplay::DestroyInstance();
    // The display is already gone here, so the destructor has to manage without it.
    delete late;
    // The fixture's pointer still refers to the destroyed display, so it is renewed.
    display = ObjectInformationDisplay::Instance();
}
