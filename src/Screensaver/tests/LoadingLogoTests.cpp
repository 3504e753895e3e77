// The loose logo beside the program: used when it is a picture of a sensible size,
// passed over for the built-in one otherwise. A few bytes of JPEG header once claimed
// a picture that took gigabytes and minutes to decode on the loading screen.
#include "Engine/Screensaver/LoadingLogo.h"

#include "RendererProcess.h"
#include "TestImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Without a device (a device of this program would stand in the way of the wallpaper
// runs of its other cases) nothing can be loaded: what counts is that each shape is
// looked at without decoding and the huge one is refused with a log line.
TEST(LoadingLogo, LooseLogosOfEveryShape)
{
    const std::string noise = SeededNoise(5000, 5);

    struct Case
    {
        const char* what;
        int kind; // 0 no file, 1 a file of `bytes`, 2 a folder
        std::string bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"none", 0, "", nullptr},
        {"a header claiming 16384 x 16384", 1, TinyJpeg(16384, 16384),
         "logo.jpg\" claims a JPEG picture of 16384 x 16384 pixels, larger than 8192 on a side"},
        {"a header claiming 8192 x 9000", 1, TinyJpeg(8192, 9000),
         "logo.jpg\" claims a JPEG picture of 8192 x 9000 pixels, larger than 8192 on a side"},
        {"a DDS header claiming 65536 x 65536", 1, TinyDds(65536, 65536),
         "logo.jpg\" claims a DDS picture of 65536 x 65536 pixels"},
        {"random bytes", 1, noise, nullptr},
        {"empty", 1, "", nullptr},
        {"a folder", 2, "", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CScratchFolder folder("loading-logo");
        if (c.kind == 1)
        {
            folder.Write("logo.jpg", c.bytes);
        }
        else if (c.kind == 2)
        {
            ASSERT_TRUE(CreateDirectoryA((folder.Path() + "logo.jpg").c_str(), nullptr));
        }
        CLogCapture log;
        D3DXIMAGE_INFO info = {};
        IDirect3DTexture9* texture = nullptr;
        EXPECT_TRUE(FAILED(LoadLoadingLogo(folder.Path(), &info, &texture)));
        EXPECT_EQ(texture, nullptr);
        if (c.logged)
        {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        }
        else
        {
            EXPECT_EQ(log.Text().find("Loading screen:"), std::string::npos) << log.Text();
        }
        if (c.kind == 2)
            RemoveDirectoryA((folder.Path() + "logo.jpg").c_str());
    }
}

// The renderer started from a folder that holds hostile loose files of the kinds it
// reads from its own folder (a logo and a font whose headers claim huge pictures, an
// empty font): it refuses each with a log line, loads, runs and ends cleanly.
TEST(LoadingLogo, TheRendererRunsBesideHostileLooseFiles)
{
    const std::string huge = TinyJpeg(16384, 16384);
    CScratchFolder program("hostile-program");
    const std::string copy = program.Path() + "Verdalmont 3D Screensaver.exe";
    ASSERT_TRUE(CopyFileA(RendererProcess::RendererPath().c_str(), copy.c_str(), FALSE));
    program.Write("logo.jpg", huge);
    // A packed font header (line height 20, a 512 x 512 page, no glyphs) and the picture.
    std::string font = std::string("fnt00\0\0\0", 8);
    for (const std::uint32_t value : {20u, 512u, 512u, static_cast<std::uint32_t>(huge.size()), 0u, 0u})
        for (int shift = 0; shift < 32; shift += 8)
            font += static_cast<char>(value >> shift);
    program.Write("newfont.fnt", font + huge);
    program.Write("SmallFont.fnt", "");

    RendererProcess::ClearSettings();
    RendererProcess::DeleteLog();
    CScratchFolder current("hostile-current");
    DWORD exitCode = STILL_ACTIVE;
    {
        RendererProcess::CRun run("", current.Path(), false, copy);
        ASSERT_TRUE(run.WaitFirstFrame()) << RendererProcess::ReadLog();
        exitCode = run.PressUntilExit('Q');
    }
    EXPECT_EQ(exitCode, 0u);
    const std::string log = RendererProcess::ReadLog();
    for (const std::string& line : {"Texture: \"" + program.Path() +
                                        "logo.jpg\" claims a JPEG picture of 16384 x 16384 pixels, larger "
                                        "than 8192 on a side; it is not loaded",
                                    std::string("PackedFont: \"glyph image\" claims a JPEG picture of 16384 x "
                                                "16384 pixels"),
                                    std::string("PackedFont: FAILED: 0 bytes are too few for a font header")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("Overlay font could not be loaded"), std::string::npos) << log;
    EXPECT_EQ(log.find("Loading screen: no logo"), std::string::npos) << log;
}
