// The shore application's rules: defaults chosen from the adapter, the aspect-ratio
// row of a screen, and colours turned into device colours.
#include "Engine/Shore/VerdalmontApp.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(HardwareDefaults, ChosenFromVendorShaderVersionAndVideoMemory)
{
    struct Case
    {
        unsigned memory;
        int shader;
        unsigned vendor;
        int quality, width, height, format, desktop, highQuality, shaders;
    };
    // Some rows differ in one input to show what it decides. With shader 30 and vendor 0x8086,
    // going from 300 to 200 MiB lowers the quality from 4 to 3 and changes nothing else. The two
    // rows with 512 MiB and shader 11 differ only in vendor and must agree. Both rows with 8 MiB
    // expect the 16-bit format.
    const Case cases[] = {
        {100, 14, 0x10DE, 2, 1024, 768, D3DFMT_X8R8G8B8, 0, 1, 0},
        {300, 30, 0x8086, 4, 1024, 768, D3DFMT_X8R8G8B8, 1, 1, 1},
        {200, 30, 0x8086, 3, 1024, 768, D3DFMT_X8R8G8B8, 1, 1, 1},
        {512, 20, 0x8086, 1, 800, 600, D3DFMT_X8R8G8B8, 0, 0, 0},
        {512, 11, 0x10DE, 0, 800, 600, D3DFMT_X8R8G8B8, 0, 0, 0},
        {512, 11, 0x1002, 0, 800, 600, D3DFMT_X8R8G8B8, 0, 0, 0},
        {8, 30, 0x1002, 1, 1024, 768, D3DFMT_R5G6B5, 0, 0, 0},
        {8, 11, 0x8086, 0, 800, 600, D3DFMT_R5G6B5, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.memory << " MiB, ps " << c.shader << ", vendor " << c.vendor);
        const HardwareDefaults d = ChooseHardwareDefaults(c.memory, c.shader, c.vendor);
        EXPECT_EQ(d.graphicsQuality, c.quality);
        EXPECT_EQ(d.modeWidth, c.width);
        EXPECT_EQ(d.modeHeight, c.height);
        EXPECT_EQ(d.modeFormat, c.format);
        EXPECT_EQ(d.useDesktopRes, c.desktop);
        EXPECT_EQ(d.highQualityTextures, c.highQuality);
        EXPECT_EQ(d.enableShaders, c.shaders);
    }
}

TEST(AspectRows, TheFirstRowWiderThanTheScreenOrNamedByTheSetting)
{
    struct Case
    {
        float screen;
        int setting;     // -1: no setting (autodetect)
        const char* row; // nullptr: none
    };
    // The search ends at whichever comes first, a row wide enough or the row the setting names.
    // Setting 2 names 16_9, yet screens of 1.25 and 1.3 stop earlier, at 5_4 and 4_3. Setting 0
    // names 5_4, so it wins even at 1.6 and 1.9. No row is wide enough for 1.9, so settings 7 and
    // -1 find nothing.
    const Case cases[] = {
        {1.25f, 2, "5_4"},  {1.3f, 2, "4_3"},        {1.9f, 2, "16_9"},   {1.9f, 0, "5_4"},
        {1.6f, 0, "5_4"},   {1.9f, 7, nullptr},      {1.9f, -1, nullptr}, {1.6f, -1, "16_10"},
        {1.7f, -1, "16_9"}, {1.3333334f, -1, "4_3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.screen << " with setting " << c.setting);
        const AspectRow* row = FindAspectRow(c.screen, c.setting);
        if (!c.row)
            EXPECT_EQ(row, nullptr);
        else
        {
            // This must be an ASSERT, because the next check reads through the pointer.
            ASSERT_NE(row, nullptr);
            EXPECT_STREQ(row->name, c.row);
        }
    }
}

TEST(Colours, ChannelsClampAndRound)
{
    EXPECT_EQ(ColourChannelToByte(1.2f), 255u);
    EXPECT_EQ(ColourChannelToByte(-0.3f), 0u);
    // 0.5 * 255 is 127.5, which rounds up; cutting off the fraction would give 127.
    EXPECT_EQ(ColourChannelToByte(0.5f), 128u);
    // The channels come to 28.05, 68.85 and 102, so green tells rounding (69) from cutting off
    // (68).
    EXPECT_EQ(ColourToD3D(0.11f, 0.27f, 0.4f, 1.0f), D3DCOLOR_ARGB(255, 28, 69, 102));
}

TEST(CameraTour, ShotsTakenBeforeAFrame)
{
    struct Case
    {
        // Only pictures of earlier frames count: frame 100 has none before it, frame 101 has one.
        // The last of 11 pictures falls at 4 + 10 = 14 s, frame 350, so the count reaches 11 at
        // frame 351 and stays there.
        unsigned frame;
        int shots, first, interval;
        int taken;
    };
    // The first picture after 4 s is frame 100's; the next every second (25 frames).
    const Case cases[] = {
        {1, 11, 4, 1, 0},
        {100, 11, 4, 1, 0},
        {101, 11, 4, 1, 1},
        {125, 11, 4, 1, 1},
        {126, 11, 4, 1, 2},
        {350, 11, 4, 1, 10},
        {351, 11, 4, 1, 11},
        {5000, 11, 4, 1, 11},
        // No interval: every picture follows the first at once.
        {101, 3, 4, 0, 3},
        {100, 3, 4, 0, 0},
        // Nothing to wait for, or nothing to take; bad counts wait for nothing.
        {1, 2, 0, 1, 1},
        {1, 0, 4, 1, 0},
        {1, 3, -4, -1, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " of " << c.shots << " shots, " << c.first
                                        << " s then every " << c.interval << " s");
        EXPECT_EQ(TestingShotsBefore(c.frame, c.shots, c.first, c.interval), c.taken);
    }
}

TEST(ResourceTypes, NamedByTheirDirect3DNumber)
{
    const struct
    {
        int type;
        const char* name;
    } cases[] = {
        {D3DRTYPE_SURFACE, "Surface"},      {D3DRTYPE_VOLUME, "Volume"},
        {D3DRTYPE_TEXTURE, "Texture"},      {D3DRTYPE_VOLUMETEXTURE, "VolumeTexture"},
        {D3DRTYPE_CUBETEXTURE, "CubeTexture"}, {D3DRTYPE_VERTEXBUFFER, "VertexBuffer"},
        {D3DRTYPE_INDEXBUFFER, "IndexBuffer"}, {0, "Undefined"},
        {8, "Undefined"},                   {-1, "Undefined"},
        {0x7fffffff, "Undefined"},
    };
    // The numbers 0, -1, 8 (one past the index buffer) and the largest int check that the lookup
    // is bounded at both ends.
    for (const auto& c : cases)
        EXPECT_STREQ(GetResourceTypeName(c.type), c.name) << c.type;
}
