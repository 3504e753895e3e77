/*
 * Checks that the user data folder lies under LOCALAPPDATA, ends in a backslash, is created on
 * demand and can be written to. The test works on the real folder of the user who runs it, so it
 * removes folders only while they are empty.
 */
#include "Engine/Utils/UserFolder.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace
{
bool IsFolder(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has all bits set, the directory bit included, so it has to be ruled out
    // first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
} // namespace

TEST(UserFolderTest, CreatesTheProductFolderUnderLocalAppData)
{
    const std::string suffix = "\\Halcyra\\Verdalmont 3D Screensaver\\";
    char localAppData[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableA("LOCALAPPDATA", localAppData, MAX_PATH), 0u);

    // Remove the folders when nothing is in them, so that the call has to make them.
    std::string maker = std::string(localAppData) + "\\Halcyra";
    // The inner folder goes first, because a folder that still contains another cannot be removed.
    RemoveDirectoryA((maker + "\\Verdalmont 3D Screensaver").c_str());
    RemoveDirectoryA(maker.c_str());

    std::string folder = GetUserDataFolder();
    EXPECT_EQ(folder, std::string(localAppData) + suffix);
    EXPECT_TRUE(IsFolder(folder));

    std::string probe = folder + "probe.txt";
    HANDLE file =
        CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    DeleteFileA(probe.c_str());

    EXPECT_EQ(GetUserDataFolder(), folder) << "a second call finds the existing folder";
}
