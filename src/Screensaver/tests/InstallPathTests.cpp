// Where the program looks for its installed files, in order: its own folder, the
// "AppPath" folder, the two uninstall entries' folders, Program Files with the
// application id, the current folder; and the scene pack, without which the renderer
// starts itself again to tell the user to reinstall.
#include "Engine/Screensaver/ScreensaverApp.h"

#include "Engine/Utils/Registry.h"

#include "RendererProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

namespace
{

const char* const kFullName = "InstallTest 3D Screensaver";
const std::string kProductKey = std::string("Software\\Halcyra\\") + kFullName;
const std::string kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kUninstallKey = kUninstall + kFullName + "_is1";
const std::string kWallpaperUninstallKey = kUninstall + kFullName + " and Animated Wallpaper_is1";

class CTestApp : public CScreensaverApp
{
public:
    CTestApp() : CScreensaverApp("")
    {
        m_strAppName = "InstallTest";
        m_strFullName = kFullName;
    }
    HRESULT FrameMove() override { return S_OK; }
    HRESULT LoadScene() override { return S_OK; }
    void DeleteSceneObjects() override {}
    void ApplySceneStates() override {}
};

void DeleteKeys()
{
    for (const std::string& key : {kProductKey, kUninstallKey, kWallpaperUninstallKey})
        RegDeleteKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
}

// The current folder for the life of the object.
class CCurrentFolder
{
public:
    explicit CCurrentFolder(const std::string& folder)
    {
        GetCurrentDirectoryA(MAX_PATH, m_Saved);
        SetCurrentDirectoryA(folder.c_str());
    }
    ~CCurrentFolder() { SetCurrentDirectoryA(m_Saved); }

private:
    char m_Saved[MAX_PATH] = {};
};

} // namespace

TEST(InstallPath, EveryPlaceInOrderAndTheFirstThatHoldsTheFile)
{
    DeleteKeys();
    CScratchFolder appPath("install-apppath"), installed("install-is1"), wallpaper("install-wallpaper"),
        current("install-current");
    CCurrentFolder inCurrent(current.Path());
    CTestApp app;
    const std::string pack = "simple.sss";

    char program[MAX_PATH + 1] = {};
    GetModuleFolder(program, sizeof(program));
    char programFiles[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE));
    const std::string currentFolder = current.Path().substr(0, current.Path().size() - 1);

    // Without registry values their places drop out.
    EXPECT_EQ(app.GetInstallCandidates(pack),
              (std::vector<std::string>{std::string(program) + pack, std::string(programFiles) + "\\simple\\" + pack,
                                        currentFolder + "\\" + pack}));
    EXPECT_EQ(app.GetInstallPath(pack), "");

    // The separator goes in even after a value that ends with one.
    ASSERT_TRUE(SUCCEEDED(Registry::WriteString(HKEY_LOCAL_MACHINE, kProductKey.c_str(), "AppPath",
                                                appPath.Path(), true)));
    ASSERT_TRUE(SUCCEEDED(Registry::WriteString(HKEY_LOCAL_MACHINE, kUninstallKey.c_str(), "InstallLocation",
                                                installed.Path().substr(0, installed.Path().size() - 1),
                                                true)));
    ASSERT_TRUE(SUCCEEDED(Registry::WriteString(HKEY_LOCAL_MACHINE, kWallpaperUninstallKey.c_str(),
                                                "InstallLocation", wallpaper.Path(), true)));
    const std::vector<std::string> all = app.GetInstallCandidates(pack);
    EXPECT_EQ(all, (std::vector<std::string>{std::string(program) + pack, appPath.Path() + "\\" + pack,
                                             installed.Path() + pack, wallpaper.Path() + "\\" + pack,
                                             std::string(programFiles) + "\\simple\\" + pack,
                                             currentFolder + "\\" + pack}));

    // A pack only in the current folder is found last, after every registered place;
    // one in a registered place is found there first.
    current.Write(pack, "pack");
    EXPECT_EQ(app.GetInstallPath(pack), currentFolder + "\\" + pack);
    wallpaper.Write(pack, "pack");
    EXPECT_EQ(app.GetInstallPath(pack), wallpaper.Path() + "\\" + pack);
    appPath.Write(pack, "pack");
    EXPECT_EQ(app.GetInstallPath(pack), appPath.Path() + "\\" + pack);

    // The scene pack's folder: where the pack was found, with its trailing backslash.
    EXPECT_EQ(app.FindExternalSceneFile(), appPath.Path() + "\\");
    DeleteKeys();
}

// A renderer whose scene pack is neither among its resources nor anywhere it looks:
// it says so in its log and ends with exit code 1, having started itself again to show
// the reinstall message (which, in a headless run, answers at once and ends).
TEST(InstallPath, ARendererWithoutItsScenePackAsksForAReinstall)
{
    DeleteKeys();
    CScratchFolder folder("no-pack");
    const std::string copy = folder.Path() + "Verdalmont 3D Screensaver.exe";
    ASSERT_TRUE(CopyFileA(RendererProcess::RendererPath().c_str(), copy.c_str(), FALSE));
    std::string error;
    ASSERT_TRUE(RendererProcess::RemoveDataResource(copy, "VERDALMONT.SSS", &error)) << error;

    RendererProcess::ClearSettings();
    RendererProcess::DeleteLog();
    CScratchFolder current("no-pack-current");
    DWORD exitCode = STILL_ACTIVE;
    {
        RendererProcess::CRun run("", current.Path(), false, copy);
        exitCode = run.WaitExit();
    }
    EXPECT_EQ(exitCode, 1u);
    const std::string log = RendererProcess::ReadLog();
    EXPECT_NE(log.find("ERROR: Can't find external SSS file"), std::string::npos) << log;
    EXPECT_EQ(log.find("Scene pack folder:"), std::string::npos) << "the run ends before it loads";
    // The run it started shows its message and ends by itself.
    constexpr DWORD kLookMilliseconds = 500; // how often the process list is read
    const DWORD limit = EntryLimit::Remaining();
    for (const DWORD start = GetTickCount(); GetTickCount() - start < limit; Sleep(kLookMilliseconds))
    {
        std::vector<DWORD> ids;
        if (!RendererProcess::ProcessesNamed("Verdalmont 3D Screensaver.exe", &ids) || ids.empty())
            break;
    }
    std::vector<DWORD> left;
    ASSERT_TRUE(RendererProcess::ProcessesNamed("Verdalmont 3D Screensaver.exe", &left));
    EXPECT_TRUE(left.empty()) << "the reinstall run ended";
}
