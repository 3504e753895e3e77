// The real renderer with the settings and controls a developer or a slow machine uses:
// the texture quality, and the on-screen tuning editor with the camera keys.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/Utils/UserFolder.h"
#include "RendererProcess.h"
#include "TestSupport.h"

using namespace RendererProcess;

namespace
{
std::string LogTail()
{
    const std::string log = ReadLog();
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

// The number after `label` on the log line that holds it; -1 when there is none.
double LoggedNumber(const std::string& log, const std::string& label)
{
    const std::size_t at = log.find(label);
    return at == std::string::npos ? -1.0 : std::atof(log.c_str() + at + label.size());
}

// Waits while the run lasts until it says it saved its testing-mode picture `number`
// (written whole by then).
bool WaitForPicture(int number, const CRun& run)
{
    constexpr DWORD kLookMilliseconds = 50;
    const std::string line = "Testing mode: picture " + std::to_string(number) + " saved";
    const DWORD start = GetTickCount();
    const DWORD limit = EntryLimit::Remaining();
    while (GetTickCount() - start < limit && run.IsRunning())
    {
        if (ReadLog().find(line) != std::string::npos)
            return true;
        Sleep(kLookMilliseconds);
    }
    return ReadLog().find(line) != std::string::npos;
}

// A key held down as the keyboard does it, so that the renderer's key state shows it.
void HoldKey(WORD key, DWORD milliseconds)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    SendInput(1, &input, sizeof(input));
    Sleep(milliseconds);
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
}

// Pixels of the editor's line backgrounds (dark blue, 0 / 0.05 / 0.1) over the sky at
// the top left, where the editor stands and nothing of the shore is as dark.
int EditorBackgroundPixels(const Image& image)
{
    int count = 0;
    for (UINT y = 0; y < image.height * 2 / 5; ++y)
        for (UINT x = 0; x < image.width * 3 / 4; ++x)
        {
            const std::uint32_t p = image.At(x, y);
            const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            if (r < 10 && g > 4 && g < 24 && b > 16 && b < 38)
                ++count;
        }
    return count;
}

// The controlled camera's positions the F2 key logged, in order.
std::vector<std::vector<double>> LoggedCameraPositions(const std::string& log)
{
    std::vector<std::vector<double>> positions;
    const std::string label = "Controlled camera at ";
    for (std::size_t at = log.find(label); at != std::string::npos; at = log.find(label, at + 1))
    {
        double x = 0, y = 0, z = 0;
        if (std::sscanf(log.c_str() + at + label.size(), "%lf %lf %lf", &x, &y, &z) == 3)
            positions.push_back({x, y, z});
    }
    return positions;
}

class DeveloperRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearSettings();
        DeleteLog();
    }
    void TearDown() override
    {
        ClearSettings();
        WriteSavedValues(std::string());
        SetEnvironmentVariableA("VERDALMONT_START_CAMERA", nullptr);
    }
    CScratchFolder m_Folder{"developer-run"};
};
} // namespace

// The same run at graphics quality 1 (textures at half size) and 2 (full size): the
// scene's loaded textures take about a quarter of the memory at the lower quality.
TEST_F(DeveloperRun, LowQualityLoadsTheScenesTexturesAtHalfTheirSize)
{
    double loaded[2] = {-1.0, -1.0};
    const char* const qualities[2] = {"2: 1", "2: 2"};
    const char* const lines[2] = {"Texture quality: half size", "Texture quality: full size"};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(qualities[i]);
        DeleteLog();
        WriteSetting(kSettingsKey, "GraphicsQuality", qualities[i]);
        WriteSetting(kSettingsKey, "HighQualityTextures", "2: 1");
        const std::string shot = m_Folder.Path() + "Verdalmont01.jpg";
        DeleteFileA(shot.c_str());
        {
            CRun run("/TESTINGMODE=1,1,1", m_Folder.Path());
            ASSERT_TRUE(run.Started());
            ASSERT_EQ(run.WaitExit(), 0u) << LogTail();
        }
        const std::string log = ReadLog();
        EXPECT_NE(log.find(lines[i]), std::string::npos) << LogTail();
        loaded[i] = LoggedNumber(log, " loaded textures: ");
        LoadImage(shot, i == 0 ? "texture_quality_low.png" : "texture_quality_high.png");
    }
    std::printf("[ figures  ] loaded textures: %.1f MiB at quality 1 (half size), %.1f MiB at quality 2\n",
                loaded[0], loaded[1]);
    ASSERT_GT(loaded[1], 1.0) << "no scene textures counted";
    EXPECT_GT(loaded[0], 0.0);
    EXPECT_LT(loaded[0], loaded[1] * 0.5);
}

// The mean change of the pixels of rows [top, bottom) between two pictures, in levels
// a channel.
double BandChange(const Image& a, const Image& b, UINT top, UINT bottom)
{
    double sum = 0.0;
    for (UINT y = top; y < bottom; ++y)
        for (UINT x = 0; x < a.width; ++x)
            for (int shift : {0, 8, 16})
                sum += std::abs(static_cast<int>((a.At(x, y) >> shift) & 255) -
                                static_cast<int>((b.At(x, y) >> shift) & 255));
    return sum / (3.0 * a.width * (bottom - top));
}

// The same still camera over the jungle and the beach, two pictures a second apart,
// once with one mip level on the scene's textures ("MipMapNumber" 1) and once with the
// shipped whole chain (0): the chain is loaded (a third more texture memory), and the
// land, with its palms in the wind, changes less from one picture to the next: far
// textures no longer sparkle as their texels pass the pixels.
TEST_F(DeveloperRun, TheMipChainIsLoadedAndTheLandFlickersLessWithIt)
{
    double loaded[2] = {-1.0, -1.0};
    double change[2] = {-1.0, -1.0};
    const char* const values[2] = {"MipMapNumber 1 <0, 12> (int) {FullChain = 0}\n",
                                   "MipMapNumber 0 <0, 12> (int) {FullChain = 0}\n"};
    SetEnvironmentVariableA("VERDALMONT_CAMERA_TOUR", "Camera02,Camera02");
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(values[i]);
        DeleteLog();
        WriteSetting(kSettingsKey, "GraphicsQuality", "2: 2");
        WriteSavedValues(values[i]);
        const std::string first = m_Folder.Path() + "Verdalmont01.jpg";
        const std::string second = m_Folder.Path() + "Verdalmont02.jpg";
        DeleteFileA(first.c_str());
        DeleteFileA(second.c_str());
        {
            CRun run("/TESTINGMODE=2,4,1", m_Folder.Path());
            ASSERT_TRUE(run.Started());
            ASSERT_EQ(run.WaitExit(), 0u) << LogTail();
        }
        loaded[i] = LoggedNumber(ReadLog(), " loaded textures: ");
        // The shipped chain (0) reads as it was and is not logged.
        EXPECT_EQ(ReadLog().find("Tuning value: MipMapNumber = 1") != std::string::npos, i == 0) << LogTail();
        const Image a = LoadImage(first, i == 0 ? "mip_one_level.png" : "mip_chain.png");
        const Image b = LoadImage(second);
        ASSERT_FALSE(a.data.empty());
        ASSERT_EQ(a.width, b.width);
        ASSERT_EQ(a.height, b.height);
        // The land: from below the sky to the beach (Camera02, at any picture size).
        change[i] = BandChange(a, b, a.height * 20 / 100, a.height * 56 / 100);
    }
    SetEnvironmentVariableA("VERDALMONT_CAMERA_TOUR", nullptr);
    std::printf("[ figures  ] loaded textures: %.1f MiB with one mip level, %.1f MiB with the chain\n", loaded[0],
                loaded[1]);
    std::printf("[ figures  ] the land's change in a second: %.2f levels with one mip level, %.2f with the chain\n",
                change[0], change[1]);
    ASSERT_GT(loaded[0], 1.0) << "no scene textures counted";
    EXPECT_GT(loaded[1], loaded[0] * 1.2);
    EXPECT_LT(change[1], change[0]);
}

// With the editor enabled ("EnableControl" 1), keys walk the editor to a value and step
// it while the shore runs, F2 hands the view to the user-controlled camera and the
// arrow key held moves it, and Escape saves the edited values and ends the run. The
// pictures come from the testing mode: the first before the value is stepped, the
// second after.
TEST_F(DeveloperRun, KeysWalkTheEditorStepAValueLiveAndFlyTheControlledCamera)
{
    const std::string values = GetUserDataFolder() + "values.txt";
    WriteSavedValues("EnableControl 1 (bool)\n");
    SetEnvironmentVariableA("VERDALMONT_START_CAMERA", "Camera02");
    const std::string first = m_Folder.Path() + "Verdalmont01.jpg";
    const std::string second = m_Folder.Path() + "Verdalmont02.jpg";
    CRun run("/TESTINGMODE=3,6,6", m_Folder.Path());
    ASSERT_TRUE(run.WaitFirstFrame()) << LogTail();

    // All folded, then down to the second branch ("Tuning"), open it, and down past its
    // three sub-branches and four values to "Tuning.FontScale".
    run.PressKey(VK_F6);
    for (WPARAM key : {'A', 'A'})
        run.PressKey(key);
    run.PressKey(VK_TAB);
    for (int i = 0; i < 7; ++i)
        run.PressKey('A');
    run.PressKey(VK_F2);
    ASSERT_TRUE(WaitForLog("Controlled camera at ")) << LogTail();
    ASSERT_TRUE(WaitForPicture(1, run)) << LogTail();

    // The value steps up three times, the camera flies forward for a while.
    for (int i = 0; i < 3; ++i)
        run.PressKey('W');
    const HWND window = run.Window();
    SetForegroundWindow(window);
    RECT rect = {};
    GetWindowRect(window, &rect);
    SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    // The key is held as a user holds it, for a second and a half: input, not a wait.
    HoldKey(VK_UP, 1500);
    run.PressKey(VK_F2);
    ASSERT_TRUE(WaitForLogCount("Controlled camera at ", 2)) << LogTail();
    ASSERT_TRUE(WaitForPicture(2, run)) << LogTail();

    run.PressKey(VK_ESCAPE);
    run.WaitExit();
    EXPECT_FALSE(run.IsRunning());
    const std::string log = ReadLog();
    EXPECT_EQ(log.find("Key or button pressed: closing"), std::string::npos) << "a key ended the run";

    // The stepped value was saved with the others.
    const std::string saved = ReadWholeFile(values);
    EXPECT_NE(saved.find("Tuning.FontScale 1.3"), std::string::npos) << saved.substr(0, 2000);
    DeleteFileA(values.c_str());

    const std::vector<std::vector<double>> at = LoggedCameraPositions(log);
    ASSERT_EQ(at.size(), 2u) << LogTail();
    double moved = 0.0;
    for (int k = 0; k < 3; ++k)
        moved += (at[1][k] - at[0][k]) * (at[1][k] - at[0][k]);
    std::printf("controlled camera from %.0f %.0f %.0f to %.0f %.0f %.0f\n", at[0][0], at[0][1], at[0][2],
                at[1][0], at[1][1], at[1][2]);
    EXPECT_GT(moved, 100.0 * 100.0) << "the held arrow key did not move the controlled camera";

    // The editor's lines stand over the shore, larger once the font scale was stepped.
    const Image before = LoadImage(first, "editor_before_step.png");
    const Image after = LoadImage(second, "editor_after_step.png");
    ASSERT_GT(before.width, 0u);
    ASSERT_GT(after.width, 0u);
    const int backgroundBefore = EditorBackgroundPixels(before);
    const int backgroundAfter = EditorBackgroundPixels(after);
    std::printf("editor background pixels: %d before the step, %d after\n", backgroundBefore, backgroundAfter);
    EXPECT_GT(backgroundBefore, 5000) << "no editor drawn";
    EXPECT_GT(backgroundAfter, backgroundBefore * 23 / 20) << "the editor did not grow with its font scale";
}
