// Device-state dumps: the files, their names and values, and where they go.
#include "Engine/Graphics/DeviceStateDump.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/UserFolder.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace
{

using namespace DeviceStateDump;

// Checks the device-state dump from the inside out: first the functions that turn states and
// values into text, then the folder chosen for a dump name, then the files a complete dump writes.
// The text and folder tests compare return values and need no device. The file tests set states on
// the real device, call DumpDeviceState, read the files back and remove the folder again.
// FloatBits packs a float the way Direct3D 9 passes it in a DWORD state, and Lines splits a file
// so that single lines can be addressed by index.
DWORD FloatBits(float value)
{
    DWORD bits;
    // Copying the bytes keeps the bit pattern without breaking the aliasing rules: 1.0f becomes
    // 0x3F800000.
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    // A final newline adds no empty entry, so "a\r\nb\r\n" gives two lines and the size equals the
    // number of lines written. Empty lines in between are kept.
    while (std::getline(stream, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool Exists(const std::string& path)
{
    // True for folders as well as files. A missing parent folder also counts as not existing.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(DeviceStateDumpText, NamesAndValuesFollowTheTables)
{
    struct Case
    {
        D3DRENDERSTATETYPE state;
        DWORD value;
        const char* text;
    };
    // A value without a table entry gives an empty text, as source blend 14 does, while an unknown
    // state gives "Undefined: " and its number whatever the value. Float states differ: the fog
    // start is printed as a decimal number, the depth bias as raw hex. The texts are the tables'
    // own, so cull mode 3, D3DCULL_CCW, reads "Back", and depth mode 2, D3DZB_USEW, reads "True".
    const Case cases[] = {
        {D3DRS_CULLMODE, 3, "Back"},
        {D3DRS_DEPTHBIAS, 0x3F800000, "0x3f800000"},
        {D3DRS_ZENABLE, 2, "True"},
        {D3DRS_ZWRITEENABLE, 0, "False"},
        {D3DRS_SRCBLEND, 13, "BothInvSrcAlpha"},
        {D3DRS_SRCBLEND, 14, ""},
        {D3DRS_VERTEXBLEND, 256, "0Weights"},
        {D3DRS_FOGSTART, FloatBits(0.5f), "0.500000"},
        {D3DRS_FOGTABLEMODE, 3, "Linear"},
        {D3DRS_BLENDOP, 5, "Max"},
        {D3DRS_STENCILZFAIL, 8, "Decr"},
        {D3DRS_AMBIENTMATERIALSOURCE, 2, "Specular"},
        {static_cast<D3DRENDERSTATETYPE>(200), 1, "Undefined: 200"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderStateValueText(c.state, c.value), c.text) << c.state << " " << c.value;
    // This spelling is also searched for in RenderStates.txt below, so table and both tests have
    // to change together.
    EXPECT_EQ(RenderStateName(D3DRS_MULTISAMPLEMASK), "MustisampleMask");
    EXPECT_EQ(RenderStateName(D3DRS_MULTISAMPLEANTIALIAS), "MultisampleAntialias");
    EXPECT_EQ(RenderStateName(static_cast<D3DRENDERSTATETYPE>(5)), "Undefined: 5");

    EXPECT_EQ(TextureStageStateName(D3DTSS_BUMPENVLOFFSET), "BumpenvLoffSet");
    EXPECT_EQ(TextureStageStateName(static_cast<D3DTEXTURESTAGESTATETYPE>(25)), "Undefined: 25");
    // Here the value comes before the state, the reverse of the render and sampler state
    // functions. The same 18 is an operation for ColorOp, but for an argument it is D3DTA_TEXTURE
    // (2) plus D3DTA_COMPLEMENT (16).
    EXPECT_EQ(TextureStageValueText(18, D3DTSS_COLOROP), "ModulateAlpha_AddColor");
    EXPECT_EQ(TextureStageValueText(18, D3DTSS_COLORARG1), ""); // an argument with a modifier
    EXPECT_EQ(TextureStageValueText(32, D3DTSS_ALPHAARG2), "AlphaReplicate");
    EXPECT_EQ(TextureStageValueText(256, D3DTSS_TEXTURETRANSFORMFLAGS), "Projected");
    // 258 is the projected flag 256 combined with a count of 2. Values are looked up whole, so the
    // combination has no name although 256 alone has one.
    EXPECT_EQ(TextureStageValueText(258, D3DTSS_TEXTURETRANSFORMFLAGS), "");
    // The upper half selects how coordinates are generated and the lower half is the index; hex
    // keeps both readable.
    EXPECT_EQ(TextureStageValueText(0x10001, D3DTSS_TEXCOORDINDEX), "0x00010001");
    EXPECT_EQ(TextureStageValueText(FloatBits(-0.25f), D3DTSS_BUMPENVMAT10), "-0.250000");

    EXPECT_EQ(SamplerStateName(D3DSAMP_MAXANISOTROPY), "MaxAnisotropy");
    EXPECT_EQ(SamplerStateName(static_cast<D3DSAMPLERSTATETYPE>(11)), "Undefined: 11");
    EXPECT_EQ(SamplerStateValueText(D3DSAMP_ADDRESSW, 5), "MirrorOnce");
    EXPECT_EQ(SamplerStateValueText(D3DSAMP_MIPFILTER, 3), "Anisotropic");
    EXPECT_EQ(SamplerStateValueText(D3DSAMP_BORDERCOLOR, 0xFF00FF00), "0xff00ff00");
    EXPECT_EQ(TransformName(D3DTS_WORLD), "World");
    EXPECT_EQ(TransformName(D3DTS_TEXTURE7), "Texture7");
    // Unlike the other name functions, this one adds no number for an unknown type.
    EXPECT_EQ(TransformName(static_cast<D3DTRANSFORMSTATETYPE>(4)), "Undefined");

    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // Every row after the first begins with a comma and ends with a newline, so splitting the text
    // at commas still yields sixteen values. Matrices.txt uses another layout, with spaces.
    EXPECT_EQ(MatrixText(identity), "1.000000, 0.000000, 0.000000, 0.000000\n"
                                    ", 0.000000, 1.000000, 0.000000, 0.000000\n"
                                    ", 0.000000, 0.000000, 1.000000, 0.000000\n"
                                    ", 0.000000, 0.000000, 0.000000, 1.000000\n");
}

TEST(DeviceStateDumpFolder, IsOneFolderInThePerUserFolderWhateverTheNameHolds)
{
    const std::string user = GetUserDataFolder();
    ASSERT_FALSE(user.empty());
    struct Case
    {
        const char* name;
        const char* folder; // below the per-user folder
    };
    // A character that Windows forbids in a file name becomes one underscore, so "C:\dumps\one"
    // turns into "C__dumps_one". A name that ends in a dot or a space, or is empty, gets an
    // underscore at its end, because Windows would drop such an ending and ".." would mean the
    // parent. Reserved device names get one in front, regardless of case and judged by the part
    // before the dot: "lpt9 .x" is caught, "CONSOLE" and "COM" are not.
    const Case cases[] = {
        {"Palm_Mesh01_Pass00", "Palm_Mesh01_Pass00"},
        {"Palm tree_Mesh01_Pass00", "Palm tree_Mesh01_Pass00"},
        {"C:\\dumps\\one", "C__dumps_one"},
        {"C:dumps", "C_dumps"},
        {"\\\\server\\share\\x", "__server_share_x"},
        {"\\\\?\\C:\\x", "____C__x"},
        {"\\Windows", "_Windows"},
        {"/etc/x", "_etc_x"},
        {"..\\..\\Windows", ".._.._Windows"},
        {"../x", ".._x"},
        {"..", ".._"},
        {".", "._"},
        {"...", "..._"},
        {".. ", ".. _"},
        {"", "_"},
        {"ab:c*d?", "ab_c_d_"},
        {"a<b>c|d\"e", "a_b_c_d_e"},
        {"tab\there", "tab_here"},
        {"NUL", "_NUL"},
        {"con.txt", "_con.txt"},
        {"COM1", "_COM1"},
        {"lpt9 .x", "_lpt9 .x"},
        {"CONSOLE", "CONSOLE"},
        {"COM", "COM"},
    };
    for (const Case& c : cases)
    {
        const std::string folder = GetDeviceStateDumpFolder(c.name);
        // The names are appended directly, so the per-user folder must already end in a separator.
        EXPECT_EQ(folder, user + c.folder) << c.name;
        // The search starts behind the per-user folder, whose own path holds separators and a
        // colon.
        EXPECT_EQ(folder.find_first_of("\\/:", user.size()), std::string::npos) << c.name;
    }
}

TEST(DeviceStateDumpFiles, NamesThatPointElsewhereStillWriteIntoThePerUserFolder)
{
    ASSERT_TRUE(TestDevice::Get());
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    const std::string user = GetUserDataFolder();
    ASSERT_FALSE(user.empty());
    struct Case
    {
        const char* name;
        std::string elsewhere; // where the name alone would have led
    };
    // The last name starts with a backslash, which means the root of the current drive, taken here
    // to be C:.
    const Case cases[] = {{"..\\EscapedDeviceDump", user + "..\\EscapedDeviceDump"},
                          {"C:\\EscapedDeviceDump", "C:\\EscapedDeviceDump"},
                          {"\\EscapedDeviceDump", "C:\\EscapedDeviceDump"}};
    for (const Case& c : cases)
    {
        const std::string folder = GetDeviceStateDumpFolder(c.name);
        DumpDeviceState(c.name);
        EXPECT_TRUE(Exists(folder + "\\RenderStates.txt")) << c.name;
        EXPECT_FALSE(Exists(c.elsewhere + "\\RenderStates.txt")) << c.name;
        // A folder left behind would let the existence check pass in a later run even if nothing
        // had been dumped.
        RemoveTree(folder + "\\");
    }
}

TEST(DeviceStateDumpFiles, HoldTheDeviceStatesWithTheirValues)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    CResourceManager* states = CResourceManager::Instance();
    states->PushStates();
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    states->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(1.0f));
    states->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderStateFloat(D3DRS_FOGEND, 250.0f);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
    // An argument with a modifier, whose line is expected to end after the equals sign.
    states->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 1.5f, -2.0f, 3.25f);
    states->SetTransform(D3DTS_WORLD, &world);
    D3DMATERIAL9 material = {};
    material.Diffuse = {0.25f, 0.5f, 0.75f, 1.0f};
    material.Power = 12.5f;
    device->SetMaterial(&material);

    IDirect3DTexture9* levels = nullptr;
    // Three levels, 16, 8 and 4 texels wide, should give three bitmaps and no fourth.
    ASSERT_EQ(device->CreateTexture(16, 16, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &levels, nullptr), S_OK);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    IDirect3DTexture9* afterGap = TestDevice::CreateSolidTexture(4, 0xFFFFFFFF);
    device->SetTexture(0, levels);
    device->SetTexture(1, cube);
    device->SetTexture(3, afterGap); // stage 2 is empty: the dump stops there

    const std::string folder = GetDeviceStateDumpFolder("DumpTest_Mesh00_Pass01");
    DumpDeviceState("DumpTest_Mesh00_Pass01");
    // Twice into one folder: the second dump overwrites the first.
    DumpDeviceState("DumpTest_Mesh00_Pass01");

    const std::vector<std::string> renderStates = Lines(ReadWholeFile(folder + "\\RenderStates.txt"));
    // One line per state. The dump ran twice, so appending instead of overwriting would give 138
    // lines.
    ASSERT_EQ(renderStates.size(), 69u);
    EXPECT_EQ(renderStates.front(), "ZEnable = True");
    EXPECT_EQ(renderStates.back(), "BlendOp = Add");
    const std::string renderText = ReadWholeFile(folder + "\\RenderStates.txt");
    for (const char* line : {"CullMode = Back", "DepthBias = 0x3f800000", "SrcBlend = SrcAlpha",
                             "FogEnd = 250.000000", "Lighting = True", "MustisampleMask = 0xffffffff",
                             "FillMode = Solid", "ZFunc = LessEqual", "VertexBlend = Disable"})
        EXPECT_NE(renderText.find(line), std::string::npos) << line;

    const std::vector<std::string> stages = Lines(ReadWholeFile(folder + "\\TextureStageStates.txt"));
    // Each stage takes a heading and 17 states, so stage 1 starts at index 18 and its states
    // follow from 19.
    ASSERT_EQ(stages.size(), 8u * 18u);
    EXPECT_EQ(stages[0], "Stage: 0");
    EXPECT_EQ(stages[1], "\tColorOp = Modulate2x");
    EXPECT_EQ(stages[18], "Stage: 1");
    EXPECT_EQ(stages[18 + 2], "\tColorArg1 = "); // a modified argument has no name
    // By default a stage uses the coordinate set with its own number, hence 1 for stage 1.
    EXPECT_EQ(stages[18 + 11], "\tTexcoordIndex = 0x00000001");
    EXPECT_EQ(stages[17], "\tResultArg = Current");

    const std::vector<std::string> matrices = Lines(ReadWholeFile(folder + "\\Matrices.txt"));
    // World, view, projection and eight texture matrices, each with a title and four rows.
    // Texture00 starts at 3 x 5 = 15 and Texture07 at 15 + 7 x 5 = 50.
    ASSERT_EQ(matrices.size(), 11u * 5u);
    EXPECT_EQ(matrices[0], "World:");
    // The fourth row, where Direct3D keeps the translation. Each number is followed by a space,
    // the last one too.
    EXPECT_EQ(matrices[4], "1.500000 -2.000000 3.250000 1.000000 ");
    EXPECT_EQ(matrices[5], "View:");
    EXPECT_EQ(matrices[10], "Projections:");
    EXPECT_EQ(matrices[15], "Texture00:");
    EXPECT_EQ(matrices[50], "Texture07:");

    const std::string materialText = ReadWholeFile(folder + "\\Material.txt");
    EXPECT_NE(materialText.find("Diffuse: R:0.250000 G:0.500000 B:0.750000 A:1.000000"), std::string::npos);
    EXPECT_NE(materialText.find("Power: 12.500000"), std::string::npos);
    const std::string shaders = ReadWholeFile(folder + "\\Shaders.txt");
    EXPECT_EQ(shaders.find("VertexShader: 0x"), 0u) << shaders;
    EXPECT_NE(shaders.find("PixelShader: 0x"), std::string::npos);

    // A plain texture is named by stage and level; a cube map puts the face between the two.
    for (const char* name : {"Texture_0_0.bmp", "Texture_0_1.bmp", "Texture_0_2.bmp", "Texture_1_PosX_0.bmp",
                             "Texture_1_NegX_0.bmp", "Texture_1_PosY_0.bmp", "Texture_1_NegY_0.bmp",
                             "Texture_1_PosZ_0.bmp", "Texture_1_NegZ_0.bmp"})
        EXPECT_TRUE(Exists(folder + "\\" + name)) << name;
    EXPECT_FALSE(Exists(folder + "\\Texture_0_3.bmp"));
    EXPECT_FALSE(Exists(folder + "\\Texture_3_0.bmp"));

    // The device holds a reference to a bound texture, so the stages are emptied before the test
    // releases its own.
    for (DWORD stage : {0u, 1u, 3u})
        device->SetTexture(stage, nullptr);
    levels->Release();
    cube->Release();
    afterGap->Release();
    states->PopStates();
    RemoveTree(folder + "\\");
}

} // namespace
