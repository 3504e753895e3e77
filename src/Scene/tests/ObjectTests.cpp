/*
 * Tests the scene Object from its tree links up to its animation: parents and children, world
 * matrices, modifiers, loading from ScenePack records, keyframe playback, billboards and noise
 * modifiers. Most records come from MakeRecord, whose keyframe k sits at x = 10 * k, so a pose can
 * be read back as a single number. Time moves only where a test sets the clock, and a pose or
 * world matrix is read after the update call that computes it. Log checks take the length of g_Log
 * first and search only the text added after it.
 */
#include "Engine/Scene/NoiseModifiers.h"
#include "Engine/Scene/Object.h"
#include "Engine/Utils/Log.h"

#include "Scene.pb.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// D3DX uses row vectors, so the translation ends up in _41, _42 and _43, the fields the tests
// read.
D3DXMATRIX Translation(float x, float y, float z)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

// Appends one matrix frame in row-major order. A valueCount other than 16 builds a malformed
// frame: with 17 the index wraps and the first element is written again as the last value.
void AddFrame(ScenePack::ObjectProperties* record, int timeMs, const D3DXMATRIX& m, int valueCount = 16)
{
    ScenePack::MatrixFrame* frame = record->add_matrixframe();
    frame->set_time(timeMs);
    const float* values = m;
    for (int i = 0; i < valueCount; ++i)
        frame->mutable_matrix()->add_values(values[i % 16]);
}

// Frames at the given times, key frame k translated by 10·k along x.
ScenePack::ObjectProperties MakeRecord(const std::string& name, const std::vector<int>& times, int endMs)
{
    ScenePack::ObjectProperties record;
    record.set_name(name);
    record.set_parentname("root");
    record.set_animtimestart(0);
    record.set_animtimeend(endMs);
    for (std::size_t k = 0; k < times.size(); ++k)
        AddFrame(&record, times[k], Translation(10.0f * k, 0, 0));
    return record;
}

// Pass the log's length from before the action as the start, so that text from earlier steps or
// tests cannot satisfy the search.
bool LogHas(std::size_t from, const std::string& text)
{
    return g_Log.GetText().find(text, from) != std::string::npos;
}

// ---- Hierarchy and transforms ------------------------------------------------------

TEST(ObjectTests, HierarchyLinksAndVisitOrder)
{
    // Locals are destroyed in reverse order, so with the root declared first the children go
    // before their parents.
    Object root("root"), a("A"), b("B"), a1("A1"), a11("A11"), b1("B1");
    root.AddChild(&a);
    root.AddChild(&b);
    a.AddChild(&a1);
    a1.AddChild(&a11);
    b.AddChild(&b1);
    EXPECT_EQ(a1.GetParent(), &a);
    EXPECT_EQ(a1.GetParentName(), "A");
    EXPECT_TRUE(root.HasChild(&b));
    EXPECT_FALSE(root.HasChild(&a1));

    std::vector<std::string> visited;
    root.ForEachDescendant([&](Object* o) { visited.push_back(o->GetName()); });
    // All children of a node are visited before the walk descends into the first of them. This is
    // not breadth-first order, which would put B1 ahead of A11.
    EXPECT_EQ(visited, (std::vector<std::string>{"A", "B", "A1", "A11", "B1"}));

    const std::size_t mark = g_Log.GetText().size();
    root.PrintHierarchy("");
    EXPECT_TRUE(LogHas(mark, "root\n"));
    // The search matches anywhere in the text, so this holds for two or more tabs in front of A11,
    // which sits three levels below the root.
    EXPECT_TRUE(LogHas(mark, "\t\tA11\n"));

    // Moving a child takes it away from its old parent.
    b.AddChild(&a1);
    EXPECT_FALSE(a.HasChild(&a1));
    EXPECT_EQ(a1.GetParent(), &b);
    // The moved child is appended after the children already there.
    EXPECT_EQ(b.GetChildren(), (std::vector<Object*>{&b1, &a1}));

    // Removing a stranger changes nothing; removing the last child clears the list.
    b.RemoveChild(&a11);
    EXPECT_EQ(b.GetChildren().size(), 2u);
    b.RemoveChild(&b1);
    b.RemoveChild(&a1);
    EXPECT_TRUE(b.GetChildren().empty());
}

TEST(ObjectTests, UnlinkingLeavesNoPointerToAGoneObject)
{
    Object root("root");
    // These objects live on the heap so that the test decides the order in which they die.
    Object* parent = new Object("parent");
    Object* child = new Object("child");
    Object* other = new Object("other");
    root.AddChild(parent);
    parent->AddChild(child);
    parent->AddChild(other);

    // Removing a child only unlinks it. The object stays alive, and whoever created it still has
    // to delete it.
    parent->RemoveChild(other);
    EXPECT_EQ(other->GetParent(), nullptr);
    delete other;

    // A dying parent leaves its children parentless and its own parent without it.
    delete parent;
    // The tree does not own its nodes: the child outlives its deleted parent and can be linked
    // again below.
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_TRUE(root.GetChildren().empty());

    // A dying child leaves its parent's list.
    root.AddChild(child);
    delete child;
    EXPECT_TRUE(root.GetChildren().empty());

    // A copy sits beside its source, and assignment moves no tree links.
    Object source("source"), target("target");
    root.AddChild(&source);
    Object copy(source, "copy");
    EXPECT_EQ(copy.GetParent(), &root);
    target = source;
    // The source has a parent, so a parentless target shows that assignment left the link out,
    // whereas the copy constructor joined the source's parent.
    EXPECT_EQ(target.GetParent(), nullptr);
    EXPECT_EQ(root.GetChildren(), (std::vector<Object*>{&source, &copy}));
}

TEST(ObjectTests, WorldMatricesFollowTheTree)
{
    Object root("root"), arm("arm"), hand("hand"), finger("finger");
    root.AddChild(&arm);
    arm.AddChild(&hand);
    hand.AddChild(&finger);
    D3DXMATRIX turn, armLocal, handLocal = Translation(2, 0, 0), fingerLocal = Translation(0, 0, 3);
    D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
    const D3DXMATRIX armOffset = Translation(10, 0, 0);
    // With row vectors the left matrix acts first: the arm turns in place and is then moved to
    // (10, 0, 0). Swapping the factors would turn the offset too and put the arm at (0, 10, 0).
    D3DXMatrixMultiply(&armLocal, &turn, &armOffset);
    arm.SetLocalMatrix(&armLocal);
    hand.SetLocalMatrix(&handLocal);
    finger.SetLocalMatrix(&fingerLocal);
    root.Update();

    struct Case
    {
        Object* object;
        D3DXVECTOR3 position;
    } const cases[] = {
        {&arm, {10, 0, 0}},
        // The arm's quarter turn sends the hand's +x offset along +y.
        {&hand, {10, 2, 0}},
        {&finger, {10, 2, 3}},
    };
    for (const Case& c : cases)
    {
        const float* p = c.object->GetPosition();
        EXPECT_NEAR(p[0], c.position.x, 1e-5f) << c.object->GetName();
        EXPECT_NEAR(p[1], c.position.y, 1e-5f) << c.object->GetName();
        EXPECT_NEAR(p[2], c.position.z, 1e-5f) << c.object->GetName();
    }
    // World distance from (10, 2, 3) to (10, 2, 0) is 3. The local distance below starts from the
    // finger's offset (0, 0, 3) instead, which gives 4 to (0, 4, 3).
    EXPECT_NEAR(finger.GetDistanceTo(10, 2, 0), 3.0f, 1e-3f);
    EXPECT_NEAR(finger.GetLocalDistanceTo(0, 4, 3), 4.0f, 1e-3f);

    // A static object keeps its world matrix but its children still follow it.
    hand.SetStatic(true);
    const D3DXVECTOR3 moved(50, 0, 0);
    // SetPosition changes the local matrix, so nothing shows in the world matrices until the next
    // Update.
    arm.SetPosition(&moved);
    const D3DXVECTOR3 fingerMoved(0, 0, 7);
    finger.SetPosition(&fingerMoved);
    root.Update();
    // Had the hand followed the arm, its x would now be 50. The finger's new local z of 7 is still
    // applied on top of the hand's kept matrix.
    EXPECT_NEAR(hand.GetPosition()[0], 10.0f, 1e-5f);
    EXPECT_NEAR(finger.GetPosition()[2], 7.0f, 1e-5f);

    // SetLocalMatrix and MakeDynamic release a static subtree.
    hand.SetLocalMatrix(&handLocal);
    EXPECT_FALSE(hand.IsStatic());
    hand.SetStatic(true);
    // Hand and finger are both static here, so releasing them from the arm shows that MakeDynamic
    // reaches more than one level down.
    finger.SetStatic(true);
    arm.MakeDynamic();
    EXPECT_FALSE(hand.IsStatic());
    EXPECT_FALSE(finger.IsStatic());
}

// Writes a "modifier@object" entry to a journal each time it is applied, so tests can compare the
// exact order of calls. It can also change the object's modifier list in the middle of a pass, to
// test that the walk copes with it.
class RecordingModifier : public ObjectModifier
{
public:
    // The journal is borrowed and must outlive every Apply call. It may be null if the modifier is
    // never applied.
    RecordingModifier(std::string name, std::vector<std::string>* journal)
        : m_Name(std::move(name)), m_Journal(journal)
    {
    }
    // The entry is written before the list is changed, so a modifier that removes itself still
    // appears in the journal for that pass.
    void Apply(Object* object) override
    {
        m_Journal->push_back(m_Name + "@" + object->GetName());
        if (m_pAddDeferred)
        {
            object->AddModifierDeferred(m_pAddDeferred);
            // Cleared after use, so a second pass does not queue the same modifier again.
            m_pAddDeferred = nullptr;
        }
        if (m_bRemoveSelf)
            object->RemoveModifier(this);
    }
    std::string GetName() override { return m_Name; }

    // Modifier to queue on the object at the next Apply; null for none. It is not owned.
    ObjectModifier* m_pAddDeferred = nullptr;
    bool m_bRemoveSelf = false;

private:
    std::string m_Name;
    std::vector<std::string>* m_Journal;
};

TEST(ObjectTests, ModifiersRunInOrderBeforeTheChildren)
{
    std::vector<std::string> journal;
    // Declared before the objects that hold pointers to them, so the modifiers are destroyed after
    // those objects.
    RecordingModifier first("first", &journal), second("second", &journal), later("later", &journal),
        again("first", &journal);
    Object root("root"), child("child");
    root.AddChild(&child);
    root.AddModifier(&first);
    root.AddModifier(&second);
    child.AddModifier(&again);
    first.m_pAddDeferred = &later;

    root.Update();
    // The deferred modifier is missing from the pass that queued it and runs from the next one,
    // after those already present. The child's entry comes last because the parent finishes its
    // own modifiers first.
    EXPECT_EQ(journal, (std::vector<std::string>{"first@root", "second@root", "first@child"}));
    journal.clear();
    root.Update();
    EXPECT_EQ(journal, (std::vector<std::string>{"first@root", "second@root", "later@root", "first@child"}));

    EXPECT_EQ(root.GetModifierCount(), 3);
    EXPECT_EQ(root.GetModifier(2), &later);
    // An index outside the list, negative ones included, gives null.
    EXPECT_EQ(root.GetModifier(3), nullptr);
    EXPECT_EQ(root.GetModifier(-1), nullptr);
    // This modifier is already attached to the child; being on two objects at once is allowed.
    root.AddModifier(&again);
    EXPECT_EQ(root.FindModifier("first"), &first);
    // The second argument counts matches with the same name from zero, not positions in the list:
    // this is the second "first", although it is the fourth modifier.
    EXPECT_EQ(root.FindModifier("first", 1), &again);
    EXPECT_EQ(root.FindModifier("first", 2), nullptr);
    EXPECT_EQ(root.FindModifier("none"), nullptr);

    // A modifier that takes itself out during the pass does not derail it.
    second.m_bRemoveSelf = true;
    journal.clear();
    root.Update();
    // Of first, second, later and again, only the second has gone. The journal check below looks
    // at the first entry alone, so it leaves open whether the one after the removed modifier runs
    // in that pass.
    EXPECT_EQ(root.GetModifierCount(), 3);
    EXPECT_EQ(journal.front(), "first@root");
}

TEST(ObjectTests, CopyIsASiblingSharingKeyframes)
{
    Object parent("parent");
    Object source(MakeRecord("source", {0, 1000, 2000}, 2000));
    parent.AddChild(&source);
    // A null journal is fine because this test never calls Update.
    RecordingModifier m("m", nullptr);
    source.AddModifier(&m);
    Object child("child");
    source.AddChild(&child);

    Object* copy = new Object(source, "copy");
    // Allocated with new to check heap alignment: aligned SSE loads of a matrix need an address
    // divisible by 16.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy) % 16, 0u);
    EXPECT_EQ(copy->GetName(), "copy");
    EXPECT_EQ(copy->GetParent(), &parent);
    EXPECT_EQ(parent.GetChildren().back(), copy);
    // Children and modifiers stay with the source; the copy takes over only the parent link and
    // the keyframes among the things checked here.
    EXPECT_TRUE(copy->GetChildren().empty());
    EXPECT_EQ(copy->GetModifierCount(), 0);
    EXPECT_EQ(copy->GetKeyframeCount(), 3u);
    // Shared until made unique.
    copy->MakeKeyframesUnique();
    copy->ClearKeyframes();
    // Without the unique step the clearing could reach the source through the shared keyframes;
    // its three must remain.
    EXPECT_EQ(source.GetKeyframeCount(), 3u);
    parent.RemoveChild(copy);
    delete copy;
}

// ---- Construction from the scene file ----------------------------------------------

TEST(ObjectTests, BillboardNamesFromTheSceneFile)
{
    // The name has to begin with "bb3", with or without more text after it. A shorter "bb",
    // another digit or the same letters further in do not count.
    struct Case
    {
        const char* name;
        bool billboard;
    } const cases[] = {
        {"bb3_flare", true}, {"bb3", true}, {"bb", false}, {"bb2_palm", false}, {"xbb3", false}};
    for (const Case& c : cases)
    {
        const Object o(MakeRecord(c.name, {0}, 0));
        EXPECT_EQ(o.IsBillboard(), c.billboard) << c.name;
        EXPECT_EQ(o.IsBillboardRoll(), c.billboard) << c.name;
        // The frame period is 1/30 s even for a record with one frame, whose times give no step.
        EXPECT_FLOAT_EQ(o.GetFramePeriod(), 1.0f / 30.0f);
        EXPECT_EQ(o.GetParentName(), "root");
    }
}

// Covers the table that maps equal time slots to keyframes. For frames at 0, 40 and 120 ms the
// slot is 40 ms long, so the slots start at 0, 40, 80 and 120. No frame lies at 80, so that slot
// points back to key 1 and the table reads 0, 1, 1, 2.
TEST(ObjectTests, SlotTablesFromFrameTimes)
{
    struct Case
    {
        const char* what;
        std::vector<int> times;
        int endMs;
        std::vector<int> slots;
        // In milliseconds, while the key times below are in seconds. For 100 ms over three steps
        // it is 33.33.
        float slotDuration;
        std::vector<float> keyTimes;
    } const cases[] = {
        {"30 frames a second", {0, 33, 66, 100}, 100, {0, 1, 2, 3}, 33.333332f, {0, 0.033f, 0.067f, 0.1f}},
        {"a gap of two steps", {0, 40, 120}, 120, {0, 1, 1, 2}, 40.0f, {0, 0.04f, 0.12f}},
        {"seconds apart", {0, 1000, 2000, 3000}, 3000, {0, 1, 2, 3}, 1000.0f, {0, 1, 2, 3}},
        {"one frame", {0}, 0, {0}, 0.0f, {0}},
    };
    for (const Case& c : cases)
    {
        const Object o(MakeRecord("o", c.times, c.endMs));
        EXPECT_EQ(o.GetSlotTable(), c.slots) << c.what;
        EXPECT_FLOAT_EQ(o.GetSlotDuration(), c.slotDuration) << c.what;
        // A fatal check, because the loop below relies on both lists having the same length.
        ASSERT_EQ(o.GetKeyframeCount(), c.keyTimes.size()) << c.what;
        for (unsigned k = 0; k < c.keyTimes.size(); ++k)
        {
            const Keyframe* key = o.GetKeyframe(k);
            // Key times follow the slots rather than the raw input: 66 ms falls in slot 2, 2 *
            // 33.33 = 66.67, which comes out as 0.067 s.
            EXPECT_NEAR(key->time, c.keyTimes[k], 1e-6f) << c.what << " key " << k;
            EXPECT_FLOAT_EQ(key->matrix._41, 10.0f * k) << c.what << " key " << k;
        }
    }
    const Object o(MakeRecord("o", {0, 40}, 40));
    // An index past the end still yields a keyframe that can be read, not null. Its matrix equals
    // the identity, as that of key 0 does here.
    EXPECT_TRUE(o.GetKeyframe(99)->matrix == Translation(0, 0, 0));
}

TEST(ObjectTests, BrokenRecordsAreLoggedNotFatal)
{
    struct Case
    {
        const char* what;
        ScenePack::ObjectProperties record;
        // A substring the log must gain while the object is built.
        const char* logLine;
        // Number of keyframes that survive loading; a faulty record keeps what was usable.
        unsigned keyframes;
        float firstX;
    };
    std::vector<Case> cases;
    {
        ScenePack::ObjectProperties r;
        r.set_name("empty");
        cases.push_back(
            {"no matrix frames", r, "Object \"empty\": no matrix frames, identity used", 0, 0.0f});
    }
    {
        ScenePack::ObjectProperties r = MakeRecord("long", {}, 0);
        // The x of 4 tells the two outcomes apart: the expected 0 means the malformed first frame
        // was replaced by the identity, yet it still counts as one keyframe.
        AddFrame(&r, 0, Translation(4, 0, 0), 17);
        cases.push_back(
            {"17 values", r, "Object \"long\": matrix frame 0 holds 17 values instead of 16", 1, 0.0f});
    }
    {
        // The repeated 40 breaks the strict increase, and the track falls back to its first frame
        // alone.
        ScenePack::ObjectProperties r = MakeRecord("late", {0, 40, 40, 80}, 80);
        cases.push_back(
            {"times not increasing", r, "Object \"late\": matrix frame times do not increase", 1, 0.0f});
    }
    {
        ScenePack::ObjectProperties r = MakeRecord("short2", {0, 40}, 40);
        // Leaves 15 values in frame 1. Both keyframes remain, unlike with bad times.
        r.mutable_matrixframe(1)->mutable_matrix()->mutable_values()->RemoveLast();
        cases.push_back(
            {"short later frame", r, "Object \"short2\": matrix frame 1 holds 15 values", 2, 0.0f});
    }
    {
        ScenePack::ObjectProperties r = MakeRecord("meta", {0}, 0);
        // The text stops after a comma, so it cannot be parsed.
        r.set_metadata("{\"sway\": 0.5,");
        cases.push_back({"bad metadata", r, "Object \"meta\": metadata is not valid JSON, ignored", 1, 0.0f});
    }
    for (const Case& c : cases)
    {
        // Taken anew for each case, so a line logged by an earlier record does not count.
        const std::size_t mark = g_Log.GetText().size();
        std::unique_ptr<Object> o(new Object(c.record));
        EXPECT_TRUE(LogHas(mark, c.logLine)) << c.what;
        EXPECT_EQ(o->GetKeyframeCount(), c.keyframes) << c.what;
        EXPECT_FLOAT_EQ(o->GetLocalMatrix()._41, c.firstX) << c.what;
        EXPECT_TRUE(o->GetMetadata().is_null()) << c.what;
    }

    ScenePack::ObjectProperties good = MakeRecord("meta", {0}, 0);
    good.set_metadata("{\"sway\": 0.5, \"tags\": [\"palm\"]}");
    const Object o(good);
    EXPECT_DOUBLE_EQ(o.GetMetadata()["sway"].get<double>(), 0.5);
    // Short later frames keep the pose before them.
    const Object kept(cases[3].record);
    // Index 3 is the "short2" record, so this depends on the order of the push_back calls above.
    // Frame 1 was written with x = 10 but shows the 0 of frame 0.
    EXPECT_FLOAT_EQ(kept.GetKeyframe(1)->matrix._41, 0.0f);
}

// ---- Playback ----------------------------------------------------------------------

struct PlaybackFixture : ::testing::Test
{
    // Playback times are offsets from a base of 1000 s, which is set before the test body builds
    // any object.
    PlaybackFixture() : clock(TestClock()) { clock->SetTime(1000.0); }
    void At(double seconds) { clock->SetTime(1000.0 + seconds); }
    // Advances the animation to the current clock and returns the x of the resulting pose. It is
    // more than a getter: each call can move the play head, fire events or end the animation.
    float X(Object& o)
    {
        o.UpdateAnimation();
        return o.GetLocalMatrix()._41;
    }
    CTimer* clock;
};

TEST_F(PlaybackFixture, PlaysInterpolatesAndHoldsTheEnd)
{
    Object o(MakeRecord("o", {0, 1000, 2000, 3000}, 3000));
    // A count of -1 loops without end. The last two flags are the recursive start and whether to
    // rest at the start after the last pass.
    o.StartAnimation(0, 3000, 1.0f, 0.0f, -1, false, false);
    struct Step
    {
        double time;
        float x;
    } const steps[] = {{0.5, 5.0f}, {1.0, 10.0f}, {2.25, 22.5f}, {2.99, 29.9f}, {3.5, 5.0f}, {4.0, 10.0f}};
    // The pose is ten times the seconds into the pass, so 2.25 s gives 22.5. At 3.5 s the
    // three-second pass has wrapped to 0.5 s and gives 5.
    for (const Step& s : steps)
    {
        At(s.time);
        EXPECT_NEAR(X(o), s.x, 1e-3f) << s.time;
    }
    EXPECT_TRUE(o.IsAnimationStarted(false));
    EXPECT_NEAR(o.GetAnimationTimeMs(), 1000.0f, 0.1f);

    // The speed scales the clock; a stopped clock leaves the pose alone.
    o.SetAnimationSpeed(2.0f);
    At(4.5);
    // The new speed applies from the current position on: 1 s plus 0.5 s at double speed is 2 s,
    // hence 20. Scaling the whole elapsed time would give 9 s, the start of a pass, and x = 0.
    EXPECT_NEAR(X(o), 20.0f, 1e-3f);
    // The second argument puts the start pose back at once, without waiting for an update.
    o.StopAnimation(false, true);
    EXPECT_FLOAT_EQ(o.GetLocalMatrix()._41, 0.0f);
    At(5.0);
    EXPECT_FLOAT_EQ(X(o), 0.0f);
}

TEST_F(PlaybackFixture, LoopsEndAtTheStartOrTheEnd)
{
    struct Case
    {
        bool restAtStart;
        float x;
    } const cases[] = {{true, 0.0f}, {false, 30.0f}};
    for (const Case& c : cases)
    {
        // The previous case left the clock at 6.5 s, so it goes back before the next start.
        At(0.0);
        Object o(MakeRecord("o", {0, 1000, 2000, 3000}, 3000));
        o.StartAnimation(0, 3000, 1.0f, 0.0f, 2, false, c.restAtStart);
        At(5.5);
        // Two passes of 3 s last 6 s: at 5.5 s the second pass stands at 2.5 s, and at 6.5 s the
        // animation is over.
        EXPECT_NEAR(X(o), 25.0f, 1e-3f);
        EXPECT_TRUE(o.IsAnimationStarted(false));
        At(6.5);
        EXPECT_NEAR(X(o), c.x, 1e-3f) << c.restAtStart;
        EXPECT_FALSE(o.IsAnimationStarted(false));
    }
}

TEST_F(PlaybackFixture, PassesOverTheTrackEnd)
{
    // Start 2 s, end 1 s on a 3 s track: a 2 s pass; beyond 3 s the last pose shows.
    Object o(MakeRecord("o", {0, 1000, 2000, 3000}, 3000));
    o.StartAnimation(2000, 1000, 1.0f, 0.0f, -1, false, false);
    // The play head starts at 2 s, so it stands at 2.5 s here and at 3.5 s one second later, which
    // is past the track. At 2.5 s of clock time the second pass is half a second in, back at x =
    // 25.
    At(0.5);
    EXPECT_NEAR(X(o), 25.0f, 1e-3f);
    At(1.5);
    EXPECT_NEAR(X(o), 30.0f, 1e-3f);
    At(2.5);
    EXPECT_NEAR(X(o), 25.0f, 1e-3f);

    // A pass with no length on the track is refused.
    const std::size_t mark = g_Log.GetText().size();
    Object p(MakeRecord("p", {0, 1000}, 1000));
    // Counted the same way, this pass would last 1000 - 5000 + 1000 = -3000 ms, so it never
    // starts.
    p.StartAnimation(5000, 1000, 1.0f, 0.0f, -1, false, false);
    EXPECT_FALSE(p.IsAnimationStarted(false));
    EXPECT_TRUE(LogHas(mark, "Object \"p\": animation from 5000 to 1000 ms has no length on its track"));
}

TEST_F(PlaybackFixture, EventsFireWhenThePlayHeadPassesThemAndOnWrap)
{
    Object o(MakeRecord("o", {0, 1000, 2000, 3000}, 3000));
    std::vector<int> fired;
    for (const auto& e : {std::make_pair(2.95f, 1), std::make_pair(0.05f, 2), std::make_pair(1.0f, 3)})
        o.AddAnimationEvent(
            e.first, [&](int value, Object*, float) { fired.push_back(value); }, e.second);
    // An event without a callback. The head crosses 1.5 s on the way to 2.9 s and has to pass over
    // it without a call.
    o.AddAnimationEvent(1.5f, nullptr, 9);
    o.StartAnimation(0, 3000, 1.0f, 0.0f, -1, false, false);

    struct Step
    {
        double time;
        std::vector<int> fired;
    } const steps[] = {
        {0.5, {2}},
        {2.9, {3}},
        {3.1, {1, 2}}, // wrapped from 2.9 to 0.1
        {3.5, {}},
    };
    // An event fires when it lies between the previous and the current play head. From 0.5 to 2.9
    // only the one at 1.0 s calls back; across the wrap the head first meets 2.95 and then 0.05,
    // giving 1 and 2.
    for (const Step& s : steps)
    {
        // Emptied each time, so a step sees only the events of its own interval.
        fired.clear();
        At(s.time);
        o.UpdateAnimation();
        EXPECT_EQ(fired, s.fired) << s.time;
    }
}

TEST_F(PlaybackFixture, BlendedStartsBelowFiveMillisecondsDoNotBlend)
{
    struct Case
    {
        float blend;
        bool blends;
    } const cases[] = {{0.004f, false}, {0.005f, false}, {0.006f, true}, {1.0f, true}};
    for (const Case& c : cases)
    {
        At(0.0);
        Object o(MakeRecord("o", {0, 1000, 2000, 3000}, 3000));
        // A pose far from the track, so that a blended and an unblended start give clearly
        // different values.
        const D3DXMATRIX away = Translation(100, 0, 0);
        o.SetLocalMatrix(&away);
        o.StartAnimationBlended(0, 3000, 1.0f, c.blend, 0.0f, -1, false, false);
        At(0.001);
        const float x = X(o);
        // A blend moves from x = 100 towards 10 in proportion to the time: with 0.006 s, 1 ms is a
        // sixth of the way and gives 85. Without a blend, 1 ms of playback gives 0.01.
        if (c.blends)
            EXPECT_NEAR(x, 100.0f + (10.0f - 100.0f) * (0.001f / c.blend), 1e-2f) << c.blend;
        else
            EXPECT_NEAR(x, 0.01f, 1e-3f) << c.blend;
    }
    // After the blend the pass begins at its start.
    At(0.0);
    Object o(MakeRecord("o", {0, 1000, 2000, 3000}, 3000));
    o.StartAnimationBlended(0, 3000, 1.0f, 1.0f, 0.0f, -1, false, false);
    At(1.5);
    // The first second goes to the blend, so at 1.5 s the pass is only 0.5 s in.
    EXPECT_NEAR(X(o), 5.0f, 1e-3f);
}

TEST_F(PlaybackFixture, RecursiveStartsFollowTheFlag)
{
    Object parent(MakeRecord("parent", {0, 1000}, 1000));
    Object follows(MakeRecord("follows", {0, 1000}, 1000));
    Object own(MakeRecord("own", {0, 1000}, 1000));
    parent.AddChild(&follows);
    parent.AddChild(&own);
    // Opts this child out of starts handed down by its parent.
    own.SetStartAnimationFromParent(false, false);
    own.SetStatic(true);
    parent.StartAnimation(0, 1000, 1.0f, 0.0f, -1, true, false);
    EXPECT_TRUE(follows.IsAnimationStarted(false));
    EXPECT_FALSE(own.IsAnimationStarted(false));
    // Starting the parent made the whole subtree dynamic.
    parent.SetStatic(true);
    parent.StartAnimation(0, 1000, 1.0f, 0.0f, -1, true, false);
    // Becoming dynamic does not depend on the opt-out: this child is released although it was not
    // started.
    EXPECT_FALSE(own.IsStatic());
    parent.StopAnimation(false, false);
    // The parent alone has stopped. Asked recursively, it still reports true because the child
    // that followed it is playing.
    EXPECT_TRUE(parent.IsAnimationStarted(true));
    parent.StopAnimation(true, false);
    EXPECT_FALSE(parent.IsAnimationStarted(true));
}

TEST(ObjectTests, ReversingKeyframes)
{
    Object o("o");
    // Times go in as milliseconds and come back in seconds.
    o.AddKeyframe(0, Translation(0, 0, 0));
    o.AddKeyframe(1000, Translation(1, 0, 0));
    o.AddKeyframe(3000, Translation(3, 0, 0));
    // Reversing mirrors the times in the track's length as well as the order: the key at 1 s moves
    // to 3 - 1 = 2 s and keeps its x of 1.
    o.SetReversed(true);
    const float times[] = {0.0f, 2.0f, 3.0f};
    const float xs[] = {3.0f, 1.0f, 0.0f};
    for (unsigned k = 0; k < 3; ++k)
    {
        EXPECT_FLOAT_EQ(o.GetKeyframe(k)->time, times[k]);
        EXPECT_FLOAT_EQ(o.GetKeyframe(k)->matrix._41, xs[k]);
    }
    // Setting the same state again must change nothing; a second mirroring would bring key 1 back
    // to 1 s.
    o.SetReversed(true);
    EXPECT_FLOAT_EQ(o.GetKeyframe(1)->time, 2.0f);
    o.ClearKeyframes();
    EXPECT_FALSE(o.IsReversed());
    EXPECT_FALSE(o.HasKeyframeAnimation());
    // Even with no keyframes left, asking for one gives an identity pose.
    EXPECT_TRUE(o.GetKeyframe(0)->matrix == Translation(0, 0, 0));
}

// ---- Billboards --------------------------------------------------------------------

BillboardView CameraAt(const D3DXVECTOR3& eye, const D3DXVECTOR3& at, const D3DXVECTOR3& up)
{
    BillboardView view;
    D3DXMatrixLookAtLH(&view.cameraView, &eye, &at, &up);
    // The camera's world matrix is the inverse of its view matrix and holds its position in the
    // last row.
    D3DXMatrixInverse(&view.cameraWorld, nullptr, &view.cameraView);
    view.cameraUp = up;
    return view;
}

// Transforms a direction, which ignores the translation but keeps the scale, so the result's
// length shows whether scaling survived.
D3DXVECTOR3 Axis(const D3DXMATRIX& m, const D3DXVECTOR3& axis)
{
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &axis, &m);
    return out;
}

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

TEST(ObjectTests, BillboardsTurnTowardsTheCamera)
{
    struct Case
    {
        const char* what;
        BillboardKind kind;
        D3DXMATRIX world;
        BillboardView view;
        D3DXVECTOR3 localAxis;
        D3DXVECTOR3 expectedAxis;
    };
    D3DXMATRIX scaled;
    D3DXMatrixScaling(&scaled, 2, 2, 2);
    // Written after the scaling, so the object stands at x = 5 and not at 10.
    scaled._41 = 5;
    // Turning about z ignores the camera's height: from (10, 0, 5) the y axis points along (1, 0,
    // 0). For the object at (3, 3, 0) only the horizontal offset (0, -10) to the camera counts,
    // giving -y. The facing rows expect length 2 because the scale stays.
    const Case cases[] = {
        {"about z: +y towards the camera",
         BillboardKind::AboutZ,
         Translation(0, 0, 0),
         CameraAt({10, 0, 5}, {0, 0, 0}, {0, 0, 1}),
         {0, 1, 0},
         {1, 0, 0}},
        {"about z: z stays",
         BillboardKind::AboutZ,
         Translation(0, 0, 0),
         CameraAt({10, 0, 5}, {0, 0, 0}, {0, 0, 1}),
         {0, 0, 1},
         {0, 0, 1}},
        {"about z: camera behind a moved object",
         BillboardKind::AboutZ,
         Translation(3, 3, 0),
         CameraAt({3, -7, 1}, {3, 3, 0}, {0, 0, 1}),
         {0, 1, 0},
         {0, -1, 0}},
        {"roll: -y follows the camera's up",
         BillboardKind::Roll,
         Translation(0, 0, 0),
         CameraAt({0, 0, 10}, {0, 0, 0}, {1, 0, 0}),
         {0, -1, 0},
         {1, 0, 0}},
        {"facing: +y at the camera, scale kept",
         BillboardKind::Facing,
         scaled,
         CameraAt({5, -10, 0}, {5, 0, 0}, {0, 0, 1}),
         {0, 1, 0},
         {0, -2, 0}},
        {"facing: z near the camera's up",
         BillboardKind::Facing,
         scaled,
         CameraAt({5, -10, 0}, {5, 0, 0}, {0, 0, 1}),
         {0, 0, 1},
         {0, 0, 2}},
    };
    for (const Case& c : cases)
    {
        const D3DXMATRIX turned = BillboardWorldMatrix(c.kind, c.world, c.view);
        ExpectNear(Axis(turned, c.localAxis), c.expectedAxis, c.what);
        // Billboards turn but do not move.
        ExpectNear(D3DXVECTOR3(turned._41, turned._42, turned._43),
                   D3DXVECTOR3(c.world._41, c.world._42, c.world._43), c.what);
    }

    // A camera at the world origin, or straight above, leaves a usable matrix.
    const BillboardView atOrigin = CameraAt({0, 0, 0}, {0, 1, 0}, {0, 0, 1});
    const D3DXMATRIX rolled = BillboardWorldMatrix(BillboardKind::Roll, Translation(1, 2, 3), atOrigin);
    // Normalising a zero-length vector would divide by zero and spread NaN through the matrix; _11
    // is checked as a sample.
    EXPECT_FALSE(std::isnan(rolled._11));
    const BillboardView above = CameraAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
    // A camera straight above has no horizontal direction to turn towards, so the matrix comes
    // back unchanged.
    EXPECT_TRUE(BillboardWorldMatrix(BillboardKind::AboutZ, Translation(0, 0, 0), above) ==
                Translation(0, 0, 0));
}

TEST(ObjectTests, BillboardObjectsTurnDuringTheUpdate)
{
    Object root("root");
    Object flare(MakeRecord("bb3_flare", {0}, 0));
    Object plain(MakeRecord("plain", {0}, 0));
    root.AddChild(&flare);
    root.AddChild(&plain);
    const BillboardView view = CameraAt({0, 0, 10}, {0, 0, 0}, {1, 0, 0});
    Object::SetBillboardView(&view);
    root.Update();
    // The view is set for the whole class, not for one object, so it is taken back before other
    // tests update their trees.
    Object::SetBillboardView(nullptr);
    // The object named bb3_flare rolls its -y axis to the camera's up, here +x. The plain one
    // ignores the view.
    ExpectNear(Axis(flare.GetWorldMatrix(), {0, -1, 0}), {1, 0, 0}, "flare");
    ExpectNear(Axis(plain.GetWorldMatrix(), {0, -1, 0}), {0, -1, 0}, "plain");
}

// ---- Noise modifiers -----------------------------------------------------------------

TEST(ObjectTests, NoiseModifiersShakeTheWorldMatrix)
{
    CTimer* clock = TestClock();
    clock->SetTime(0.0);
    Object root("root"), shaken("shaken"), below("below");
    root.AddChild(&shaken);
    shaken.AddChild(&below);
    const D3DXVECTOR3 at(4, 5, 6), offset(1, 0, 0);
    shaken.SetPosition(&at);
    below.SetPosition(&offset);
    shaken.SetStatic(true);

    CNoiseTranslation translation;
    translation.SetStrength(0.5f, 0.5f, 0.0f);
    // Noise is zero at whole-number lattice points, so a fractional phase helps to keep the
    // samples off them.
    translation.SetPhase(0.55f);
    shaken.AddModifier(&translation);
    clock->SetTime(0.7);
    // Static: its world matrix stays identity, then the modifier moves it and makes
    // it dynamic for the next frame.
    root.Update();
    EXPECT_FALSE(shaken.IsStatic());
    // The first pass skipped the static world matrix, so a second one is needed to combine the
    // local position with the noise.
    root.Update();
    const float* p = shaken.GetPosition();
    EXPECT_NE(p[0], 4.0f);
    // Strength 0.5 plus some slack for noise that goes slightly beyond it. The z strength is 0, so
    // z has to stay at 6.
    EXPECT_NEAR(p[0], 4.0f, 0.6f);
    EXPECT_NEAR(p[2], 6.0f, 1e-6f);
    // The child follows the shaken matrix.
    EXPECT_NEAR(below.GetPosition()[0], p[0] + 1.0f, 1e-5f);
    EXPECT_EQ(translation.GetName(), "NoiseTranslation");

    // A rotation whose noise is all zero leaves the matrix untouched.
    shaken.RemoveModifier(&translation);
    CNoiseRotation rotation;
    rotation.SetPhase(0.55f);
    shaken.AddModifier(&rotation);
    root.Update();
    // Compared exactly, so zero noise may not even bring in rounding. It also shows that the
    // earlier shake did not build up in the position.
    EXPECT_TRUE(shaken.GetWorldMatrix() == Translation(4, 5, 6));
    rotation.SetStrength(0.0f, 0.0f, 1.0f);
    root.Update();
    const D3DXMATRIX& w = shaken.GetWorldMatrix();
    EXPECT_NEAR(w._33, 1.0f, 1e-6f); // turned about z only
    EXPECT_NE(w._11, 1.0f);
    // The turn is about the object's own origin; one about the world origin would carry it away
    // from x = 4.
    EXPECT_NEAR(w._41, 4.0f, 1e-5f);

    // Deleting through the interface reaches the derived class.
    std::unique_ptr<ObjectModifier> owned(new CNoiseScale());
    EXPECT_EQ(owned->GetName(), "NoiseScale");
}
} // namespace

namespace
{
TEST(ObjectTests, MatrixHelpers)
{
    // Scale 2, 3, 4, a quarter turn about z, then a move.
    D3DXMATRIX scale, turn, move, m, st;
    D3DXMatrixScaling(&scale, 2, 3, 4);
    D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
    D3DXMatrixTranslation(&move, 7, 8, 9);
    // The left factor acts first, so the scaling runs along the object's own axes before the turn.
    D3DXMatrixMultiply(&st, &scale, &turn);
    D3DXMatrixMultiply(&m, &st, &move);

    D3DXMATRIX translation, scaleOut, rotation;
    DecomposeMatrix(&m, &translation, &scaleOut, &rotation);
    EXPECT_TRUE(translation == move);
    // Column lengths: the quarter turn swaps which scale lands in which column.
    EXPECT_NEAR(scaleOut._11, 3.0f, 1e-5f);
    // The turn sends the first row, of length 2, into the y column and the second, of length 3,
    // into the x column, so _11 reads 3 and _22 reads 2.
    EXPECT_NEAR(scaleOut._22, 2.0f, 1e-5f);
    EXPECT_NEAR(scaleOut._33, 4.0f, 1e-5f);
    EXPECT_NEAR(rotation._44, 1.0f, 1e-6f);
    EXPECT_NEAR(rotation._41, 0.0f, 1e-6f);
    // With the scale divided out, each column of the rotation must have length 1.
    for (int c = 0; c < 3; ++c)
    {
        const D3DXVECTOR3 column(rotation.m[0][c], rotation.m[1][c], rotation.m[2][c]);
        EXPECT_NEAR(D3DXVec3Length(&column), 1.0f, 1e-5f) << c;
    }

    D3DXMATRIX lerped;
    const D3DXMATRIX a = Translation(0, 0, 0), b = Translation(10, -10, 4);
    LerpMatrix(&a, &b, 0.25f, &lerped);
    // A quarter of the way from 0 to (10, -10, 4) is (2.5, -2.5, 1).
    EXPECT_TRUE(lerped == Translation(2.5f, -2.5f, 1.0f));

    const std::size_t mark = g_Log.GetText().size();
    PrintMatrix(move);
    EXPECT_TRUE(LogHas(mark, "1.000000 0.000000 0.000000 0.000000\n"));
    // Each matrix row is printed on its own line with six decimals, so the translation is the row
    // that starts with 7.
    EXPECT_TRUE(LogHas(mark, "7.000000 8.000000 9.000000 1.000000\n"));
}
} // namespace
