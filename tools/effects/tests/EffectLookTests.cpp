// How the descriptions the shore scene draws with look on the device: the diffuse
// effect fades through the texture factor alpha, the foam scrolls its two layers by
// their move speeds and tiles under the alpha mask and the transparence and gathers
// into a white line just above the sea, broken by the alpha mask and wandering in its
// reach along the shore, and the caustics are projected onto world x
// and y by their tile, moved by CausticMove and brightened by the bright value. Each
// drawn case is kept as a picture.
#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>

#include "ContentSupport.h"
#include "PassApplier.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr D3DCOLOR kBlue = D3DCOLOR_XRGB(0, 0, 255);
constexpr D3DCOLOR kBlack = D3DCOLOR_XRGB(0, 0, 0);

struct Vertex
{
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

D3DXVECTOR4 Splat(float value)
{
    return D3DXVECTOR4(value, value, value, value);
}

class EffectLook : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = Device();
        ASSERT_NE(nullptr, device);
        // What materials and the scene bind for every pass: the transforms (the quad
        // lies in clip space), the sun far straight above it and the map addressing.
        for (const char* map : {"Diffuse", "Alpha", "Projection"})
        {
            values.dwords[std::string(map) + "AddressU"] = D3DTADDRESS_WRAP;
            values.dwords[std::string(map) + "AddressV"] = D3DTADDRESS_WRAP;
        }
        values.matrices["WorldViewProjectionMatrix"] = Identity();
        values.matrices["WorldMatrix"] = Identity();
        values.vectors["EyePosition"] = D3DXVECTOR4(0, 0, -10, 0);
        values.vectors["LightPosition"] = D3DXVECTOR4(0, 0, 1000, 0);
        values.vectors["LightMaterialDiffuse"] = Splat(1);
        values.vectors["LightMaterialAmbient"] = D3DXVECTOR4(0, 0, 0, 0);
    }

    void TearDown() override
    {
        for (IDirect3DTexture9* texture : textures)
            texture->Release();
    }

    IDirect3DTexture9* Texture(const std::function<D3DCOLOR(UINT, UINT)>& texel)
    {
        textures.push_back(MakeTexture(device, kSize, texel));
        return textures.back();
    }

    // Draws the full-screen quad with pass 0 of the first technique over a background
    // and returns the row through the middle of the picture.
    std::vector<std::uint32_t> Draw(const char* resource, D3DCOLOR background, const std::string& picture,
                                    const std::map<std::string, int>& scriptValues = {})
    {
        std::string text;
        EXPECT_TRUE(ReadResource(resource, text));
        std::vector<std::string> errors;
        text = Expand(text, scriptValues, errors);
        EXPECT_TRUE(errors.empty()) << resource;
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
        device->SetRenderState(D3DRS_ALPHAREF, 0);
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
        {
            const D3DXMATRIX identity = Identity();
            device->SetTransform(t, &identity);
        }
        D3DMATERIAL9 material = {};
        material.Diffuse = material.Ambient = {1, 1, 1, 1};
        device->SetMaterial(&material);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, background, 1.0f, 0);
        device->BeginScene();
        PassApplier applier(device);
        EXPECT_TRUE(applier.Apply(text, 0, 0, values))
            << resource << ": " << (applier.Problems().empty() ? "" : applier.Problems()[0]);
        if (!applier.Problems().empty())
            device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        IDirect3DVertexShader9* shader = nullptr;
        device->GetVertexShader(&shader);
        if (shader)
            shader->Release();
        else
            device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        const Vertex quad[] = {{-1, 1, 0.5f, 0, 0, 1, 0, 0},
                               {1, 1, 0.5f, 0, 0, 1, 1, 0},
                               {-1, -1, 0.5f, 0, 0, 1, 0, 1},
                               {1, -1, 0.5f, 0, 0, 1, 1, 1}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
        device->EndScene();
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        const std::vector<std::uint32_t> pixels = ReadBackBuffer(device, picture + ".png");
        if (pixels.size() != kSize * kSize)
            return {};
        return std::vector<std::uint32_t>(pixels.begin() + kSize * (kSize / 2),
                                          pixels.begin() + kSize * (kSize / 2 + 1));
    }

    IDirect3DDevice9* device = nullptr;
    PassValues values;
    std::vector<IDirect3DTexture9*> textures;
};

int Red(std::uint32_t c)
{
    return static_cast<int>((c >> 16) & 0xFF);
}

int Blue(std::uint32_t c)
{
    return static_cast<int>(c & 0xFF);
}

TEST_F(EffectLook, DiffuseFadesThroughTheTextureFactorAlpha)
{
    values.textures["Diffuse"] = Texture([](UINT, UINT) { return D3DCOLOR_ARGB(255, 255, 0, 0); });
    const struct
    {
        DWORD alpha;
        int red, blue;
    } cases[] = {{255, 255, 0}, {128, 128, 127}, {0, 0, 255}};
    for (const auto& c : cases)
    {
        values.dwords["TextureFactor"] = c.alpha << 24;
        const auto row = Draw("DIFFUSE.XML", kBlue, "diffuse_fade_" + std::to_string(c.alpha));
        ASSERT_EQ(kSize, row.size());
        EXPECT_NEAR(c.red, Red(row[kSize / 2]), 3) << "texture factor alpha " << c.alpha;
        EXPECT_NEAR(c.blue, Blue(row[kSize / 2]), 3) << "texture factor alpha " << c.alpha;
    }
}

// The foam texture is white, opaque in the middle half of u (texels 16 to 47). The quad
// lies well above the sea (z = 0), where the foam draws no line at the water's edge.
TEST_F(EffectLook, FoamScrollsAndTilesTwoLayersUnderItsMaskAndTransparence)
{
    D3DXMATRIX aboveTheSea;
    D3DXMatrixTranslation(&aboveTheSea, 0, 0, 100);
    D3DXMatrixTranspose(&aboveTheSea, &aboveTheSea);
    values.matrices["WorldMatrix"] = aboveTheSea;
    values.textures["Diffuse"] =
        Texture([](UINT x, UINT) { return x >= kSize / 4 && x < 3 * kSize / 4 ? 0xFFFFFFFFu : 0x00FFFFFFu; });
    IDirect3DTexture9* opaque = Texture([](UINT, UINT) { return 0xFFFFFFFFu; });
    IDirect3DTexture9* clear = Texture([](UINT, UINT) { return 0x00FFFFFFu; });
    const struct
    {
        const char* name;
        D3DXVECTOR4 layer1, layer2;
        float time, transparence;
        bool masked;
        std::vector<int> lit, dark; // screen columns
    } cases[] = {
        {"still", {0.25f, 0, 1, 0}, {0, 0, 0, 0}, 0, 1, false, {20, 32, 44}, {4, 12, 52, 60}},
        {"layer1_moved", {0.25f, 0, 1, 0}, {0, 0, 0, 0}, 1, 1, false, {4, 16, 28}, {36, 48, 60}},
        {"layer1_tiled", {0, 0, 2, 0}, {0, 0, 0, 0}, 0, 1, false, {12, 20, 44, 52}, {2, 30, 34, 62}},
        {"layer2_moved", {0, 0, 0, 0}, {0.5f, 0, 1, 0}, 1, 1, false, {4, 12, 52, 60}, {20, 32, 44}},
        {"masked", {0.25f, 0, 1, 0}, {0, 0, 0, 0}, 0, 1, true, {}, {20, 32, 44}},
    };
    for (const auto& c : cases)
    {
        values.vectors["Layer1"] = c.layer1;
        values.vectors["Layer2"] = c.layer2;
        values.vectors["Time"] = Splat(c.time);
        values.vectors["Transparence"] = Splat(c.transparence);
        values.textures["Alpha"] = c.masked ? clear : opaque;
        const auto row = Draw("FOAM.XML", kBlack, std::string("foam_") + c.name);
        ASSERT_EQ(kSize, row.size());
        for (int x : c.lit)
            EXPECT_GT(Red(row[x]), 240) << c.name << " column " << x;
        for (int x : c.dark)
            EXPECT_LT(Red(row[x]), 15) << c.name << " column " << x;
    }
    values.vectors["Layer1"] = D3DXVECTOR4(0.25f, 0, 1, 0);
    values.vectors["Layer2"] = D3DXVECTOR4(0, 0, 0, 0);
    values.vectors["Time"] = Splat(0);
    values.vectors["Transparence"] = Splat(0.5f);
    values.textures["Alpha"] = opaque;
    const auto half = Draw("FOAM.XML", kBlack, "foam_half_transparent");
    ASSERT_EQ(kSize, half.size());
    EXPECT_NEAR(128, Red(half[kSize / 2]), 4);

    // Just above the sea the foam gathers into a white line, also where the layers are
    // clear; a few units higher up the sand the line is gone; where the alpha map is
    // clear, the line has a gap.
    const struct
    {
        const char* name;
        float height;
        bool gap;
        int least, most; // red of a clear column
    } heights[] = {{"at_the_edge", 0.0f, false, 150, 255},
                   {"up_the_sand", 50.0f, false, 0, 15},
                   {"gap_at_the_edge", 0.0f, true, 0, 15}};
    values.vectors["Transparence"] = Splat(1);
    for (const auto& h : heights)
    {
        values.textures["Alpha"] = h.gap ? clear : opaque;
        D3DXMATRIX at;
        D3DXMatrixTranslation(&at, 0, 0, h.height - 0.5f);
        D3DXMatrixTranspose(&at, &at);
        values.matrices["WorldMatrix"] = at;
        const auto row = Draw("FOAM.XML", kBlack, std::string("foam_line_") + h.name);
        ASSERT_EQ(kSize, row.size());
        for (int x : {4, 60})
        {
            EXPECT_GE(Red(row[x]), h.least) << h.name << " column " << x;
            EXPECT_LE(Red(row[x]), h.most) << h.name << " column " << x;
        }
    }

    // How far up the sand the line reaches wanders along the shore: at one height its
    // strength differs clearly from place to place over a few hundred units.
    values.textures["Alpha"] = opaque;
    int weakest = 255, strongest = 0;
    for (float along = 0.0f; along <= 600.0f; along += 100.0f)
    {
        D3DXMATRIX at;
        D3DXMatrixTranslation(&at, along, 0, 25.0f - 0.5f);
        D3DXMatrixTranspose(&at, &at);
        values.matrices["WorldMatrix"] = at;
        const auto row = Draw("FOAM.XML", kBlack, "foam_line_along_" + std::to_string(static_cast<int>(along)));
        ASSERT_EQ(kSize, row.size());
        weakest = std::min(weakest, Red(row[4]));
        strongest = std::max(strongest, Red(row[4]));
    }
    EXPECT_GT(strongest - weakest, 30) << "the line reaches equally far everywhere";
}

// Caustic frames white where u < 0.5; the quad's world x runs from -1 to 1.
TEST_F(EffectLook, CausticsAreProjectedByTileMovedAndBrightened)
{
    values.textures["Diffuse"] = Texture([](UINT, UINT) { return D3DCOLOR_ARGB(255, 128, 128, 128); });
    values.textures["Projection"] = Texture([](UINT x, UINT) {
        return x < kSize / 2 ? D3DCOLOR_ARGB(255, 255, 255, 255) : D3DCOLOR_ARGB(255, 0, 0, 0);
    });
    IDirect3DTexture9* opaque = Texture([](UINT, UINT) { return 0xFFFFFFFFu; });
    IDirect3DTexture9* clear = Texture([](UINT, UINT) { return 0x00FFFFFFu; });
    values.vectors["LightMaterialDiffuse"] = Splat(0.25f);
    const struct
    {
        const char* name;
        float tile, moveX, bright;
        bool masked;
        int left, right; // expected red at columns 16 and 48
    } cases[] = {
        {"dark", 0.5f, 0.5f, 0, false, 32, 32},    {"half_bright", 0.5f, 0.5f, 0.5f, false, 96, 32},
        {"bright", 0.5f, 0.5f, 1, false, 128, 32}, {"moved", 0.5f, 0, 1, false, 32, 128},
        {"masked", 0.5f, 0.5f, 1, true, 32, 32},
    };
    for (const auto& c : cases)
    {
        values.vectors["CausticTile"] = Splat(c.tile);
        values.vectors["CausticMove"] = D3DXVECTOR4(c.moveX, 0, 0, 0);
        values.vectors["CausticBright"] = Splat(c.bright);
        values.textures["Alpha"] = c.masked ? clear : opaque;
        const auto row = Draw("CAUSTIC.XML", kBlack, std::string("caustic_") + c.name);
        ASSERT_EQ(kSize, row.size());
        EXPECT_NEAR(c.left, Red(row[kSize / 4]), 6) << c.name;
        EXPECT_NEAR(c.right, Red(row[3 * kSize / 4]), 6) << c.name;
    }
}

// The rocks, stones and wet sand: a light-mapped diffuse texture shaded by the bump map
// against the sun, with a sun highlight where the gloss mask lets it through.
TEST_F(EffectLook, BumpedLightMappedSurfacesKeepTheLightMapAndShadeByTheBump)
{
    values.textures["Diffuse"] = Texture([](UINT, UINT) { return D3DCOLOR_ARGB(255, 200, 200, 200); });
    values.textures["Light"] = Texture([](UINT, UINT) { return D3DCOLOR_ARGB(255, 128, 128, 128); });
    values.textures["EnvironmentAlpha"] = Texture([](UINT, UINT) { return 0x00FFFFFFu; });
    for (const char* map : {"Bump", "Light", "EnvironmentAlpha"})
    {
        values.dwords[std::string(map) + "AddressU"] = D3DTADDRESS_WRAP;
        values.dwords[std::string(map) + "AddressV"] = D3DTADDRESS_WRAP;
    }
    values.vectors["LightMaterialSpecular"] = Splat(1);
    const struct
    {
        const char* name;
        D3DCOLOR bump;
        int red; // 200 x 128 / 255 = 100 for a flat bump, 17 % less for a normal 55 degrees off
    } cases[] = {
        {"flat", D3DCOLOR_ARGB(255, 128, 128, 255), 100},
        {"tilted", D3DCOLOR_ARGB(255, 230, 128, 200), 83},
    };
    for (const auto& c : cases)
    {
        const D3DCOLOR bump = c.bump;
        values.textures["Bump"] = Texture([bump](UINT, UINT) { return bump; });
        for (int lightSet : {0, 1})
        {
            const auto row = Draw("PS2_DIFFUSEBUMPLIGHTENVALPHA.XML", kBlack,
                                  std::string("bump_light_") + c.name + (lightSet ? "_set1" : ""),
                                  {{"LightTexCoordIndex", lightSet}});
            ASSERT_EQ(kSize, row.size());
            EXPECT_NEAR(c.red, Red(row[kSize / 2]), 6) << c.name << " light map on set " << lightSet;
        }
    }
}

// The diffuse mix: the texture colour (0.6, 0.4, 0.2) blended with the material colour
// (0.5, 0.5, 1) in each mode, under a white light map.
TEST_F(EffectLook, DiffuseMixModesBlendWithTheMaterialColour)
{
    values.textures["Diffuse"] = Texture([](UINT, UINT) { return D3DCOLOR_ARGB(255, 153, 102, 51); });
    values.textures["Light"] = Texture([](UINT, UINT) { return 0xFFFFFFFFu; });
    values.dwords["LightAddressU"] = values.dwords["LightAddressV"] = D3DTADDRESS_WRAP;
    values.vectors["MaterialDiffuse"] = D3DXVECTOR4(0.5f, 0.5f, 1, 1);
    const struct
    {
        int mode;
        const char* name;
        std::uint32_t color;
    } cases[] = {{1, "multiply", 0x4D3333},
                 {2, "overlay", 0x996666},
                 {3, "add", 0xFFE6FF},
                 {4, "colour", 0x6262E1},
                 {5, "screen", 0xCCB3FF}};
    for (const auto& c : cases)
    {
        const auto row = Draw("MATDIFFMIX_DIFFUSELIGHT.XML", kBlack, std::string("mix_") + c.name,
                              {{"MatDiffMixType", c.mode}});
        ASSERT_EQ(kSize, row.size());
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(static_cast<int>((c.color >> shift) & 0xFF),
                        static_cast<int>((row[kSize / 2] >> shift) & 0xFF), 4)
                << c.name << " channel at bit " << shift;
    }
}

} // namespace
