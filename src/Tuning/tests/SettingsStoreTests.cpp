// The settings store: paths, and its forms in Wine's registry and in a text file.
#include "Engine/Tuning/SettingsStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// A key of its own under HKLM for each test, removed afterwards.
class SettingsRegistry : public ::testing::Test
{
protected:
    // The process id and the test's name make the key unique, so tests and parallel runs do not
    // see each other's values. The name is available here because GoogleTest builds the fixture
    // while its test is the current one.
    SettingsRegistry()
        : m_Key("Software\\Halcyra\\Verdalmont Tests\\" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        // A run that ended before its destructor may have left a key of this name, since process
        // ids are reused. The result is ignored because normally there is nothing to delete.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_Key.c_str());
    }
    // Runs also when an ASSERT has left the test body early, so a failing test still removes its
    // key.
    ~SettingsRegistry() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_Key.c_str()); }

    // The raw data of a value, or "<missing>".
    std::string Raw(const std::string& subKey, const std::string& name, DWORD* type = nullptr)
    {
        HKEY key;
        // Registry paths are joined with backslashes here, while Node paths use '/'. An empty
        // subKey means the test's own key.
        const std::string path = subKey.empty() ? m_Key : m_Key + "\\" + subKey;
        // A key that cannot be opened reads like a missing value, and *type is then left as the
        // caller set it.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
            ERROR_SUCCESS)
            return "<missing>";
        DWORD size = 0;
        DWORD valueType = 0;
        std::string data;
        // The null buffer asks only for type and size; the second query then fills a string of
        // that size.
        if (RegQueryValueExA(key, name.c_str(), nullptr, &valueType, nullptr, &size) == ERROR_SUCCESS)
        {
            data.resize(size);
            RegQueryValueExA(key, name.c_str(), nullptr, &valueType, reinterpret_cast<BYTE*>(&data[0]),
                             &size);
            // The second query stores the number of bytes it delivered in size, so the string is
            // cut to that.
            data.resize(size);
        }
        else
            data = "<missing>";
        RegCloseKey(key);
        if (type)
            *type = valueType;
        // The ANSI call hands string data back with a terminator whether one is stored or not.
        if (!data.empty() && data.back() == '\0' && valueType != REG_BINARY)
            data.pop_back();
        return data;
    }

    // Writes a value past the store's own writer, creating the key if needed. The ASSERT inside
    // leaves only this helper; the calling test goes on.
    void SetRaw(const std::string& name, DWORD type, const std::string& data)
    {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_Key.c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts no terminator, so string data is stored unterminated unless the caller's
        // text carries its own NUL.
        RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }

    std::string m_Key;
};

} // namespace

TEST(SettingsStore, PathsCreateStoresAndValues)
{
    Node node;
    // Get creates a missing value as empty and returns a reference to it.
    NodeValue& x = node.Get("x");
    EXPECT_EQ(x.GetType(), NodeValue::kEmpty);
    // "x" exists but is still empty, so the fallback is taken, and "y" is created by that call.
    // Further down, "a" holds 5 and is returned itself.
    NodeValue& y = node.GetWithFallback("x", "y");
    EXPECT_EQ(&y, &node.Get("y"));
    EXPECT_TRUE(node.Contains("x", NodeValue::kEmpty));

    node.Get("a") = NodeValue(5);
    // "a" holds an int and cannot be walked into: Get throws, while Contains just answers false.
    EXPECT_THROW(node.Get("a/b"), Node::KeyNotFound);
    EXPECT_FALSE(node.Contains("a/b", NodeValue::kInt));
    EXPECT_TRUE(node.Contains("a", NodeValue::kInt));
    EXPECT_FALSE(node.Contains("a", NodeValue::kFloat));
    EXPECT_EQ(node.GetWithFallback("a", "y").GetInt(), 5);

    // The missing stores along the path are created on the way.
    node.Get("Display/Monitor1/Width") = NodeValue(1920);
    EXPECT_TRUE(node.Contains("Display", NodeValue::kStore));
    EXPECT_TRUE(node.Contains("Display/Monitor1", NodeValue::kStore));
    EXPECT_EQ(node.Get("Display/Monitor1/Width").GetInt(), 1920);
    // A trailing slash adds no further level.
    EXPECT_EQ(&node.Get("Display/"), &node.Get("Display"));
    // A leading slash does count: the part before it is an empty name, so "lead" lands in a store
    // called "".
    node.Get("/lead") = NodeValue("empty-named store");
    EXPECT_TRUE(node.Contains("", NodeValue::kStore));
    // An absent value is not the same as an empty one, so even kEmpty is answered with false.
    EXPECT_FALSE(node.Contains("missing/x", NodeValue::kEmpty));

    // Only the value's own type answers; the others read as zero or empty.
    EXPECT_EQ(NodeValue(7).GetFloat(), 0.0f);
    EXPECT_EQ(NodeValue(7).GetString(), "");
    EXPECT_EQ(NodeValue(0.5f).GetInt(), 0);
    EXPECT_TRUE(NodeValue(3).GetBool());
    EXPECT_FALSE(NodeValue(0).GetBool());
    EXPECT_EQ(NodeValue(-1).GetUnsigned(), 0xFFFFFFFFu);
    EXPECT_EQ(NodeValue("text").GetStore(), nullptr);

    // A store put in by assignment belongs to the tree and can be walked into.
    node.Get("Group") = NodeValue(new Node());
    node.Get("Group/Inner") = NodeValue(2);
    EXPECT_EQ(node.Get("Group").GetStore()->Get("Inner").GetInt(), 2);
    node.Get("Group") = NodeValue(1.5f);
    EXPECT_EQ(node.Get("Group").GetFloat(), 1.5f);
}

TEST_F(SettingsRegistry, SavedTextsAndReadBack)
{
    Node saved;
    saved.Get("Volume") = NodeValue(0.5f);
    saved.Get("Quality") = NodeValue(7);
    saved.Get("Language") = NodeValue("abc");
    saved.Get("Blank") = NodeValue("");
    // Get alone leaves an empty value in the tree, which saving must pass over.
    saved.Get("Unset");
    saved.Get("Display/Monitor1/Width") = NodeValue(1920);
    saved.Get("Display/Monitor1/Ratio") = NodeValue(1.25f);
    ASSERT_TRUE(saved.SaveToRegistry(HKEY_LOCAL_MACHINE, m_Key));

    DWORD type = 0;
    // The stored text is a type digit, a colon, a blank and the value: 1 for float with six
    // decimals, 2 for int, 3 for string.
    EXPECT_EQ(Raw("", "Volume", &type), "1: 0.500000");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(Raw("", "Quality"), "2: 7");
    EXPECT_EQ(Raw("", "Language"), "3: abc");
    EXPECT_EQ(Raw("", "Blank"), "<missing>");
    EXPECT_EQ(Raw("", "Unset"), "<missing>");
    EXPECT_EQ(Raw("Display\\Monitor1", "Width"), "2: 1920");
    EXPECT_EQ(Raw("Display\\Monitor1", "Ratio"), "1: 1.250000");

    Node loaded;
    // Loading merges into the tree: this 1 becomes the registry's 7, while the 42 below has no
    // counterpart there and stays.
    loaded.Get("Quality") = NodeValue(1);
    loaded.Get("NotInRegistry") = NodeValue(42);
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, m_Key));
    EXPECT_EQ(loaded.Get("Volume").GetFloat(), 0.5f);
    EXPECT_EQ(loaded.Get("Quality").GetInt(), 7);
    EXPECT_EQ(loaded.Get("Language").GetString(), "abc");
    EXPECT_EQ(loaded.Get("NotInRegistry").GetInt(), 42);
    EXPECT_EQ(loaded.Get("Display/Monitor1/Width").GetInt(), 1920);
    EXPECT_EQ(loaded.Get("Display/Monitor1/Ratio").GetFloat(), 1.25f);
    EXPECT_FALSE(loaded.Contains("Blank", NodeValue::kString));
    EXPECT_FALSE(loaded.Contains("Unset", NodeValue::kEmpty));

    // A second reading gives the registry's values again.
    loaded.Get("Quality") = NodeValue(3);
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, m_Key));
    EXPECT_EQ(loaded.Get("Quality").GetInt(), 7);

    Node absent;
    EXPECT_FALSE(absent.LoadFromRegistry(HKEY_LOCAL_MACHINE, m_Key + "\\NoSuchKey"));
}

TEST_F(SettingsRegistry, ClearedLongAndTabbedStrings)
{
    const std::string longText(5000, 'L');
    // Blanks and tabs at either end must survive, so the reader has to take everything after "3: "
    // as it stands.
    const std::string tabbed = "  left\tright\t";
    Node saved;
    saved.Get("Playlist") = NodeValue("C:\\Music\\a.ogg");
    saved.Get("Long") = NodeValue(longText);
    saved.Get("Tabbed") = NodeValue(tabbed);
    ASSERT_TRUE(saved.SaveToRegistry(HKEY_LOCAL_MACHINE, m_Key));
    EXPECT_EQ(Raw("", "Long"), "3: " + longText);

    // Clearing a string removes it, so an older text does not come back.
    saved.Get("Playlist") = NodeValue("");
    ASSERT_TRUE(saved.SaveToRegistry(HKEY_LOCAL_MACHINE, m_Key));
    EXPECT_EQ(Raw("", "Playlist"), "<missing>");

    Node loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, m_Key));
    EXPECT_EQ(loaded.Get("Long").GetString(), longText);
    EXPECT_EQ(loaded.Get("Tabbed").GetString(), tabbed);
    EXPECT_FALSE(loaded.Contains("Playlist", NodeValue::kString));
}

TEST_F(SettingsRegistry, ReadingTextsOfOtherWriters)
{
    // One raw registry value and what reading it must give; an expectedType of -1 means that no
    // value may appear in the store.
    struct CCase
    {
        const char* name;
        DWORD type;
        std::string data;
        int expectedType;
        std::string expected; // the value as text: "%i", "%g" or the string
    };
    // Integers follow C prefixes: "0x10" gives 16 and "010" gives 8. Text that is no number reads
    // as 0 but keeps its type. Data with embedded NULs is given with an explicit length, as a
    // plain literal would end at the first one.
    const CCase cases[] = {
        {"Hex", REG_SZ, "2: 0x10", NodeValue::kInt, "16"},
        {"Octal", REG_SZ, "2: 010", NodeValue::kInt, "8"},
        {"Negative", REG_SZ, "2: -3", NodeValue::kInt, "-3"},
        {"Terminated", REG_SZ, std::string("2: 5\0", 5), NodeValue::kInt, "5"},
        {"Expandable", REG_EXPAND_SZ, "2: 6", NodeValue::kInt, "6"},
        {"NotANumber", REG_SZ, "2: abc", NodeValue::kInt, "0"},
        {"NotAFloat", REG_SZ, "1: nope", NodeValue::kFloat, "0"},
        {"Float", REG_SZ, "1: 2.5", NodeValue::kFloat, "2.5"},
        {"EmptyText", REG_SZ, "3: ", NodeValue::kString, ""},
        {"UnknownType", REG_SZ, "4: x", -1, ""},
        {"NoPrefix", REG_SZ, "plain", -1, ""},
        {"NoBlank", REG_SZ, "2:7", -1, ""},
        {"Binary", REG_DWORD, std::string("\x07\0\0\0", 4), -1, ""},
    };
    for (const CCase& test : cases)
        SetRaw(test.name, test.type, test.data);

    Node loaded;
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, m_Key));
    for (const CCase& test : cases)
    {
        if (test.expectedType < 0)
        {
            // Looks in the map directly, because Get would create the very value that must be
            // absent.
            EXPECT_FALSE(loaded.GetValues().count(test.name)) << test.name;
            continue;
        }
        const NodeValue& value = loaded.Get(test.name);
        EXPECT_EQ(value.GetType(), test.expectedType) << test.name;
        // Numbers give an empty string here, so they are formatted below for comparison with the
        // table.
        std::string text = value.GetString();
        if (test.expectedType == NodeValue::kInt)
            text = std::to_string(value.GetInt());
        else if (test.expectedType == NodeValue::kFloat)
            text = FormatString("%g", value.GetFloat());
        EXPECT_EQ(text, test.expected) << test.name;
    }
}

TEST_F(SettingsRegistry, SubkeysReplaceValuesOfTheirName)
{
    Node saved;
    saved.Get("Group/Inner") = NodeValue(3);
    ASSERT_TRUE(saved.SaveToRegistry(HKEY_LOCAL_MACHINE, m_Key));

    Node loaded;
    // The int must give way to a store, since the registry has a subkey of that name; otherwise
    // "Group/Inner" could not be reached.
    loaded.Get("Group") = NodeValue(9);
    ASSERT_TRUE(loaded.LoadFromRegistry(HKEY_LOCAL_MACHINE, m_Key));
    EXPECT_TRUE(loaded.Contains("Group", NodeValue::kStore));
    EXPECT_EQ(loaded.Get("Group/Inner").GetInt(), 3);
}

TEST(SettingsStore, TextFileRoundTrip)
{
    CScratchFolder folder("settings-text");
    Node saved;
    saved.Get("a") = NodeValue(0.5f);
    saved.Get("b") = NodeValue(1234567.0f);
    saved.Get("c/d") = NodeValue(-7);
    saved.Get("c/e") = NodeValue("text with blanks");
    saved.Get("c/f");
    const std::string path = folder.Path() + "settings.txt";
    saved.SaveToTextFile(path);
    // Each value takes three lines: full path, type digit and text. The empty "c/f" has type 4 and
    // no third line. Floats keep six significant digits, so 1234567 is written as 1.23457e+06 and
    // comes back as 1234570.
    EXPECT_EQ(ReadWholeFile(path),
              "a\r\n1\r\n0.5\r\nb\r\n1\r\n1.23457e+06\r\nc/d\r\n2\r\n-7\r\nc/e\r\n3\r\ntext with "
              "blanks\r\nc/f\r\n4\r\n");

    Node loaded;
    ASSERT_TRUE(loaded.LoadFromTextFile(path));
    EXPECT_EQ(loaded.Get("a").GetFloat(), 0.5f);
    EXPECT_EQ(loaded.Get("b").GetFloat(), 1234570.0f);
    EXPECT_EQ(loaded.Get("c/d").GetInt(), -7);
    EXPECT_EQ(loaded.Get("c/e").GetString(), "text with blanks");
    // The type 4 entry is read past without creating a value.
    EXPECT_FALSE(loaded.Contains("c/f", NodeValue::kEmpty));

    EXPECT_FALSE(loaded.LoadFromTextFile(folder.Path() + "absent.txt"));
    // A path through a value that is not a store is skipped, not thrown.
    ASSERT_TRUE(loaded.LoadFromTextFile(folder.Write("clash.txt", "a/x\n2\n5\nz\n2\n6\n")));
    // "a" is a float by now, so "a/x" is refused with its type and value lines, and reading
    // resumes in step at "z".
    EXPECT_EQ(loaded.Get("z").GetInt(), 6);
}
