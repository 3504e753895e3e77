// The real renderer in its testing mode at 1024 x 768, started from two cameras: the
// pictures it saves at several moments of the camera flight match the reviewed references, each shows sky,
// sea, beach and foliage, the palms move between two pictures a second apart, the surge moves the water's
// edge on the beach, the loading steps reported are the steps done and the log holds no error line. A contact
// sheet of the pictures is kept beside them for a person to look at.
#include <gtest/gtest.h>

#include <windows.h>

#include <d3dx9.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RendererProcess.h"
#include "TestDevice.h"

using namespace RendererProcess;

namespace
{
constexpr UINT kWidth = 1024;
constexpr UINT kHeight = 768;
// References are kept at an eighth of the picture each way.
constexpr UINT kScale = 8;
// The moments of the pictures: the first after 4 s of scene time, then every second.
// (A frame costs about a tenth of a second here; the flight reaches its next camera
// only after half a minute of scene time, so one run stays with the first camera.)
constexpr int kShots = 4;
constexpr int kHighShots = 2;
constexpr int kFirstSeconds = 4;
constexpr int kIntervalSeconds = 1;

std::string CurrentFolder()
{
    char path[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, path);
    std::string folder = path;
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder;
}

std::string ShotName(int shot)
{
    char name[32];
    std::snprintf(name, sizeof name, "Verdalmont%02d.jpg", shot);
    return name;
}

// The picture shrunk to reference size (128 x 96): each pixel the mean of its block.
// Under a virtual display Wine cannot switch the screen's mode, so the picture has the
// screen's size; the blocks follow it.
std::vector<std::uint32_t> Shrink(const Image& image)
{
    const UINT w = kWidth / kScale, h = kHeight / kScale;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
        {
            const UINT x0 = x * image.width / w, x1 = (x + 1) * image.width / w;
            const UINT y0 = y * image.height / h, y1 = (y + 1) * image.height / h;
            unsigned sum[3] = {0, 0, 0};
            for (UINT py = y0; py < y1; ++py)
                for (UINT px = x0; px < x1; ++px)
                {
                    const std::uint32_t p = image.At(px, py);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += (p >> (16 - 8 * c)) & 0xFF;
                }
            const unsigned n = std::max(1u, (x1 - x0) * (y1 - y0));
            out[static_cast<std::size_t>(y) * w + x] =
                0xFF000000u | (sum[0] / n) << 16 | (sum[1] / n) << 8 | (sum[2] / n);
        }
    return out;
}

std::string ReferencePath(int shot)
{
    char name[64];
    std::snprintf(name, sizeof name, "/shore-%02d.png", shot);
    return std::string(VERDALMONT_REFERENCE_DIR) + name;
}

// Saves pixels (w x h) as a PNG through a scratch surface of the shared test device.
bool SavePng(const std::string& path, const std::vector<std::uint32_t>& pixels, UINT w, UINT h)
{
    IDirect3DDevice9* device = TestDevice::Get(TestDevice::kSmallHidden);
    IDirect3DSurface9* surface = nullptr;
    if (!device || FAILED(device->CreateOffscreenPlainSurface(w, h, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH,
                                                              &surface, nullptr)))
        return false;
    D3DLOCKED_RECT locked;
    surface->LockRect(&locked, nullptr, 0);
    for (UINT y = 0; y < h; ++y)
        std::memcpy(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch, &pixels[y * w], w * 4);
    surface->UnlockRect();
    const bool saved =
        SUCCEEDED(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_PNG, surface, nullptr, nullptr));
    surface->Release();
    return saved;
}

// What a pixel looks like: the kinds a viewer tells apart on this shore.
enum Look
{
    LookSky,
    LookSea,
    LookBeach,
    LookFoliage,
    LookOther,
    LookCount
};
const char* const kLookNames[LookCount] = {"sky", "sea", "beach", "foliage", "other"};

Look LookOf(std::uint32_t p, UINT y, UINT height)
{
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    const bool upper = y < height / 2;
    if (g > r + 12 && g > b + 4)
        return LookFoliage;
    if (r > b + 25 && r + g + b > 330)
        return LookBeach;
    if (b > r + 40 && b + 10 >= g)
        return upper && r + g + b > 330 ? LookSky : LookSea;
    if (g > r + 30 && b > r + 30)
        return LookSea;
    return LookOther;
}

struct Looks
{
    double share[LookCount] = {};
};

Looks Classify(const Image& image)
{
    Looks looks;
    std::size_t counts[LookCount] = {};
    for (UINT y = 0; y < image.height; ++y)
        for (UINT x = 0; x < image.width; ++x)
            ++counts[LookOf(image.At(x, y), y, image.height)];
    for (int k = 0; k < LookCount; ++k)
        looks.share[k] = static_cast<double>(counts[k]) / (static_cast<double>(image.width) * image.height);
    return looks;
}

bool HasErrorLine(const std::string& log, std::string* line)
{
    std::size_t start = 0;
    while (start < log.size())
    {
        const std::size_t end = log.find('\n', start);
        const std::string text =
            log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Wine has no power policies; the framework says so and goes on.
        const bool platformGap = text.find("PM: GetCurrentPowerPolicies call failed!") != std::string::npos;
        if (!platformGap &&
            (text.find("Error") != std::string::npos || text.find("ERROR") != std::string::npos))
        {
            *line = text;
            return true;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

bool WritingReferences()
{
    return std::getenv("VERDALMONT_WRITE_REFERENCES") != nullptr;
}

class ShoreRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearSettings();
        DeleteLog();
        // The picture size of the references, on any screen.
        WriteSetting(kSettingsKey, "UseDesktopRes", "2: 0");
        WriteSetting(kSettingsKey, "ModeWidth", "2: 1024");
        WriteSetting(kSettingsKey, "ModeHeight", "2: 768");
        // The flight starts from the camera that looks over the sea onto the beach.
        SetEnvironmentVariableA("VERDALMONT_START_CAMERA", "Camera02");
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("VERDALMONT_START_CAMERA", nullptr);
        ClearSettings();
    }
};
} // namespace

// One testing-mode run from `camera`: its log is checked and its `count` pictures are
// appended to `shots`.
void RunFromCamera(const char* camera, int count, std::vector<Image>* shots)
{
    SCOPED_TRACE(camera);
    SetEnvironmentVariableA("VERDALMONT_START_CAMERA", camera);
    DeleteLog();
    const std::string folder = CurrentFolder();
    for (int shot = 1; shot <= count; ++shot)
        DeleteFileA((folder + ShotName(shot)).c_str());
    const DWORD started = GetTickCount();
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, "/TESTINGMODE=%d,%d,%d", count, kFirstSeconds,
                  kIntervalSeconds);
    {
        CRun run(arguments, folder);
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitFirstFrame(120000)) << ReadLog();
        const DWORD firstFrame = GetTickCount() - started;
        PROCESS_MEMORY_COUNTERS_EX memory = {};
        GetProcessMemoryInfo(run.Handle(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof(memory));
        const DWORD framesStart = GetTickCount();
        EXPECT_EQ(run.WaitExit(400000), 0u) << ReadLog();
        const double frames = 25.0 * (kFirstSeconds + (count - 1) * kIntervalSeconds);
        std::printf("[ figures  ] %s: start to the first scene frame: %lu ms\n", camera,
                    static_cast<unsigned long>(firstFrame));
        std::printf("[ figures  ] memory after the first frame: working set %.1f MiB, private %.1f MiB\n",
                    memory.WorkingSetSize / 1048576.0, memory.PrivateUsage / 1048576.0);
        std::printf("[ figures  ] %.0f testing-mode frames at 1024x768 in %.1f s: %.1f ms a frame\n", frames,
                    (GetTickCount() - framesStart) / 1000.0, (GetTickCount() - framesStart) / frames);
    }

    // The log: every loading step reported was done, and nothing went wrong.
    const std::string log = ReadLog();
    std::size_t steps = 0;
    unsigned total = 0;
    for (std::size_t at = log.find("Loading step "); at != std::string::npos;
         at = log.find("Loading step ", at + 1))
    {
        ++steps;
        unsigned step = 0;
        std::sscanf(log.c_str() + at, "Loading step %u of %u", &step, &total);
    }
    EXPECT_GT(total, 0u);
    EXPECT_EQ(steps, total);
    EXPECT_EQ(log.find("Loading index:"), std::string::npos) << "steps reported and done differ";
    EXPECT_NE(log.find("Setting video mode: 1024x768"), std::string::npos);
    std::string errorLine;
    EXPECT_FALSE(HasErrorLine(log, &errorLine)) << errorLine;

    for (int shot = 1; shot <= count; ++shot)
    {
        char keep[32];
        std::snprintf(keep, sizeof keep, "shore-%02d.png", static_cast<int>(shots->size()) + 1);
        shots->push_back(LoadImage(folder + ShotName(shot), keep));
        ASSERT_GE(shots->back().width, kWidth) << ShotName(shot);
        ASSERT_GE(shots->back().height, kHeight) << ShotName(shot);
    }
}

TEST_F(ShoreRun, TestingModePicturesShowTheAnimatedShoreWithoutErrors)
{
    const std::string folder = CurrentFolder();
    std::vector<Image> shots;
    // Over the sea onto the beach, a run of pictures a second apart; then high above the
    // bay, looking down on the surf, two pictures.
    RunFromCamera("Camera02", kShots, &shots);
    ASSERT_EQ(shots.size(), static_cast<std::size_t>(kShots));
    RunFromCamera("Camera05", kHighShots, &shots);
    ASSERT_EQ(shots.size(), static_cast<std::size_t>(kShots + kHighShots));
    const int kAllShots = kShots + kHighShots;

    // The contact sheet: every picture at a quarter of 1024 x 768, two to a row.
    const UINT cellW = kWidth / 4, cellH = kHeight / 4, columns = 2;
    const UINT rows = (kAllShots + columns - 1) / columns;
    std::vector<std::uint32_t> sheet(static_cast<std::size_t>(cellW * columns) * cellH * rows, 0xFF202020u);
    for (int i = 0; i < kAllShots; ++i)
        for (UINT y = 0; y < cellH; ++y)
            for (UINT x = 0; x < cellW; ++x)
                sheet[(static_cast<std::size_t>(i / columns) * cellH + y) * cellW * columns +
                      (i % columns) * cellW + x] =
                    shots[static_cast<std::size_t>(i)].At(
                        x * shots[static_cast<std::size_t>(i)].width / cellW,
                        y * shots[static_cast<std::size_t>(i)].height / cellH);
    EXPECT_TRUE(SavePng(folder + "contact-sheet.png", sheet, cellW * columns, cellH * rows));

    for (int shot = 1; shot <= kAllShots; ++shot)
    {
        SCOPED_TRACE(shot);
        const Image& image = shots[static_cast<std::size_t>(shot - 1)];
        const Looks looks = Classify(image);
        std::printf("shore-%02d:", shot);
        for (int k = 0; k < LookCount; ++k)
            std::printf(" %s %.1f%%", kLookNames[k], looks.share[k] * 100.0);
        std::printf("\n");
        EXPECT_GT(looks.share[LookSky], 0.05);
        EXPECT_GT(looks.share[LookSea], 0.02);
        EXPECT_GT(looks.share[LookBeach], 0.005);
        EXPECT_GT(looks.share[LookFoliage], 0.005);

        const std::vector<std::uint32_t> shrunk = Shrink(image);
        if (WritingReferences())
            SavePng(ReferencePath(shot), shrunk, kWidth / kScale, kHeight / kScale);
        const std::vector<std::uint32_t> reference =
            TestDevice::LoadImageFile(TestDevice::Get(TestDevice::kSmallHidden), ReferencePath(shot),
                                      kWidth / kScale, kHeight / kScale);
        ASSERT_FALSE(reference.empty()) << "no reference picture " << ReferencePath(shot);
        const double difference = TestDevice::MeanDifference(shrunk, reference);
        std::printf("shore-%02d: %.1f levels from its reference\n", shot, difference);
        // The run is deterministic (fixed steps, no seeded randomness); one second of the
        // flight moves the picture by about 4 levels.
        EXPECT_LT(difference, 3.0);
    }

    // The palms sway: between two pictures a second apart the foliage changes more than
    // the sky, which moves only with the slow camera (the sea moves on its own).
    for (int shot = 1; shot < kShots; ++shot)
    {
        const Image& a = shots[static_cast<std::size_t>(shot - 1)];
        const Image& b = shots[static_cast<std::size_t>(shot)];
        double foliageChange = 0.0, otherChange = 0.0;
        std::size_t foliage = 0, other = 0;
        for (UINT y = 0; y < a.height; ++y)
            for (UINT x = 0; x < a.width; ++x)
            {
                const std::uint32_t p = a.At(x, y), q = b.At(x, y);
                double d = 0.0;
                for (int c = 0; c < 3; ++c)
                    d += std::abs(static_cast<int>((p >> (8 * c)) & 255) -
                                  static_cast<int>((q >> (8 * c)) & 255));
                if (LookOf(p, y, a.height) == LookFoliage)
                {
                    foliageChange += d;
                    ++foliage;
                }
                else if (LookOf(p, y, a.height) == LookSky)
                {
                    otherChange += d;
                    ++other;
                }
            }
        const double foliageMean = foliage ? foliageChange / foliage : 0.0;
        const double otherMean = other ? otherChange / other : 0.0;
        std::printf("shots %d-%d: foliage changed %.1f, the sky %.1f (mean levels)\n", shot, shot + 1,
                    foliageMean, otherMean);
        EXPECT_GT(foliageMean, 1.3 * otherMean) << "the palms stand still";
    }

    // The surge lifts and lowers the beach: the lowest row of beach in each column (the
    // water's edge) moves between the first and the last picture, two to three seconds
    // apart, while the camera waits at its start.
    auto waterline = [](const Image& image) {
        double sum = 0.0;
        int columns = 0;
        for (UINT x = 0; x < image.width; x += 8)
        {
            int lowest = -1;
            for (UINT y = image.height / 3; y < image.height; ++y)
                if (LookOf(image.At(x, y), y, image.height) == LookBeach)
                    lowest = static_cast<int>(y);
            if (lowest >= 0)
            {
                sum += lowest;
                ++columns;
            }
        }
        return columns ? sum * 768.0 / image.height / columns : 0.0;
    };
    // Foam where the waves run up: near-white pixels (sand is yellower, the sky far
    // above) in a band about the water's edge, in some picture.
    auto foamShare = [](const Image& image) {
        std::size_t white = 0, band = 0;
        const int reach = static_cast<int>(image.height) / 24;
        for (UINT x = 0; x < image.width; x += 2)
        {
            int lowest = -1;
            for (UINT y = image.height / 3; y < image.height; ++y)
                if (LookOf(image.At(x, y), y, image.height) == LookBeach)
                    lowest = static_cast<int>(y);
            if (lowest < 0)
                continue;
            for (int y = std::max(0, lowest - reach);
                 y < std::min(static_cast<int>(image.height), lowest + reach); ++y)
            {
                const std::uint32_t p = image.At(x, static_cast<UINT>(y));
                const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                ++band;
                if (std::min({r, g, b}) > 205 && r - b < 22)
                    ++white;
            }
        }
        return band ? static_cast<double>(white) / static_cast<double>(band) : 0.0;
    };
    double mostFoam = 0.0;
    for (int shot = 1; shot <= kAllShots; ++shot)
    {
        const double share = foamShare(shots[static_cast<std::size_t>(shot - 1)]);
        std::printf("shore-%02d: foam %.2f%% of the band about the water's edge\n", shot, share * 100.0);
        mostFoam = std::max(mostFoam, share);
    }
    EXPECT_GT(mostFoam, 0.02) << "no foam at the water's edge";

    const double firstLine = waterline(shots.front()),
                 lastLine = waterline(shots[static_cast<std::size_t>(kShots - 1)]);
    std::printf("water's edge at row %.1f, then %.1f (of 768)\n", firstLine, lastLine);
    EXPECT_GT(std::abs(lastLine - firstLine), 3.0) << "the surge does not move the beach";
}

// Figures for the record, not checked (run with --gtest_also_run_disabled_tests): the
// frame time of the whole shore at each quality setting beside the framework's empty
// frame (a clear and a present of the same size), and what a frame costs the device.
TEST_F(ShoreRun, DISABLED_FrameFiguresByQuality)
{
    constexpr int kFrames = 100;
    IDirect3DDevice9* device = TestDevice::Get({1280, 1024, false});
    ASSERT_NE(device, nullptr);
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < kFrames; ++i)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF1C4566, 1.0f, 0);
        device->BeginScene();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    QueryPerformanceCounter(&end);
    const double empty =
        1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart / kFrames;
    std::printf("[ figures  ] empty frame (clear and present, 1280x1024): %.2f ms\n", empty);
    const char* const levels[][3] = {{"0", "2: 0", "2: 0"}, {"2", "2: 1", "2: 0"}, {"4", "2: 1", "2: 1"}};
    for (const auto& level : levels)
    {
        DeleteLog();
        WriteSetting(kSettingsKey, "HighQualityTextures", level[1]);
        WriteSetting(kSettingsKey, "EnableShaders", level[2]);
        CRun run("/TESTINGMODE=1,4,1", CurrentFolder());
        ASSERT_TRUE(run.WaitFirstFrame(120000));
        const DWORD from = GetTickCount();
        ASSERT_EQ(run.WaitExit(300000), 0u);
        const double frame = (GetTickCount() - from) / 100.0;
        const std::string log = ReadLog();
        const std::size_t at = log.find("Frame figures: ");
        std::printf("[ figures  ] quality %s: %.1f ms a frame (%.0f empty frames); %s", level[0], frame,
                    frame / empty,
                    at == std::string::npos ? "no frame figures\n"
                                            : log.substr(at, log.find('\n', at) - at + 1).c_str());
    }
}
