// The one check before a user-named file is opened: devices, device paths, folders and
// missing files are refused by their text or attributes, regular files pass.
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// A scratch folder of this test alone, removed with what it holds.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        char temp[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, temp);
        // The process id keeps test runs going on at the same time apart. The closing backslash
        // lets a file name be appended directly.
        m_Path = std::string(temp) + "userfile-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(m_Path.c_str(), nullptr);
    }
    ~ScratchFolder()
    {
        // RemoveDirectoryA fails on a folder that still holds something, so the files and the
        // inner folder go before the scratch folder. The inner one is made by just one test;
        // elsewhere that call simply fails.
        for (const std::string& name : m_Files)
            DeleteFileA((m_Path + name).c_str());
        RemoveDirectoryA((m_Path + "album.mp3").c_str());
        RemoveDirectoryA(m_Path.c_str());
    }
    std::string Write(const std::string& name)
    {
        if (std::FILE* file = std::fopen((m_Path + name).c_str(), "wb"))
        {
            std::fputs("x", file);
            std::fclose(file);
        }
        // Recorded for the destructor, which has no other list of what to delete. A file made in
        // the folder by other means would keep the folder from being removed.
        m_Files.push_back(name);
        return m_Path + name;
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
    std::vector<std::string> m_Files;
};
} // namespace

TEST(UserFile, DevicesAndDevicePathsAreRefusedByTheirText)
{
    ScratchFolder folder;
    // A folder with the name of a music file, so that its attributes and not its extension must
    // give it away.
    CreateDirectoryA((folder.Path() + "album.mp3").c_str(), nullptr);
    struct Case
    {
        std::string path;
        UserFileKind kind;
    };
    // A device name counts in either letter case, with an extension, a blank or a stream name
    // after it, behind a drive letter, and as a folder within a path. The byte B9 is a superscript
    // one in the Western code page, which Windows accepts as a port digit. Names that merely
    // contain a device name, such as "console" or "COM10", are ordinary files. The calls to Write
    // create those files while the table is being built, so they exist before the loop starts.
    const Case cases[] = {
        {"COM1", UserFileKind::Device},
        {"com9", UserFileKind::Device},
        {"CON", UserFileKind::Device},
        {"NUL", UserFileKind::Device},
        {"nul.txt", UserFileKind::Device},
        {"PRN", UserFileKind::Device},
        {"AUX.ogg", UserFileKind::Device},
        {"LPT1.mp3", UserFileKind::Device},
        {"lpt2 .wav", UserFileKind::Device},
        {"CONIN$", UserFileKind::Device},
        {"CONOUT$", UserFileKind::Device},
        {"CLOCK$", UserFileKind::Device},
        {"COM\xB9.mp3", UserFileKind::Device},
        {"NUL:stream", UserFileKind::Device},
        {"C:CON", UserFileKind::Device},
        {folder.Path() + "COM3.ogg", UserFileKind::Device},
        {folder.Path() + "CON\\a.mp3", UserFileKind::Device},
        {"C:/music/lpt9.m3u", UserFileKind::Device},
        {"\\\\.\\COM1", UserFileKind::DeviceNamespace},
        {"\\\\.\\pipe\\verdalmont", UserFileKind::DeviceNamespace},
        {"\\\\.\\PhysicalDrive0", UserFileKind::DeviceNamespace},
        {"//./COM1", UserFileKind::DeviceNamespace},
        {"\\\\?\\C:\\music\\a.mp3", UserFileKind::DeviceNamespace},
        {"\\\\?\\GLOBALROOT\\Device\\Null", UserFileKind::DeviceNamespace},
        {"\\??\\C:\\a.mp3", UserFileKind::DeviceNamespace},
        {"\\\\.", UserFileKind::DeviceNamespace},
        {folder.Write("console.mp3"), UserFileKind::Regular},
        {folder.Write("COM10.mp3"), UserFileKind::Regular},
        {folder.Write("nullish.ogg"), UserFileKind::Regular},
        {folder.Write("my CON song.mp3"), UserFileKind::Regular},
        {folder.Path() + "album.mp3", UserFileKind::Folder},
        {folder.Path(), UserFileKind::Folder},
        {folder.Path() + "gone.mp3", UserFileKind::Missing},
        {"", UserFileKind::Missing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(ClassifyUserFile(c.path)), int(c.kind)) << c.path;
}

TEST(UserFile, RefusalsAreLoggedAndMissingFilesOnlyWhenAsked)
{
    ScratchFolder folder;
    const std::string song = folder.Write("song.ogg");
    // The log may already hold text from other tests, and the checks that a name is absent would
    // be meaningless without cutting that off.
    const size_t mark = g_Log.GetText().size();
    EXPECT_TRUE(IsRegularUserFile(song, "Reader"));
    EXPECT_FALSE(IsRegularUserFile("COM1", "Reader"));
    EXPECT_FALSE(IsRegularUserFile("\\\\.\\pipe\\x", "Reader"));
    EXPECT_FALSE(IsRegularUserFile(folder.Path(), "Reader"));
    // The last argument silences the log line for a missing file but not the refusal itself; the
    // next call leaves it out and gets the line.
    EXPECT_FALSE(IsRegularUserFile(folder.Path() + "quiet.ogg", "Reader", false));
    EXPECT_FALSE(IsRegularUserFile(folder.Path() + "loud.ogg", "Reader"));
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_NE(log.find("Reader: COM1 is refused (a device name)"), std::string::npos) << log;
    EXPECT_NE(log.find("Reader: \\\\.\\pipe\\x is refused (a device path)"), std::string::npos) << log;
    EXPECT_NE(log.find("is refused (a folder, not a file)"), std::string::npos) << log;
    EXPECT_NE(log.find("loud.ogg is refused (no such file)"), std::string::npos) << log;
    EXPECT_EQ(log.find("quiet.ogg"), std::string::npos) << log;
    // An accepted file leaves no trace in the log, so a line here means a refusal.
    EXPECT_EQ(log.find("song.ogg"), std::string::npos) << log;
}
