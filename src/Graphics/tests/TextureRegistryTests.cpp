// Format names, the texture byte total, power-of-two sizes and the square-root table.
#include "Engine/Graphics/FastSqrt.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureRegistry.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(FormatName, NamesTheListedFormatsOnly)
{
    struct Case
    {
        D3DFORMAT format;
        const char* name;
    };
    // The table also holds real Direct3D formats, such as D3DFMT_A8B8G8R8, that must fall through
    // to the unknown name, and a number that is no format at all.
    const Case cases[] = {
        {D3DFMT_UNKNOWN, "D3DFMT_UNKNOWN"},
        {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8"},
        {D3DFMT_D24S8, "D3DFMT_D24S8"},
        {D3DFMT_INDEX16, "D3DFMT_INDEX16"},
        {D3DFMT_MULTI2_ARGB8, "D3DFMT_MULTI2_ARGB8"},
        {D3DFMT_DXT5, "D3DFMT_DXT5"},
        {D3DFMT_YUY2, "D3DFMT_YUY2"},
        {D3DFMT_CxV8U8, "D3DFMT_CxV8U8"},
        {D3DFMT_A2R10G10B10, "UNKNOWN FORMAT"},
        {D3DFMT_A8B8G8R8, "UNKNOWN FORMAT"},
        {D3DFMT_G16R16, "UNKNOWN FORMAT"},
        {D3DFMT_D24FS8, "UNKNOWN FORMAT"},
        {static_cast<D3DFORMAT>(12345), "UNKNOWN FORMAT"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(GetFormatName(c.format), c.name);
}

TEST(TextureRegistry, AddsTexturesAndCubesAndRefusesOtherKinds)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    TextureRegistry* registry = TextureRegistry::Instance();

    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(32, 32, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    std::uint32_t before = registry->GetTotal();
    CResourceManager::AddTexture(texture);
    // Both levels count at four bytes a texel: 32 * 32 * 4 = 4096 and 16 * 16 * 4 = 1024.
    EXPECT_EQ(registry->GetTotal() - before, 4096u + 1024u);
    texture->Release();

    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    before = registry->GetTotal();
    CResourceManager::AddTexture(cube);
    // One face is 8 * 8 * 4 = 256 bytes, and all six faces count.
    EXPECT_EQ(registry->GetTotal() - before, 6u * 256u);
    cube->Release();

    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr),
              D3D_OK);
    before = registry->GetTotal();
    const std::size_t mark = TestDevice::LogMark();
    CResourceManager::AddTexture(volume);
    EXPECT_EQ(registry->GetTotal(), before);
    // The 4 is the value of D3DRTYPE_VOLUMETEXTURE. A refused kind must leave the total as it was
    // and be logged.
    EXPECT_NE(TestDevice::LogSince(mark).find("CResourceManager: unknown texture type: 4\n"),
              std::string::npos);
    volume->Release();
}

TEST(PowerOfTwo, NearestIsChosenOnTheLogarithmicScale)
{
    // The border between 512 and 1024 is 512 * sqrt(2), about 724.08, and not the midpoint 768. In
    // the same way 3 goes to 4, since its base-two logarithm is about 1.58.
    EXPECT_EQ(NearestPowerOfTwo(724), 512u);
    EXPECT_EQ(NearestPowerOfTwo(725), 1024u);
    EXPECT_EQ(NearestPowerOfTwo(1), 1u);
    EXPECT_EQ(NearestPowerOfTwo(3), 4u);
    EXPECT_EQ(NearestPowerOfTwo(256), 256u);
    EXPECT_TRUE(IsPowerOfTwo(1024));
    EXPECT_TRUE(IsPowerOfTwo(1));
    EXPECT_TRUE(IsPowerOfTwo(2));
    EXPECT_FALSE(IsPowerOfTwo(1000));
    EXPECT_FALSE(IsPowerOfTwo(3));
}

TEST(PowerOfTwo, EveryPowerIsRecognisedExactly)
{
    for (unsigned exponent = 0; exponent < 32; ++exponent)
    {
        const unsigned power = 1u << exponent;
        EXPECT_TRUE(IsPowerOfTwo(power)) << power;
        // The powers 1 and 2 are left out because they are neighbours of each other, so a check
        // one step away would meet another power.
        if (power > 2)
        {
            EXPECT_FALSE(IsPowerOfTwo(power + 1)) << power + 1;
            EXPECT_FALSE(IsPowerOfTwo(power - 1)) << power - 1;
        }
    }
    // Sizes a single-precision logarithm called uneven.
    EXPECT_TRUE(IsPowerOfTwo(8192));
    EXPECT_TRUE(IsPowerOfTwo(32768));
    EXPECT_TRUE(IsPowerOfTwo(65536));
    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_EQ(NearestPowerOfTwo(8192), 8192u);
    EXPECT_EQ(NearestPowerOfTwo(32768), 32768u);
    // The nearest power would be 2^32, which 32 bits cannot hold, so the result stays at the
    // largest one that fits, 2^31.
    EXPECT_EQ(NearestPowerOfTwo(0xFFFFFFFFu), 0x80000000u);
}

TEST(FastSqrt, TableHoldsRootMantissasAndReaderRebuildsRoots)
{
    // Entries are the 23 fraction bits of a float root, without sign or exponent. Entry 0 belongs
    // to sqrt(2), whose float is 0x3FB504F3; entry 32768 belongs to a root of exactly 1.0, whose
    // fraction is zero.
    EXPECT_EQ(SqrtMantissaTable[0], 0x3504F3u);
    EXPECT_EQ(SqrtMantissaTable[32768], 0u);

    struct Case
    {
        float x, root;
    };
    // These arguments need few fraction bits, so the table loses nothing and the roots can be
    // compared for equality. The pairs cover even and odd exponents, an argument below one, and
    // zero, which has to give exactly zero.
    const Case exact[] = {{4.0f, 2.0f}, {0.25f, 0.5f}, {9.0f, 3.0f}, {2.0f, std::sqrt(2.0f)},
                          {1.0f, 1.0f}, {0.0f, 0.0f}};
    for (const Case& c : exact)
        EXPECT_EQ(FastSqrt(c.x), c.root) << c.x;

    // Arguments with more than 15 mantissa bits are close, not exact.
    for (float x : {3.3f, 1234.567f, 0.0123f, 7.0e10f})
        EXPECT_NEAR(FastSqrt(x), std::sqrt(x), std::sqrt(x) * 1e-4f) << x;
}
