// Texture maps: frame choice, UV and camera-driven transforms, and loading from image
// bytes, broken ones included.
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/TexMap.h"

#include "MeshTestSupport.h"
#include "TestClock.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

// The bytes of an image file of a texture filled with one colour.
std::vector<unsigned char> ImageFile(IDirect3DDevice9* device, UINT size, UINT levels, D3DFORMAT format,
                                     D3DXIMAGE_FILEFORMAT fileFormat, D3DCOLOR colour)
{
    // Starts from a 32-bit scratch texture that is easy to fill by hand, converts it when another
    // format is asked for, and lets D3DX encode the result. A failure at any of these steps gives
    // an empty vector, so callers assert on the bytes before they use them.
    IDirect3DTexture9* texture = nullptr;
    // A level count of 0 would ask Direct3D for the full mip chain, so the loops below go by
    // GetLevelCount rather than by the argument. The scratch pool allows locking whatever the
    // device can do with the format.
    if (FAILED(device->CreateTexture(size, size, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &texture,
                                     nullptr)))
        return {};
    for (UINT level = 0; level < texture->GetLevelCount(); ++level)
    {
        D3DLOCKED_RECT locked;
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(level, &desc);
        texture->LockRect(level, &locked, nullptr, 0);
        // Rows are stepped by Pitch, not by Width * 4, because a locked surface may have padding
        // at the end of a row.
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x)
                reinterpret_cast<DWORD*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch)[x] =
                    colour;
        texture->UnlockRect(level);
    }
    // From here on converted is the texture to save and the one released at the end. When no
    // conversion is needed it is the same object as texture, so it must be released once only.
    IDirect3DTexture9* converted = texture;
    if (format != D3DFMT_A8R8G8B8)
    {
        // Cleared first so that a failed CreateTexture leaves null here. The copy loop, the save
        // and the final release then all skip, and the result is empty.
        converted = nullptr;
        device->CreateTexture(size, size, texture->GetLevelCount(), 0, format, D3DPOOL_SCRATCH, &converted,
                              nullptr);
        for (UINT level = 0; converted && level < texture->GetLevelCount(); ++level)
        {
            IDirect3DSurface9 *from = nullptr, *to = nullptr;
            texture->GetSurfaceLevel(level, &from);
            converted->GetSurfaceLevel(level, &to);
            // Source and target levels have the same size, so no filter is needed. The last
            // argument of 0 turns colour keying off, which keeps black texels as they are.
            D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, D3DX_FILTER_NONE, 0);
            from->Release();
            to->Release();
        }
        // The 32-bit original is done with once its levels are copied; converted is a separate
        // object on this path.
        texture->Release();
    }
    std::vector<unsigned char> bytes;
    ID3DXBuffer* buffer = nullptr;
    if (converted && SUCCEEDED(D3DXSaveTextureToFileInMemory(&buffer, fileFormat, converted, nullptr)))
    {
        const auto* data = static_cast<const unsigned char*>(buffer->GetBufferPointer());
        // The bytes are copied out before the buffer is released, because the pointer from
        // GetBufferPointer dies with it.
        bytes.assign(data, data + buffer->GetBufferSize());
        buffer->Release();
    }
    if (converted)
        converted->Release();
    return bytes;
}

// A DXT1 DDS file with a full mip chain, every block one 5:6:5 colour.
std::vector<unsigned char> Dxt1File(std::uint32_t size, std::uint16_t colour)
{
    // The 4-byte magic and the 124-byte header make 128 bytes. Offsets passed to put count from
    // the start of the file, magic included, and fields not written stay zero.
    std::vector<unsigned char> file(128, 0);
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    std::memcpy(file.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x000A1007); // caps, height, width, pixel format, mip count, linear size
    put(12, size);
    put(16, size);
    // The size in bytes of the top level: DXT1 stores 4 x 4 texels in 8 bytes. For size 64 that is
    // 16 * 16 * 8 = 2048.
    put(20, std::max(1u, size / 4) * std::max(1u, size / 4) * 8);
    std::uint32_t levels = 0;
    // Integer halving takes 1 to 0, which ends the loop after the 1 x 1 level. A size of 64 gives
    // 64, 32, 16, 8, 4, 2, 1, so 7 levels.
    for (std::uint32_t s = size; s >= 1; s /= 2)
        ++levels;
    put(28, levels);
    put(76, 32);
    put(80, 4); // DDPF_FOURCC
    std::memcpy(file.data() + 84, "DXT1", 4);
    put(108, 0x401008); // complex, texture, mip-map
    // Levels smaller than 4 texels still take a whole block, hence the max with 1. For size 64 the
    // levels hold 256, 64, 16, 4, 1, 1 and 1 blocks, 343 in total or 2744 bytes.
    for (std::uint32_t s = size; s >= 1; s /= 2)
        for (std::uint32_t b = 0; b < std::max(1u, s / 4) * std::max(1u, s / 4); ++b)
        {
            // The first two bytes are the block's first colour, low byte first. The index bytes
            // are all zero, so each of the 16 texels selects that colour and the second colour is
            // never used.
            const unsigned char block[8] = {static_cast<unsigned char>(colour),
                                            static_cast<unsigned char>(colour >> 8),
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0};
            file.insert(file.end(), block, block + 8);
        }
    return file;
}

// Builds the record a map loads from. The type name stays "Diffuse" even when a test loads the
// record into a light or alpha map, so in these tests the kind of map comes from the class that
// loads it. A width of 0 leaves both dimensions at 0.
TextureMapRecord Entry(const std::vector<std::string>& textures, int addressModes = 0, int width = 0)
{
    TextureMapRecord entry;
    entry.typeName = "Diffuse";
    entry.addressModes = addressModes;
    entry.texCoordChannel = 1;
    entry.width = entry.height = width;
    entry.textures = textures;
    return entry;
}

// Returns 0 for a null pointer, for anything but a 2D texture and for a failed lock, so a caller
// should expect a nonzero texel. It reads 32 bits, which is one texel only in a 32-bit format; in
// a 16-bit format it would be two neighbours.
DWORD TopTexel(IDirect3DBaseTexture9* base)
{
    // The static_cast below checks nothing, so the resource type has to be tested first; a cube
    // texture has a different interface.
    if (!base || base->GetType() != D3DRTYPE_TEXTURE)
        return 0;
    auto* texture = static_cast<IDirect3DTexture9*>(base);
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
        return 0;
    const DWORD texel = *static_cast<DWORD*>(locked.pBits);
    texture->UnlockRect(0);
    return texel;
}

// Distinct non-null addresses with no object behind them, good for comparing and for null checks.
// Calling any method through one would crash, so the tests that use them rely on AddTexture and
// the map's destructor leaving the texture untouched.
IDirect3DBaseTexture9* const kFake[4] = {
    reinterpret_cast<IDirect3DBaseTexture9*>(0x10), reinterpret_cast<IDirect3DBaseTexture9*>(0x20),
    reinterpret_cast<IDirect3DBaseTexture9*>(0x30), reinterpret_cast<IDirect3DBaseTexture9*>(0x40)};

} // namespace

// The frame is the whole part of elapsed seconds times the frame rate, wrapped by the number of
// textures. A fixed frame overrides this and is returned without wrapping or clamping, so it can
// point past the list, where there is no texture.
TEST(TextureMap, FrameIndexFollowsTheClockTheFixedFrameAndTheStartTime)
{
    CTimer* clock = TestClock();
    struct Case
    {
        const char* what;
        int textures;
        float fps;
        // With -1 no frame is fixed and the clock decides.
        int fixedFrame;
        float startTime; // SetTime; < 0: not called
        // Seconds after the moment the map was made, not an absolute clock value.
        double at;
        unsigned frame;
        bool hasTexture;
    };
    // With 3 textures at 2 frames a second, 0.75 s gives 1.5 and so frame 1, 1.25 s gives 2.5 and
    // so frame 2, and 1.6 s gives 3.2, frame 3, which wraps to 0. In the last case a start time of
    // 2 with nothing elapsed is frame -2; as an unsigned number that is 4294967294, and modulo 4
    // it is 2.
    const Case cases[] = {
        {"first half second", 3, 2.0f, -1, -1.0f, 0.49, 0, true},
        {"second frame", 3, 2.0f, -1, -1.0f, 0.75, 1, true},
        {"third frame", 3, 2.0f, -1, -1.0f, 1.25, 2, true},
        {"wraps to the first", 3, 2.0f, -1, -1.0f, 1.6, 0, true},
        {"not animated", 3, 0.0f, -1, -1.0f, 7.0, 0, true},
        {"fixed frame past the list", 3, 2.0f, 5, -1.0f, 0.0, 5, false},
        {"a start time wraps through 2^32", 4, 1.0f, -1, 2.0f, 0.0, 2, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The clock must stand at 100 before the map is constructed, since the expected frames
        // count from there. Counted from zero, the first case would be at 100.49 * 2 = 200.98, and
        // 200 modulo 3 is 2 instead of 0.
        clock->SetTime(100.0);
        DiffuseMap map;
        for (int i = 0; i < c.textures; ++i)
            map.AddTexture(kFake[i]);
        map.SetAnimationFps(c.fps);
        map.SetFixedFrame(c.fixedFrame);
        if (c.startTime >= 0.0f)
            map.SetTime(c.startTime);
        clock->SetTime(100.0 + c.at);
        EXPECT_EQ(map.GetFrameIndex(), c.frame);
        EXPECT_EQ(map.GetCurrentTexture() != nullptr, c.hasTexture);
    }
}

// A UV transform is a rate per second: offsets and the angle are multiplied by the elapsed time,
// while scales apply as they stand. One map goes through all the cases, so each of them also
// checks that the previous transform is fully replaced.
TEST(TextureMap, UVTransformsScrollRotateAndReportTheirFlags)
{
    CTimer* clock = TestClock();
    clock->SetTime(10.0);
    DiffuseMap map;
    map.AddTexture(kFake[0]);
    // Until a transform is set the texture stage is told not to transform at all, and Update
    // leaves the matrix at identity.
    EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_DISABLE));
    map.Update(0, 0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(map.GetTransformMatrix(), identity);

    struct Case
    {
        const char* what;
        UVTransform rate;
        double seconds;
        // The first row of the matrix and its third row. Two-component coordinates are transformed
        // as (u, v, 1), so the translation sits in _31 and _32 rather than in the fourth row.
        float m11, m12, m31, m32;
    };
    UVTransform scroll;
    scroll.offsetU = 0.1f;
    UVTransform turn;
    turn.angle = 3.14159265f / 2.0f;
    UVTransform scaled;
    scaled.scaleU = 2.0f;
    scaled.scaleV = 3.0f;
    scaled.offsetV = -0.5f;
    // Scrolling 0.1 * 3 s gives 0.3. A quarter turn has cosine 0 and sine 1, which land in _11 and
    // _12. The offset of -0.5 over 2 s gives -1, while the scale of 2 stays 2.
    const Case cases[] = {
        {"scrolls 0.1 a second along u", scroll, 3.0, 1.0f, 0.0f, 0.3f, 0.0f},
        {"a quarter turn a second", turn, 1.0, 0.0f, 1.0f, 0.0f, 0.0f},
        {"scales stay, offsets grow", scaled, 2.0, 2.0f, 0.0f, 0.0f, -1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Set back before the new transform goes in, so that the case's seconds count from 10 and
        // nothing is left from the case before.
        clock->SetTime(10.0);
        map.SetUVTransform(c.rate, 0.0f);
        clock->SetTime(10.0 + c.seconds);
        map.Update(0, 0);
        const D3DXMATRIX& m = map.GetTransformMatrix();
        EXPECT_NEAR(m._11, c.m11, 1e-4);
        EXPECT_NEAR(m._12, c.m12, 1e-4);
        EXPECT_NEAR(m._31, c.m31, 1e-4);
        EXPECT_NEAR(m._32, c.m32, 1e-4);
        EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));
    }
    // A static map reports a change once; an animated one every time.
    EXPECT_TRUE(map.NeedsUpdate());
    // NeedsUpdate is not a plain query: the call before this one consumed the pending change. An
    // extra call anywhere in this sequence would change the later answers.
    EXPECT_FALSE(map.NeedsUpdate());
    // The map has a single texture, so a nonzero frame rate alone is enough for it to count as
    // animated.
    map.SetAnimationFps(1.0f);
    EXPECT_TRUE(map.NeedsUpdate());
    EXPECT_TRUE(map.NeedsUpdate());
}

// Without a cube an environment map looks up a 2D texture by the camera-space normal, with two
// coordinates; with a cube it uses the reflection vector and three. The test also follows the
// cube's reference count through copies, and checks a projection map with viewer and projector at
// the same place.
TEST(TextureMap, EnvironmentAndProjectionTransformsFollowTheirCameras)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    EnvironmentMap flat;
    flat.AddTexture(kFake[0]);
    EXPECT_EQ(flat.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACENORMAL));
    EXPECT_EQ(flat.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));
    flat.Update(0, 0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    EXPECT_EQ(flat.GetTransformMatrix(), identity);

    // The cube is a real resource, unlike the fake pointers, because the map takes a reference to
    // it and the count is checked further down.
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_TRUE(
        SUCCEEDED(device->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr)));
    EnvironmentMap reflecting;
    reflecting.SetCubeTexture(cube);
    EXPECT_EQ(reflecting.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
    EXPECT_EQ(reflecting.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT3));
    EXPECT_EQ(reflecting.GetCurrentTexture(), cube);
    {
        // Copies hold references of their own; self-assignment keeps the cube.
        EnvironmentMap copy(reflecting);
        copy = copy;
        EXPECT_EQ(copy.GetCubeTexture(), cube);
        // Assignment to a map that holds no cube yet. Both copies go away at the end of this
        // block, before the references are counted.
        EnvironmentMap assigned;
        assigned = reflecting;
        EXPECT_EQ(assigned.GetCubeTexture(), cube);
    }
    Camera camera("eye");
    // The view matrix has to be built before the map's Update, which derives its own matrix from
    // it, and before it is inverted below.
    camera.UpdateViewMatrix();
    // The camera is shared by all environment maps through a static pointer. It points at a local
    // object here, so it is cleared again below before the camera goes out of scope.
    EnvironmentMap::SetCamera(&camera);
    reflecting.Update(0, 0);
    // The camera's rotation undone, then the fixed turn from the Z-up scene into the
    // cube's axes: a world direction (x, y, z) looks up the cube at (x, z, y).
    D3DXMATRIX rotation;
    // The inverse of the view matrix takes camera space to world space. Its translation is cleared
    // on the next line because a reflection vector is a direction and must not depend on where the
    // camera stands.
    D3DXMatrixInverse(&rotation, nullptr, &camera.GetViewMatrix());
    rotation._41 = rotation._42 = rotation._43 = 0.0f;
    D3DXMATRIX toCube;
    D3DXMatrixInverse(&toCube, nullptr, &rotation);
    D3DXMATRIX turn;
    // D3DX works with row vectors, so the left matrix applies first: world to camera, then the
    // map's camera to cube. The camera's rotation cancels and only the fixed turn is left.
    D3DXMatrixMultiply(&turn, &toCube, &reflecting.GetTransformMatrix());
    // Row r is where the world axis r ends up. World y, the vector (0, 1, 0), picks the second row
    // and becomes (0, 0, 1); world z becomes (0, 1, 0).
    const float expected[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(turn(r, c), expected[r][c], 1e-5) << r << "," << c;
    EnvironmentMap::SetCamera(nullptr);
    // A COM object tells its count only through the return value of AddRef and Release, so this
    // pair reads the count without changing it.
    cube->AddRef();
    EXPECT_EQ(cube->Release(), 2u) << "ours and the map's own; the copies released theirs";

    // A projector that stands where the viewer stands maps the view's centre to the
    // texture's centre, whatever the projection size.
    ProjectionMap projection;
    projection.AddTexture(kFake[0]);
    // Zero is the extreme size: a plain division by it would give infinities or NaN, and
    // EXPECT_NEAR fails on both.
    projection.SetProjectionSize(0.0f, 0.0f);
    projection.UpdateForCamera(&camera, &camera);
    D3DXVECTOR4 uv;
    // A point 5 units straight ahead in view space. With w at 1 the matrix's translation takes
    // effect, which is what moves the centre from 0 to 0.5.
    const D3DXVECTOR4 centre(0, 0, 5, 1);
    D3DXVec4Transform(&uv, &centre, &projection.GetTransformMatrix());
    EXPECT_NEAR(uv.x, 0.5f, 1e-5);
    EXPECT_NEAR(uv.y, 0.5f, 1e-5);
    // Gives up the test's own reference; the reflecting map still holds one until it is destroyed.
    cube->Release();
}

// Covers the count of levels to drop and the cut itself. SkipDdsMipLevels writes a shorter file
// with a corrected header and returns true, or returns false and leaves the output as it was.
TEST(TextureLoading, MipSkippingOfDxtFilesIsBoundedByTheFile)
{
    // The count is the number of halvings from the first size to the second: 1024 to 256 takes
    // two. Zero on either side means nothing is skipped.
    EXPECT_EQ(MipLevelsToSkip(1024, 512), 1);
    EXPECT_EQ(MipLevelsToSkip(1024, 256), 2);
    EXPECT_EQ(MipLevelsToSkip(1024, 1024), 0);
    EXPECT_EQ(MipLevelsToSkip(0, 512), 0);
    EXPECT_EQ(MipLevelsToSkip(1024, 0), 0);

    // A DXT1 file of 1024 x 1024 with 11 levels, built by hand: header, then levels.
    std::vector<unsigned char> file(128, 0);
    // Just the magic, sizes, mip count and pixel format code are filled in. The flag fields stay
    // zero, so the cut has to work without them.
    std::memcpy(file.data(), "DDS ", 4);
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    put(4, 124);
    put(12, 1024);
    put(16, 1024);
    put(28, 11);
    put(76, 32);
    std::memcpy(file.data() + 84, "DXT1", 4);
    std::size_t body = 0;
    // Sums the levels as in Dxt1File: 524288 + 131072 + 32768 and so on down to three single
    // blocks, 699064 bytes in all. The filler value has no meaning, since the checks look at
    // lengths and header fields.
    for (unsigned size = 1024; size >= 1; size /= 2)
        body += std::max(1u, size / 4) * std::max(1u, size / 4) * 8;
    file.resize(128 + body, 0x5A);

    struct Case
    {
        const char* what;
        int levels;
        bool cut;
        // The number of bytes the output must be shorter by; 0 means the length is not compared.
        std::size_t skipped;
        std::uint32_t width;
    };
    // The top level has 256 * 256 blocks of 8 bytes, 524288 in total, and the next one a quarter
    // of that, 131072. Asking for 40 levels of 11 is not an error: the cut stops at the last
    // level, so the width becomes 1 and one level remains.
    const Case cases[] = {{"one level", 1, true, 524288, 512},
                          {"two levels", 2, true, 524288 + 131072, 256},
                          {"asked for more levels than exist", 40, true, 0, 1},
                          {"nothing asked", 0, false, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> out;
        // This has to be an assertion that stops the test, as the code below reads header fields
        // out of the output and would run past an empty vector.
        ASSERT_EQ(SkipDdsMipLevels(file.data(), static_cast<std::uint32_t>(file.size()), c.levels, out),
                  c.cut);
        if (!c.cut)
            continue;
        std::uint32_t width = 0, mips = 0;
        std::memcpy(&width, out.data() + 16, 4);
        std::memcpy(&mips, out.data() + 28, 4);
        EXPECT_EQ(width, c.width);
        if (c.skipped)
        {
            EXPECT_EQ(out.size(), file.size() - c.skipped);
        }
        EXPECT_GE(mips, 1u);
    }

    // Headers that lie about the file are left for the decoder to refuse.
    struct Broken
    {
        const char* what;
        // The length to cut or extend the file to; 0 keeps the whole file.
        std::size_t length;
        std::uint32_t width, height, mips;
        const char* fourCC;
    };
    // 200 bytes leave 72 after the header where the top level alone needs 524288. With sides of
    // 0xFFFFFFFF, rounding up gives 2^30 blocks a side, and at 16 bytes per DXT5 block the product
    // is 2^64, which wraps to 0 even in 64-bit arithmetic. A bounds check on a wrapped size would
    // let such a header through.
    const Broken broken[] = {{"truncated after the header", 200, 1024, 1024, 11, "DXT1"},
                             {"sizes that would overflow", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "DXT5"},
                             {"huge mip count on a small file", 0, 4, 4, 0xFFFFFFFF, "DXT1"},
                             {"not compressed", 0, 1024, 1024, 11, "ABGR"},
                             {"header only", 128, 1024, 1024, 11, "DXT1"}};
    for (const Broken& b : broken)
    {
        SCOPED_TRACE(b.what);
        std::vector<unsigned char> bad = file;
        std::memcpy(bad.data() + 12, &b.height, 4);
        std::memcpy(bad.data() + 16, &b.width, 4);
        std::memcpy(bad.data() + 28, &b.mips, 4);
        std::memcpy(bad.data() + 84, b.fourCC, 4);
        if (b.length)
            bad.resize(b.length);
        // Filled beforehand so that a refusal that cleared or resized the output would show.
        std::vector<unsigned char> out = {1, 2, 3};
        const bool cut = SkipDdsMipLevels(bad.data(), static_cast<std::uint32_t>(bad.size()), 3, out);
        // Both answers are accepted for this case; the call above, with a loop count taken from
        // the header, is the test.
        if (std::string(b.what) == "huge mip count on a small file")
            continue; // a 4x4 file may lose its top level; what matters is that it stays in bounds
        EXPECT_FALSE(cut);
        EXPECT_EQ(out.size(), 3u) << "a refused file leaves the output alone";
    }
}

// One set of images and one cache serve all the steps, so later loads can meet textures from
// earlier ones. The steps cover sharing, loading at reduced size, deriving alpha, merging alpha
// with colour, and the fallback for images that cannot be decoded.
TEST(TextureLoading, ScenesShareTexturesAndBrokenImagesFallBack)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    const std::vector<unsigned char> dxt = Dxt1File(64, 0x07E0);
    const std::vector<unsigned char> png = ImageFile(device, 16, 1, D3DFMT_A8R8G8B8, D3DXIFF_PNG, 0x80FF0000);
    const std::vector<unsigned char> bmp = ImageFile(device, 16, 1, D3DFMT_X8R8G8B8, D3DXIFF_BMP, 0xFF808080);
    ASSERT_FALSE(dxt.empty());
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(bmp.empty());
    // The full header and 12 bytes of data, one and a half blocks of a top level that needs 2048
    // bytes.
    std::vector<unsigned char> truncated(dxt.begin(), dxt.begin() + 140);
    std::vector<unsigned char> wrongHeader = dxt;
    // A side of 2^30 claims far more data than the file holds, while the rest of the header stays
    // valid.
    const std::uint32_t bigSize = 1u << 30;
    std::memcpy(wrongHeader.data() + 12, &bigSize, 4);
    std::memcpy(wrongHeader.data() + 16, &bigSize, 4);
    std::vector<unsigned char> hugeMips = dxt;
    const std::uint32_t manyMips = 0xFFFFFFFF;
    std::memcpy(hugeMips.data() + 28, &manyMips, 4);
    // Begins like a PNG signature and then departs from it, so a check of the first four bytes
    // alone would accept it.
    const std::vector<unsigned char> notPng = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8};
    // The entries point into the vectors above and give their sizes, so those vectors must outlive
    // this map and must not be resized after it is built.
    SceneImageMap images = {{"good.dds", {dxt.data(), dxt.size()}},
                            {"good.png", {png.data(), png.size()}},
                            {"grey.bmp", {bmp.data(), bmp.size()}},
                            {"truncated.dds", {truncated.data(), truncated.size()}},
                            {"wrongheader.dds", {wrongHeader.data(), wrongHeader.size()}},
                            {"hugemips.dds", {hugeMips.data(), hugeMips.size()}},
                            {"broken.png", {notPng.data(), notPng.size()}}};
    // Declared before the maps, so it is destroyed after them.
    TestCache cache(device);

    // Shared per name and kind.
    DiffuseMap a, b;
    LightMap light;
    // 0x24 holds the address modes for both directions; they are read back below as mirror for U
    // and clamp for V. The second map loads the same image with modes of 0 and still shares the
    // texture, so the modes belong to the map and not to the cached texture.
    a.LoadFromScene(Entry({"good.dds"}, 0x24), images, &cache, "");
    b.LoadFromScene(Entry({"good.dds"}), images, &cache, "");
    light.LoadFromScene(Entry({"good.dds"}), images, &cache, "");
    ASSERT_NE(a.GetCurrentTexture(), nullptr);
    EXPECT_EQ(a.GetCurrentTexture(), b.GetCurrentTexture());
    // Same file name and same record, but a different kind of map, so the cache must keep the two
    // apart.
    EXPECT_NE(a.GetCurrentTexture(), light.GetCurrentTexture());
    EXPECT_EQ(a.GetAddressU(), static_cast<DWORD>(D3DTADDRESS_MIRROR));
    EXPECT_EQ(a.GetAddressV(), static_cast<DWORD>(D3DTADDRESS_CLAMP));
    EXPECT_EQ(a.GetTexCoordIndex(), 1u);
    EXPECT_EQ(a.GetName(), "good.dds");

    // Asked at half its size, a DXT file loses its top level before decoding.
    DiffuseMap half;
    half.LoadFromScene(Entry({"good.dds"}, 0, 64), images, &cache, "small/");
    TextureMapRecord halfEntry = Entry({"good.dds"}, 0, 64);
    halfEntry.width = halfEntry.height = 64;
    DiffuseMap halfAsked;
    // Halves the size a map asks for, here from 64 to 32, which MipLevelsToSkip turns into one
    // level to drop.
    struct Halver : Map::CTextureSizeModifier
    {
        void ModifyTextureSize(const std::string&, unsigned* w, unsigned* h) override
        {
            *w >>= 1;
            *h >>= 1;
        }
    } halver;
    // The modifier is a static pointer to a local object. It is reset right after the load, ahead
    // of the assertion that may leave the test early, so that no later load calls into a dead
    // object.
    Map::SetTextureSizeModifier(&halver);
    halfAsked.LoadFromScene(halfEntry, images, &cache, "half/");
    Map::SetTextureSizeModifier(nullptr);
    ASSERT_NE(halfAsked.GetCurrentTexture(), nullptr);
    D3DSURFACE_DESC desc = {};
    static_cast<IDirect3DTexture9*>(halfAsked.GetCurrentTexture())->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 32u);
    // Still DXT1: the smaller size comes from dropping a level of the file, not from decoding and
    // rescaling it.
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);

    // Alpha from colour: a grey bitmap gives alpha equal to its grey level.
    AlphaMap alpha;
    alpha.LoadFromScene(Entry({"grey.bmp"}), images, &cache, "");
    EXPECT_EQ(TopTexel(alpha.GetCurrentTexture()) >> 24, 0x80u);
    // A diffuse-alpha map takes its alpha from the alpha file and colour from the diffuse.
    DiffuseMap colour;
    colour.LoadFromScene(Entry({"good.png"}, 2), images, &cache, "");
    DiffuseAlphaMap merged;
    // The diffuse map has to be loaded first, since its current texture supplies the colour. The
    // merged name is the diffuse name followed by the alpha name.
    merged.LoadCombined(Entry({"grey.bmp"}), images, &cache, &colour);
    EXPECT_EQ(merged.GetName(), "good.pnggrey.bmp");
    // The alpha of 0x80 is the bitmap's grey level, and FF0000 is the red of the diffuse image.
    EXPECT_EQ(TopTexel(merged.GetCurrentTexture()), 0x80FF0000u);

    // Every broken image: a log line naming it and the checker in its place.
    const char* const brokenNames[] = {"truncated.dds", "wrongheader.dds", "hugemips.dds", "broken.png",
                                       "missing.png"};
    for (const char* name : brokenNames)
    {
        SCOPED_TRACE(name);
        // Taken before the load, so the search below sees this image's log lines and not those of
        // the previous one.
        const std::size_t mark = MeshTestSupport::LogMark();
        DiffuseMap map;
        map.LoadFromScene(Entry({name}, 0, 256), images, &cache, "");
        const std::string log = MeshTestSupport::LogSince(mark);
        EXPECT_NE(log.find(name), std::string::npos) << log;
        IDirect3DBaseTexture9* texture = map.GetCurrentTexture();
        ASSERT_NE(texture, nullptr);
        // TopTexel gives 0 when it cannot read the texture, so a texture that fails to lock cannot
        // pass for the checker.
        EXPECT_EQ(TopTexel(texture), 0xFF808080u) << "the fallback checker";
    }
}

// A diffuse-alpha map takes the colour of its diffuse map in whatever formats the two
// were made in, keeping its own alpha; maps that differ in size or level count are
// combined as far as they overlap and the differences are logged.
TEST(TextureLoading, DiffuseAlphaMapsTakeTheDiffuseColourInEveryFormat)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_TRUE(device);
    // Fills 16-bit texels, so it fits two-byte formats only. It returns null when creation fails,
    // which the assertion at the call site catches.
    auto make = [&](UINT size, UINT levels, D3DFORMAT format, WORD texel) {
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(device->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr)))
            return texture;
        for (UINT level = 0; level < texture->GetLevelCount(); ++level)
        {
            D3DLOCKED_RECT locked;
            D3DSURFACE_DESC desc;
            texture->GetLevelDesc(level, &desc);
            texture->LockRect(level, &locked, nullptr, 0);
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x)
                    reinterpret_cast<WORD*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch)[x] = texel;
            texture->UnlockRect(level);
        }
        return texture;
    };
    struct Case
    {
        const char* what;
        UINT colourSize, colourLevels, alphaSize, alphaLevels;
        // Text that must appear in the log; with an empty list the log must hold no complaint
        // about combining.
        std::vector<const char*> lines;
    };
    // The strings are matched exactly as logged, odd grammar included. "Unloaded" is the name of a
    // map that got its texture through AddTexture and never loaded an image. In each pair the
    // alpha map's value comes first and the diffuse one second: 4 and 2, (8, 8) and (4, 4).
    const Case cases[] = {
        {"same shape", 8, 4, 8, 4, {}},
        {"other level count", 8, 2, 8, 4,
         {"Can't combine two textures: 'Unloaded' and 'Unloaded'. ", "There are have different mipmap levels: 4 and 2. "}},
        {"other size", 4, 3, 8, 4,
         {"Can't combine two textures: 'Unloaded' and 'Unloaded'. ", "There are have different mipmap levels: 4 and 3. ",
          "There are have different sizes: (8, 8) and (4, 4)."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Red in 5:6:5, and alpha 0x8 with a blue colour in 4:4:4:4.
        IDirect3DTexture9* colourTexture = make(c.colourSize, c.colourLevels, D3DFMT_R5G6B5, 0xF800);
        IDirect3DTexture9* alphaTexture = make(c.alphaSize, c.alphaLevels, D3DFMT_A4R4G4B4, 0x800F);
        ASSERT_TRUE(colourTexture && alphaTexture);
        DiffuseMap colour;
        colour.AddTexture(colourTexture);
        DiffuseAlphaMap merged;
        merged.AddTexture(alphaTexture);
        const std::size_t mark = MeshTestSupport::LogMark();
        merged.CombineWithDiffuse(&colour);
        const std::string log = MeshTestSupport::LogSince(mark);
        for (const char* line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << log;
        if (c.lines.empty())
        {
            EXPECT_EQ(log.find("Can't combine"), std::string::npos) << log;
        }
        // The overlap of every level is red with the alpha kept, the rest as it was.
        for (UINT level = 0; level < std::min(colourTexture->GetLevelCount(), alphaTexture->GetLevelCount()); ++level)
        {
            D3DLOCKED_RECT locked;
            D3DSURFACE_DESC desc;
            alphaTexture->GetLevelDesc(level, &desc);
            ASSERT_EQ(alphaTexture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
            const auto* row = static_cast<const WORD*>(locked.pBits);
            // Where the sizes differ, the diffuse covers the top left corner. For 4 against 8 the
            // overlap is 4 of 8 texels at level 0, 2 of 4 at level 1 and 1 of 2 at level 2.
            const UINT overlap = std::min(desc.Width, c.colourSize >> level);
            // Red 0xF800 in 5:6:5 becomes 0x0F00 in 4:4:4:4, and with the alpha nibble 8 kept it
            // reads 0x8F00. The blue that was there is gone.
            EXPECT_EQ(row[0], 0x8F00) << "level " << level;
            if (overlap < desc.Width)
            {
                // The first texel past the overlap still has its alpha of 8 and its old blue.
                EXPECT_EQ(row[overlap], 0x800F) << "level " << level;
            }
            alphaTexture->UnlockRect(level);
        }
        colourTexture->Release();
        alphaTexture->Release();
    }
}

// The second merge: the diffuse colour written into the alpha texture, rescaled to its
// channel widths when the formats differ; mismatched shapes and unknown formats are
// refused with their log lines and leave the rest of the alpha texture as it was.
TEST(TextureLoading, ColourIsCopiedIntoTheAlphaTextureChannelByChannel)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_TRUE(device);
    // Everything not listed counts as two bytes, so a case in a format of another width needs an
    // entry here; the fill and the read both step by this value.
    auto bytesOf = [](D3DFORMAT format) {
        return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 ? 4u
               : format == D3DFMT_L8 || format == D3DFMT_A8           ? 1u
                                                                      : 2u;
    };
    auto make = [&](UINT size, UINT levels, D3DFORMAT format, DWORD texel) {
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(device->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr)))
            return texture;
        for (UINT level = 0; level < texture->GetLevelCount(); ++level)
        {
            D3DLOCKED_RECT locked;
            D3DSURFACE_DESC desc;
            texture->GetLevelDesc(level, &desc);
            texture->LockRect(level, &locked, nullptr, 0);
            // Copies the low bytes of the value, which on a little-endian machine are the texel
            // itself, so one lambda serves 1, 2 and 4 byte formats.
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x)
                    std::memcpy(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch +
                                    x * bytesOf(format),
                                &texel, bytesOf(format));
            texture->UnlockRect(level);
        }
        return texture;
    };
    // Every texel of a level, or ~0u when they differ or cannot be read.
    auto texelOf = [&](IDirect3DTexture9* texture, UINT level, D3DFORMAT format) {
        D3DLOCKED_RECT locked;
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(level, &desc);
        if (FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)))
            return ~0u;
        // Zeroed because a narrow format overwrites only the low bytes, and the rest would
        // otherwise make equal texels compare unequal.
        DWORD first = 0;
        std::memcpy(&first, locked.pBits, bytesOf(format));
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x)
            {
                DWORD texel = 0;
                std::memcpy(&texel,
                            static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch +
                                x * bytesOf(format),
                            bytesOf(format));
                // Once set to ~0u it stays so: a later texel that differs sets it again, and one
                // that happens to be equal leaves it.
                if (texel != first)
                    first = ~0u;
            }
        texture->UnlockRect(level);
        // The failure path returns an unsigned int and a lambda must deduce one return type, so
        // the DWORD is converted.
        return static_cast<unsigned>(first);
    };
    struct Case
    {
        const char* what;
        D3DFORMAT diffuseFormat;
        UINT diffuseSize, diffuseLevels;
        DWORD diffuse;
        D3DFORMAT alphaFormat;
        UINT alphaSize, alphaLevels;
        DWORD alpha;
        // Its length is also the number of levels the alpha texture must have, which is asserted
        // before the comparison.
        std::vector<DWORD> expected;    // per alpha level
        std::vector<const char*> lines; // each logged; none for a copy without a word
    };
    // Channels are rescaled by their maximum and truncated, not shifted. 0x80 to 4 bits is 128 *
    // 15 / 255 = 7.5, so 7, where a shift would give 8; 0x40 gives 3 and 0x20 gives 1, hence
    // 0xA731 with the alpha A kept. In 5:5:5, 0x80 becomes 15, so FF80FF packs to 0x7DFF, and the
    // unused top bit of the target is cleared. Widening full 5 and 6 bit channels gives 0xFF. A
    // source with no colour channels writes black under the kept alpha.
    const Case cases[] = {
        {"same format",
         D3DFMT_A8R8G8B8,
         8,
         1,
         0x11FF8040,
         D3DFMT_A8R8G8B8,
         8,
         1,
         0x3C123456,
         {0x3CFF8040},
         {}},
        {"5:6:5 widened to 8:8:8",
         D3DFMT_R5G6B5,
         8,
         1,
         0xFFE0,
         D3DFMT_A8R8G8B8,
         8,
         1,
         0x7F000000,
         {0x7FFFFF00},
         {}},
        {"8:8:8 narrowed to 4:4:4, truncated",
         D3DFMT_A8R8G8B8,
         8,
         1,
         0x00804020,
         D3DFMT_A4R4G4B4,
         8,
         1,
         0xA000,
         {0xA731},
         {}},
        {"8:8:8 into 5:5:5", D3DFMT_X8R8G8B8, 8, 1, 0x00FF80FF, D3DFMT_X1R5G5B5, 8, 1, 0x8000, {0x7DFF}, {}},
        {"a source without colour channels",
         D3DFMT_A8,
         8,
         1,
         0x77,
         D3DFMT_A8R8G8B8,
         8,
         1,
         0x44332211,
         {0x44000000},
         {}},
        {"every level",
         D3DFMT_R5G6B5,
         8,
         3,
         0x001F,
         D3DFMT_A4R4G4B4,
         8,
         3,
         0x6000,
         {0x600F, 0x600F, 0x600F},
         {}},
        {"other size",
         D3DFMT_R5G6B5,
         4,
         1,
         0xFFFF,
         D3DFMT_A4R4G4B4,
         8,
         1,
         0x6123,
         {0x6123},
         {"Error: Diffuse and alpha surfaces has not equal size!\n", "\tAlpha: alpha.png\n",
          "\tDiffuse: diffuse.jpg\n"}},
        {"a level the alpha lacks: the first is copied",
         D3DFMT_R5G6B5,
         8,
         2,
         0xF800,
         D3DFMT_A4R4G4B4,
         8,
         1,
         0x6123,
         {0x6F00},
         {"Error: Diffuse and alpha surfaces has not equal size!\n"}},
        {"unknown format",
         D3DFMT_L8,
         8,
         1,
         0x80,
         D3DFMT_A8R8G8B8,
         8,
         1,
         0x44332211,
         {0x44332211},
         {"Error in "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        IDirect3DTexture9* diffuse = make(c.diffuseSize, c.diffuseLevels, c.diffuseFormat, c.diffuse);
        IDirect3DTexture9* alpha = make(c.alphaSize, c.alphaLevels, c.alphaFormat, c.alpha);
        ASSERT_TRUE(diffuse && alpha);
        ASSERT_EQ(alpha->GetLevelCount(), c.expected.size());
        const std::size_t mark = MeshTestSupport::LogMark();
        // The result is false whenever something was logged, which does not mean nothing was
        // written: with an extra diffuse level the first level is still copied, 0x6123 turning
        // into 0x6F00.
        EXPECT_EQ(CopyColorIntoAlpha("diffuse.jpg", "alpha.png", alpha, diffuse), c.lines.empty());
        const std::string log = MeshTestSupport::LogSince(mark);
        for (const char* line : c.lines)
            EXPECT_NE(log.find(line), std::string::npos) << log;
        // Stricter than searching for a message: a successful copy may not log anything at all.
        if (c.lines.empty())
            EXPECT_EQ(log, "");
        // The texture is read back even after a refusal, to show that its texels kept their old
        // value.
        for (UINT level = 0; level < c.expected.size(); ++level)
            EXPECT_EQ(texelOf(alpha, level, c.alphaFormat), c.expected[level])
                << std::hex << "level " << level;
        diffuse->Release();
        alpha->Release();
    }
}
