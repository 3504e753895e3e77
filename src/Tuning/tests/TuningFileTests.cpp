// Loading the values file from resources, files and the storage, and saving it back
// with numbered backups.
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/UserFolder.h"
#include "TestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

const char* const kValuesText = "Water.Speed 0.790000 0.050000 <0.000000, 1.000000> (-3)\n"
                                "Water.Color[] 1; 2\n"
                                "#Hidden.Value 5 {Off = 0} {On = 1}\n"
                                "Cam.Mode 2 (int)\n"
                                "Flag 1 (bool)\n"
                                "%Water \n"
                                "%Water.Color[] \n"
                                "(Water.Speed) \n";

// What saving the tree of kValuesText gives once the program read Water.Speed,
// Water.Color and Cam.Mode: unread and excluded leaves are written commented out.
const char* const kSavedText = "Water.Speed 0.7900000215 0.1000000015 <0.0000000000, 1.0000000000> (-3)\r\n"
                               "Water.Color[] 1.0000000000; 2.0000000000\r\n"
                               "#Hidden.Value 5.0000000000 {Off = 0.000000} {On = 1.000000}\r\n"
                               "Cam.Mode 2.0000000000 (int)\r\n"
                               "#Flag 1.0000000000 (bool)\r\n"
                               "%Water \r\n"
                               "%Water.Color[] \r\n"
                               "(Water.Speed) \r\n";

void ReadTheBoundValues(TuningControl& control)
{
    control.GetValue("Water.Speed");
    control.GetValues("Water.Color");
    control.GetValue("Cam.Mode");
}

} // namespace

TEST(TuningFile, SaveWritesEveryAttributeAndReloadsTheSameTree)
{
    CScratchFolder folder("tuning-save");
    TuningControl control;
    ASSERT_TRUE(control.LoadFile(folder.Write("values.in", kValuesText), 2));
    EXPECT_EQ(control.GetSelection().name, "Water.Speed");
    ReadTheBoundValues(control);

    const std::string saved = folder.Path() + "values.txt";
    ASSERT_TRUE(control.Save(saved));
    EXPECT_EQ(ReadWholeFile(saved), kSavedText);
    EXPECT_EQ(ReadWholeFile(saved + ".tmp"), "<missing>");

    TuningControl reloaded;
    ASSERT_TRUE(reloaded.LoadFile(saved, 2));
    EXPECT_FLOAT_EQ(*reloaded.GetValue("Water.Speed"), 0.79f);
    EXPECT_EQ(reloaded.FindOrCreateNode("Water.Speed")->GetAttributes().m_StepExponent, -1);
    EXPECT_TRUE(reloaded.FindOrCreateNode("Flag")->IsExcluded());
    EXPECT_TRUE(reloaded.GetRoot().FindBranchChild("Water")->IsExpanded());
    EXPECT_FALSE(reloaded.GetRoot().FindBranchChild("Cam")->IsExpanded());
    EXPECT_EQ(reloaded.GetSelection().name, "Water.Speed");
    ReadTheBoundValues(reloaded);
    const std::string again = folder.Path() + "again.txt";
    ASSERT_TRUE(reloaded.Save(again));
    EXPECT_EQ(ReadWholeFile(again), kSavedText);
}

TEST(TuningFile, SaveRotatesFiveBackups)
{
    CScratchFolder folder("tuning-backups");
    const std::string path = folder.Path() + "values.txt";
    folder.Write("values.txt", "current");
    for (int i = 1; i <= 5; ++i)
        folder.Write("values.txt.bak" + std::to_string(i), "backup " + std::to_string(i));

    TuningControl control;
    control.GetFloat("a.b", 1.0f);
    ASSERT_TRUE(control.Save(path));
    const std::string first = ReadWholeFile(path);
    EXPECT_EQ(first, "a.b 1.0000000000\r\n");
    EXPECT_EQ(ReadWholeFile(path + ".bak1"), "current");
    EXPECT_EQ(ReadWholeFile(path + ".bak2"), "backup 1");
    EXPECT_EQ(ReadWholeFile(path + ".bak5"), "backup 4");

    // Saving again without changes still rotates.
    ASSERT_TRUE(control.Save(path));
    EXPECT_EQ(ReadWholeFile(path), first);
    EXPECT_EQ(ReadWholeFile(path + ".bak1"), first);
    EXPECT_EQ(ReadWholeFile(path + ".bak2"), "current");
    EXPECT_EQ(ReadWholeFile(path + ".bak5"), "backup 3");
    EXPECT_EQ(ReadWholeFile(path + ".bak6"), "<missing>");
}

TEST(TuningFile, SaveReportsFailure)
{
    CScratchFolder folder("tuning-save-fails");
    TuningControl control;
    control.GetFloat("a.b", 1.0f);

    {
        CLogCapture log;
        EXPECT_FALSE(control.Save(folder.Path() + "no-such-folder\\values.txt"));
        EXPECT_NE(log.Text().find("Error: Can't save the tuning values"), std::string::npos);
    }

    // Backup slots that cannot be emptied (a folder, a read-only file) once jammed the
    // rotation, so that every later save failed and the text waiting in ".tmp" was
    // overwritten by the next one. Such a slot is kept and passed over: the oldest
    // backup that can go makes room. Only when none can does the save fail, leaving
    // the old file in place and the new text in ".tmp".
    struct Case
    {
        const char* what;
        std::vector<int> stuck; // backup numbers that cannot be removed
        bool folders;           // folders, else read-only files
        bool saved;
        const char* logged;
    };
    const Case cases[] = {
        {"a folder as the oldest backup", {5}, true, true, "values.txt.bak5\" cannot be removed"},
        {"a read-only oldest backup", {5}, false, true, "values.txt.bak5\" cannot be removed"},
        {"the two oldest read-only", {4, 5}, false, true, "values.txt.bak4\" cannot be removed"},
        {"every backup a folder", {1, 2, 3, 4, 5}, true, false, "cannot be replaced"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CScratchFolder slots("tuning-save-stuck");
        const std::string path = slots.Write("values.txt", "old");
        for (int i = 1; i <= 5; ++i)
        {
            const std::string backup = path + ".bak" + std::to_string(i);
            const bool stuck = std::find(c.stuck.begin(), c.stuck.end(), i) != c.stuck.end();
            if (stuck && c.folders)
            {
                ASSERT_TRUE(CreateDirectoryA(backup.c_str(), nullptr));
                slots.Write("values.txt.bak" + std::to_string(i) + "\\keep", "x");
                continue;
            }
            slots.Write("values.txt.bak" + std::to_string(i), "backup " + std::to_string(i));
            if (stuck)
                SetFileAttributesA(backup.c_str(), FILE_ATTRIBUTE_READONLY);
        }
        CLogCapture log;
        EXPECT_EQ(control.Save(path), c.saved);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        if (c.saved)
        {
            EXPECT_EQ(ReadWholeFile(path), "a.b 1.0000000000\r\n");
            EXPECT_EQ(ReadWholeFile(path + ".bak1"), "old");
            EXPECT_EQ(ReadWholeFile(path + ".bak2"), "backup 1");
            EXPECT_EQ(ReadWholeFile(path + ".tmp"), "<missing>");
        }
        else
        {
            EXPECT_EQ(ReadWholeFile(path), "old");
            EXPECT_EQ(ReadWholeFile(path + ".tmp"), "a.b 1.0000000000\r\n");
        }
        // What could not be removed is still there.
        for (int i : c.stuck)
        {
            const std::string backup = path + ".bak" + std::to_string(i);
            EXPECT_NE(GetFileAttributesA(backup.c_str()), INVALID_FILE_ATTRIBUTES) << i;
            SetFileAttributesA(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

// A save that cannot put its file in place (here: the old file held open by another
// program) leaves its text in ".tmp", as the log says; the next save keeps that text
// instead of overwriting it.
TEST(TuningFile, TheTextOfAFailedSaveSurvivesTheNextSave)
{
    CScratchFolder folder("tuning-save-leftover");
    const std::string path = folder.Write("values.txt", "old");
    TuningControl control;
    float* value = control.GetFloat("a.b", 1.0f);
    HANDLE held =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(control.Save(path));
    CloseHandle(held);
    EXPECT_EQ(ReadWholeFile(path + ".tmp"), "a.b 1.0000000000\r\n");

    *value = 2.0f;
    CLogCapture log;
    ASSERT_TRUE(control.Save(path));
    EXPECT_EQ(ReadWholeFile(path), "a.b 2.0000000000\r\n");
    EXPECT_EQ(ReadWholeFile(path + ".bak1"), "old");
    EXPECT_EQ(ReadWholeFile(path + ".tmp.old"), "a.b 1.0000000000\r\n");
    EXPECT_NE(log.Text().find("the text of an earlier failed save is kept as"), std::string::npos)
        << log.Text();
}

TEST(TuningFile, BareNamesAreSavedInTheUserFolder)
{
    const std::string folder = GetUserDataFolder();
    ASSERT_FALSE(folder.empty());
    const std::string name = "tuning-test-" + std::to_string(GetCurrentProcessId()) + ".txt";
    EXPECT_EQ(TuningControl::ResolveSavePath(name), folder + name);
    EXPECT_EQ(TuningControl::ResolveSavePath("C:\\elsewhere\\values.txt"), "C:\\elsewhere\\values.txt");

    TuningControl control;
    control.GetFloat("a.b", 2.0f);
    ASSERT_TRUE(control.Save(name));
    EXPECT_EQ(ReadWholeFile(folder + name), "a.b 2.0000000000\r\n");
    DeleteFileA((folder + name).c_str());
}

TEST(TuningFile, LoadReadsTheControlFileResourceUntilAFailingLine)
{
    TuningControl control;
    EXPECT_FALSE(control.Load());
    EXPECT_EQ(*control.GetValue("Res.A"), 1.0f);
    EXPECT_EQ(control.FindOrCreateNode("Res.B")->GetAttributes().m_ValueType, TuningControl::kTypeInt);
    EXPECT_FALSE(control.Exists("Res.C"));
    // The loading still ends with the root unfolded and the saved selection made.
    EXPECT_TRUE(control.GetRoot().IsExpanded());
    EXPECT_TRUE(control.GetRoot().FindBranchChild("Res")->IsExpanded());
    EXPECT_EQ(control.GetSelection().name, "Res.B");
}

TEST(TuningFile, LoadFileGoesOnAfterFailingLines)
{
    CScratchFolder folder("tuning-loadfile");
    const std::string path = folder.Write("values.txt", "A.a 1\n# broken\nA.c 3\n(A.c) \n(A.a) \nA.d 4");
    TuningControl control;
    CLogCapture log;
    EXPECT_FALSE(control.LoadFile(path, 2));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"ошибка описания параметра в строке 2 '# broken", "'"}));
    EXPECT_TRUE(control.Exists("A.c"));
    EXPECT_TRUE(control.Exists("A.d"));
    // The last selection line wins, applied once the whole text is read.
    EXPECT_EQ(control.GetSelection().name, "A.a");

    CLogCapture missing;
    EXPECT_FALSE(control.LoadFile(folder.Path() + "absent.txt", 2));
    EXPECT_EQ(missing.Lines(),
              std::vector<std::string>{"ERROR: File '" + folder.Path() + "absent.txt' not found"});
}

// A file read over loaded values takes only the values the tree already has: each one
// it changes is logged, an unchanged one is not, a name the tree lacks is refused, and a
// malformed line is reported while the rest is still read.
TEST(TuningFile, AFileReadOverTheValuesChangesOnlyKnownValues)
{
    struct Case
    {
        const char* what;
        const char* line;
        const char* name;    // the value looked at afterwards
        float value;         // its first element then
        bool exists;         // whether the tree then has it
        const char* logLine; // what the log says; "" for nothing
    };
    const Case cases[] = {
        {"a changed value", "Water.Speed 0.25", "Water.Speed", 0.25f, true,
         "Tuning value: Water.Speed = 0.25"},
        {"a changed switch", "Flag 0 (bool)", "Flag", 0.0f, true, "Tuning value: Flag = 0"},
        {"an array", "Water.Color[] 3; 4; 5", "Water.Color", 3.0f, true, "Tuning value: Water.Color = 3"},
        {"a value as it was", "Cam.Mode 2 (int)", "Cam.Mode", 2.0f, true, ""},
        {"an unknown name", "Water.Depth 9", "Water.Depth", 0.0f, false,
         "Tuning values: \"Water.Depth\" is no value of the program; ignored"},
        {"a malformed line", "Water.Speed = 7", "Water.Speed", 0.79f, true,
         "ошибка описания параметра в строке 1 'Water.Speed = 7"},
    };
    CScratchFolder folder("tuning-over");
    for (const Case& c : cases)
    {
        TuningControl control;
        ASSERT_TRUE(control.LoadFile(folder.Write("shipped.txt", kValuesText), 2));
        const std::string path = folder.Write("values.txt", std::string(c.line) + "\n");
        CLogCapture log;
        control.LoadOverKnownValues(path);
        const std::vector<std::string> lines = log.Lines();
        if (*c.logLine)
        {
            ASSERT_FALSE(lines.empty()) << c.what;
            EXPECT_EQ(lines.front(), c.logLine) << c.what;
        }
        else
            EXPECT_TRUE(lines.empty()) << c.what << ": " << (lines.empty() ? "" : lines.front());
        EXPECT_EQ(control.Exists(c.name), c.exists) << c.what;
        if (c.exists)
            EXPECT_FLOAT_EQ(*control.GetValue(c.name), c.value) << c.what;
    }

    // Afterwards the loader takes new names again.
    TuningControl control;
    ASSERT_TRUE(control.LoadFile(folder.Write("shipped.txt", kValuesText), 2));
    control.LoadOverKnownValues(folder.Write("values.txt", "Water.Depth 9\n"));
    ASSERT_TRUE(control.LoadFile(folder.Write("more.txt", "Water.Depth 9\n"), 2));
    EXPECT_TRUE(control.Exists("Water.Depth"));
}

TEST(TuningFile, SelectionBeforeItsLeafAndExpandedLinesOfMissingNodes)
{
    CScratchFolder folder("tuning-selection");
    TuningControl control;
    ASSERT_TRUE(
        control.LoadFile(folder.Write("values.txt", "(a.b) \n%x.y \n%a.c[] \na.b 1\na.c[] 1; 2\n"), 2));
    EXPECT_EQ(control.GetSelection().name, "a.b");
    EXPECT_EQ(control.GetSelection().index, 0);
    EXPECT_FALSE(control.Exists("x.y"));
    // Expanded lines act on what exists when they are read.
    EXPECT_FALSE(control.FindOrCreateNode("a.c")->IsExpanded());

    // An excluded leaf is not shown, so selecting it selects the root.
    TuningControl hidden;
    ASSERT_TRUE(hidden.LoadFile(folder.Write("hidden.txt", "#a.b 1\n(a.b) \n"), 2));
    EXPECT_EQ(hidden.GetSelection().name, "");
    EXPECT_EQ(hidden.GetSelection().node, &hidden.GetRoot());
}

TEST(TuningFile, LoadFileOrResourcePrefersTheFile)
{
    CScratchFolder folder("tuning-file-or-resource");
    TuningControl fromFile;
    EXPECT_TRUE(fromFile.LoadFileOrResource(folder.Write("values.txt", "File.A 5\n"), 110, 2));
    EXPECT_TRUE(fromFile.Exists("File.A"));
    EXPECT_FALSE(fromFile.Exists("Other.A"));

    TuningControl fromResource;
    EXPECT_TRUE(fromResource.LoadFileOrResource(folder.Path() + "absent.txt", 110, 2));
    EXPECT_EQ(*fromResource.GetValue("Other.A"), 7.0f);
    EXPECT_EQ(fromResource.GetSelection().name, "Other.A");

    // A line longer than the reader takes ends the reading, with a report.
    TuningControl longLine;
    CLogCapture log;
    EXPECT_FALSE(longLine.LoadFileOrResource(folder.Path() + "absent.txt", 109, 2));
    EXPECT_TRUE(longLine.Exists("Long.A"));
    EXPECT_FALSE(longLine.Exists("Long.B"));
    EXPECT_NE(log.Text().find("line 2 is longer than 1022 characters"), std::string::npos);

    TuningControl none;
    EXPECT_FALSE(none.LoadFileOrResource(folder.Path() + "absent.txt", 111, 2));
}

TEST(TuningFile, LoadFromStorageReadsThroughTheMainStorage)
{
    TuningControl control;
    EXPECT_TRUE(control.LoadFromStorage("tuning.strings", 2));
    EXPECT_EQ(*control.GetValue("Store.B"), 2.0f);
    EXPECT_EQ(control.GetSelection().name, "Store.B");

    TuningControl missing;
    CLogCapture log;
    EXPECT_TRUE(missing.LoadFromStorage("absent.strings", 2));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"Error: Failed to open strings file name \"absent.strings\"."});
}
