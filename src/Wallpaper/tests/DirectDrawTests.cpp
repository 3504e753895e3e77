// The DirectDraw helpers of the overlay output: bit counting, pixel formats, the
// floating-point YUV packing, clamping and the overlay's colour controls, the bitmap
// file's bytes, and on Wine's real DirectDraw the surfaces it makes and refuses. Wine
// reports no overlay hardware, so the overlay is never shown here.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DesktopTestSupport.h"
#include "Engine/Utils/Log.h"
#include "Engine/Wallpaper/DirectDrawUtil.h"
#include "Engine/Wallpaper/RenderToDesktop.h"
#include "Engine/Wallpaper/YuvPacking.h"
#include "TestSupport.h"

namespace
{
// IID_IDirectDraw7 and IID_IDirectDrawColorControl, given here as the program does.
const GUID kDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};
const GUID kColorControl = {0x4b9f0ee0, 0x0d7e, 0x11d0, {0x9b, 0x06, 0x00, 0xa0, 0xc9, 0x03, 0xa3, 0xb8}};

// Wine's DirectDraw at the normal cooperative level, as the overlay output opens it.
class CDirectDraw
{
public:
    // Leaves the pointer null when the library, its entry point or the object cannot be had, so a
    // test has to check Get() before using it. The library stays loaded, which the destructor's
    // Release relies on.
    CDirectDraw()
    {
        // The search flag limits the lookup to the system folder, so a DDRAW.DLL lying beside the
        // test program is not picked up.
        HMODULE library = LoadLibraryExA("DDRAW.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        using CreateFn = HRESULT(WINAPI*)(GUID*, void**, REFIID, IUnknown*);
        // The step through void* keeps compilers from warning about a cast between unrelated
        // function pointer types.
        auto create = library ? reinterpret_cast<CreateFn>(
                                    reinterpret_cast<void*>(GetProcAddress(library, "DirectDrawCreateEx")))
                              : nullptr;
        if (create &&
            SUCCEEDED(create(nullptr, reinterpret_cast<void**>(&m_pDirectDraw), kDirectDraw7, nullptr)))
            m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
    }
    ~CDirectDraw()
    {
        if (m_pDirectDraw)
            m_pDirectDraw->Release();
    }
    // The pointer is borrowed: no reference is added, and it is valid only while this object
    // lives.
    IDirectDraw7* Get() const { return m_pDirectDraw; }

private:
    IDirectDraw7* m_pDirectDraw = nullptr;
};

// Owns one surface reference and gives it up at the end of the scope, also when a failed ASSERT
// leaves the test early. The address of the pointer is handed out to be filled, so it should be
// filled once only: a second surface would replace the first without releasing it.
struct SurfaceHolder
{
    IDirectDrawSurface7* surface = nullptr;
    ~SurfaceHolder()
    {
        if (surface)
            surface->Release();
    }
};

// Builds a format from its masks. An alpha mask of 0 also leaves the alpha flag out, which is what
// tells X8R8G8B8 from A8R8G8B8 here. The remaining fields are zero, so whole structures can be
// compared byte by byte.
DDPIXELFORMAT RgbFormat(DWORD bits, DWORD red, DWORD green, DWORD blue, DWORD alpha)
{
    DDPIXELFORMAT format = {};
    format.dwSize = sizeof(format);
    format.dwFlags = DDPF_RGB | (alpha ? DDPF_ALPHAPIXELS : 0);
    format.dwRGBBitCount = bits;
    format.dwRBitMask = red;
    format.dwGBitMask = green;
    format.dwBBitMask = blue;
    format.dwRGBAlphaBitMask = alpha;
    return format;
}

// Colour controls as an overlay driver keeps them: Wine's DirectDraw has none.
class CColorControls : public IDirectDrawColorControl
{
public:
    HRESULT WINAPI QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are constants because the objects live on the test's stack and must not delete
    // themselves.
    ULONG WINAPI AddRef() override { return 1; }
    ULONG WINAPI Release() override { return 1; }
    // A refused read leaves the caller's structure untouched, as a driver without the controls
    // would.
    HRESULT WINAPI GetColorControls(DDCOLORCONTROL* values) override
    {
        if (m_bRefuseRead)
            return DDERR_UNSUPPORTED;
        *values = m_Values;
        return DD_OK;
    }
    // Takes over the whole structure whatever its flags say, so a control changed by mistake shows
    // up in the comparison afterwards even if it was not flagged. The flags as passed are kept
    // apart in m_WrittenFlags.
    HRESULT WINAPI SetColorControls(DDCOLORCONTROL* values) override
    {
        ++m_nWrites;
        m_WrittenFlags = values->dwFlags;
        m_Values = *values;
        // A later read must again report every control as present, not just the one last written.
        m_Values.dwFlags = kAll;
        return DD_OK;
    }
    static constexpr DWORD kAll = DDCOLOR_BRIGHTNESS | DDCOLOR_CONTRAST | DDCOLOR_HUE | DDCOLOR_SATURATION |
                                  DDCOLOR_SHARPNESS | DDCOLOR_GAMMA;
    // In the structure's order: size, flags, brightness 750, contrast 10000, hue 0, saturation
    // 10000, sharpness 5, gamma 1, colour enable 1, reserved 0. The expected values of the
    // stepping test are worked out from these.
    DDCOLORCONTROL m_Values = {sizeof(DDCOLORCONTROL), kAll, 750, 10000, 0, 10000, 5, 1, 1, 0};
    bool m_bRefuseRead = false;
    int m_nWrites = 0;
    DWORD m_WrittenFlags = 0;
};

// Goes from the highest byte down, shifting what it has by eight bits each time: the bytes 36 00
// give 0x0036, which is 54. The cast to BYTE stops a char above 0x7F from being sign-extended into
// the upper bits. The range is not checked, so the caller compares the file's size first.
DWORD ReadLittleEndian(const std::string& bytes, std::size_t at, int size)
{
    DWORD value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<BYTE>(bytes[at + i]);
    return value;
}
} // namespace

TEST(DirectDrawHelpers, BitsOfAMaskAndFlagsOfAValue)
{
    // An empty mask gives lowest bit 0, the same as mask 1; only the count tells them apart. 0x0A0
    // has bits 5 and 7 set, hence lowest 5 and count 2.
    const struct
    {
        DWORD mask, lowest, count;
    } masks[] = {
        {0, 0, 0},           {1, 0, 1},     {0x80000000, 31, 1}, {0xFFFFFFFF, 0, 32},
        {0xF800, 11, 5},     {0x7E0, 5, 6}, {0x1F, 0, 5},        {0x3FF00000, 20, 10},
        {0x00FF0000, 16, 8}, {0x0A0, 5, 2}, // bits apart count one by one
    };
    for (const auto& c : masks)
    {
        EXPECT_EQ(LowestSetBit(c.mask), c.lowest) << std::hex << c.mask;
        EXPECT_EQ(CountSetBits(c.mask), c.count) << std::hex << c.mask;
    }
    // Every asked bit has to be present: 0x5 lacks bit 1 of 0x7, and 0x8 has only one of the two
    // bits in 0x18. Asking for no bits at all is true, even of 0.
    const struct
    {
        DWORD value, flags;
        bool has;
    } flags[] = {
        {0x7, 0x5, true}, {0x5, 0x7, false}, {0x0, 0x0, true}, {0x8, 0x18, false}, {0xFF, 0x80, true}};
    for (const auto& c : flags)
        EXPECT_EQ(HasFlags(c.value, c.flags), c.has) << std::hex << c.value << " " << c.flags;
}

TEST(DirectDrawHelpers, APixelFormatIsTakenApartChannelByChannel)
{
    // What a mask comes to: position is its lowest bit, maximum is 2 to the number of bits, less
    // 1, and loss is 8 less the number of bits. Six bits of green give 63 and 2; ten bits give
    // 1023 and -2, negative because the channel is finer than a byte. A missing channel has 0, 0
    // and 8.
    struct Channel
    {
        DWORD position, maximum;
        int loss;
    };
    const struct
    {
        const char* name;
        DDPIXELFORMAT format;
        Channel red, green, blue, alpha;
        DWORD bytes;
    } cases[] = {
        {"X8R8G8B8",
         RgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0),
         {16, 255, 0},
         {8, 255, 0},
         {0, 255, 0},
         {0, 0, 8},
         4},
        {"A8R8G8B8",
         RgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
         {16, 255, 0},
         {8, 255, 0},
         {0, 255, 0},
         {24, 255, 0},
         4},
        {"R5G6B5", RgbFormat(16, 0xF800, 0x7E0, 0x1F, 0), {11, 31, 3}, {5, 63, 2}, {0, 31, 3}, {0, 0, 8}, 2},
        {"A1R5G5B5",
         RgbFormat(16, 0x7C00, 0x3E0, 0x1F, 0x8000),
         {10, 31, 3},
         {5, 31, 3},
         {0, 31, 3},
         {15, 1, 7},
         2},
        {"A2R10G10B10",
         RgbFormat(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000),
         {20, 1023, -2},
         {10, 1023, -2},
         {0, 1023, -2},
         {30, 3, 6},
         4},
        {"R8G8B8",
         RgbFormat(24, 0xFF0000, 0xFF00, 0xFF, 0),
         {16, 255, 0},
         {8, 255, 0},
         {0, 255, 0},
         {0, 0, 8},
         3},
    };
    for (const auto& c : cases)
    {
        const PixelFormatRecord record = DescribePixelFormat(c.format);
        // The record must carry the format it was made from unchanged. The structure consists of
        // 32-bit fields without padding, so comparing the raw bytes is exact.
        EXPECT_EQ(0, std::memcmp(&record.format, &c.format, sizeof(DDPIXELFORMAT))) << c.name;
        EXPECT_EQ(record.bytesPerPixel, c.bytes) << c.name;
        // Pairs each channel with its expectation so that one loop checks all four; the order has
        // to match the names below, which only label failures.
        const std::pair<const ChannelFormat*, const Channel*> channels[] = {{&record.red, &c.red},
                                                                            {&record.green, &c.green},
                                                                            {&record.blue, &c.blue},
                                                                            {&record.alpha, &c.alpha}};
        const char* const names[] = {"red", "green", "blue", "alpha"};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(channels[i].first->position, channels[i].second->position) << c.name << " " << names[i];
            EXPECT_EQ(channels[i].first->maximum, channels[i].second->maximum) << c.name << " " << names[i];
            EXPECT_EQ(channels[i].first->loss, channels[i].second->loss) << c.name << " " << names[i];
        }
    }
}

// Worked values of the floating-point conversion: Y per pixel, U and V from the pair.
TEST(DirectDrawHelpers, TheFloatingPointYuvPackingGivesTheWorkedValues)
{
    // The mixed pair shows what is shared: red alone has U 90 and V 239, blue alone 239 and 109,
    // and together they give about the means, 165 and 174. Each pixel keeps its own Y, 81 and 40.
    // Greys have no colour, so both U and V stay at 128, and black's Y is 16 rather than 0.
    const struct
    {
        const char* name;
        BYTE r0, g0, b0, r1, g1, b1;
        // In the order the bytes are packed: U, first Y, V, second Y.
        BYTE u, y0, v, y1;
    } cases[] = {
        {"black", 0, 0, 0, 0, 0, 0, 128, 16, 128, 16},
        {"red", 255, 0, 0, 255, 0, 0, 90, 81, 239, 81},
        {"green", 0, 255, 0, 0, 255, 0, 53, 144, 34, 144},
        {"blue", 0, 0, 255, 0, 0, 255, 239, 40, 109, 40},
        {"red then blue", 255, 0, 0, 0, 0, 255, 165, 81, 174, 40},
        {"grey 128 then black", 128, 128, 128, 0, 0, 0, 128, 125, 128, 16},
    };
    for (const auto& c : cases)
    {
        // Two pairs: the second (bytes 8 to 15) must be packed alike into bytes 4 to 7.
        const BYTE source[16] = {c.b0, c.g0, c.r0, 0, c.b1, c.g1, c.r1, 0,
                                 c.b0, c.g0, c.r0, 0, c.b1, c.g1, c.r1, 0};
        // Eight bytes for the two pairs and a ninth as a marker, which a write for the odd fifth
        // pixel would overwrite.
        BYTE packed[9] = {};
        packed[8] = 0x5A;
        // The source holds four pixels although five are announced, so the packer must stop at the
        // last whole pair for reading as well as for writing.
        PackRgbRowFloat(source, 5, packed); // the fifth pixel has no partner and is dropped
        const BYTE expected[4] = {c.u, c.y0, c.v, c.y1};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(packed[i], expected[i % 4]) << c.name << " byte " << i;
        EXPECT_EQ(packed[8], 0x5A) << c.name << ": written past the pairs";
    }
}

TEST(DirectDrawHelpers, ColourControlsStepAndStayInTheirRanges)
{
    // The lower end is 0 in every row and only the top is passed in; both ends belong to the
    // range, so 10 up to 10 stays 10.
    const struct
    {
        long value, maximum, clamped;
    } clamps[] = {{-1, 10, 0},  {0, 10, 0},         {10, 10, 10},
                  {11, 10, 10}, {-20000, 20000, 0}, {19999, 20000, 19999}};
    for (const auto& c : clamps)
        EXPECT_EQ(ClampToRange(c.value, c.maximum), c.clamped) << c.value << " up to " << c.maximum;

    // From brightness 750, contrast and saturation 10000, hue 0, sharpness 5, gamma 1.
    const struct
    {
        // The rows fix the size of one step: brightness 100 (750 + 3 x 100 = 1050), contrast and
        // saturation 200, hue 1.8, sharpness 0.1 and gamma 5. Fractions are cut off: three hue
        // steps are 5.4 and give 5, and 25 sharpness steps take 5 to 7.5, kept as 7. The tops seen
        // here are 10000 for brightness, 20000 for contrast, 10 for sharpness and 500 for gamma.
        const char* what;
        DWORD control;
        int steps;
        // A pointer to the member lets each row name the one field it may change, and the loop
        // below hold all the others to their old values.
        LONG DDCOLORCONTROL::*field;
        LONG value; // afterwards; every other control stays
        bool written;
    } cases[] = {
        {"brightness up", DDCOLOR_BRIGHTNESS, 3, &DDCOLORCONTROL::lBrightness, 1050, true},
        {"brightness past 0", DDCOLOR_BRIGHTNESS, -8, &DDCOLORCONTROL::lBrightness, 0, true},
        {"brightness past its top", DDCOLOR_BRIGHTNESS, 200, &DDCOLORCONTROL::lBrightness, 10000, true},
        {"contrast up", DDCOLOR_CONTRAST, 4, &DDCOLORCONTROL::lContrast, 10800, true},
        {"contrast past its top", DDCOLOR_CONTRAST, 60, &DDCOLORCONTROL::lContrast, 20000, true},
        {"hue, truncated", DDCOLOR_HUE, 3, &DDCOLORCONTROL::lHue, 5, true},
        {"hue below 0, not clamped", DDCOLOR_HUE, -200, &DDCOLORCONTROL::lHue, -360, true},
        {"saturation down", DDCOLOR_SATURATION, -5, &DDCOLORCONTROL::lSaturation, 9000, true},
        {"sharpness a tenth a step", DDCOLOR_SHARPNESS, 25, &DDCOLORCONTROL::lSharpness, 7, true},
        {"sharpness past its top", DDCOLOR_SHARPNESS, 100, &DDCOLORCONTROL::lSharpness, 10, true},
        {"gamma up", DDCOLOR_GAMMA, 2, &DDCOLORCONTROL::lGamma, 11, true},
        {"gamma past its top", DDCOLOR_GAMMA, 1000, &DDCOLORCONTROL::lGamma, 500, true},
        {"no step", DDCOLOR_GAMMA, 0, &DDCOLORCONTROL::lGamma, 1, false},
        {"no control", 0, 4, &DDCOLORCONTROL::lGamma, 1, false},
    };
    for (const auto& c : cases)
    {
        // A new object for each row, since the expected values count from the starting ones and
        // not from the previous row's result.
        CColorControls controls;
        const DDCOLORCONTROL before = controls.m_Values;
        // The result is the set of flags the read reported, not the flag that was written, and 0
        // when nothing was adjusted. No step or no control must not even cause a write.
        const DWORD read = AdjustColorControl(&controls, c.control, c.steps);
        EXPECT_EQ(read, c.written ? CColorControls::kAll : 0u) << c.what;
        EXPECT_EQ(controls.m_nWrites, c.written ? 1 : 0) << c.what;
        if (c.written)
        {
            EXPECT_EQ(controls.m_WrittenFlags, c.control)
                << c.what << ": written with the control's own flag";
        }
        EXPECT_EQ(controls.m_Values.*(c.field), c.value) << c.what;
        for (LONG DDCOLORCONTROL::*other :
             {&DDCOLORCONTROL::lBrightness, &DDCOLORCONTROL::lContrast, &DDCOLORCONTROL::lHue,
              &DDCOLORCONTROL::lSaturation, &DDCOLORCONTROL::lSharpness, &DDCOLORCONTROL::lGamma})
        {
            // Together with the copying of the whole structure in SetColorControls, this catches a
            // neighbouring control altered along the way.
            if (other != c.field)
            {
                EXPECT_EQ(controls.m_Values.*other, before.*other) << c.what;
            }
        }
    }
    // The adjustment is read, change, write: without a successful read there is no value to step
    // from, so nothing may be written.
    CColorControls refusing;
    refusing.m_bRefuseRead = true;
    EXPECT_EQ(AdjustColorControl(&refusing, DDCOLOR_BRIGHTNESS, 1), 0u);
    EXPECT_EQ(refusing.m_nWrites, 0) << "written without having been read";
    EXPECT_EQ(AdjustColorControl(nullptr, DDCOLOR_BRIGHTNESS, 1), 0u);
}

// The bitmap's pixels behind the two headers, bottom row first, rows padded to four
// bytes: at 4 pixels (12 bytes, no padding) and at 5 (15 bytes and one of padding).
TEST(DirectDrawHelpers, ABitmapIsWrittenAsA24BitBmpFileOfAnyWidth)
{
    CScratchFolder folder("ddraw-bitmap");
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    for (const int width : {4, 5})
    {
        SCOPED_TRACE(width);
        const int height = 2;
        // A 32-bit top-down DIB: pixel (x, y) has red 10 x + 1, green 20 y + 2, blue 7.
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        // A negative height makes the rows run from the top down, so pixel (x, y) is simply
        // element y * width + x. Rows of 32-bit pixels are multiples of four bytes already and
        // need no padding.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bitmap, nullptr);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                static_cast<DWORD*>(bits)[y * width + x] =
                    static_cast<DWORD>((10 * x + 1) << 16 | (20 * y + 2) << 8 | 7); // 0x00RRGGBB
        // Direct writes to the section's bits are separated from GDI's own work on the bitmap,
        // which the saving below begins.
        GdiFlush();
        const std::string path = folder.Path() + "bitmap" + std::to_string(width) + ".bmp";
        ASSERT_TRUE(SaveBitmapFile(screen, path.c_str(), bitmap, width, height));
        DeleteObject(bitmap);

        const std::string file = ReadWholeFile(path);
        // Rounds the row up to a multiple of four: 4 pixels give 12 + 3 = 15, cut to 12; 5 pixels
        // give 15 + 3 = 18, cut to 16.
        const DWORD row = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        // 54 is the 14-byte file header plus the 40-byte info header, so the two files have 78 and
        // 86 bytes. The size must be right before the reads below index into the text.
        ASSERT_EQ(file.size(), 54 + row * height);
        EXPECT_EQ(file.substr(0, 2), "BM");
        // Offsets count from the start of the file, so the info header's fields lie 14 further on
        // than in their own structure: the width, at 4 there, is at 18. The positive height is
        // what marks the rows as stored bottom-up.
        const struct
        {
            const char* field;
            std::size_t at;
            int size;
            DWORD value;
        } fields[] = {
            {"file size", 2, 4, static_cast<DWORD>(file.size())},
            {"pixel offset", 10, 4, 54},
            {"header size", 14, 4, 40},
            {"width", 18, 4, static_cast<DWORD>(width)},
            {"height", 22, 4, static_cast<DWORD>(height)},
            {"planes", 26, 2, 1},
            {"bits", 28, 2, 24},
            {"compression", 30, 4, BI_RGB},
            {"image size", 34, 4, row * height},
        };
        for (const auto& f : fields)
            EXPECT_EQ(ReadLittleEndian(file, f.at, f.size), f.value) << f.field;
        // Bottom-up: the file's first row is the picture's last.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                // At width 5, pixel (0, 0) is in the file's second row, at 54 + 16 = 70, and pixel
                // (4, 1) in its first, at 54 + 12 = 66. A row length without the padding would
                // already miss the top row.
                const std::size_t at = 54 + static_cast<std::size_t>(height - 1 - y) * row + x * 3;
                // The file keeps each pixel as blue, green, red, the reverse of the order in which
                // the source's 0x00RRGGBB is written out.
                EXPECT_EQ(static_cast<BYTE>(file[at]), 7) << "blue of " << x << ", " << y;
                EXPECT_EQ(static_cast<BYTE>(file[at + 1]), 20 * y + 2) << "green of " << x << ", " << y;
                EXPECT_EQ(static_cast<BYTE>(file[at + 2]), 10 * x + 1) << "red of " << x << ", " << y;
            }
    }

    // Pixels that cannot be read make no file; nor does a folder that is not there.
    const std::string unread = folder.Path() + "unread.bmp";
    EXPECT_FALSE(SaveBitmapFile(screen, unread.c_str(), nullptr, 4, 2));
    // The return value alone would not show an empty or half-written file left behind.
    EXPECT_EQ(GetFileAttributesA(unread.c_str()), INVALID_FILE_ATTRIBUTES);
    HBITMAP plain = CreateCompatibleBitmap(screen, 4, 2);
    EXPECT_FALSE(SaveBitmapFile(screen, (folder.Path() + "no-folder\\x.bmp").c_str(), plain, 4, 2));
    // A width of 0 is refused even with a bitmap that exists and a folder that can be written.
    EXPECT_FALSE(SaveBitmapFile(screen, unread.c_str(), plain, 0, 2));
    DeleteObject(plain);
    ReleaseDC(nullptr, screen);
}

// On Wine's DirectDraw: the primary's format taken apart, surfaces made, cleared and
// locked as asked, and what DirectDraw refuses handed back as its error.
TEST(DirectDrawHelpers, SurfacesOnTheRealDirectDrawAndWhatItRefuses)
{
    // Declared before the surface holders, so it is destroyed after them and the surfaces are
    // released while DirectDraw is still there.
    CDirectDraw directDraw;
    ASSERT_NE(directDraw.Get(), nullptr) << "no DirectDraw from the system folder";

    // The structure goes in uninitialised on purpose of the check below: its size field, which
    // DirectDraw needs, has to be filled in by the helper.
    DDCAPS caps;
    ASSERT_EQ(GetDirectDrawCaps(directDraw.Get(), &caps), DD_OK);
    EXPECT_EQ(caps.dwSize, sizeof(DDCAPS));
    OverlayCaps overlay;
    ASSERT_EQ(GetOverlayCaps(directDraw.Get(), &overlay), DD_OK);
    // The helper's summary is held against the raw capability bits of the same driver, not against
    // fixed answers.
    EXPECT_EQ(overlay.overlay, HasFlags(caps.dwCaps, DDCAPS_OVERLAY));
    EXPECT_EQ(overlay.destinationKey, HasFlags(caps.dwCKeyCaps, DDCKEYCAPS_DESTOVERLAY));
    std::printf("overlay caps: overlay %d stretch %d destination key %d, stretch %.3f to %.3f\n",
                overlay.overlay, overlay.stretch, overlay.destinationKey, overlay.minimumStretch,
                overlay.maximumStretch);
    EXPECT_EQ(GetDirectDrawCaps(nullptr, &caps), E_POINTER);
    EXPECT_EQ(GetOverlayCaps(directDraw.Get(), nullptr), E_POINTER);

    SurfaceHolder primary;
    // No size is given because a primary surface takes it from the display mode.
    ASSERT_EQ(CreateDirectDrawSurface(directDraw.Get(), 0, 0, kSurfacePrimary, 0, nullptr, &primary.surface),
              DD_OK);
    PixelFormatRecord record;
    ASSERT_EQ(AnalysePixelFormat(primary.surface, &record), DD_OK);
    EXPECT_EQ(record.bytesPerPixel, record.format.dwRGBBitCount / 8);
    // At least 16 bits per pixel: a palette mode of 8 bits has no channel masks to take apart.
    EXPECT_GE(record.bytesPerPixel, 2u);
    EXPECT_EQ(record.red.position, LowestSetBit(record.format.dwRBitMask));
    EXPECT_EQ(AnalysePixelFormat(nullptr, &record), E_POINTER);
    std::printf("primary: %lu bits, red at %lu, green at %lu, blue at %lu\n",
                static_cast<unsigned long>(record.format.dwRGBBitCount),
                static_cast<unsigned long>(record.red.position),
                static_cast<unsigned long>(record.green.position),
                static_cast<unsigned long>(record.blue.position));

    // A 32-bit surface in system memory: written through the lock, then cleared.
    SurfaceHolder plain;
    // System memory keeps this part independent of the display's own format, and the clear flag is
    // what the first byte is checked for below.
    ASSERT_EQ(CreateDirectDrawSurface(directDraw.Get(), 8, 4,
                                      kSurfaceRgb32 | kSurfaceSystemMemory | kSurfaceClear, 0, nullptr,
                                      &plain.surface),
              DD_OK);
    ASSERT_EQ(AnalysePixelFormat(plain.surface, &record), DD_OK);
    EXPECT_EQ(record.bytesPerPixel, 4u);
    EXPECT_EQ(record.red.position, 16u);
    LONG pitch = 0;
    BYTE* memory = static_cast<BYTE*>(LockSurface(plain.surface, &pitch));
    ASSERT_NE(memory, nullptr);
    // Eight pixels of four bytes make 32. The pitch may be larger, so rows are reached by row *
    // pitch and only their 32 pixel bytes are touched.
    ASSERT_GE(pitch, 32);
    EXPECT_EQ(memory[0], 0) << "the new surface was not cleared";
    for (int row = 0; row < 4; ++row)
        std::memset(memory + row * pitch, 0xAB, 32);
    // The failed second lock must leave the first one standing; the single Unlock that follows
    // ends that one.
    EXPECT_EQ(LockSurface(plain.surface, &pitch), nullptr) << "a locked surface locked again";
    plain.surface->Unlock(nullptr);
    // Clearing comes after the fill with 0xAB and after the unlock, so zeroes found next can only
    // stem from this call and not from the surface's creation.
    ASSERT_EQ(ClearSurface(plain.surface), DD_OK);
    memory = static_cast<BYTE*>(LockSurface(plain.surface, &pitch));
    ASSERT_NE(memory, nullptr);
    // Counts over all 4 x 32 = 128 pixel bytes, so a clear that misses a row or a part of one is
    // seen.
    int left = 0;
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < 32; ++i)
            left += memory[row * pitch + i] != 0;
    plain.surface->Unlock(nullptr);
    EXPECT_EQ(left, 0) << "bytes the clear left";
    EXPECT_EQ(ClearSurface(nullptr), E_POINTER);
    EXPECT_EQ(LockSurface(nullptr, &pitch), nullptr);

    // A texture with its mip chain down to 2 pixels: 64, 32, 16, 8, 4, 2.
    SurfaceHolder texture;
    ASSERT_EQ(
        CreateDirectDrawSurface(directDraw.Get(), 64, 64,
                                kSurfaceTexture | kSurfaceMipChain | kSurfaceRgb32 | kSurfaceSystemMemory, 0,
                                nullptr, &texture.surface),
        DD_OK);
    DDSURFACEDESC2 description = {};
    // DirectDraw checks the size field and refuses a description without it.
    description.dwSize = sizeof(description);
    ASSERT_EQ(texture.surface->GetSurfaceDesc(&description), DD_OK);
    // A full chain down to 1 pixel would report 7 levels.
    EXPECT_EQ(description.dwMipMapCount, 6u);

    // What DirectDraw refuses comes back as its error, with no surface.
    DDPIXELFORMAT uyvy = {};
    uyvy.dwSize = sizeof(uyvy);
    uyvy.dwFlags = DDPF_FOURCC;
    uyvy.dwFourCC = MAKEFOURCC('U', 'Y', 'V', 'Y');
    const struct
    {
        const char* what;
        DWORD width, height, flags, backBuffers;
        const DDPIXELFORMAT* format;
    } refused[] = {
        {"a surface of no size", 0, 0, kSurfaceRgb32 | kSurfaceSystemMemory, 0, nullptr},
        {"a flip chain on the primary without exclusive mode", 0, 0, kSurfacePrimary | kSurfaceFlipChain, 1,
         nullptr},
    };
    for (const auto& c : refused)
    {
        // Starts from a pointer that is not null, so the null expected afterwards proves that the
        // helper resets it on failure. It must not be released as it stands.
        IDirectDrawSurface7* surface = reinterpret_cast<IDirectDrawSurface7*>(1);
        const HRESULT hr = CreateDirectDrawSurface(directDraw.Get(), c.width, c.height, c.flags,
                                                   c.backBuffers, c.format, &surface);
        EXPECT_TRUE(FAILED(hr)) << c.what;
        EXPECT_EQ(surface, nullptr) << c.what;
        // Only a surface that was made against expectation is released here; after a failure there
        // is nothing to own.
        if (SUCCEEDED(hr) && surface)
            surface->Release();
    }
    IDirectDrawSurface7* none = nullptr;
    EXPECT_EQ(CreateDirectDrawSurface(nullptr, 8, 8, kSurfaceRgb32, 0, nullptr, &none), E_POINTER);

    // Wine's driver reports no overlay capabilities (so the presenter refuses it, below)
    // but makes the surface: "UYVY" first, with its back buffer. An overlay of no size
    // it refuses in both formats, and the log says so.
    EXPECT_FALSE(overlay.overlay);
    DDPIXELFORMAT chosen = {};
    SurfaceHolder yuv;
    // The result is 0 here, with the chosen format handed back, and -1 further down where neither
    // format can be made.
    ASSERT_EQ(CreateYuvOverlaySurface(directDraw.Get(), 64, 32, &chosen, &yuv.surface), 0);
    ASSERT_NE(yuv.surface, nullptr);
    EXPECT_EQ(chosen.dwFlags, static_cast<DWORD>(DDPF_FOURCC));
    EXPECT_EQ(chosen.dwFourCC, MAKEFOURCC('U', 'Y', 'V', 'Y'));
    DDSURFACEDESC2 made = {};
    made.dwSize = sizeof(made);
    ASSERT_EQ(yuv.surface->GetSurfaceDesc(&made), DD_OK);
    EXPECT_EQ(made.ddpfPixelFormat.dwFourCC, MAKEFOURCC('U', 'Y', 'V', 'Y'));
    // HasFlags wants both bits, so an overlay without a flip chain would fail.
    EXPECT_TRUE(HasFlags(made.ddsCaps.dwCaps, DDSCAPS_OVERLAY | DDSCAPS_FLIP));
    SurfaceHolder back;
    DDSCAPS2 backCaps = {};
    backCaps.dwCaps = DDSCAPS_BACKBUFFER;
    // GetAttachedSurface adds a reference, which the holder gives back.
    EXPECT_EQ(yuv.surface->GetAttachedSurface(&backCaps, &back.surface), DD_OK);

    // The log is shared and keeps growing; remembering its length lets the search see only what
    // the next call writes, not an equal line from earlier.
    const std::size_t mark = g_Log.GetText().size();
    IDirectDrawSurface7* refusedYuv = reinterpret_cast<IDirectDrawSurface7*>(1);
    EXPECT_EQ(CreateYuvOverlaySurface(directDraw.Get(), 0, 0, &chosen, &refusedYuv), -1);
    EXPECT_EQ(refusedYuv, nullptr);
    EXPECT_NE(g_Log.GetText().substr(mark).find("Error while creating overlay no overlay formats support.\n"),
              std::string::npos);

    // Nor colour controls on its surfaces, which is why they are stepped on a stand-in above.
    void* controls = nullptr;
    EXPECT_TRUE(FAILED(primary.surface->QueryInterface(kColorControl, &controls)));
}

// The overlay presenter made by the manager: refused on Wine's driver with the overlay
// caps logged, the manager left uninitialised; the desktop's wallpaper and background
// colour compared with the own ones.
TEST(DirectDrawHelpers, TheManagerReportsAForeignWallpaperAndBackgroundAndARefusedOverlay)
{
    using namespace DesktopTestSupport;
    // Declared before the manager so that it is destroyed after it: the settings found before the
    // test are put back last.
    CUserDesktop user;
    RenderToDesktop manager;
    const std::size_t mark = g_Log.GetText().size();
    EXPECT_TRUE(FAILED(manager.CreateOverlayRenderer(64, 32)));
    // A failed creation must leave neither an initialised state nor a presenter behind, which the
    // colour key check further down builds on.
    EXPECT_FALSE(manager.IsInitialized());
    EXPECT_EQ(manager.Presenter(), nullptr);
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_NE(log.find("Initializing overlay desktop renderer.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Bad overlay caps.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Overlay.Enabled (false).\n"), std::string::npos) << log;

    // The same question before and after ApplyWallpaper, so the answer has to follow the desktop's
    // wallpaper.
    EXPECT_TRUE(manager.WallpaperChanged()) << "the user's wallpaper is shown";
    manager.ApplyWallpaper();
    EXPECT_FALSE(manager.WallpaperChanged()) << "the own wallpaper is shown";

    // The key in use is set by SetColorKey, which recolours only with a presenter.
    EXPECT_EQ(manager.SetColorKey(), E_FAIL);
    EXPECT_TRUE(manager.BackgroundColorChanged()) << "the user's colour is shown";
    // Set straight on the desktop, without telling the manager: the answer has to come from the
    // current colour each time, and turns back once the user's colour returns.
    SetBackground(kWallpaperKeyColor);
    EXPECT_FALSE(manager.BackgroundColorChanged()) << "the key colour is shown";
    SetBackground(kUserBackground);
    EXPECT_TRUE(manager.BackgroundColorChanged());
}
