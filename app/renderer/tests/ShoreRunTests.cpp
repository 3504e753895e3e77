// The real renderer in its testing mode at 1024 x 768, in one run that visits every
// camera of the scene: the pictures match the reviewed references; each shows what its
// camera's view holds of sky, sea, beach and foliage; the sea is turquoise to blue and
// mirrors the sky towards the horizon; the palms move between pictures a second apart;
// the surge moves the water's edge and the surf changes from picture to picture while
// calm parts stay; every camera that sees the water's edge sees a white line of foam
// along it, which moves with the surge; the shallows are clear turquoise water over
// one steady bottom, deepening in colour outwards; the sea mirrors the rock and the
// sand's edge without streaks or pale spikes; the loading steps reported are the
// steps done and the log holds no error line; a second round through every camera
// leaves our own heap where the first left it (a run drawn small: only its log is
// judged). Each run is waited for while it shows progress (RendererProcess). A contact sheet of the pictures is kept
// beside them for a person to look at.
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
#include <iterator>
#include <string>
#include <vector>

#include "Engine/Utils/UserFolder.h"
#include "EntryLimit.h"
#include "RendererProcess.h"
#include "TestDevice.h"
#include "TestSupport.h"

using namespace RendererProcess;

namespace
{
constexpr UINT kWidth = 1024;
constexpr UINT kHeight = 768;
// References are kept at an eighth of the picture each way.
constexpr UINT kScale = 8;
// The moments of the pictures: the first after 4 s of scene time (the fade-in is over,
// the foam has run up), then every second.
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

// A rectangle of the picture in fractions of its width and height; empty when unused.
struct Area
{
    double left, top, right, bottom;
    bool Empty() const { return right <= left || bottom <= top; }
};

// What one camera of the scene shows at the start of its path: the kinds of pixel its
// view holds (a set of the bits below), where its sea lies, where the sea meets the sky,
// and where the surf breaks beside a calm part of the view.
enum Holds : unsigned
{
    kSky = 1u << LookSky,
    kSea = 1u << LookSea,
    kBeach = 1u << LookBeach,
    kFoliage = 1u << LookFoliage
};

struct Horizon
{
    Area skyAbove; // sky just above the horizon
    Area farSea;   // sea just below it
    Area nearSea;  // sea near the camera
};

struct Surf
{
    Area breaking; // where the waves break and run up
    Area calm;     // where nothing moves but slowly (sky, open sea)
};

// An object standing in still water and its reflection below it: the columns where
// the object meets the water, and where the water's edge lies. A still edge is given
// as one row (top == bottom); an edge that the surge moves is the first row from top to
// bottom whose mean brightness over the columns falls below `brightness` (the dry sand
// above it is brighter than anything the sea mirrors).
struct Mirror
{
    double left, right;
    double top, bottom;
    double brightness;
    bool Empty() const { return right <= left; }
};

struct CameraView
{
    const char* camera;
    int shots;
    unsigned holds;
    Area water; // only sea
    Horizon horizon;
    Surf surf;
    Mirror mirror;
    bool edge; // sees the water's edge along the beach
};

// Decided by looking at each camera's pictures. The first camera's pictures serve the
// palms' and the surge's checks too.
const CameraView kViews[] = {
    // Over the bay onto the temple beach; the hill hides the horizon.
    {"Camera02",
     4,
     kSky | kSea | kBeach | kFoliage,
     {0, 0.78, 1, 1},
     {},
     {{0, 0.6, 1, 0.67}, {0, 0, 1, 0.15}},
     {0.05, 0.95, 0.6, 0.75, 150},
     true},
    // Above the shallows along the beach with its line of surf; the calm part is the sky
    // (the open sea below moves with its caustics).
    {"Camera05",
     2,
     kSky | kSea | kBeach | kFoliage,
     {0.5, 0.72, 1, 1},
     {},
     {{0.2, 0.55, 0.5, 0.72}, {0, 0, 1, 0.1}},
     {},
     true},
    // Out to the open sea beside the rocks.
    {"Camera01",
     1,
     kSky | kSea,
     {0, 0.47, 0.65, 1},
     {{0, 0.38, 0.6, 0.425}, {0, 0.44, 0.6, 0.49}, {0.45, 0.85, 1, 1}},
     {},
     {},
     false},
    // The sphinx on the beach, the wooded hill behind: no sea.
    {"Camera03", 1, kSky | kBeach | kFoliage, {}, {}, {}, {}, false},
    // From the wet sand out to sea.
    {"Camera04",
     1,
     kSky | kSea | kBeach,
     {0.05, 0.48, 1, 0.7},
     {{0, 0.42, 1, 0.47}, {0.05, 0.48, 1, 0.53}, {0.3, 0.64, 0.6, 0.7}},
     {},
     {},
     true},
    // The temple ruin on the sand: no sea.
    {"Camera06", 1, kSky | kBeach | kFoliage, {}, {}, {}, {}, false},
    // The great rock mirrored in the bay, beach and palms beside it; the rock's face
    // left of the pale stones at its foot. Its beach meets the sea only in a corner
    // behind the rock's mirror image.
    {"Camera07", 1, kSky | kSea | kBeach | kFoliage, {0, 0.82, 1, 1}, {}, {}, {0.16, 0.37, 0.515, 0.515, 0}, false},
};

bool HasErrorLine(const std::string& log, std::string* line, const char* expected = nullptr)
{
    std::size_t start = 0;
    while (start < log.size())
    {
        const std::size_t end = log.find('\n', start);
        const std::string text =
            log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Wine has no power policies; the framework says so and goes on.
        const bool platformGap = text.find("PM: GetCurrentPowerPolicies call failed!") != std::string::npos;
        const bool meant = expected && text.find(expected) != std::string::npos;
        if (!platformGap && !meant &&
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

// The size a run draws at: the references' for pictures that are judged, a small one
// where only the log is (a frame there costs a fraction of one at full size).
struct DrawSize
{
    UINT width, height;
};
constexpr DrawSize kJudged = {kWidth, kHeight};
constexpr DrawSize kUnjudged = {320, 240};

void SetDrawSize(const DrawSize& size)
{
    WriteSetting(kSettingsKey, "ModeWidth", "2: " + std::to_string(size.width));
    WriteSetting(kSettingsKey, "ModeHeight", "2: " + std::to_string(size.height));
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
        SetDrawSize(kJudged);
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("VERDALMONT_CAMERA_TOUR", nullptr);
        SetEnvironmentVariableA("VERDALMONT_START_CAMERA", nullptr);
        WriteSavedValues(std::string());
        ClearSettings();
    }
};

// The pictures of one testing-mode run that visits the cameras of `tour` in turn: its
// log is checked and its pictures are returned in order (and kept as `keep`-NN.png).
// A `program` names a copy of the renderer to run instead; log lines that hold
// `expectedError` are what that copy is meant to report. The first picture is taken
// after `firstSeconds` of scene time, the others a second apart; the run draws at
// `size`.
std::vector<Image> RunTour(const std::vector<std::string>& tour, const char* keep = "shore",
                           const std::string& program = std::string(), const char* expectedError = nullptr,
                           int firstSeconds = kFirstSeconds, const DrawSize& size = kJudged)
{
    std::vector<Image> shots;
    std::string names;
    for (const std::string& camera : tour)
        names += (names.empty() ? "" : ",") + camera;
    // Names that are no camera, and an empty one, are left out with a log line; at the
    // end they move no picture to another camera.
    names += ",,Nowhere,Sky01";
    SetEnvironmentVariableA("VERDALMONT_CAMERA_TOUR", names.c_str());
    DeleteLog();
    const std::string folder = CurrentFolder();
    const int count = static_cast<int>(tour.size());
    for (int shot = 1; shot <= count; ++shot)
        DeleteFileA((folder + ShotName(shot)).c_str());
    SetDrawSize(size);
    std::vector<std::string> pictures;
    for (int shot = 1; shot <= count; ++shot)
        pictures.push_back(ShotName(shot));
    const DWORD started = GetTickCount();
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, "/TESTINGMODE=%d,%d,%d", count, firstSeconds, kIntervalSeconds);
    {
        CRun run(arguments, folder, false, program);
        EXPECT_TRUE(run.Started());
        if (!run.Started())
            return shots;
        EXPECT_TRUE(run.WaitFirstFrame(EntryLimit::Remaining())) << ReadLog();
        const DWORD firstFrame = GetTickCount() - started;
        PROCESS_MEMORY_COUNTERS_EX memory = {};
        GetProcessMemoryInfo(run.Handle(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof(memory));
        const DWORD framesStart = GetTickCount();
        std::string stalled;
        const DWORD code = run.WaitExitWhileDrawing(folder, pictures, &stalled);
        EXPECT_NE(code, static_cast<DWORD>(STILL_ACTIVE)) << stalled;
        if (code == STILL_ACTIVE)
            return shots;
        EXPECT_EQ(code, 0u) << ReadLog();
        const double frames = 25.0 * (firstSeconds + (count - 1) * kIntervalSeconds);
        std::printf("[ figures  ] start to the first scene frame: %lu ms\n",
                    static_cast<unsigned long>(firstFrame));
        std::printf("[ figures  ] memory after the first frame: working set %.1f MiB, private %.1f MiB\n",
                    memory.WorkingSetSize / 1048576.0, memory.PrivateUsage / 1048576.0);
        std::printf("[ figures  ] %.0f testing-mode frames at %ux%u in %.1f s: %.1f ms a frame\n", frames,
                    size.width, size.height, (GetTickCount() - framesStart) / 1000.0,
                    (GetTickCount() - framesStart) / frames);
    }

    // The log: every loading step reported was done, each picture came through its
    // camera, and nothing went wrong.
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
    EXPECT_NE(log.find("Setting video mode: " + std::to_string(size.width) + "x" + std::to_string(size.height)),
              std::string::npos);
    // Each camera's frame figures: the frame updates the object tree once, and each of
    // its views (the screen's, the sea's images') is culled once.
    int figureLines = 0;
    const std::string figures = "Frame figures through ";
    for (std::size_t at = log.find(figures); at != std::string::npos; at = log.find(figures, at + 1))
    {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        SCOPED_TRACE(line);
        const std::size_t work = line.find("; ", line.find("device draw calls in all"));
        int updates = 0, culls = 0, views = 0;
        const bool read =
            work != std::string::npos &&
            std::sscanf(line.c_str() + work, "; %d object-tree updates, %d view cullings for %d views",
                        &updates, &culls, &views) == 3;
        EXPECT_TRUE(read) << "no object-tree and culling figures";
        EXPECT_EQ(updates, 1);
        EXPECT_GE(views, 1);
        EXPECT_EQ(culls, views);
        ++figureLines;
    }
    EXPECT_GT(figureLines, 0) << "no frame figures in the log";
    std::string errorLine;
    EXPECT_FALSE(HasErrorLine(log, &errorLine, expectedError)) << errorLine;
    for (const char* bad : {"Nowhere", "Sky01"})
        EXPECT_NE(log.find(std::string("Camera tour: \"") + bad +
                           "\" is no camera of the scene with a path; left out"),
                  std::string::npos)
            << bad;
    EXPECT_NE(log.find("Camera tour: " + std::to_string(count) + " pictures named"), std::string::npos);
    for (int shot = 1; shot <= count; ++shot)
        if (shot == 1 || tour[static_cast<std::size_t>(shot - 1)] != tour[static_cast<std::size_t>(shot - 2)])
        {
            char line[96];
            std::snprintf(line, sizeof line, "Camera tour: picture %d through %s", shot,
                          tour[static_cast<std::size_t>(shot - 1)].c_str());
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }

    for (int shot = 1; shot <= count; ++shot)
    {
        char kept[48];
        std::snprintf(kept, sizeof kept, "%s-%02d.png", keep, shot);
        shots.push_back(LoadImage(folder + ShotName(shot), kept));
        EXPECT_GE(shots.back().width, size.width) << ShotName(shot);
        EXPECT_GE(shots.back().height, size.height) << ShotName(shot);
        if (shots.back().width < size.width || shots.back().height < size.height)
        {
            shots.clear();
            break;
        }
    }
    return shots;
}

// The mean colour of an area of the picture.
struct Colour
{
    double r = 0.0, g = 0.0, b = 0.0;
    double DistanceTo(const Colour& o) const
    {
        return std::sqrt((r - o.r) * (r - o.r) + (g - o.g) * (g - o.g) + (b - o.b) * (b - o.b));
    }
};

struct Pixels
{
    UINT left, top, right, bottom;
};

Pixels PixelsOf(const Image& image, const Area& area)
{
    return {static_cast<UINT>(area.left * image.width), static_cast<UINT>(area.top * image.height),
            static_cast<UINT>(area.right * image.width), static_cast<UINT>(area.bottom * image.height)};
}

Colour MeanColour(const Image& image, const Area& area)
{
    const Pixels p = PixelsOf(image, area);
    Colour mean;
    std::size_t n = 0;
    for (UINT y = p.top; y < p.bottom; ++y)
        for (UINT x = p.left; x < p.right; ++x)
        {
            const std::uint32_t c = image.At(x, y);
            mean.r += (c >> 16) & 255;
            mean.g += (c >> 8) & 255;
            mean.b += c & 255;
            ++n;
        }
    if (n)
    {
        mean.r /= n;
        mean.g /= n;
        mean.b /= n;
    }
    return mean;
}

// Sea water, from turquoise to deep blue: a hue between cyan-green and blue (160 to 245
// degrees), with colour enough not to be grey or white.
bool IsSeaColoured(std::uint32_t c)
{
    const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    const int high = std::max({r, g, b}), low = std::min({r, g, b});
    if (high - low < 20 || r == high)
        return false;
    const double hue =
        g == high ? 120.0 + 60.0 * (b - r) / (high - low) : 240.0 + 60.0 * (r - g) / (high - low);
    return hue >= 160.0 && hue <= 245.0;
}

double SeaColouredShare(const Image& image, const Area& area)
{
    const Pixels p = PixelsOf(image, area);
    std::size_t sea = 0, n = 0;
    for (UINT y = p.top; y < p.bottom; ++y)
        for (UINT x = p.left; x < p.right; ++x, ++n)
            sea += IsSeaColoured(image.At(x, y));
    return n ? static_cast<double>(sea) / static_cast<double>(n) : 0.0;
}

// Mean change of the channels, 0..255, between two pictures in an area.
double MeanChange(const Image& a, const Image& b, const Area& area)
{
    const Pixels p = PixelsOf(a, area);
    double sum = 0.0;
    std::size_t n = 0;
    for (UINT y = p.top; y < p.bottom; ++y)
        for (UINT x = p.left; x < p.right; ++x, ++n)
        {
            const std::uint32_t u = a.At(x, y), v = b.At(x, y);
            for (int c = 0; c < 3; ++c)
                sum +=
                    std::abs(static_cast<int>((u >> (8 * c)) & 255) - static_cast<int>((v >> (8 * c)) & 255));
        }
    return n ? sum / (3.0 * static_cast<double>(n)) : 0.0;
}

// Foam where the waves run up: the share of near-white pixels (sand is yellower, the
// sky far above) in a band about the water's edge, and their mean row (of 768), where
// the foam lies. The edge is where, going down a column below the upper third, sea
// meets beach or beach meets sea (whatever lies between, such as foam, is passed over),
// so it holds for views onto the beach from the sea and for views out to sea from the
// sand alike; where the calm water right below the sand mirrors the wooded hill, its
// green counts as sea.
struct Foam
{
    double share = 0.0;
    double row = 0.0;
};

Foam FoamAtTheEdge(const Image& image)
{
    std::size_t white = 0, band = 0;
    double rows = 0.0;
    const int reach = static_cast<int>(image.height) / 24;
    for (UINT x = 0; x < image.width; x += 2)
    {
        int edge = -1;
        Look last = LookOther;
        // Rows of sand just above, foam and wet sand between them allowed: green right
        // below a strip of sand is the water mirroring the wooded hill behind the beach.
        UINT sandAbove = 0;
        for (UINT y = image.height / 3; y < image.height && edge < 0; ++y)
        {
            Look look = LookOf(image.At(x, y), y, image.height);
            if (look == LookFoliage && sandAbove >= image.height / 100)
                look = LookSea;
            sandAbove = look == LookBeach ? sandAbove + 1 : (look == LookOther ? sandAbove : 0);
            if (look != LookSea && look != LookBeach)
                continue;
            if (last != LookOther && look != last)
                edge = static_cast<int>(y);
            last = look;
        }
        if (edge < 0)
            continue;
        for (int y = std::max(0, edge - reach); y < std::min(static_cast<int>(image.height), edge + reach);
             ++y)
        {
            const std::uint32_t p = image.At(x, static_cast<UINT>(y));
            const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            ++band;
            if (std::min({r, g, b}) > 205 && r - b < 22)
            {
                ++white;
                rows += y;
            }
        }
    }
    Foam foam;
    if (band)
        foam.share = static_cast<double>(white) / static_cast<double>(band);
    if (white)
        foam.row = rows / static_cast<double>(white) * 768.0 / image.height;
    return foam;
}

double Brightness(std::uint32_t p)
{
    return 0.299 * ((p >> 16) & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * (p & 255);
}

// Foam white: bright and without colour. Sand, even pale, keeps its yellow.
bool IsFoamWhite(std::uint32_t p)
{
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    return std::min({r, g, b}) >= 150 && std::max({r, g, b}) - std::min({r, g, b}) < 20;
}

// Pale: every channel bright and little colour, as white foam or a pale sky is.
bool IsPale(std::uint32_t p)
{
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    return std::min({r, g, b}) >= 150 && std::max({r, g, b}) - std::min({r, g, b}) <= 70;
}

// The row of the water's edge below a mirrored object (see Mirror).
UINT MirrorEdge(const Image& image, const Mirror& mirror)
{
    const UINT left = static_cast<UINT>(mirror.left * image.width),
               right = static_cast<UINT>(mirror.right * image.width);
    const UINT top = static_cast<UINT>(mirror.top * image.height),
               bottom = static_cast<UINT>(mirror.bottom * image.height);
    for (UINT y = top; y < bottom; ++y)
    {
        double sum = 0.0;
        for (UINT x = left; x < right; ++x)
            sum += Brightness(image.At(x, y));
        if (sum < mirror.brightness * (right - left))
            return y;
    }
    return top;
}

// Dry sand: bright and yellow. The sand the water runs over is darker, and foam whiter.
bool IsDrySand(std::uint32_t p)
{
    return Brightness(p) > 180.0 && static_cast<int>((p >> 16) & 255) - static_cast<int>(p & 255) > 30;
}

// The water's edge on the sand below a surge-moved mirror (see Mirror), found column by
// column: going up each column from the open water (MirrorEdge) over the wet sand and
// foam the surge runs over, the first row below four of five rows of dry sand. Columns
// without dry sand above the water (a trunk, a ruin) are left out; the mean row is
// given in rows of 768.
double WaterEdge(const Image& image, const Mirror& mirror)
{
    const UINT left = static_cast<UINT>(mirror.left * image.width),
               right = static_cast<UINT>(mirror.right * image.width);
    const UINT water = MirrorEdge(image, mirror), reach = image.height / 10;
    double sum = 0.0;
    int columns = 0;
    for (UINT x = left; x < right; x += 2)
        for (UINT y = water; y + reach > water && y >= 5; --y)
        {
            int dry = 0;
            for (UINT k = y - 4; k <= y; ++k)
                dry += IsDrySand(image.At(x, k));
            if (dry >= 4)
            {
                sum += y + 1;
                ++columns;
                break;
            }
        }
    return columns ? sum * 768.0 / image.height / columns : 0.0;
}

// Where the palm crowns are: the pixels above `edge` that differ clearly between a
// picture and the same moment drawn with black crowns.
std::vector<bool> CrownMask(const Image& lit, const Image& dark, UINT edge)
{
    std::vector<bool> mask(static_cast<std::size_t>(lit.width) * lit.height, false);
    for (UINT y = 0; y < std::min(edge, lit.height); ++y)
        for (UINT x = 0; x < lit.width; ++x)
        {
            const std::uint32_t p = lit.At(x, y), q = dark.At(x, y);
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d += std::abs(static_cast<int>((p >> (8 * c)) & 255) - static_cast<int>((q >> (8 * c)) & 255));
            mask[static_cast<std::size_t>(y) * lit.width + x] = d > 60;
        }
    return mask;
}

// Streaks: the share of a band's variation that lies between neighbouring columns, the
// mean squared step from a pixel to the next one right over twice the variance of the
// band's brightness. Noise without any order gives 1; a smooth image next to 0; streaks
// running down the band (each column its own) raise it.
double ColumnVariation(const Image& image, UINT left, UINT right, UINT top, UINT bottom)
{
    double sum = 0.0, squares = 0.0, steps = 0.0;
    std::size_t n = 0, m = 0;
    for (UINT y = top; y < bottom; ++y)
        for (UINT x = left; x < right; ++x)
        {
            const double v = Brightness(image.At(x, y));
            sum += v;
            squares += v * v;
            ++n;
            if (x + 1 < right)
            {
                const double step = Brightness(image.At(x + 1, y)) - v;
                steps += step * step;
                ++m;
            }
        }
    if (!n || !m)
        return 0.0;
    const double mean = sum / n, variance = squares / n - mean * mean;
    return variance > 0.0 ? steps / m / (2.0 * variance) : 0.0;
}

struct Reflection
{
    UINT edge;
    double objectColumns, reflectionColumns; // ColumnVariation above and below the edge
    std::size_t paleWithout;                 // pale pixels below with none above them
};

// The object just above the water's edge and its reflection just below it, in bands of
// the same height (a sixteenth of the picture) a few rows clear of the edge. A pale
// pixel of the reflection is its object's when the object has a pale pixel within two
// columns of it.
Reflection MeasureReflection(const Image& image, const Mirror& mirror)
{
    Reflection result = {};
    result.edge = MirrorEdge(image, mirror);
    const UINT left = static_cast<UINT>(mirror.left * image.width),
               right = static_cast<UINT>(mirror.right * image.width);
    const UINT band = image.height / 16, clear = image.height / 256;
    const UINT objectTop = result.edge - band, objectBottom = result.edge - clear;
    const UINT reflectionTop = result.edge + clear, reflectionBottom = std::min(image.height, result.edge + band);
    result.objectColumns = ColumnVariation(image, left, right, objectTop, objectBottom);
    result.reflectionColumns = ColumnVariation(image, left, right, reflectionTop, reflectionBottom);
    std::vector<bool> paleAbove(image.width, false);
    for (UINT y = objectTop; y < objectBottom; ++y)
        for (UINT x = left; x < right; ++x)
            if (IsPale(image.At(x, y)))
                for (UINT k = x > left + 2 ? x - 2 : left; k <= std::min(right - 1, x + 2); ++k)
                    paleAbove[k] = true;
    for (UINT y = reflectionTop; y < reflectionBottom; ++y)
        for (UINT x = left; x < right; ++x)
            result.paleWithout += IsPale(image.At(x, y)) && !paleAbove[x];
    return result;
}

// The contact sheet: every picture at a quarter of 1024 x 768, four to a row.
void SaveContactSheet(const std::string& path, const std::vector<Image>& shots)
{
    const UINT cellW = kWidth / 4, cellH = kHeight / 4, columns = 4;
    const UINT rows = (static_cast<UINT>(shots.size()) + columns - 1) / columns;
    std::vector<std::uint32_t> sheet(static_cast<std::size_t>(cellW * columns) * cellH * rows, 0xFF202020u);
    for (std::size_t i = 0; i < shots.size(); ++i)
        for (UINT y = 0; y < cellH; ++y)
            for (UINT x = 0; x < cellW; ++x)
                sheet[(i / columns * cellH + y) * cellW * columns + i % columns * cellW + x] =
                    shots[i].At(x * shots[i].width / cellW, y * shots[i].height / cellH);
    EXPECT_TRUE(SavePng(path, sheet, cellW * columns, cellH * rows));
}
} // namespace

TEST_F(ShoreRun, TestingModePicturesShowTheAnimatedShoreWithoutErrors)
{
    std::vector<std::string> tour;
    for (const CameraView& view : kViews)
        for (int i = 0; i < view.shots; ++i)
            tour.push_back(view.camera);
    const std::vector<Image> shots = RunTour(tour);
    ASSERT_EQ(shots.size(), tour.size());
    SaveContactSheet(CurrentFolder() + "contact-sheet.png", shots);

    int shot = 0;
    for (const CameraView& view : kViews)
    {
        SCOPED_TRACE(view.camera);
        const int first = shot;
        double mostFoam = 0.0;
        std::vector<double> foamRows;
        for (int i = 0; i < view.shots; ++i, ++shot)
        {
            SCOPED_TRACE(testing::Message() << "shore-" << (shot < 9 ? "0" : "") << shot + 1);
            const Image& image = shots[static_cast<std::size_t>(shot)];
            const Looks looks = Classify(image);
            std::printf("shore-%02d (%s):", shot + 1, view.camera);
            for (int k = 0; k < LookCount; ++k)
                std::printf(" %s %.1f%%", kLookNames[k], looks.share[k] * 100.0);
            std::printf("\n");
            // Only what the camera's view holds is asked for.
            const double least[LookCount] = {0.05, 0.02, 0.005, 0.005, 0.0};
            for (int k = 0; k < LookOther; ++k)
                EXPECT_TRUE(!(view.holds & 1u << k) || looks.share[k] > least[k]) << "no " << kLookNames[k];

            const std::vector<std::uint32_t> shrunk = Shrink(image);
            if (WritingReferences())
                SavePng(ReferencePath(shot + 1), shrunk, kWidth / kScale, kHeight / kScale);
            const std::vector<std::uint32_t> reference =
                TestDevice::LoadImageFile(TestDevice::Get(TestDevice::kSmallHidden), ReferencePath(shot + 1),
                                          kWidth / kScale, kHeight / kScale);
            EXPECT_FALSE(reference.empty()) << "no reference picture " << ReferencePath(shot + 1);
            const double difference = TestDevice::MeanDifference(shrunk, reference);
            std::printf("shore-%02d: %.1f levels from its reference\n", shot + 1, difference);
            // The run is deterministic (fixed steps, no seeded randomness, still cameras).
            EXPECT_LT(difference, 3.0);

            // The sea is turquoise to blue, and towards the horizon it takes the sky's
            // colour: its far band is nearer the sky just above the horizon than the
            // sea near the camera is.
            if (!view.water.Empty())
            {
                const double share = SeaColouredShare(image, view.water);
                std::printf("shore-%02d: %.1f%% of the sea turquoise to blue\n", shot + 1, share * 100.0);
                EXPECT_GT(share, 0.8) << "the sea is not turquoise to blue";
            }
            if (!view.horizon.farSea.Empty())
            {
                const Colour sky = MeanColour(image, view.horizon.skyAbove),
                             distant = MeanColour(image, view.horizon.farSea),
                             close = MeanColour(image, view.horizon.nearSea);
                std::printf(
                    "shore-%02d: sky above the horizon %.0f,%.0f,%.0f; distant sea %.0f,%.0f,%.0f (%.0f "
                    "from the sky); close sea %.0f,%.0f,%.0f (%.0f)\n",
                    shot + 1, sky.r, sky.g, sky.b, distant.r, distant.g, distant.b, distant.DistanceTo(sky),
                    close.r, close.g, close.b, close.DistanceTo(sky));
                EXPECT_LT(distant.DistanceTo(sky), 0.8 * close.DistanceTo(sky)) << "no sky in the far sea";
            }

            // The sea mirrors the object standing in it: its reflection has no more
            // streaks than the object itself (a little allowance for the ripples), and
            // nothing pale that the object does not have, such as the sky behind the
            // object pulled down past its foot.
            if (!view.mirror.Empty())
            {
                const Reflection r = MeasureReflection(image, view.mirror);
                std::printf("shore-%02d: water's edge at row %u; column variation %.3f below it, %.3f above; "
                            "%zu pale pixels below without any above\n",
                            shot + 1, r.edge, r.reflectionColumns, r.objectColumns, r.paleWithout);
                EXPECT_LT(r.reflectionColumns, 1.2 * r.objectColumns) << "the reflection is streaked";
                EXPECT_EQ(r.paleWithout, 0u) << "pale spikes in the reflection";
            }

            const Foam foam = FoamAtTheEdge(image);
            std::printf("shore-%02d: foam %.2f%% of the band about the water's edge, about row %.1f\n",
                        shot + 1, foam.share * 100.0, foam.row);
            mostFoam = std::max(mostFoam, foam.share);
            foamRows.push_back(foam.row);
        }

        // A white line of foam lies along the water's edge, where the surge leaves it,
        // and moves with the surge: in two of a camera's pictures, seconds apart, it
        // lies rows away (a picture without foam has no row).
        if (view.edge)
        {
            std::printf("%s: foam over %.2f%% of the band about the water's edge at most\n", view.camera,
                        mostFoam * 100.0);
            EXPECT_GT(mostFoam, 0.03) << "no foam to be seen at the water's edge";
            if (view.shots > 1)
            {
                double highest = 0.0, lowest = 0.0;
                for (double row : foamRows)
                    if (row > 0.0)
                    {
                        highest = highest > 0.0 ? std::min(highest, row) : row;
                        lowest = std::max(lowest, row);
                    }
                std::printf("%s: the foam lies between rows %.1f and %.1f\n", view.camera, highest, lowest);
                EXPECT_GT(lowest - highest, 3.0) << "the foam stands still";
            }
        }

        // The coast waves move: from picture to picture, a second apart, the surf
        // changes clearly more than a calm part of the view.
        if (!view.surf.breaking.Empty())
            for (int i = first + 1; i < shot; ++i)
            {
                const Image& a = shots[static_cast<std::size_t>(i - 1)];
                const Image& b = shots[static_cast<std::size_t>(i)];
                const double surf = MeanChange(a, b, view.surf.breaking),
                             calm = MeanChange(a, b, view.surf.calm);
                std::printf("shots %d-%d: the surf changed %.1f levels, the calm part %.1f\n", i, i + 1, surf,
                            calm);
                EXPECT_GT(surf, 3.0 * calm + 2.0) << "the surf stands still";
            }
    }

    // The palms and the surge, through the first camera. A second run shows the same
    // moments with the crowns drawn black (the leaves' light taken away; they sway as
    // before), so the pixels that differ are the crowns themselves; it goes on through
    // the same camera for as many pictures again, over more of the surge's period.
    const CameraView& palms = kViews[0];
    std::vector<std::string> still(static_cast<std::size_t>(2 * palms.shots), palms.camera);
    WriteSavedValues("Leaves.Leaves.LightingScaleBias.Y 0 0.01\n"
                     "Leaves.Leaves.LightingWaveScale.X 0 0.001\n"
                     "Leaves.Leaves.LightingWaveScale.Y 0 0.001\n"
                     "Leaves.Leaves.LightingWaveScale.Z 0 0.001\n"
                     "Leaves.Leaves.LightingWaveScale.W 0 0.001\n");
    const std::vector<Image> black = RunTour(still, "black-crowns");
    WriteSavedValues(std::string());
    ASSERT_NE(ReadLog().find("Tuning value: Leaves.Leaves.LightingWaveScale.W = 0"), std::string::npos)
        << "the crowns' light was not taken away";
    ASSERT_EQ(black.size(), still.size());

    // The palms sway: between two pictures a second apart the black crowns (above the
    // water, not their reflection), whose colour the leaves' light no longer moves, change
    // more than the sky, which moves only with its clouds: their fronds have moved.
    for (int i = 1; i < palms.shots; ++i)
    {
        const Image& a = shots[static_cast<std::size_t>(i - 1)];
        const Image& b = shots[static_cast<std::size_t>(i)];
        const UINT edge = std::min(MirrorEdge(a, palms.mirror), MirrorEdge(b, palms.mirror));
        const std::vector<bool> before = CrownMask(a, black[static_cast<std::size_t>(i - 1)], edge),
                                after = CrownMask(b, black[static_cast<std::size_t>(i)], edge);
        double crownChange = 0.0, skyChange = 0.0;
        std::size_t crown = 0, sky = 0;
        const Image& c = black[static_cast<std::size_t>(i - 1)];
        const Image& e = black[static_cast<std::size_t>(i)];
        for (UINT y = 0; y < a.height; ++y)
            for (UINT x = 0; x < a.width; ++x)
            {
                const std::uint32_t p = c.At(x, y), q = e.At(x, y);
                double d = 0.0;
                for (int c = 0; c < 3; ++c)
                    d += std::abs(static_cast<int>((p >> (8 * c)) & 255) -
                                  static_cast<int>((q >> (8 * c)) & 255));
                const std::size_t at = static_cast<std::size_t>(y) * a.width + x;
                if (before[at] || after[at])
                {
                    crownChange += d;
                    ++crown;
                }
                else if (LookOf(p, y, a.height) == LookSky)
                {
                    skyChange += d;
                    ++sky;
                }
            }
        const double crownShare = static_cast<double>(crown) / (static_cast<double>(a.width) * a.height);
        const double crownMean = crown ? crownChange / crown : 0.0;
        const double skyMean = sky ? skyChange / sky : 0.0;
        std::printf("black-crowns %d-%d: the palm crowns (%.1f%% of the picture) changed %.1f, the sky %.1f "
                    "(mean levels)\n",
                    i, i + 1, crownShare * 100.0, crownMean, skyMean);
        EXPECT_GT(crownShare, 0.005) << "no palm crowns in view";
        EXPECT_GT(crownMean, 1.3 * skyMean) << "the palms stand still";
    }

    // The surge lifts and lowers the beach: over the pictures of the second run, a second
    // apart, the water's edge on the sand moves.
    double highest = 768.0, lowest = 0.0;
    for (std::size_t i = 0; i < black.size(); ++i)
    {
        const double edge = WaterEdge(black[i], palms.mirror);
        std::printf("black-crowns-%02zu: the water's edge at row %.1f (of 768)\n", i + 1, edge);
        highest = std::min(highest, edge);
        lowest = std::max(lowest, edge);
    }
    EXPECT_GT(lowest - highest, 3.0) << "the surge does not move the beach";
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
    // The flight starts from the camera over the bay onto the beach, as in earlier figures.
    SetEnvironmentVariableA("VERDALMONT_START_CAMERA", "Camera02");
    const char* const levels[][3] = {{"0", "2: 0", "2: 0"}, {"2", "2: 1", "2: 0"}, {"4", "2: 1", "2: 1"}};
    for (const auto& level : levels)
    {
        DeleteLog();
        WriteSetting(kSettingsKey, "HighQualityTextures", level[1]);
        WriteSetting(kSettingsKey, "EnableShaders", level[2]);
        CRun run("/TESTINGMODE=1,4,1", CurrentFolder());
        ASSERT_TRUE(run.WaitFirstFrame(EntryLimit::Remaining()));
        const DWORD from = GetTickCount();
        std::string stalled;
        ASSERT_EQ(run.WaitExitWhileDrawing(CurrentFolder(), {"Verdalmont01.jpg"}, &stalled), 0u) << stalled;
        const double frame = (GetTickCount() - from) / 100.0;
        const std::string log = ReadLog();
        const std::size_t at = log.find("Frame figures: ");
        std::printf("[ figures  ] quality %s: %.1f ms a frame (%.0f empty frames); %s", level[0], frame,
                    frame / empty,
                    at == std::string::npos ? "no frame figures\n"
                                            : log.substr(at, log.find('\n', at) - at + 1).c_str());
    }
}

// The caustics move on the shallow sea bottom. The ripples of the surface alone change
// the same pixels from picture to picture, so the run is compared with one whose
// caustics are switched off ("Bottom01.Caustic.Bright" 0); both runs are deterministic,
// so their difference at the same moment is the caustic light alone. Over the lagoon in
// front of the high camera the lit bottom changes more between two pictures a second
// apart, is brighter and shows more fine detail (the bright net of the caustics); and
// the caustic light itself has moved: its pattern, averaged over small blocks (which
// evens out the ripples' jitter), matches little between the two pictures.
namespace
{
// Two runs through the high camera over the shallows, two pictures a second apart each,
// made once for the tests that look at the shallows: with the shipped values, and with
// the caustics switched off ("Bottom01.Caustic.Bright" 0). Both runs are deterministic.
struct ShallowsRuns
{
    std::vector<Image> lit, dark;
    bool darkValueApplied = false;
};

const ShallowsRuns& Shallows()
{
    static const ShallowsRuns runs = [] {
        ShallowsRuns made;
        made.lit = RunTour({"Camera05", "Camera05"}, "caustics");
        WriteSavedValues("Bottom01.Caustic.Bright 0 0.01 <0, 4>\n");
        made.dark = RunTour({"Camera05", "Camera05"}, "no-caustics");
        WriteSavedValues(std::string());
        made.darkValueApplied =
            ReadLog().find("Tuning value: Bottom01.Caustic.Bright = 0") != std::string::npos;
        return made;
    }();
    return runs;
}
} // namespace

// The cases that look at the shallows run as one ctest entry, one process: the two runs
// above are made once for both.
class ShoreShallows : public ShoreRun
{
};

TEST_F(ShoreShallows, CausticsMoveOnTheShallowSeaBottom)
{
    const std::vector<Image>& lit = Shallows().lit;
    ASSERT_EQ(lit.size(), 2u);
    const std::vector<Image>& dark = Shallows().dark;
    ASSERT_EQ(dark.size(), 2u);
    EXPECT_TRUE(Shallows().darkValueApplied);
    ASSERT_EQ(lit[0].width, dark[0].width);
    ASSERT_EQ(lit[0].height, dark[0].height);

    // The shallow water below the beach, nearest the camera, in blocks of 8 x 8.
    constexpr UINT kBlock = 8;
    const UINT width = lit[0].width, height = lit[0].height;
    const UINT left = width / 20, top = height * 4 / 5;
    const UINT columns = (width * 9 / 10) / kBlock, rows = (height * 9 / 50) / kBlock;
    const UINT right = left + columns * kBlock, bottom = top + rows * kBlock;
    auto sum = [](const Image& image, UINT x, UINT y) {
        const std::uint32_t p = image.At(x, y);
        return static_cast<int>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255));
    };
    struct Measure
    {
        double change = 0.0, brightness = 0.0, detail = 0.0;
    };
    auto measure = [&](const std::vector<Image>& shots, const char* keep) {
        Measure m;
        for (UINT y = top; y < bottom; ++y)
            for (UINT x = left; x < right; ++x)
            {
                const int here = sum(shots[0], x, y);
                m.change += std::abs(here - sum(shots[1], x, y));
                m.brightness += here;
                m.detail +=
                    std::abs(here - sum(shots[0], x + 2, y)) + std::abs(here - sum(shots[0], x, y + 2));
            }
        const double n = static_cast<double>(right - left) * (bottom - top);
        m.change /= n;
        m.brightness /= n;
        m.detail /= n;
        // Full-size crops of the region, for a person to look at.
        for (int shot = 0; shot < 2; ++shot)
        {
            std::vector<std::uint32_t> crop;
            for (UINT y = top; y < bottom; ++y)
                for (UINT x = left; x < right; ++x)
                    crop.push_back(shots[static_cast<std::size_t>(shot)].At(x, y));
            char name[64];
            std::snprintf(name, sizeof name, "%s-region-%d.png", keep, shot + 1);
            EXPECT_TRUE(SavePng(CurrentFolder() + name, crop, right - left, bottom - top));
        }
        std::printf("%s: change %.1f, brightness %.1f, detail %.1f (channel sums)\n", keep, m.change,
                    m.brightness, m.detail);
        return m;
    };
    const Measure with = measure(lit, "caustics"), without = measure(dark, "no-caustics");
    EXPECT_GT(with.change, 1.5 * without.change) << "the bottom does not change more with caustics";
    EXPECT_GT(with.brightness, without.brightness + 15.0) << "the caustics do not light the bottom";
    EXPECT_GT(with.detail, 1.6 * without.detail) << "no caustic net on the bottom";

    // The caustic light of each picture in blocks, and how well the two match.
    std::vector<double> light[2];
    for (int shot = 0; shot < 2; ++shot)
        for (UINT by = 0; by < rows; ++by)
            for (UINT bx = 0; bx < columns; ++bx)
            {
                double total = 0.0;
                for (UINT y = top + by * kBlock; y < top + (by + 1) * kBlock; ++y)
                    for (UINT x = left + bx * kBlock; x < left + (bx + 1) * kBlock; ++x)
                        total += sum(lit[static_cast<std::size_t>(shot)], x, y) -
                                 sum(dark[static_cast<std::size_t>(shot)], x, y);
                light[shot].push_back(total / (kBlock * kBlock));
            }
    double mean[2] = {0.0, 0.0};
    for (int shot = 0; shot < 2; ++shot)
    {
        for (double v : light[shot])
            mean[shot] += v;
        mean[shot] /= static_cast<double>(light[shot].size());
    }
    double covariance = 0.0, variance[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < light[0].size(); ++i)
    {
        const double a = light[0][i] - mean[0], b = light[1][i] - mean[1];
        covariance += a * b;
        variance[0] += a * a;
        variance[1] += b * b;
    }
    const double match = covariance / std::sqrt(std::max(1e-9, variance[0] * variance[1]));
    std::printf("caustic light: %.1f and %.1f on average; the two pictures' blocks match %.2f\n", mean[0],
                mean[1], match);
    EXPECT_LT(match, 0.5) << "the caustics stand still";
}

// The shallows are clear water over one steady bottom. Where the sand that the surge
// moves meets the still sea bottom, one must stay in front: were they to cross broadly,
// patches of the shallows would turn from sand to bottom and back as the sand rises and
// falls. A second apart the surge honestly changes much of the shallows (the water over
// the sand deepens, the edge runs up and back), so the blocks are told apart by what
// they show instead: only the bottom carries the caustics, so a block shows the bottom
// where the caustic light (the run with caustics less the one without, at the same
// moment) lights it, and the sand where none does. Between the two pictures hardly a
// block of the shallow band between the water's edge and the lagoon turns from one to
// the other. And the water there reads as water: turquoise just off the edge (the foam
// line left out), not bare sand, and deeper in colour band by band outwards down a column: water takes the red
// and the green of the sand's light first, so their sum falls as it deepens (the blue
// is the water's own and may rise from turquoise to blue).
TEST_F(ShoreShallows, TheShallowsAreClearWaterOverOneSteadyBottom)
{
    const std::vector<Image>& lit = Shallows().lit;
    const std::vector<Image>& dark = Shallows().dark;
    ASSERT_EQ(lit.size(), 2u);
    ASSERT_EQ(dark.size(), 2u);
    const Image& a = dark[0];
    for (const Image* image : {&dark[1], &lit[0], &lit[1]})
    {
        ASSERT_EQ(a.width, image->width);
        ASSERT_EQ(a.height, image->height);
    }
    constexpr UINT kBlock = 8;
    // A block's caustic light (channel sums): the caustics light every bit of the
    // bottom by more than the first, and the sand not even by the second.
    constexpr double kBottomLight = 10.0, kSandLight = 3.0;
    const UINT width = a.width, height = a.height;
    const UINT lagoonBottom = height * 49 / 50;

    // The water's edge in a column: its lowest beach row in either picture, or -1.
    auto edgeOf = [&](UINT x) {
        int lowest = -1;
        for (const Image* image : {&dark[0], &dark[1]})
            for (UINT y = height / 3; y < height; ++y)
                if (LookOf(image->At(x, y), y, height) == LookBeach)
                    lowest = std::max(lowest, static_cast<int>(y));
        return lowest;
    };
    auto blockSum = [](const Image& image, UINT x0, UINT y0) {
        double total = 0.0;
        for (UINT y = y0; y < y0 + kBlock; ++y)
            for (UINT x = x0; x < x0 + kBlock; ++x)
            {
                const std::uint32_t p = image.At(x, y);
                total += ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
            }
        return total / (kBlock * kBlock);
    };
    auto causticLight = [&](int shot, UINT x0, UINT y0) {
        return blockSum(lit[static_cast<std::size_t>(shot)], x0, y0) -
               blockSum(dark[static_cast<std::size_t>(shot)], x0, y0);
    };

    // The blocks that turn, framed in red on the first picture for a person to look at.
    std::vector<std::uint32_t> marked(a.data.begin(), a.data.end());
    std::size_t shallow = 0, turned = 0, bottom = 0;
    struct Band
    {
        double warmth = 0.0; // red and green, channel sums
        std::size_t n = 0;
    };
    constexpr int kBands = 4;
    const UINT bandHeight = height / 16;
    Band bands[kBands];
    std::size_t turquoiseNearEdge = 0, nearEdge = 0;
    for (UINT x0 = width / 20; x0 + kBlock <= width * 19 / 20; x0 += kBlock)
    {
        const int edge = edgeOf(x0 + kBlock / 2);
        if (edge < 0)
            continue;
        // The shallow band starts two blocks below the edge and reaches the lagoon.
        for (UINT y0 = (static_cast<UINT>(edge) / kBlock + 2) * kBlock; y0 + kBlock <= lagoonBottom; y0 += kBlock)
        {
            const double first = causticLight(0, x0, y0), second = causticLight(1, x0, y0);
            const bool turns = (first > kBottomLight && second < kSandLight) ||
                               (second > kBottomLight && first < kSandLight);
            ++shallow;
            bottom += first > kBottomLight;
            turned += turns;
            if (turns)
                for (UINT y = y0; y < y0 + kBlock; ++y)
                    for (UINT x = x0; x < x0 + kBlock; ++x)
                        if (x == x0 || y == y0 || x == x0 + kBlock - 1 || y == y0 + kBlock - 1)
                            marked[static_cast<std::size_t>(y) * width + x] = 0xFFFF0000u;
        }
        // Down the column from the edge outwards: the water's own colour (without the
        // caustic light) band by band, and how much of it just off the edge reads as
        // water in the shipped look.
        if (edge < 0 || static_cast<UINT>(edge) + 8 + kBands * bandHeight > lagoonBottom)
            continue;
        const UINT x = x0 + kBlock / 2, top = static_cast<UINT>(edge) + 8;
        for (int k = 0; k < kBands; ++k)
            for (UINT y = top + k * bandHeight; y < top + (k + 1) * bandHeight; ++y)
            {
                const std::uint32_t p = a.At(x, y);
                bands[k].warmth += ((p >> 16) & 255) + ((p >> 8) & 255);
                ++bands[k].n;
            }
        // The white foam line reaches past the edge as far as the surge has just run;
        // it has its own check, and here only the water's colour counts.
        for (UINT y = top; y < top + bandHeight / 2; ++y)
            if (!IsFoamWhite(lit[0].At(x, y)))
            {
                ++nearEdge;
                turquoiseNearEdge += IsSeaColoured(lit[0].At(x, y));
            }
    }
    EXPECT_TRUE(SavePng(CurrentFolder() + "shallows-flicker.png", marked, width, height));
    ASSERT_GT(shallow, 0u);
    const double turnedShare = static_cast<double>(turned) / static_cast<double>(shallow);
    std::printf("shallows: %zu blocks, %zu show the bottom in the first picture; %.1f%% turn between sand and "
                "bottom between the pictures\n",
                shallow, bottom, turnedShare * 100.0);
    EXPECT_GT(bottom, shallow / 10) << "the shallow band shows no bottom: nothing to tell sand from";
    EXPECT_LT(turnedShare, 0.01) << "sand and bottom take turns in front in the shallows";

    ASSERT_GT(bands[0].n, 0u) << "no column shows the shallows below the water's edge";
    ASSERT_GT(nearEdge, 0u) << "nothing but foam just off the water's edge";
    const double nearTurquoise = static_cast<double>(turquoiseNearEdge) / static_cast<double>(nearEdge);
    std::printf("just off the edge %.1f%% of the water turquoise to blue; outwards, band by band, red and green",
                nearTurquoise * 100.0);
    for (Band& band : bands)
    {
        band.warmth /= static_cast<double>(band.n);
        std::printf(" %.0f", band.warmth);
    }
    std::printf(" (channel sums)\n");
    EXPECT_GT(nearTurquoise, 0.7) << "the shallows show bare sand, not water";
    for (int k = 1; k < kBands; ++k)
        EXPECT_LT(bands[k].warmth, bands[k - 1].warmth + 6.0) << "band " << k << " is shallower than the one before";
    EXPECT_LT(bands[kBands - 1].warmth, bands[0].warmth - 30.0) << "the water does not deepen outwards";
}

// The glass orb before the gateway mirrors the shore's environment. Its camera circles
// it close by; the same run from a renderer whose environment cube is taken out (the
// glass then reflects nothing) is the comparison: the orb differs between the two and
// is brighter with the cube (the sky mirrored in its rim, where the glass reflects
// most), while the sky in the corner, which no mirror touches, is the same in both.
TEST_F(ShoreRun, TheGlassOrbMirrorsTheEnvironment)
{
    const std::vector<Image> mirrored = RunTour({"Camera08"}, "orb");
    ASSERT_EQ(mirrored.size(), 1u);
    std::string log = ReadLog();
    EXPECT_NE(log.find("Glass material: environment cube set"), std::string::npos);
    EXPECT_NE(log.find("Scene pack folder: \""), std::string::npos) << "the pack travels inside the program";

    CScratchFolder program("no-cube");
    const std::string copy = program.Path() + "Verdalmont 3D Screensaver.exe";
    ASSERT_TRUE(CopyFileA(RendererPath().c_str(), copy.c_str(), FALSE));
    std::string error;
    ASSERT_TRUE(RemoveDataResource(copy, "ENVIRONMENT.DDS", &error)) << error;
    const std::vector<Image> plain = RunTour({"Camera08"}, "orb-no-cube", copy, "Environment.dds");
    ASSERT_EQ(plain.size(), 1u);
    log = ReadLog();
    EXPECT_NE(log.find("Glass material: environment cube missing"), std::string::npos);
    ASSERT_EQ(mirrored[0].width, plain[0].width);
    ASSERT_EQ(mirrored[0].height, plain[0].height);

    const UINT width = mirrored[0].width, height = mirrored[0].height;
    struct Region
    {
        const char* name;
        UINT left, top, right, bottom;
    };
    // Camera08 stands still in the testing mode: the orb fills this box right of the middle.
    const Region orb = {"orb", width * 47 / 100, height * 23 / 100, width * 71 / 100, height * 53 / 100};
    const Region sky = {"sky", 0, 0, width / 5, height / 10};
    auto sum = [](std::uint32_t p) { return static_cast<int>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)); };
    struct Measure
    {
        double difference = 0.0, brightnessWith = 0.0, brightnessWithout = 0.0;
    };
    auto measure = [&](const Region& r) {
        Measure m;
        std::vector<std::uint32_t> crops[2];
        for (UINT y = r.top; y < r.bottom; ++y)
            for (UINT x = r.left; x < r.right; ++x)
            {
                const std::uint32_t a = mirrored[0].At(x, y), b = plain[0].At(x, y);
                for (int shift : {0, 8, 16})
                    m.difference += std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255));
                m.brightnessWith += sum(a);
                m.brightnessWithout += sum(b);
                crops[0].push_back(a);
                crops[1].push_back(b);
            }
        const double n = static_cast<double>(r.right - r.left) * (r.bottom - r.top);
        m.difference /= 3.0 * n;
        m.brightnessWith /= n;
        m.brightnessWithout /= n;
        for (int k = 0; k < 2; ++k)
            EXPECT_TRUE(SavePng(CurrentFolder() + (k ? "orb-no-cube-" : "orb-") + r.name + ".png", crops[k],
                                r.right - r.left, r.bottom - r.top));
        std::printf("%s: mean difference %.1f a channel; brightness %.1f with the cube, %.1f without\n", r.name,
                    m.difference, m.brightnessWith, m.brightnessWithout);
        return m;
    };
    const Measure atOrb = measure(orb), atSky = measure(sky);
    EXPECT_GT(atOrb.difference, 8.0) << "the orb looks the same without its environment";
    EXPECT_GT(atOrb.brightnessWith, atOrb.brightnessWithout + 20.0) << "no sky mirrored in the orb";
    EXPECT_LT(atSky.difference, 2.0) << "the sky changed too: the pictures are not comparable";
}

// The pictures that run.sh asks a run for on a machine without a display start with the
// shore itself: the first is no frame of the fade from the loading screen, whose black
// surround would fill its top corners (the shore's hold sky, land or rock).
TEST_F(ShoreRun, TheRunsPicturesStartWithTheShoreNotTheLoadingScreen)
{
    CScratchFolder pictures("run-pictures");
    const std::string first = pictures.Path() + "shore-001.jpg";
    SetEnvironmentVariableA("VERDALMONT_SNAPSHOTS", pictures.Path().c_str());
    {
        CRun run("", pictures.Path());
        ASSERT_TRUE(run.Started());
        bool saved = false;
        // A short poll for the picture, up to the entry's limit.
        const DWORD limit = EntryLimit::Remaining();
        for (DWORD waited = 0; waited < limit && !saved && run.IsRunning(); waited += 100, Sleep(100))
            saved = GetFileAttributesA(first.c_str()) != INVALID_FILE_ATTRIBUTES;
        Sleep(1000); // the picture is written whole
        EXPECT_EQ(run.PressUntilExit('Q'), 0u) << ReadLog();
        ASSERT_TRUE(saved) << ReadLog();
    }
    SetEnvironmentVariableA("VERDALMONT_SNAPSHOTS", nullptr);
    const Image image = LoadImage(first, "run-picture-001.png");
    ASSERT_FALSE(image.data.empty());
    auto cornerBrightness = [&image](UINT left, UINT top) {
        double sum = 0.0;
        const UINT w = image.width / 10, h = image.height / 10;
        for (UINT y = top; y < top + h; ++y)
            for (UINT x = left; x < left + w; ++x)
            {
                const std::uint32_t p = image.At(x, y);
                sum += ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
            }
        return sum / (3.0 * w * h);
    };
    // The loading screen's surround is black above its picture; the shore's top corners
    // hold sky, land or rock (a shaded jungle corner is still about 30).
    const double left = cornerBrightness(0, 0), right = cornerBrightness(image.width - image.width / 10, 0);
    std::printf("[ figures  ] the first picture's top corners: brightness %.1f and %.1f\n", left, right);
    EXPECT_FALSE(left < 12.0 && right < 12.0) << "the first picture is the loading screen";
}

namespace
{
// What our own heap held after each testing-mode picture, from the renderer's log.
struct HeapAfterPicture
{
    unsigned long long bytes = 0;
    unsigned long long blocks = 0;
};

std::vector<HeapAfterPicture> HeapAfterPictures(const std::string& log)
{
    std::vector<HeapAfterPicture> figures;
    const std::string prefix = "Testing mode: picture ";
    for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
    {
        int picture = 0;
        HeapAfterPicture heap;
        if (std::sscanf(log.c_str() + at, "Testing mode: picture %d saved; our heap holds %llu bytes in %llu blocks",
                        &picture, &heap.bytes, &heap.blocks) == 3 &&
            picture == static_cast<int>(figures.size()) + 1)
            figures.push_back(heap);
    }
    return figures;
}
} // namespace

// A long run shows each view again and again: the first round through every camera may
// fill what the views need (lazily made effects, vectors at their largest), but a second
// round over the same views must find our heap as the first left it. The rounds start
// once the surf has gone through two of its periods (some 10 s each): its pool of foam
// pieces only grows, to the most pieces alive at once, and pieces outlive a period, so
// the pool is full only then. The slack covers what the sound's threads may hold for a
// moment when the count is taken: far below one piece of foam (some 48 KiB) or a leak
// of a block a frame over the round's 200 frames. Only the log's figures are judged, so
// the run draws small, the sea's images too: what our heap holds for a view grows with
// neither the screen nor those images (they live in the device), and drawn at their
// shipped 512 texels a side they add about a seventh to a frame here.
TEST_F(ShoreRun, ASecondRoundOfEveryViewLeavesOurHeapWhereTheFirstLeftIt)
{
    std::string smallSea;
    for (const char* image : {"Reflection", "Refraction", "Depth", "Specular"})
        for (const char* side : {"Width", "Height"})
            smallSea += std::string("Water.") + image + "Texture.Hi." + side + " 64 64 <64, 2048>\n";
    smallSea += "Water.ReflectionTexture.Smooth.Size 64 64 <64, 2048>\n";
    WriteSavedValues(smallSea);

    const char* const kCameras[] = {"Camera01", "Camera02", "Camera03", "Camera04",
                                    "Camera05", "Camera06", "Camera07", "Camera08"};
    constexpr int kSettledSeconds = 25;
    constexpr unsigned long long kSlackBytes = 16 * 1024;
    constexpr unsigned long long kSlackBlocks = 32;
    std::vector<std::string> tour;
    for (int round = 0; round < 2; ++round)
        tour.insert(tour.end(), std::begin(kCameras), std::end(kCameras));
    const std::vector<Image> shots = RunTour(tour, "heap", std::string(), nullptr, kSettledSeconds, kUnjudged);
    ASSERT_EQ(shots.size(), tour.size());

    const std::vector<HeapAfterPicture> heap = HeapAfterPictures(ReadLog());
    ASSERT_EQ(heap.size(), tour.size()) << "a picture without our heap's figures in the log";
    const std::size_t round = std::size(kCameras);
    const HeapAfterPicture& first = heap[round - 1];
    for (std::size_t i = 0; i < heap.size(); ++i)
        std::printf("[ figures  ] after picture %2zu (%s): our heap %.3f MiB in %llu blocks\n", i + 1,
                    tour[i].c_str(), heap[i].bytes / 1048576.0, heap[i].blocks);
    for (std::size_t i = round; i < heap.size(); ++i)
    {
        SCOPED_TRACE(testing::Message() << "picture " << i + 1 << " through " << tour[i]);
        EXPECT_LE(heap[i].bytes, first.bytes + kSlackBytes);
        EXPECT_LE(heap[i].blocks, first.blocks + kSlackBlocks);
    }
}
