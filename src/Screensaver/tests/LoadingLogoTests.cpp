// The loose logo beside the program: used when it is a picture of a sensible size,
// passed over for the built-in one otherwise. A few bytes of JPEG header once claimed
// a picture that took gigabytes and minutes to decode on the loading screen.
#include "Engine/Screensaver/LoadingLogo.h"

#include "TestDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(LoadingLogo, LooseLogosOfEveryShape)
{
    ASSERT_NE(TestDevice::Get(), nullptr);
    const std::string small = TestDevice::SmallJpeg();
    ASSERT_FALSE(small.empty());
    const std::string huge = TestDevice::JpegClaimingSize(small, 8192);
    ASSERT_FALSE(huge.empty());
    std::string noise(5000, '\0');
    std::uint32_t seed = 5;
    for (char& c : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }

    struct Case
    {
        const char* what;
        int kind; // 0 no file, 1 a file of `bytes`, 2 a folder
        std::string bytes;
        UINT width; // of the picture loaded from the folder, 0 for none
        const char* logged;
    };
    const Case cases[] = {
        {"none", 0, "", 0, nullptr},
        {"a small picture", 1, small, 8, nullptr},
        {"a header claiming 8192 x 8192", 1, huge, 0, "is 8192 x 8192 pixels, larger than 4096 on a side"},
        {"random bytes", 1, noise, 0, nullptr},
        {"empty", 1, "", 0, nullptr},
        {"a folder", 2, "", 0, nullptr},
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
        const HRESULT hr = LoadLoadingLogo(folder.Path(), &info, &texture);
        if (c.width)
        {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(info.Width, c.width);
        }
        else
        {
            // This program has no built-in logo; a program that has one shows it.
            EXPECT_TRUE(FAILED(hr) || info.Width <= kLargestLogo);
        }
        if (c.logged)
        {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
        }
        if (texture)
            texture->Release();
        if (c.kind == 2)
            RemoveDirectoryA((folder.Path() + "logo.jpg").c_str());
    }
}
