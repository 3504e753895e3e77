// Playlist: building from the registry text, list files (M3U comments, relative
// entries, long lines), joining and saving.
#include "Engine/Sound/Playlist.h"

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
std::string Folder()
{
    char full[MAX_PATH] = {};
    GetFullPathNameA(".", MAX_PATH, full, nullptr);
    std::string folder = full;
    if (folder.back() != '\\')
        folder += '\\';
    return folder;
}

// Copies the list out through GetCount and GetEntry, so one comparison covers the number, the
// order and the text of the entries.
std::vector<std::string> Entries(const Playlist& playlist)
{
    std::vector<std::string> entries;
    for (int i = 0; i < playlist.GetCount(); ++i)
        entries.push_back(playlist.GetEntry(i));
    return entries;
}

class PlaylistTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder must exist before the files below are written into it. The result is ignored
        // because SetUp runs before each test and the folder may be there already.
        CreateDirectoryA("music", nullptr);
        a = WriteTestFile("music\\a.mp3", {1});
        b = WriteTestFile("b.ogg", {1});
        // The name begins with a blank on purpose; the case with a leading blank expects only this
        // spelling to be found.
        blank = WriteTestFile("music\\ song.mp3", {1});
    }
    std::string a, b, blank;
};
} // namespace

TEST_F(PlaylistTest, RegistryTextSkipsEmptyPiecesCommentsAndMissingFiles)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"two entries with an empty piece between", a + "\n\n" + b + "\n", {a, b}},
        {"no final newline", a + "\n" + b, {a, b}},
        {"comment and missing file", "#EXTM3U\n" + Folder() + "missing.mp3\n" + b + "\n", {b}},
        {"duplicates are kept", b + "\n" + b + "\n", {b, b}},
        {"a leading blank is part of the name",
         Folder() + "music\\ song.mp3\n" + Folder() + "music\\song.mp3\n",
         {blank}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases)
    {
        Playlist playlist;
        // Build returns true only when at least one entry was kept, so the empty text must give
        // false.
        EXPECT_EQ(playlist.Build("", c.text), !c.entries.empty()) << c.what;
        EXPECT_EQ(Entries(playlist), c.entries) << c.what;
    }
}

TEST_F(PlaylistTest, ListFileResolvesAgainstItsFolderFirst)
{
    const std::string list = Folder() + "music\\list.m3u";
    {
        std::ofstream out(list);
        // a.mp3 was written only under music, next to the list, so it is found by resolving
        // against the list's folder. The entry b lies one folder up and is given by its own path.
        out << "#EXTM3U\n#EXTINF:123,Somebody - Something\na.mp3\n\n" << b << "\nnot-there.mp3\n";
    }
    Playlist playlist;
    EXPECT_TRUE(playlist.Load(list));
    EXPECT_EQ(Entries(playlist), (std::vector<std::string>{Folder() + "music\\a.mp3", b}));
}

TEST_F(PlaylistTest, LongLinesAreReadWholeAndDroppedWhenMissing)
{
    const std::string list = Folder() + "long.m3u";
    const size_t mark = LogMark();
    {
        std::ofstream out(list);
        out << a << "\n" << std::string(100 * 1024, 'x') << "\n" << b << "\n";
    }
    Playlist playlist;
    EXPECT_TRUE(playlist.Load(list));
    EXPECT_EQ(Entries(playlist), (std::vector<std::string>{a, b})) << "the entry after the long line is read";
    // 100 * 1024 gives the 102400 characters: the log tells the length of the line.
    EXPECT_NE(LogSince(mark).find("Playlist: no such file, entry skipped (102400 characters)"),
              std::string::npos);
}

TEST_F(PlaylistTest, FoldersAreNoEntriesAndThousandsOfDeadOnesGetACount)
{
    // A folder named like a music file: the extension alone must not make it an entry.
    CreateDirectoryA("music\\album.ogg", nullptr);
    std::string text = Folder() + "music\\album.ogg\n" + Folder() + "music\n" + a + "\n";
    for (int i = 0; i < 5000; ++i)
        text += Folder() + "gone" + std::to_string(i) + ".mp3\n";
    text += b + "\n";
    const size_t mark = LogMark();
    Playlist playlist;
    EXPECT_TRUE(playlist.Build("", text));
    EXPECT_EQ(Entries(playlist), (std::vector<std::string>{a, b}));
    const std::string log = LogSince(mark);
    // The closing summary says "were skipped", so this search counts only the lines that name a
    // single entry.
    size_t lines = 0;
    for (size_t at = log.find("entry skipped"); at != std::string::npos;
         at = log.find("entry skipped", at + 1))
        ++lines;
    EXPECT_EQ(lines, 20u) << "the first skipped entries are named one by one";
    EXPECT_NE(log.find("album.ogg"), std::string::npos) << log.substr(0, 2000);
    // Two folders and 5000 missing files make 5002 dead entries; 20 are named, which leaves 4982
    // for the summary.
    EXPECT_NE(log.find("Playlist: 4982 more entries name no regular file and were skipped"), std::string::npos)
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

TEST_F(PlaylistTest, JoinSaveAndLoadAgain)
{
    Playlist playlist;
    std::string joined;
    playlist.JoinEntries(joined);
    EXPECT_EQ(joined, "");
    playlist.Add(a);
    playlist.Add(b);
    playlist.JoinEntries(joined);
    EXPECT_EQ(joined, a + "\n" + b + "\n");

    const std::string list = Folder() + "saved.m3u";
    playlist.Save(list);
    // Binary mode keeps the CR that a text stream would drop on reading.
    std::ifstream raw(list, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, a + "\r\n" + b + "\r\n") << "lines end in CR LF on disk";

    Playlist again;
    EXPECT_TRUE(again.Load(list));
    // Equal entries also show that no CR from the saved lines stays on the names.
    EXPECT_EQ(Entries(again), Entries(playlist));
    again.Remove(0);
    // Only one entry is left by now, so index 5 is out of range and must change nothing.
    again.Remove(5);
    EXPECT_EQ(Entries(again), (std::vector<std::string>{b}));
}

TEST_F(PlaylistTest, UnreadableListGivesNothing)
{
    Playlist playlist;
    EXPECT_FALSE(playlist.Load(Folder() + "no-such-list.m3u"));
    EXPECT_EQ(playlist.GetCount(), 0);
    playlist.Save(Folder() + "no-such-folder\\x.m3u"); // writes nothing, reports nothing
}
