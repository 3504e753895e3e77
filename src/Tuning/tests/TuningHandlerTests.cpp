// Change handlers: when they fire, with which values, and how they are moved and removed.
#include "Engine/Tuning/TuningControl.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{

// Records every call as "tag(v1,v2,...)".
class CCalls
{
public:
    // The returned function keeps the address of this recorder and its own copy of the tag, so the
    // recorder must neither move nor be destroyed while the handler can still be called.
    TuningControl::Handler1 One(const std::string& tag)
    {
        return [this, tag](float a) { Add(tag, {a}); };
    }
    TuningControl::Handler2 Two(const std::string& tag)
    {
        return [this, tag](float a, float b) { Add(tag, {a, b}); };
    }
    TuningControl::Handler3 Three(const std::string& tag)
    {
        return [this, tag](float a, float b, float c) { Add(tag, {a, b, c}); };
    }
    TuningControl::Handler4 Four(const std::string& tag)
    {
        return [this, tag](float a, float b, float c, float d) { Add(tag, {a, b, c, d}); };
    }
    TuningControl::Handler5 Five(const std::string& tag)
    {
        return [this, tag](float a, float b, float c, float d, float e) { Add(tag, {a, b, c, d, e}); };
    }

    // The calls since the last Take.
    std::vector<std::string> Take() { return std::move(m_Calls); }

private:
    void Add(const std::string& tag, std::initializer_list<float> values)
    {
        // The opening parenthesis also marks the first value: while it is the last character no
        // comma is written. For "pq" with 10 and 2 the text grows from "pq(" to "pq(10", then
        // "pq(10,2".
        std::string call = tag + "(";
        for (float value : values)
            call += (call.back() == '(' ? "" : ",") + FormatNumber(value);
        m_Calls.push_back(call + ")");
    }
    // Starts from the fixed six decimals of std::to_string and strips the tail: "0.500000" becomes
    // "0.5", and "10.000000" becomes "10." and then "10". The decimal point stops the search, so
    // zeros of the whole part are never removed.
    static std::string FormatNumber(float value)
    {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
        return text;
    }

    // Take moves this list into its result, which leaves it empty, so calls are not reported
    // twice.
    std::vector<std::string> m_Calls;
};

using Calls = std::vector<std::string>;

// Parses in mode 2. A failed assertion returns from this helper but does not stop the calling
// test, which then continues with the lines loaded so far.
void Load(TuningControl& control, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        ASSERT_TRUE(control.GetLoader().ParseLine(line, 2)) << line;
}

// Writes into the same recorder as the ordinary handlers, so that the order between the two kinds
// of call can be checked.
class CRecordingChangeHandler : public TuningControl::CChangeHandler
{
public:
    explicit CRecordingChangeHandler(CCalls& calls) : m_Calls(calls) {}
    void OnValueChanged(const std::string& name, const float& value) override
    {
        // Builds a one-value handler and calls it at once, to get the same number format: name A
        // with 4 is recorded as "changed A(4)".
        m_Calls.One("changed " + name)(value);
    }

private:
    CCalls& m_Calls;
};

} // namespace

TEST(TuningHandlers, FireAtRegistrationAndOnNotification)
{
    TuningControl control;
    Load(control, {"P 1", "Q 2", "R 3", "S 4", "T 5"});
    CCalls calls;

    // Registering calls the handler immediately with the current values, so all seven
    // registrations show up in the first Take without any notification.
    control.AddChangeHandler("P", calls.One("p"));
    control.AddChangeHandler("Missing", calls.One("missing"));
    control.AddChangeHandler("P", calls.One("p-second"));
    control.AddChangeHandler2("P", "Q", calls.Two("pq"));
    // Arguments follow the order of the names given here, not their sorted order, hence
    // rqp(3,2,1).
    control.AddChangeHandler3("R", "Q", "P", calls.Three("rqp"));
    control.AddChangeHandler4("P", "Q", "R", "S", calls.Four("pqrs"));
    control.AddChangeHandler5("P", "Q", "R", "S", "T", calls.Five("pqrst"));
    EXPECT_EQ(calls.Take(), (Calls{"p(1)", "missing(0)", "p-second(1)", "pq(1,2)", "rqp(3,2,1)",
                                   "pqrs(1,2,3,4)", "pqrst(1,2,3,4,5)"}));
    EXPECT_TRUE(control.Exists("Missing"));

    // One-value handlers first, in registration order, then the others by arity.
    *control.GetValue("P") = 10.0f;
    // The write through the pointer fires nothing by itself. The handlers run on this call and
    // read the values as they are now, so P arrives as 10 in whichever position it was registered.
    control.NotifyHandlers("P");
    EXPECT_EQ(calls.Take(), (Calls{"p(10)", "p-second(10)", "pq(10,2)", "rqp(3,2,10)", "pqrs(10,2,3,4)",
                                   "pqrst(10,2,3,4,5)"}));
    control.NotifyHandlers("Q");
    EXPECT_EQ(calls.Take(), (Calls{"pq(10,2)", "rqp(3,2,10)", "pqrs(10,2,3,4)", "pqrst(10,2,3,4,5)"}));
    // Notifying a name without handlers is allowed and does nothing.
    control.NotifyHandlers("Nobody");
    EXPECT_TRUE(calls.Take().empty());

    // Every map in key order; a multi-value handler once per name.
    control.NotifyAllHandlers();
    // Seventeen calls: three one-value handlers, then 2, 3, 4 and 5 repeats for the others.
    // "missing" leads because the key "Missing" sorts before "P", although it was registered
    // later.
    EXPECT_EQ(calls.Take(),
              (Calls{"missing(0)", "p(10)", "p-second(10)", "pq(10,2)", "pq(10,2)", "rqp(3,2,10)",
                     "rqp(3,2,10)", "rqp(3,2,10)", "pqrs(10,2,3,4)", "pqrs(10,2,3,4)", "pqrs(10,2,3,4)",
                     "pqrs(10,2,3,4)", "pqrst(10,2,3,4,5)", "pqrst(10,2,3,4,5)", "pqrst(10,2,3,4,5)",
                     "pqrst(10,2,3,4,5)", "pqrst(10,2,3,4,5)"}));
}

TEST(TuningHandlers, MissingNamesAreCreatedLastFirst)
{
    TuningControl control;
    CCalls calls;
    // Creates H.y ahead of the registration, so it takes first place in the branch and supplies
    // the 7 below.
    control.GetFloat("H.y", 7.0f);
    control.AddChangeHandler3("H.x", "H.y", "H.z", calls.Three("h"));
    EXPECT_EQ(calls.Take(), Calls{"h(0,7,0)"});
    std::vector<std::string> order;
    for (const auto& leaf : control.GetRoot().FindBranchChild("H")->GetLeaves())
        order.push_back(leaf.first);
    // Leaves are listed in order of creation. With y already present, z before x shows that the
    // names are resolved from the last to the first, although the handler still receives its
    // values in name order.
    EXPECT_EQ(order, (std::vector<std::string>{"y", "z", "x"}));
}

TEST(TuningHandlers, EditorNotificationPassesTheGivenValue)
{
    TuningControl control;
    Load(control, {"A 1", "B 2"});
    CCalls calls;
    control.AddChangeHandler("A", calls.One("a"));
    control.AddChangeHandler2("A", "B", calls.Two("ab"));
    calls.Take();

    // The 3 is handed to the one-value handler without being stored. The two-value handler reads
    // the tree instead and still sees 1 for A.
    control.NotifyValueChanged(3.0f, "A");
    EXPECT_EQ(calls.Take(), (Calls{"a(3)", "ab(1,2)"}));

    // The control is given the address of this object, so it has to stay alive while notifications
    // are sent.
    CRecordingChangeHandler observer(calls);
    control.SetChangeHandler(&observer);
    control.NotifyValueChanged(4.0f, "A");
    // The observer is told first, then the handlers of the name.
    EXPECT_EQ(calls.Take(), (Calls{"changed A(4)", "a(4)", "ab(1,2)"}));
}

TEST(TuningHandlers, EmptyFunctionsFailTheirCall)
{
    TuningControl control;
    // The exception comes from the immediate call made during registration.
    EXPECT_THROW(control.AddChangeHandler("A", TuningControl::Handler1()), std::bad_function_call);
    // The empty function was stored before that first call failed, so the entry remains and a
    // later notification throws as well.
    EXPECT_THROW(control.NotifyHandlers("A"), std::bad_function_call);
}

TEST(TuningHandlers, RemapMovesHandlersToTheNamesOfTheFile)
{
    TuningControl control;
    Load(control, {"FoamPost.Material.Speed 4", "Scene.Rock.Color 0.5"});
    CCalls calls;
    control.GetFloat("Scene.Beach.Foam_post_01.Speed", 1.0f);
    control.AddChangeHandler("Scene.Beach.Foam_post_01.Speed", calls.One("speed"));
    control.AddChangeHandler("Scene.Beach.Foam_post_01.Width", calls.One("width"));
    control.AddChangeHandler("Scene.Rock.Color", calls.One("rock"));
    control.AddChangeHandler2("Scene.Beach.Foam_post_01.Speed", "Scene.Rock.Color", calls.Two("pair"));
    EXPECT_EQ(calls.Take(), (Calls{"speed(1)", "width(0)", "rock(0.5)", "pair(1,0.5)"}));

    // Adding a rule also moves handlers that are already registered. The text caught by the group
    // replaces \1, so the name ending in "Speed" becomes "FoamPost.Material.Speed", whose loaded
    // value 4 is passed instead of the old 1.
    control.RemapHandlers("Scene.*\\.Foam_post_01\\.(.*)", "FoamPost.Material.\\1");
    // Moved handlers fire with their new names' values; a new name starts at 0.
    EXPECT_EQ(calls.Take(), (Calls{"speed(4)", "width(0)"}));
    EXPECT_TRUE(control.Exists("FoamPost.Material.Width"));
    // The old leaf is kept but marked excluded once its handler has moved away; the unmatched
    // Scene.Rock.Color below keeps its state.
    EXPECT_TRUE(control.FindOrCreateNode("Scene.Beach.Foam_post_01.Speed")->IsExcluded());
    EXPECT_FALSE(control.FindOrCreateNode("Scene.Rock.Color")->IsExcluded());

    control.NotifyHandlers("Scene.Beach.Foam_post_01.Speed");
    EXPECT_EQ(calls.Take(), Calls{"pair(1,0.5)"}); // only one-value handlers move
    control.NotifyHandlers("FoamPost.Material.Speed");
    EXPECT_EQ(calls.Take(), Calls{"speed(4)"});
    control.NotifyHandlers("Scene.Rock.Color");
    EXPECT_EQ(calls.Take(), (Calls{"rock(0.5)", "pair(1,0.5)"}));

    // Rules work on names that were never registered or created; a name that fits no rule gives an
    // empty string.
    EXPECT_EQ(control.RemapName("Scene.X.Foam_post_01.Alpha"), "FoamPost.Material.Alpha");
    EXPECT_EQ(control.RemapName("Scene.Rock.Color"), "");
}

TEST(TuningHandlers, RemapReplacementText)
{
    TuningControl control;
    CCalls calls;
    control.AddChangeHandler("Self.Name", calls.One("self"));
    control.RemapHandlers("Old\\.(\\w+)\\.(\\w+)", "New.\\2.\\1.&.\\9\\\\\\x");
    EXPECT_EQ(control.RemapName("Old.a.b"), "New.b.a.Old.a.b.\\x");
    // A single backslash at the very end has nothing to escape and is dropped.
    control.RemapHandlers("Trail\\.(.*)", "T.\\1\\");
    EXPECT_EQ(control.RemapName("Trail.end"), "T.end");
    // Rules apply in the order they were added.
    control.RemapHandlers("Old\\..*", "Second");
    // The newest rule matches this name too, but the earlier one decides.
    EXPECT_EQ(control.RemapName("Old.a.b"), "New.b.a.Old.a.b.\\x");

    // A rule that gives a name back unchanged leaves its handlers where they are.
    calls.Take();
    // The name maps to itself, so the handler is neither fired again nor is its leaf excluded,
    // unlike in a real move.
    control.RemapHandlers("Self\\.(.*)", "Self.\\1");
    EXPECT_TRUE(calls.Take().empty());
    EXPECT_FALSE(control.FindOrCreateNode("Self.Name")->IsExcluded());
    control.NotifyHandlers("Self.Name");
    EXPECT_EQ(calls.Take(), Calls{"self(0)"});

    EXPECT_THROW(control.RemapHandlers("(", "x"), std::regex_error);
    // The broken pattern throws while the rules added before it keep working.
    EXPECT_EQ(control.RemapName("Trail.end"), "T.end");
}

TEST(TuningHandlers, RemoveSearchesEveryArity)
{
    TuningControl control;
    CCalls calls;
    control.AddChangeHandler("Water.Foam.A", calls.One("1"));
    control.AddChangeHandler2("Water.Foam.A", "Other.B", calls.Two("2"));
    control.AddChangeHandler3("Water.Foam.A", "Other.B", "Other.C", calls.Three("3"));
    control.AddChangeHandler4("Water.Foam.A", "Other.B", "Other.C", "Other.D", calls.Four("4"));
    control.AddChangeHandler5("Water.Foam.A", "Other.B", "Other.C", "Other.D", "Other.E", calls.Five("5"));
    control.AddChangeHandler("Other.B", calls.One("kept"));
    calls.Take();

    // The key only has to contain a match.
    control.RemoveHandlers("Foam");
    control.NotifyHandlers("Water.Foam.A");
    EXPECT_TRUE(calls.Take().empty());
    // Each name of a multi-value handler holds its own entry.
    control.NotifyHandlers("Other.B");
    // The entries under Other.B survive and still read Water.Foam.A as their first value; removing
    // handlers under a name does not disturb the value itself.
    EXPECT_EQ(calls.Take(), (Calls{"kept(0)", "2(0,0)", "3(0,0,0)", "4(0,0,0,0)", "5(0,0,0,0,0)"}));
    // Removes the entries under Other.B, Other.C and Other.D for all arities. What is left is the
    // five-value handler's entry under Other.E, so notifying everything calls it once.
    control.RemoveHandlers("^Other\\.[B-D]$");
    control.NotifyAllHandlers();
    EXPECT_EQ(calls.Take(), Calls{"5(0,0,0,0,0)"});
}
