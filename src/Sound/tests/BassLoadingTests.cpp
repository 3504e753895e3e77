// The outside audio library: looked for only in the folder it is loaded from (by full
// path), and when it is absent or broken the music plays through the players of its
// kinds, with a log line saying why.
#include "Engine/Sound/BassLibrary.h"
#include "Engine/Sound/MusicPlayer.h"

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// A folder of the test's own, with "bass.dll" made from `source` (a file of the test
// program's folder), or raw bytes, or nothing.
class LibraryFolder
{
public:
    explicit LibraryFolder(const std::string& name)
    {
        char full[MAX_PATH] = {};
        GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
        m_Path = std::string(full) + "\\";
        CreateDirectoryA(m_Path.c_str(), nullptr);
        DeleteFileA((m_Path + "bass.dll").c_str());
    }
    ~LibraryFolder()
    {
        DeleteFileA((m_Path + "bass.dll").c_str());
        RemoveDirectoryA(m_Path.c_str());
    }
    bool CopyStandIn(const char* file)
    {
        return CopyFileA((BassLibrary::ProgramFolder() + file).c_str(), (m_Path + "bass.dll").c_str(),
                         FALSE) != 0;
    }
    void WriteBytes(const std::vector<unsigned char>& bytes) { WriteTestFile(m_Path + "bass.dll", bytes); }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};
} // namespace

TEST(BassLoading, AbsentOrBrokenLibrariesAreLoggedAndLeftUnused)
{
    struct Case
    {
        const char* what;
        const char* standIn;              // a stand-in library copied as bass.dll, or null
        std::vector<unsigned char> bytes; // else these bytes as bass.dll (none: no file)
        bool staysLoaded;
        bool announced; // "Using bass library": every entry point was there
        const char* logLine;
    };
    std::vector<unsigned char> truncatedImage = {'M', 'Z'};
    truncatedImage.resize(600, 0);
    const Case cases[] = {
        {"absent", nullptr, {}, false, false, "Loading bass library FAILED!"},
        {"not a library at all", nullptr, std::vector<unsigned char>(4096, 'x'), false, false,
         "Loading bass library FAILED!"},
        {"a cut executable header", nullptr, truncatedImage, false, false, "Loading bass library FAILED!"},
        {"a library without the entry points",
         "bass_standin_versiononly.dll",
         {},
         true,
         false,
         "Can't use bass library 2041000"},
        {"a library that does not initialise",
         "bass_standin_initfails.dll",
         {},
         true,
         true,
         "Bass init FAILED with error: 23!"},
    };
    for (const Case& c : cases)
    {
        LibraryFolder folder(std::string("bass-") + std::to_string(&c - cases));
        if (c.standIn)
            ASSERT_TRUE(folder.CopyStandIn(c.standIn)) << c.what;
        else if (!c.bytes.empty())
            folder.WriteBytes(c.bytes);
        const size_t mark = LogMark();
        BassLibrary bass;
        EXPECT_FALSE(bass.Load(folder.Path())) << c.what;
        EXPECT_FALSE(bass.IsUsable()) << c.what;
        EXPECT_EQ(bass.IsLoaded(), c.staysLoaded) << c.what;
        EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << c.what << ": " << LogSince(mark);
        EXPECT_EQ(LogSince(mark).find("Using bass library 2041000") != std::string::npos, c.announced)
            << c.what;
        bass.Unload();
        EXPECT_FALSE(bass.IsLoaded()) << c.what;

        // The music player with that folder: its tracks play through their own kinds.
        CMusicPlayer music(nullptr, nullptr, folder.Path());
        EXPECT_FALSE(music.GetBass().IsUsable()) << c.what;
        MusicTrackInfo info;
        info.name = "tone330.ogg";
        ASSERT_TRUE(music.AddTrack(info)) << c.what << ": the Ogg stream takes the track";
        music.Start(true, false);
        EXPECT_TRUE(music.GetFirstTrack()->IsPlaying()) << c.what;
        music.StopNow();
    }
}

TEST(BassLoading, NeverFromTheCurrentFolderOrTheSearchPath)
{
    // A "bass.dll" in the current folder is not the program's folder's: it stays unused.
    LibraryFolder empty("bass-empty");
    ASSERT_TRUE(
        CopyFileA((BassLibrary::ProgramFolder() + "bass_standin_initfails.dll").c_str(), "bass.dll", FALSE));
    const size_t mark = LogMark();
    {
        BassLibrary bass;
        EXPECT_FALSE(bass.Load(empty.Path()));
        EXPECT_FALSE(bass.IsLoaded());
        BassLibrary own;
        EXPECT_FALSE(own.Load()) << "the test program's folder holds no bass.dll";
        EXPECT_FALSE(own.IsLoaded());
    }
    EXPECT_EQ(GetModuleHandleA("bass.dll"), nullptr) << "nothing named bass.dll came into the process";
    EXPECT_EQ(LogSince(mark).find("Bass init FAILED"), std::string::npos) << LogSince(mark);
    DeleteFileA("bass.dll");
}

TEST(BassLoading, AWorkingLibrarysOutputPausesWhileTheMusicLetsTheDeviceGo)
{
    LibraryFolder folder("bass-silent");
    ASSERT_TRUE(folder.CopyStandIn("bass_standin_silent.dll"));
    {
        CMusicPlayer player(nullptr, nullptr, folder.Path());
        ASSERT_TRUE(player.GetBass().IsUsable());
        MusicTrackInfo info;
        info.name = "tone440.ogg";
        info.kind = MusicTrackOgg;
        ASSERT_TRUE(player.AddTrack(info));
        using OutputPaused = BOOL(WINAPI*)();
        const auto outputPaused = reinterpret_cast<OutputPaused>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA((folder.Path() + "bass.dll").c_str()), "StandIn_OutputPaused")));
        ASSERT_NE(nullptr, outputPaused);

        player.Start(true, false);
        ASSERT_TRUE(player.GetFirstTrack()->IsPlaying());
        EXPECT_FALSE(player.ReleaseDevice()) << "a track that is heard keeps the output";
        EXPECT_FALSE(outputPaused());
        player.ToggleMute();
        ASSERT_TRUE(player.ReleaseDevice());
        EXPECT_TRUE(outputPaused());
        EXPECT_TRUE(player.GetFirstTrack()->IsPlaying()) << "the stream keeps its place in the paused output";
        EXPECT_TRUE(player.RestoreDevice());
        EXPECT_FALSE(outputPaused());
        player.ToggleMute();
    }
}
