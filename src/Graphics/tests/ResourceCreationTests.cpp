// Resource creation through the manager: forced parameters and byte counters.
#include "Engine/Graphics/ResourceManager.h"
#include "TestDevice.h"
#include "TestImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// A snapshot of the manager's byte counters. The manager lives on from test to test, so the tests
// take one snapshot before a call and one after and compare the differences, never the totals
// themselves.
struct Counters
{
    int total, vertex, index, loaded, created;
};

Counters ReadCounters()
{
    CResourceManager* m = CResourceManager::Instance();
    // The values fill the struct by position and are all of type int, so a changed order here or
    // in the struct would still compile and mix up the counters.
    return {m->GetTotalMemory(), m->GetVertexBufferMemory(), m->GetIndexBufferMemory(),
            m->GetLoadedTextureMemory(), m->GetCreatedTextureMemory()};
}

} // namespace

TEST(MemorySize, FollowsTheBytesPerPixelAndBlockRules)
{
    struct Case
    {
        UINT width, height;
        D3DFORMAT format;
        UINT bytes;
    };
    // The expected sizes fit these rules: 4 bytes a pixel for the 32-bit formats, 2 for the 16-bit
    // ones, 8 bytes for each whole 16 pixels in DXT1, and 1 byte a pixel in DXT2 to DXT5. So 2 × 2
    // in DXT1 is 4 / 16 = 0 blocks and 0 bytes, while 1 × 1 in DXT4 is 1 byte. The last three
    // formats are expected to count as 0.
    const Case cases[] = {
        {256, 256, D3DFMT_A8R8G8B8, 262144},
        {16, 8, D3DFMT_X8R8G8B8, 512},
        {16, 16, D3DFMT_D24S8, 1024},
        {16, 16, D3DFMT_D24X8, 1024},
        {4, 4, D3DFMT_G16R16F, 64},
        {16, 16, D3DFMT_R5G6B5, 512},
        {16, 16, D3DFMT_A1R5G5B5, 512},
        {16, 16, D3DFMT_A4R4G4B4, 512},
        {16, 16, D3DFMT_R16F, 512},
        {4, 4, D3DFMT_DXT1, 8},
        {2, 2, D3DFMT_DXT1, 0},
        {8, 4, D3DFMT_DXT1, 16},
        {4, 4, D3DFMT_DXT5, 16},
        {4, 4, D3DFMT_DXT2, 16},
        {8, 8, D3DFMT_DXT3, 64},
        {1, 1, D3DFMT_DXT4, 1},
        {64, 64, D3DFMT_L8, 0},
        {64, 64, D3DFMT_A16B16G16R16F, 0},
        {64, 64, D3DFMT_D16, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << c.format);
        EXPECT_EQ(GetLevelMemorySize(c.width, c.height, c.format), c.bytes);
    }
}

TEST(MemorySize, OfRealTexturesSumsTheirLevels)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(256, 256, 9, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    // Nine levels from 256 down to 1 hold 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 1 =
    // 87381 pixels, at 4 bytes each.
    EXPECT_EQ(GetTextureMemorySize(texture), 349524u);
    texture->Release();

    ASSERT_EQ(device->CreateTexture(64, 64, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    EXPECT_EQ(GetTextureMemorySize(texture), 0u);
    texture->Release();

    // Compressed textures depend on the device, so this part runs only where one can be made.
    if (SUCCEEDED(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr)))
    {
        EXPECT_EQ(GetTextureMemorySize(texture), 8u);
        texture->Release();
    }

    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(16, 2, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    // A cube has six faces, each with a 16 × 16 level of 1024 bytes and an 8 × 8 level of 256:
    // 7680 bytes together.
    EXPECT_EQ(GetCubeTextureMemorySize(cube), 6u * (1024u + 256u));
    cube->Release();

    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(
        device->CreateOffscreenPlainSurface(10, 10, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &surface, nullptr),
        D3D_OK);
    EXPECT_EQ(GetSurfaceMemorySize(surface), 200u);
    surface->Release();

    // Null counts as 0 bytes in all three functions, so a caller may pass on the result of a
    // failed creation.
    EXPECT_EQ(GetTextureMemorySize(nullptr), 0u);
    EXPECT_EQ(GetCubeTextureMemorySize(nullptr), 0u);
    EXPECT_EQ(GetSurfaceMemorySize(nullptr), 0u);
}

TEST(ResourceCreation, WrappersForceTheirFixedParametersAndCount)
{
    ASSERT_TRUE(TestDevice::Get());
    CResourceManager* manager = CResourceManager::Instance();

    Counters before = ReadCounters();
    IDirect3DTexture9* target = nullptr;
    // Asks for five levels, no usage and the managed pool, and must get one level, a render target
    // and the default pool. Direct3D 9 allows render targets in the default pool only, so usage
    // and pool have to change together.
    ASSERT_EQ(manager->CreateTexture(64, 32, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &target), D3D_OK);
    D3DSURFACE_DESC desc;
    target->GetLevelDesc(0, &desc);
    EXPECT_EQ(target->GetLevelCount(), 1u);
    EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    Counters after = ReadCounters();
    EXPECT_EQ(after.created - before.created, 64 * 32 * 4);
    EXPECT_EQ(after.total - before.total, 64 * 32 * 4);
    target->Release();

    // The snapshot is taken anew ahead of each creation, so the steps don't depend on what the
    // earlier ones left in the counters.
    before = ReadCounters();
    // Zero levels would normally mean a full chain down to 1 × 1. One level is forced here as
    // well, which keeps the count at 16 × 16 × 4 = 1024 bytes.
    ASSERT_EQ(manager->CreateTextureD3DX(16, 16, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &target), D3D_OK);
    EXPECT_EQ(target->GetLevelCount(), 1u);
    target->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(ReadCounters().created - before.created, 1024);
    target->Release();

    before = ReadCounters();
    IDirect3DCubeTexture9* cube = nullptr;
    // Cubes are forced the other way: a render target in the default pool is asked for and a
    // managed cube comes back. One level of six faces makes 6 × 128 × 128 × 4 = 393216 bytes.
    ASSERT_EQ(
        manager->CreateCubeTexture(128, 4, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &cube),
        D3D_OK);
    EXPECT_EQ(cube->GetLevelCount(), 1u);
    cube->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(ReadCounters().created - before.created, 393216);
    cube->Release();

    before = ReadCounters();
    IDirect3DSurface9* depth = nullptr;
    // Four samples at quality 3 are asked for, but the surface must come without multisampling.
    ASSERT_EQ(manager->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_4_SAMPLES, 3, FALSE,
                                                 &depth, nullptr),
              D3D_OK);
    depth->GetDesc(&desc);
    EXPECT_EQ(desc.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(ReadCounters().created - before.created, 64 * 64 * 4);
    EXPECT_EQ(ReadCounters().total - before.total, 64 * 64 * 4);
    depth->Release();

    // A failure counts nothing.
    before = ReadCounters();
    target = nullptr;
    EXPECT_TRUE(FAILED(manager->CreateTexture(0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target)));
    EXPECT_EQ(ReadCounters().total, before.total);
    EXPECT_EQ(ReadCounters().created, before.created);
}

TEST(ResourceCreation, LoadedTexturesAreOneManagedLevelWhateverIsAskedFor)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    CResourceManager* manager = CResourceManager::Instance();
    IDirect3DTexture9* source = TestDevice::CreateSolidTexture(32, 0xFF336699);
    ASSERT_TRUE(source);
    // The same picture is saved once to disk and once to memory, so both ways of loading start
    // from the same 32 × 32 single-coloured image.
    ASSERT_EQ(D3DXSaveTextureToFileA("loaded.bmp", D3DXIFF_BMP, source, nullptr), D3D_OK);
    ID3DXBuffer* memoryImage = nullptr;
    ASSERT_EQ(D3DXSaveTextureToFileInMemory(&memoryImage, D3DXIFF_BMP, source, nullptr), D3D_OK);
    source->Release();

    Counters before = ReadCounters();
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info = {};
    // Nearly every argument asks for something the result must not have: 8 × 8 texels, three
    // levels, a 16-bit format, the default pool. The picture keeps its own 32 × 32, and 4096 bytes
    // show four bytes a pixel, where R5G6B5 would count 2048.
    ASSERT_EQ(manager->CreateTextureFromFileEx("loaded.bmp", 8, 8, 3, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5,
                                               D3DPOOL_DEFAULT, D3DX_FILTER_NONE, D3DX_FILTER_NONE,
                                               0xFF000000, &info, nullptr, &texture),
              D3D_OK);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(texture->GetLevelCount(), 1u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(info.Width, 32u);
    EXPECT_EQ(ReadCounters().loaded - before.loaded, static_cast<int>(GetTextureMemorySize(texture)));
    EXPECT_EQ(ReadCounters().loaded - before.loaded, 32 * 32 * 4);
    texture->Release();

    before = ReadCounters();
    ASSERT_EQ(manager->CreateTextureFromFileInMemoryEx(
                  memoryImage->GetBufferPointer(), memoryImage->GetBufferSize(), 16, 16, 1, D3DUSAGE_DYNAMIC,
                  D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DX_FILTER_POINT, D3DX_FILTER_NONE, 0xFF336699, nullptr,
                  nullptr, &texture),
              D3D_OK);
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Usage, 0u);
    // Loading from memory does follow the size asked for, unlike the call from a file above, so
    // the count is that of 16 × 16 texels.
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(ReadCounters().loaded - before.loaded, 16 * 16 * 4);
    // No colour key: the texel keeps its colour and its alpha.
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The colour key passed in was the picture's only colour. Had it been applied, D3DX would have
    // replaced the texel with transparent black. The mask removes the alpha byte, so colour is
    // what gets compared.
    EXPECT_EQ(*static_cast<DWORD*>(locked.pBits) & 0xFFFFFFu, 0x336699u);
    texture->UnlockRect(0);
    texture->Release();

    before = ReadCounters();
    ASSERT_EQ(manager->CreateTextureFromFile("loaded.bmp", &texture), D3D_OK);
    // No size or format is given in this call, so the count is compared with the texture that came
    // back. The check that the counter rose rules out both sides being zero.
    EXPECT_EQ(ReadCounters().loaded - before.loaded, static_cast<int>(GetTextureMemorySize(texture)));
    EXPECT_GT(ReadCounters().loaded, before.loaded);
    texture->Release();

    before = ReadCounters();
    EXPECT_TRUE(FAILED(manager->CreateTextureFromFile("no such file.bmp", &texture)));
    EXPECT_EQ(ReadCounters().loaded, before.loaded);
    memoryImage->Release();
}

// Loose textures and cubes: a header claiming a huge picture (a DDS of 65,536 pixels a
// side crashed the decoder, a JPEG of 16,384 to 65,500 or a run-length BMP of 60,000 hung
// it and took its memory) is refused on every way a picture comes in, before anything
// is decoded; a small one of each format still loads.
TEST(ResourceCreation, PicturesClaimingHugeSizesAreRefusedBeforeDecoding)
{
    ASSERT_TRUE(TestDevice::Get());
    CResourceManager* manager = CResourceManager::Instance();
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* refusal; // empty: loads
    };
    const Case cases[] = {
        {"DDS 8 a side", TinyDds(8, 8), ""},
        {"JPEG 8 a side", TinyJpeg(8, 8), ""},
        {"Targa 8 a side", TinyTga(8, 8), ""},
        {"PNG 8 a side", TinyPng(8, 8), ""},
        {"DDS 65536 a side", TinyDds(65536, 65536), "claims a DDS picture of 65536 x 65536 pixels"},
        {"JPEG 16384 a side", TinyJpeg(16384, 16384), "claims a JPEG picture of 16384 x 16384 pixels"},
        {"JPEG 65500 a side", TinyJpeg(65500, 65500), "claims a JPEG picture of 65500 x 65500 pixels"},
        {"run-length BMP 60000 a side", RunLengthBmp(60000, 60000), "claims a BMP picture of 60000 x 60000"},
        {"Targa 65535 a side", TinyTga(65535, 65535), "claims a TGA picture of 65535 x 65535 pixels"},
    };
    // The folder outlasts the loop, and each case overwrites the same file in it.
    CScratchFolder folder("graphics-huge-pictures");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool loads = *c.refusal == '\0';
        const std::string path = folder.Write("picture.img", c.bytes);
        const Counters before = ReadCounters();
        CLogCapture log;
        IDirect3DTexture9* texture = nullptr;
        const HRESULT fromFile = manager->CreateTextureFromFile(path.c_str(), &texture);
        EXPECT_EQ(SUCCEEDED(fromFile) && texture, loads);
        if (texture)
            texture->Release();
        // Cleared ahead of each call: a pointer left from the call before would be taken for a
        // success and released twice.
        texture = nullptr;
        const HRESULT fromFileEx = manager->CreateTextureFromFileEx(
            path.c_str(), 0, 0, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
            nullptr, &texture);
        EXPECT_EQ(SUCCEEDED(fromFileEx) && texture, loads);
        if (texture)
            texture->Release();
        texture = nullptr;
        const HRESULT fromMemory = manager->CreateTextureFromFileInMemoryEx(
            c.bytes.data(), static_cast<UINT>(c.bytes.size()), 0, 0, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
            D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture);
        EXPECT_EQ(SUCCEEDED(fromMemory) && texture, loads);
        if (texture)
            texture->Release();
        IDirect3DCubeTexture9* cube = nullptr;
        // A fourth way in, loading the same bytes as a cube. Its outcome is checked for the
        // refused pictures and left open for the small ones.
        const HRESULT asCube = manager->CreateCubeTextureFromFileInMemory(
            c.bytes.data(), static_cast<UINT>(c.bytes.size()), &cube);
        if (cube)
            cube->Release();
        if (!loads)
        {
            EXPECT_EQ(fromFile, D3DXERR_INVALIDDATA);
            EXPECT_EQ(asCube, D3DXERR_INVALIDDATA);
            // The snapshot was taken before the first of the four calls, so this shows that none
            // of them counted anything.
            EXPECT_EQ(ReadCounters().loaded, before.loaded);
            const std::string text = log.Text();
            // One capture covers all four calls, and the start of a message tells them apart: the
            // path for files, a fixed name for memory, and a word of its own for cubes. Both calls
            // that read the file would give the same text, so this check is met by either of them.
            EXPECT_NE(text.find("Texture: \"" + path + "\" " + c.refusal), std::string::npos) << text;
            EXPECT_NE(text.find("Texture: \"(picture in memory)\" " + std::string(c.refusal)), std::string::npos)
                << text;
            EXPECT_NE(text.find("Cube texture: \"(picture in memory)\" " + std::string(c.refusal)),
                      std::string::npos)
                << text;
        }
    }
    // A huge cube face is refused the same.
    const std::string hugeCube = TinyDds(65536, 65536, 1, true);
    CLogCapture log;
    IDirect3DCubeTexture9* cube = nullptr;
    // This picture really is a cube, so the claimed size is the one reason left to refuse it. The
    // message names the limit, 8192 on a side.
    EXPECT_EQ(manager->CreateCubeTextureFromFileInMemory(hugeCube.data(), static_cast<UINT>(hugeCube.size()), &cube),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(cube, nullptr);
    EXPECT_NE(log.Text().find("claims a DDS picture of 65536 x 65536 pixels, larger than 8192 on a side"),
              std::string::npos)
        << log.Text();
    // A small cube still loads.
    const std::string smallCube = TinyDds(8, 8, 1, true);
    ASSERT_EQ(manager->CreateCubeTextureFromFileInMemory(smallCube.data(), static_cast<UINT>(smallCube.size()), &cube),
              D3D_OK);
    cube->Release();
}

TEST(ResourceCreation, BufferBytesAreCountedAndGivenBackWithoutReleasing)
{
    ASSERT_TRUE(TestDevice::Get());
    CResourceManager* manager = CResourceManager::Instance();
    const Counters before = ReadCounters();
    // The manager's list of vertex buffers also outlives a test, so its length is compared with
    // this starting value.
    const std::size_t listed = manager->GetCreatedVertexBuffers().size();

    IDirect3DVertexBuffer9* vertices = nullptr;
    ASSERT_EQ(manager->CreateVertexBuffer(1000, D3DUSAGE_WRITEONLY, D3DFVF_XYZ, D3DPOOL_MANAGED, &vertices),
              D3D_OK);
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(manager->CreateIndexBuffer(600, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices),
              D3D_OK);
    Counters after = ReadCounters();
    EXPECT_EQ(after.vertex - before.vertex, 1000);
    EXPECT_EQ(after.index - before.index, 600);
    EXPECT_EQ(after.total - before.total, 1600);

    // These calls take a number of bytes, not a buffer. They lower the counters and the total by
    // 1000 and 600, and the caller must pass the same sizes as at creation for the sums to come
    // out even.
    manager->ReleaseVertexBufferMemory(1000);
    manager->ReleaseIndexBufferMemory(600);
    after = ReadCounters();
    EXPECT_EQ(after.vertex, before.vertex);
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(after.total, before.total);
    // Giving back the bytes doesn't take the buffer off the list, and new buffers are added at its
    // end.
    ASSERT_EQ(manager->GetCreatedVertexBuffers().size(), listed + 1);
    EXPECT_EQ(manager->GetCreatedVertexBuffers().back(), vertices);
    // The buffers are still alive after their bytes were given back; releasing them remains the
    // caller's job.
    vertices->Release();
    indices->Release();
}
