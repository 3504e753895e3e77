// Hostile values files, handler names and settings paths: each is refused with a log
// line or handled in time close to linear, and none runs the stack out.
// Before the platform headers, whose GetCValue macro would rename a member.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Storage/DiskStorage.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Tuning/SettingsStore.h"
#include "Engine/Utils/NameMatch.h"
#include "TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

// A dotted (or slashed) name of `parts` parts "p0.p1.p2...".
std::string ChainName(std::size_t parts, char separator)
{
    std::string name;
    for (std::size_t i = 0; i < parts; ++i)
    {
        if (i)
            name += separator;
        name += "p" + std::to_string(i % 10);
    }
    return name;
}

// Serves a scratch folder through the main storage while it lives.
class CStoredFolder
{
public:
    explicit CStoredFolder(const char* name) : m_Folder(name)
    {
        m_Disk.SetRootPath(m_Folder.Path());
        Storage::CMainStorage::Instance()->AddStorage(&m_Disk, true);
    }
    ~CStoredFolder() { Storage::CMainStorage::Instance()->RemoveStorage(&m_Disk); }
    const CScratchFolder& Folder() const { return m_Folder; }

private:
    CScratchFolder m_Folder;
    Storage::CDiskStorage m_Disk;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

// A values file whose value, expanded-node and selection lines name 200,000 nested
// branches once built a tree that saving, showing and destroying walked by recursion.
// Names of more than kDeepestName parts are refused; the deepest allowed works in full.
TEST(InputLimits, TuningNamesDeeperThanTheLimitAreRefusedInLoadingSelectionAndSaving)
{
    const std::string deep = ChainName(200000, '.');
    const std::string deepest = ChainName(TuningControl::kDeepestName, '.');
    CStoredFolder stored("tuning-deep");
    stored.Folder().Write("deep.strings", "Top.A 1\n" + deep + " 5\n%" + deep + "\n(" + deep + ")\n" +
                                              deepest + " 7\n%" + deepest + "\n");

    CLogCapture log;
    {
        TuningControl control;
        EXPECT_TRUE(control.LoadFromStorage("deep.strings", 2));
        EXPECT_TRUE(Contains(log.Text(), "has 200000 name parts, more than 32; refused"));
        EXPECT_EQ(*control.GetValue(deepest), 7.0f);
        EXPECT_EQ(control.GetSelection().node, &control.GetRoot());

        // Code that binds a refused name still gets one value of its own to read.
        float* value = control.GetValue(deep);
        *value = 3.0f;
        EXPECT_EQ(control.GetValue(deep), value);
        EXPECT_TRUE(control.Exists(deep));
        EXPECT_EQ(*control.GetFloat(deep, 9.0f), 3.0f);

        CScratchFolder folder("tuning-deep-save");
        ASSERT_TRUE(control.Save(folder.Path() + "values.txt"));
        const std::string saved = ReadWholeFile(folder.Path() + "values.txt");
        EXPECT_TRUE(Contains(saved, deepest + " 7.0000000000"));
        EXPECT_FALSE(Contains(saved, deepest + ".p2"));
    }
}

// Many values under one branch: every line looked its branch's children up one by one.
// Now by name; the tree keeps the file's order and one leaf per name.
TEST(InputLimits, ManyValuesUnderOneBranchLoadInOrder)
{
    constexpr int kCount = 20000;
    std::string text;
    for (int i = 0; i < kCount; ++i)
        text += "Many.V" + std::to_string(i) + " " + std::to_string(i) + "\n";
    text += "Many.V7 70\n";
    CStoredFolder stored("tuning-many");
    stored.Folder().Write("many.strings", text);

    TuningControl control;
    CLogCapture log;
    EXPECT_TRUE(control.LoadFromStorage("many.strings", 2));
    EXPECT_TRUE(Contains(log.Text(), "...Many.V7"));
    const auto& leaves = control.GetRoot().FindBranchChild("Many")->GetLeaves();
    ASSERT_EQ(leaves.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(leaves.front().first, "V0");
    EXPECT_EQ(leaves.back().first, "V" + std::to_string(kCount - 1));
    EXPECT_EQ(*control.GetValue("Many.V7"), 70.0f);
    EXPECT_EQ(*control.GetValue("Many.V19999"), 19999.0f);
}

// A handler name as long as a light's name may make it, through the remap rule the
// scene adds and through handler removal: libstdc++'s matcher recursed per character.
TEST(InputLimits, LongHandlerNamesNeverReachAPattern)
{
    const std::string atLimit = "Materials.Bump_sand_" + std::string(kLongestMatchedName - 22, 'x') + ".r";
    ASSERT_EQ(atLimit.size(), kLongestMatchedName);
    const std::string tooLong = "Materials.Bump_rock_" + std::string(200000, 'x') + ".g";

    TuningControl control;
    int calls = 0;
    control.AddChangeHandler(atLimit, [&calls](float) { ++calls; });
    control.AddChangeHandler(tooLong, [&calls](float) { ++calls; });
    CLogCapture log;
    control.RemapHandlers(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
    EXPECT_TRUE(control.Exists("BumpMaterials.sand.r"));
    EXPECT_FALSE(control.Exists("BumpMaterials.rock.g"));
    EXPECT_TRUE(Contains(log.Text(), "TuningControl::RemapName: name \"Materials.Bump_rock_"));
    EXPECT_TRUE(Contains(log.Text(), "of 200022 characters is longer than 260; not matched"));

    // Removal by pattern reaches the remapped short name only; removal by prefix needs
    // no pattern and takes the long one.
    control.RemoveHandlers("Materials");
    EXPECT_TRUE(Contains(log.Text(), "TuningControl::RemoveHandlers: name \"Materials.Bump_rock_"));
    calls = 0;
    control.NotifyAllHandlers();
    EXPECT_EQ(calls, 1);
    control.RemoveHandlersWithPrefix("Materials.Bump_rock_");
    calls = 0;
    control.NotifyAllHandlers();
    EXPECT_EQ(calls, 0);
}

// Settings paths from a text file: 200,000 levels once recursed (copying the rest of
// the path at each level). Paths through more than kDeepestPath stores are refused.
TEST(InputLimits, SettingsPathsDeeperThanTheLimitAreRefused)
{
    const std::string deep = ChainName(200000, '/');
    const std::string deepest = ChainName(Node::kDeepestPath + 1, '/');
    CScratchFolder folder("settings-deep");
    const std::string path =
        folder.Write("settings.txt", deep + "\n2\n5\n" + deepest + "\n2\n6\nAfter\n2\n7\n");

    Node node;
    CLogCapture log;
    EXPECT_TRUE(node.LoadFromTextFile(path));
    EXPECT_TRUE(Contains(log.Text(), "passes through more than 32 stores; refused"));
    EXPECT_TRUE(node.Contains(deepest, NodeValue::kInt));
    EXPECT_EQ(node.Get(deepest).GetInt(), 6);
    EXPECT_EQ(node.Get("After").GetInt(), 7);
    EXPECT_FALSE(node.Contains(deep, NodeValue::kInt));
    EXPECT_THROW(node.Get(deep), Node::KeyNotFound);
    EXPECT_EQ(&node.Get(deepest + "/"), &node.Get(deepest));

    node.SaveToTextFile(folder.Path() + "saved.txt");
    Node reloaded;
    EXPECT_TRUE(reloaded.LoadFromTextFile(folder.Path() + "saved.txt"));
    EXPECT_EQ(reloaded.Get(deepest).GetInt(), 6);
}

// A registry key chain deeper than the limit: the stores down to the limit are read,
// the subkeys below are skipped with a log line.
TEST(InputLimits, RegistryKeysDeeperThanTheLimitAreSkipped)
{
    const std::string key =
        "Software\\Halcyra\\Verdalmont Tests\\" + std::to_string(GetCurrentProcessId()) + "-deep";
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
    std::string chain = key;
    for (std::size_t level = 0; level <= Node::kDeepestPath + 2; ++level)
    {
        HKEY handle;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, chain.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        const std::string text = "2: " + std::to_string(level);
        RegSetValueExA(handle, "Level", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<DWORD>(text.size()));
        RegCloseKey(handle);
        chain += "\\k";
    }

    Node node;
    CLogCapture log;
    EXPECT_TRUE(node.LoadFromRegistry(HKEY_LOCAL_MACHINE, key));
    std::string path;
    for (std::size_t level = 0; level < Node::kDeepestPath; ++level)
        path += "k/";
    EXPECT_EQ(node.Get(path + "Level").GetInt(), static_cast<int>(Node::kDeepestPath));
    EXPECT_FALSE(node.Contains(path + "k", NodeValue::kStore));
    EXPECT_TRUE(Contains(log.Text(), "lies 32 stores deep; its 1 subkeys are skipped"));
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
}

// Values files cut, flipped and spliced with hostile pieces (numbers beyond a float,
// unbalanced brackets, NULs, byte-order marks, long runs) by a seeded generator.
// Whatever a file held, the program must save what it read, and what it saved must
// read back whole and save again to the same text: a saved line that the reader
// refuses would stop the shipped copy's reading at that line once it is copied in.
TEST(InputLimits, MutatedValuesFilesSaveWhatReadsBackWhole)
{
    const std::string base = "Water.Speed 0.79 0.05 <0, 1> (-3)\n"
                             "Water.Color[] 1; 2; 3\n"
                             "#Hidden.Value 5 {Off = 0} {On = 1}\n"
                             "Cam.Mode 2 (int)\n"
                             "Flag 1 (bool)\n"
                             "Deep.A.B.C.D 4 10 <, 8> (2)\n"
                             "%Water \n"
                             "%Water.Color[] \n"
                             "(Water.Speed) \n"
                             "; a comment\n";
    const char* const numbers[] = {"1e39",   "-1e39",         "1e400",
                                   "-1e400", "inf",           "-inf",
                                   "nan",    "1e-50",         "99999999999999999999",
                                   "-0",     "<1e39, -1e39>", "{L = -1e39}"};
    const char* const pieces[] = {"<",
                                  ">",
                                  "{",
                                  "}",
                                  "(",
                                  ")",
                                  "[]",
                                  "%",
                                  "#",
                                  ";",
                                  "=",
                                  ",",
                                  ".",
                                  "..",
                                  "\r",
                                  "\n",
                                  "\t",
                                  " ",
                                  "(int)",
                                  "(bool)",
                                  "(99)",
                                  "A.B",
                                  "\xEF\xBB\xBF",
                                  "\xFF\xFE",
                                  "(-2147483648)",
                                  "{X = 1}"};
    std::uint32_t seed = 20261214;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };

    CStoredFolder stored("tuning-mutated");
    const CScratchFolder& folder = stored.Folder();
    for (int round = 0; round < 100; ++round)
    {
        std::string text = base;
        const std::uint32_t edits = 1 + next(6);
        for (std::uint32_t e = 0; e < edits; ++e)
        {
            const std::size_t at = next(static_cast<std::uint32_t>(text.size() + 1));
            switch (next(7))
            {
            case 0:
                if (at < text.size())
                    text[at] = static_cast<char>(next(256));
                break;
            case 1:
                text.insert(at, 1, '\0');
                break;
            case 2:
                text.erase(at, next(12));
                break;
            case 3:
                text.insert(at, std::string(1 + next(3000), "x9.;<{"[next(6)]));
                break;
            case 4:
                text.insert(at, pieces[next(sizeof(pieces) / sizeof(pieces[0]))]);
                break;
            default:
                // After a blank, where a number of the line may stand.
                text.insert(at, std::string(" ") + numbers[next(sizeof(numbers) / sizeof(numbers[0]))]);
                break;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        folder.Write("source.txt", text);

        // Each pass reads the file, reads the values the program would bind (those are
        // saved as plain lines, the rest commented out) and saves.
        // The source goes through the file reader, which cuts long lines into pieces;
        // the saved files through the storage, which reads lines whole as the shipped
        // copy is read.
        auto pass = [&folder](const std::string& from, const std::string& to, bool& readWhole) {
            TuningControl control;
            const int mode = TuningControl::CStructLoader::kExcludeCommented;
            readWhole = from == "source.txt" ? control.LoadFile(folder.Path() + from, mode)
                                             : control.LoadFromStorage(from, mode);
            for (const char* name : {"Water.Speed", "Cam.Mode", "Flag", "Deep.A.B.C.D"})
                control.GetValue(name);
            control.GetValues("Water.Color");
            return control.Save(folder.Path() + to);
        };
        bool readWhole = false;
        ASSERT_TRUE(pass("source.txt", "first.txt", readWhole));
        ASSERT_TRUE(pass("first.txt", "second.txt", readWhole));
        EXPECT_TRUE(readWhole) << ReadWholeFile(folder.Path() + "first.txt");
        ASSERT_TRUE(pass("second.txt", "third.txt", readWhole));
        EXPECT_TRUE(readWhole) << ReadWholeFile(folder.Path() + "second.txt");
        EXPECT_EQ(ReadWholeFile(folder.Path() + "third.txt"), ReadWholeFile(folder.Path() + "second.txt"));
        if (HasFailure())
            break;
    }
}
