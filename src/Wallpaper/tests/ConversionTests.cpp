// The wallpaper's conversions and tables: the YUV packing with its worked values, the
// overlay shader on the real device, the display-mode test, the tray menu, the icon
// record and the autostart comparison.
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Engine/Graphics/DXUtil.h"
#include "Engine/Wallpaper/Autorun.h"
#include "Engine/Wallpaper/DesktopOutput.h"
#include "Engine/Wallpaper/TrayIcon.h"
#include "Engine/Wallpaper/WallpaperMode.h"
#include "Engine/Wallpaper/YuvPacking.h"
#include "TestDevice.h"
#include "TestSupport.h"

namespace
{
struct YuvCase
{
    const char* name;
    BYTE r, g, b;
    BYTE y, u, v;
};

// One B, G, R, X pixel.
void PutPixel(std::vector<BYTE>& row, unsigned x, BYTE r, BYTE g, BYTE b)
{
    row[x * 4 + 0] = b;
    row[x * 4 + 1] = g;
    row[x * 4 + 2] = r;
    row[x * 4 + 3] = 0;
}
} // namespace

// Pins the whole-number conversion to exact bytes, for one pixel and packed. The figures follow
// from cutting each product on its own: red gives luma 63 + 16 = 79, blue difference 128 - 37 = 91
// and red difference 128 + 111 = 239. For the same reason white comes to 233 and 129, where
// cutting only the finished sum would give 235 and 128.
TEST(YuvConversion, WorkedValuesPerPixelAndForAPair)
{
    const YuvCase cases[] = {
        {"black", 0, 0, 0, 16, 128, 128},  {"white", 255, 255, 255, 233, 129, 129},
        {"red", 255, 0, 0, 79, 91, 239},   {"green", 0, 255, 0, 145, 55, 35},
        {"blue", 0, 0, 255, 41, 239, 111},
    };
    for (const YuvCase& c : cases)
    {
        const YuvColor yuv = RgbToYuv(c.r, c.g, c.b);
        EXPECT_EQ(c.y, yuv.y) << c.name;
        EXPECT_EQ(c.u, yuv.u) << c.name;
        EXPECT_EQ(c.v, yuv.v) << c.name;

        // A pair of equal pixels packs its own values.
        std::vector<BYTE> row(8);
        PutPixel(row, 0, c.r, c.g, c.b);
        PutPixel(row, 1, c.r, c.g, c.b);
        BYTE packed[4] = {};
        PackRgbRow(row.data(), 2, packed);
        EXPECT_EQ(c.u, packed[0]) << c.name;
        EXPECT_EQ(c.y, packed[1]) << c.name;
        EXPECT_EQ(c.v, packed[2]) << c.name;
        EXPECT_EQ(c.y, packed[3]) << c.name;
    }

    std::vector<BYTE> row(8);
    // Two unlike pixels show that chroma is shared and luma is not: red and blue average to (91 +
    // 239) / 2 = 165 and (239 + 111) / 2 = 175, while the lumas 79 and 41 stay apart.
    PutPixel(row, 0, 255, 0, 0);
    PutPixel(row, 1, 0, 0, 255);
    BYTE packed[4] = {};
    PackRgbRow(row.data(), 2, packed);
    EXPECT_EQ(165, packed[0]);
    EXPECT_EQ(79, packed[1]);
    EXPECT_EQ(175, packed[2]);
    EXPECT_EQ(41, packed[3]);
}

TEST(YuvConversion, AnOddLastPixelIsDroppedAndConvertedRowsAreOnlyPacked)
{
    // 1921 pixels make 960 pairs, or 3840 bytes written. The destination is 10 bytes longer, so a
    // pair too many shows in the 0xEE filling and stays inside the buffer.
    const unsigned width = 1921;
    std::vector<BYTE> row(width * 4, 200);
    std::vector<BYTE> packed(width * 2 + 8, 0xEE);
    PackRgbRow(row.data(), width, packed.data());
    // The last byte of the last whole pair. A grey of 200 has luma 50 + 101 + 20 + 16 = 187, so it
    // cannot be mistaken for the filling, which is 238.
    EXPECT_NE(0xEE, packed[959 * 4 + 3]);
    EXPECT_EQ(0xEE, packed[960 * 4]) << "the 1921st pixel has no partner and writes nothing";

    // After the shader: red = Y, green = Cr, blue = Cb; chroma is averaged, luma kept.
    std::vector<BYTE> converted(8);
    // PutPixel takes red, green, blue, so luma 100 goes in as red, 20 as green and 40 as blue. Odd
    // sums are cut: (40 + 61) / 2 gives 50 and (20 + 31) / 2 gives 25.
    PutPixel(converted, 0, 100, 20, 40);
    PutPixel(converted, 1, 50, 31, 61);
    BYTE out[4] = {};
    PackConvertedRow(converted.data(), 2, out);
    EXPECT_EQ(50, out[0]);
    EXPECT_EQ(100, out[1]);
    EXPECT_EQ(25, out[2]);
    EXPECT_EQ(50, out[3]);
}

// Assembles the shader text, draws solid colours through it and compares the back buffer with the
// same conversion worked out in floating point. This ties the shader's channels to the layout
// PackConvertedRow reads: luma in red, red difference in green, blue difference in blue.
TEST(YuvConversion, OverlayShaderGivesLumaAndChromaOnTheDevice)
{
    IDirect3DDevice9* device = TestDevice::Get(TestDevice::kSmallHidden);
    ASSERT_NE(nullptr, device);
    const std::string text = ReadOverlayShaderText();
    ASSERT_FALSE(text.empty()) << "the shader is embedded as a resource";
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(S_OK, D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0,
                                       &code, &errors))
        << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    IDirect3DPixelShader9* shader = nullptr;
    ASSERT_EQ(S_OK, device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader));
    // The device has made its shader by now, so the assembled code is no longer needed.
    code->Release();

    const D3DCOLOR colours[] = {D3DCOLOR_XRGB(0, 0, 0),   D3DCOLOR_XRGB(255, 255, 255),
                                D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0),
                                D3DCOLOR_XRGB(0, 0, 255), D3DCOLOR_XRGB(30, 90, 140)};
    for (D3DCOLOR colour : colours)
    {
        IDirect3DTexture9* texture = TestDevice::CreateSolidTexture(4, colour);
        ASSERT_NE(nullptr, texture);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        ASSERT_EQ(S_OK, device->BeginScene());
        DXUtil::DrawRect(device, 128, 128, texture);
        // The second draw covers the same rectangle, so the pixel read below is what the shader
        // made.
        device->SetPixelShader(shader);
        DXUtil::DrawRect(device, 128, 128, texture);
        device->SetPixelShader(nullptr);
        device->EndScene();
        texture->Release();

        const TestDevice::Pixels pixels = TestDevice::ReadBackBuffer(device);
        ASSERT_FALSE(pixels.data.empty());
        const double r = ((colour >> 16) & 255) / 255.0, g = ((colour >> 8) & 255) / 255.0,
                     b = (colour & 255) / 255.0;
        auto byte = [](double value) { return static_cast<int>(std::lround(value * 255.0)); };
        // The offsets are fractions of 255 as well: 0.062 is about 16 and 0.5 rounds to 128, so
        // black must come out as 16, 128, 128. White gives luma 235 here, not the 233 of the
        // whole-number path.
        const int y = byte(0.257 * r + 0.504 * g + 0.098 * b + 0.062);
        const int cr = byte(0.439 * r - 0.368 * g - 0.071 * b + 0.5);
        const int cb = byte(-0.148 * r - 0.291 * g + 0.439 * b + 0.5);
        const std::uint32_t expected = 0xFF000000u | (y << 16) | (cr << 8) | cb;
        // Read at the middle of the 128 by 128 rectangle, away from its edges; the last argument
        // leaves room for rounding on the device.
        EXPECT_TRUE(TestDevice::ColorNear(pixels.At(64, 64), expected, 2))
            << TestDevice::ColorText(colour) << " gave " << TestDevice::ColorText(pixels.At(64, 64))
            << ", expected " << TestDevice::ColorText(expected);
    }
    shader->Release();
}

TEST(DisplayMode, AChangeOfWidthOrHeightMeansARestart)
{
    struct Case
    {
        unsigned currentWidth, currentHeight, storedWidth, storedHeight;
        bool changed;
    };
    // Each side is changed alone, then both. 1024x1280 against 1280x1024 has the same area yet
    // counts as a change, and equal zeros do not.
    const Case cases[] = {
        {1280, 1024, 1280, 1024, false}, {1024, 1024, 1280, 1024, true}, {1280, 768, 1280, 1024, true},
        {800, 600, 1280, 1024, true},    {1024, 1280, 1280, 1024, true}, {0, 0, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.changed,
                  DisplayModeDiffers(c.currentWidth, c.currentHeight, c.storedWidth, c.storedHeight))
            << c.currentWidth << "x" << c.currentHeight << " against " << c.storedWidth << "x"
            << c.storedHeight;
}

TEST(TrayMenu, ItemsAndTheirStatesFollowTheWallpaper)
{
    const UINT greyed = MF_GRAYED | MF_DISABLED;
    struct Case
    {
        const char* name;
        TrayMenuState state;
        UINT startFlags, stopFlags, autorunFlags;
        size_t count;
    };
    // The state's fields are, in order: active, sound item shown, sounds on, music item shown,
    // music on, autostart. The fixed items and their separators make 11 entries; the sound and
    // music items add one each.
    const Case cases[] = {
        {"running", {true, false, false, false, false, false}, greyed, 0, 0, 11},
        {"stopped, autostart on", {false, false, false, false, false, true}, 0, greyed, MF_CHECKED, 11},
        {"with sound and music items", {true, true, true, true, false, false}, greyed, 0, 0, 13},
    };
    for (const Case& c : cases)
    {
        const std::vector<TrayMenuItem> items = BuildTrayMenu(c.state);
        // Has to stop the test on a wrong count, since the lines below index by position.
        ASSERT_EQ(c.count, items.size()) << c.name;
        EXPECT_EQ("Start", items[0].text);
        EXPECT_EQ(kTrayStart, items[0].id);
        EXPECT_EQ(c.startFlags, items[0].flags) << c.name;
        EXPECT_EQ(kTrayStop, items[1].id);
        EXPECT_EQ(c.stopFlags, items[1].flags) << c.name;
        EXPECT_EQ(0u, items[2].id) << "separator";
        EXPECT_EQ(kTrayRestart, items[3].id);
        EXPECT_EQ(kTrayExit, items.back().id);
        EXPECT_EQ("Exit", items.back().text);
        // Counted from the end, because the optional items shift everything after the second
        // separator: Exit is last, and before it come a separator, this item, a separator and
        // Settings.
        const TrayMenuItem& autorun = items[items.size() - 3];
        EXPECT_EQ("Run at Windows startup", autorun.text);
        EXPECT_EQ(c.autorunFlags, autorun.flags) << c.name;
        EXPECT_EQ(kTraySettings, items[items.size() - 5].id);
        if (c.count == 13)
        {
            EXPECT_EQ(kTraySounds, items[5].id);
            EXPECT_EQ(static_cast<UINT>(MF_CHECKED), items[5].flags);
            EXPECT_EQ(kTrayMusic, items[6].id);
            EXPECT_EQ(0u, items[6].flags);
        }
    }
}

// Fill only stores what it is given, so a made-up window handle will do and Add is not needed. The
// id and the message are compared with plain numbers, so a changed constant fails here.
TEST(TrayIcon, TheRecordCarriesTheWindowIdMessageAndACutTip)
{
    TrayIcon icon;
    const std::string longTitle(300, 'x');
    icon.Fill(reinterpret_cast<HWND>(0x1234), nullptr, longTitle);
    const NOTIFYICONDATAA& record = icon.Record();
    EXPECT_EQ(sizeof(NOTIFYICONDATAA), record.cbSize);
    EXPECT_EQ(15u, record.uID);
    EXPECT_EQ(static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP), record.uFlags);
    EXPECT_EQ(2024u, record.uCallbackMessage);
    EXPECT_EQ(3u, record.uTimeout);
    // The 300 characters must be cut so that the closing zero still fits.
    EXPECT_EQ(sizeof(record.szTip) - 1, std::strlen(record.szTip));
}

TEST(Autorun, TheEntryMatchesLetterCaseAsideAndNeverWhenEmpty)
{
    const std::string command = "\"C:\\Program Files\\Verdalmont\\Verdalmont 3D Screensaver.exe\" /w";
    struct Case
    {
        std::string value;
        bool matches;
    };
    // Only letter case may differ: another folder fails, and so does the same path without its
    // quotation marks. An empty value must not match either.
    const Case cases[] = {
        {command, true},
        {"\"c:\\program files\\verdalmont\\verdalmont 3d screensaver.exe\" /w", true},
        {"\"C:\\PROGRAM FILES\\VERDALMONT\\VERDALMONT 3D SCREENSAVER.EXE\" /W", true},
        {"", false},
        {"\"C:\\Other\\Verdalmont 3D Screensaver.exe\" /w", false},
        {"C:\\Program Files\\Verdalmont\\Verdalmont 3D Screensaver.exe /w", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.matches, AutorunValueMatches(c.value, command)) << c.value;
    EXPECT_EQ('"', GetWallpaperCommandLine().front());
    EXPECT_EQ("\" /w", GetWallpaperCommandLine().substr(GetWallpaperCommandLine().size() - 4));
}

// A loose "Overlay.psh" beside the program stands in for the built-in shader. One that
// is empty or longer than any shader (it was once read whole, whatever its size) is
// passed over with a log line; a folder in its place is no file; garbage is handed to
// the assembler, which refuses it, and the wallpaper then converts without the shader.
TEST(YuvConversion, LooseOverlayShaderFilesOfEveryShape)
{
    // A folder without the loose file yields the built-in text, the yardstick for the cases below.
    CScratchFolder none("overlay-none");
    const std::string builtIn = ReadOverlayShaderText(none.Path());
    ASSERT_FALSE(builtIn.empty());
    const std::string garbage = SeededNoise(4000, 77);
    struct Case
    {
        const char* what;
        int kind; // 0 a file of `bytes`, 1 a file of 200 MB, 2 a folder
        std::string bytes;
        bool loose; // the loose text is used
        // Null where no log line is looked for.
        const char* logged;
    };
    const Case cases[] = {
        {"a shader of its own", 0, "ps_2_0\nmov oC0, c0\n", true, nullptr},
        {"random bytes", 0, garbage, true, nullptr},
        {"empty", 0, "", false, "is empty; the built-in one is used"},
        {"huge", 1, "", false, "is longer than 64 KB; the built-in one is used"},
        {"a folder", 2, "", false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CScratchFolder folder("overlay-shader");
        const std::string path = folder.Path() + "Overlay.psh";
        if (c.kind == 0)
        {
            folder.Write("Overlay.psh", c.bytes);
        }
        else if (c.kind == 2)
        {
            ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
        }
        else
        {
            // Sparse on the disk: only its length is large.
            HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            LARGE_INTEGER size;
            // 200 * 2^20 is 209,715,200 bytes, far above the 64 KB named in the expected log line.
            // SetEndOfFile makes the pointer's position the file's length, with no data written.
            size.QuadPart = 200LL << 20;
            SetFilePointerEx(file, size, nullptr, FILE_BEGIN);
            SetEndOfFile(file);
            CloseHandle(file);
        }
        CLogCapture log;
        const std::string text = ReadOverlayShaderText(folder.Path());
        // Random bytes must come back unchanged: the reader passes them on, and it is the
        // assembler that refuses them.
        EXPECT_EQ(text, c.loose ? c.bytes : builtIn);
        if (c.logged)
        {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        }
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        const HRESULT hr = D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr,
                                              0, &code, &errors);
        // False only for the random bytes; a file that is passed over has to end in built-in text
        // that assembles.
        EXPECT_EQ(SUCCEEDED(hr), c.kind != 0 || c.bytes != garbage);
        if (code)
            code->Release();
        if (errors)
            errors->Release();
        if (c.kind == 2)
            RemoveDirectoryA(path.c_str());
    }
}
