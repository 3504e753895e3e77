// Textures loaded from files of the main storage: as the file is, at the fixed size of
// the sized loader, the environment cube; their bytes counted; and every file that
// cannot give a texture named in the log.
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureRegistry.h"
#include "MemoryStorage.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <d3dx9.h>

#include <cstdint>
#include <string>

namespace
{

// The bytes of a file of a texture (flat or cube) of one colour.
std::string SavedFile(IDirect3DBaseTexture9* texture, D3DXIMAGE_FILEFORMAT format)
{
    ID3DXBuffer* buffer = nullptr;
    std::string bytes;
    if (texture && SUCCEEDED(D3DXSaveTextureToFileInMemory(&buffer, format, texture, nullptr)))
    {
        // The string takes its own copy, since the buffer's memory goes with the Release below. A
        // null texture or a failed save leaves the string empty, which the caller has to check.
        bytes.assign(static_cast<const char*>(buffer->GetBufferPointer()), buffer->GetBufferSize());
        buffer->Release();
    }
    return bytes;
}

// An uncompressed A8R8G8B8 cube DDS file, every face one colour.
std::string CubeFile(std::uint32_t size, D3DCOLOR colour)
{
    // Thirty-two 32-bit words make 128 bytes: the four-byte magic, then the 124-byte header whose
    // size header[1] gives.
    std::uint32_t header[32] = {};
    header[0] = 0x20534444; // "DDS "
    header[1] = 124;
    header[2] = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000; // caps, height, width, pitch, pixel format
    header[3] = size;
    header[4] = size;
    header[5] = size * 4;
    header[7] = 1;
    header[19] = 32;
    header[20] = 0x40 | 0x1; // RGB with alpha
    header[22] = 32;
    header[23] = 0x00FF0000;
    header[24] = 0x0000FF00;
    header[25] = 0x000000FF;
    header[26] = 0xFF000000;
    header[27] = 0x1000 | 0x8;  // texture, complex
    header[28] = 0x200 | 0xFC00; // cube map with all six faces
    std::string bytes(reinterpret_cast<const char*>(header), sizeof(header));
    // The texels follow the header face after face, with no smaller levels between them: for size
    // 16, 6 * 256 = 1536 texels or 6144 bytes. Appending the D3DCOLOR as it lies in memory gives
    // blue, green, red, alpha, which is the layout the masks above describe.
    for (std::uint32_t i = 0; i < 6 * size * size; ++i)
        bytes.append(reinterpret_cast<const char*>(&colour), 4);
    return bytes;
}

// Reads level 0 as 32-bit texels, so the texture must have a format laid out like D3DCOLOR. A
// failed lock gives 0, which matches none of the colours expected in this file.
D3DCOLOR TopLeft(IDirect3DTexture9* texture)
{
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
        return 0;
    const D3DCOLOR colour = *static_cast<const D3DCOLOR*>(locked.pBits);
    texture->UnlockRect(0);
    return colour;
}

} // namespace

TEST(TextureFiles, LoadAsTheFileSaysAtTheFixedSizeAndAsTheEnvironmentCube)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    CResourceManager* manager = CResourceManager::Instance();
    TestStorage::MemoryFiles files;
    IDirect3DTexture9* picture = TestDevice::CreateSolidTexture(32, 0xFF2080C0u);
    ASSERT_TRUE(picture);
    files.files["palm.bmp"] = SavedFile(picture, D3DXIFF_BMP);
    picture->Release();
    files.files["Environment.dds"] = CubeFile(16, 0xFF40A060u);
    ASSERT_FALSE(files.files["palm.bmp"].empty());
    ASSERT_FALSE(files.files["Environment.dds"].empty());

    // Both totals belong to shared instances that may already count other textures, so the test
    // compares their growth and not the totals themselves.
    const int loadedBefore = manager->GetLoadedTextureMemory();
    const std::uint32_t registryBefore = TextureRegistry::Instance()->GetTotal();
    IDirect3DTexture9* texture = DXUtil::LoadTexture("palm.bmp");
    ASSERT_TRUE(texture);
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Height, 32u);
    EXPECT_EQ(TopLeft(texture) & 0xFFFFFFu, 0x2080C0u);
    EXPECT_EQ(manager->GetLoadedTextureMemory() - loadedBefore, static_cast<int>(GetTextureMemorySize(texture)));
    EXPECT_EQ(TextureRegistry::Instance()->GetTotal() - registryBefore, GetTextureMemorySize(texture));
    texture->Release();

    D3DXIMAGE_INFO info = {};
    texture = DXUtil::LoadTextureSized("palm.bmp", &info);
    ASSERT_TRUE(texture);
    texture->GetLevelDesc(0, &desc);
    // The 32 x 32 picture is stretched to 512 x 256 with a single level, while info still
    // describes the file. Filtering a picture of one colour leaves that colour, so the texel check
    // below holds in spite of the resize.
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Height, 256u);
    EXPECT_EQ(texture->GetLevelCount(), 1u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(info.Width, 32u) << "the file's own size";
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    EXPECT_EQ(TopLeft(texture) & 0xFFFFFFu, 0x2080C0u);
    texture->Release();
    texture = DXUtil::LoadTextureSized("palm.bmp", nullptr);
    ASSERT_TRUE(texture);
    texture->Release();

    IDirect3DCubeTexture9* cube = DXUtil::LoadEnvironmentCube();
    ASSERT_TRUE(cube);
    cube->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 16u);
    D3DLOCKED_RECT locked;
    // Negative Z is the last of the six faces in a DDS file, so the right colour here shows that
    // the data of the final face was reached.
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<const D3DCOLOR*>(locked.pBits) & 0xFFFFFFu, 0x40A060u);
    cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Z, 0);
    cube->Release();
}

TEST(TextureFiles, FilesThatGiveNoTextureAreNamedInTheLog)
{
    ASSERT_TRUE(TestDevice::Get());
    TestStorage::MemoryFiles files;
    files.files["empty.png"] = "";
    files.files["noise.png"] = SeededNoise(600, 31);
    struct Case
    {
        const char* name;
        const char* line;
    };
    // Each line is searched for as a part of the log, so the noise entry stops after the colon and
    // leaves the reason open. An empty name and a null one share one message.
    const Case cases[] = {
        {"missing.png", "FAILED to find and load texture: missing.png"},
        {"empty.png", "Error loading texture empty.png: the file is empty"},
        {"noise.png", "Error loading texture noise.png: "},
        {"", "Texture not loaded: no file name"},
        {nullptr, "Texture not loaded: no file name"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        for (bool sized : {false, true})
        {
            // A fresh mark for each attempt keeps a line logged by an earlier one from passing
            // this check, which matters because both loaders, and the last two cases, expect the
            // same text.
            const std::size_t mark = TestDevice::LogMark();
            D3DXIMAGE_INFO info = {};
            IDirect3DTexture9* texture = sized ? DXUtil::LoadTextureSized(c.name, &info) : DXUtil::LoadTexture(c.name);
            EXPECT_EQ(texture, nullptr);
            if (texture)
                texture->Release();
            const std::string log = TestDevice::LogSince(mark);
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
    }

    // No cube file, then a flat picture where the cube should be.
    std::size_t mark = TestDevice::LogMark();
    // The files hold no Environment.dds yet, so this takes the missing-file path.
    EXPECT_EQ(DXUtil::LoadEnvironmentCube(), nullptr);
    EXPECT_NE(TestDevice::LogSince(mark).find("FAILED to find and load texture: Environment.dds"), std::string::npos);
    IDirect3DTexture9* flat = TestDevice::CreateSolidTexture(8, 0xFF000000u);
    ASSERT_TRUE(flat);
    // This is a valid DDS file but not a cube, so the loader has to return null and log an error
    // of its own, distinct from the missing-file line.
    files.files["Environment.dds"] = SavedFile(flat, D3DXIFF_DDS);
    flat->Release();
    mark = TestDevice::LogMark();
    IDirect3DCubeTexture9* cube = DXUtil::LoadEnvironmentCube();
    EXPECT_EQ(cube, nullptr);
    if (cube)
        cube->Release();
    EXPECT_NE(TestDevice::LogSince(mark).find("Error loading texture Environment.dds: "), std::string::npos);
}
