// Materials choosing and driving the shipped effects: map variables, semantics and
// light values, the diffuse mix, OmniPass pass arithmetic, reloaded effects, tuned
// values across re-selections and the dump of compiled meta effects.
#include "Engine/Effects/EffectLoader.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/UserFolder.h"

#include "MeshTestSupport.h"
#include "TestSupport.h"
#include "TextureTestSupport.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

// Each entry of `maps` pairs a map type with its texture coordinate channel. Without metadata the
// record's flag stays unset, which differs from having metadata that cannot be parsed.
MaterialRecord Record(const std::string& name, const std::vector<std::pair<const char*, int>>& maps,
                      const char* metadata = nullptr)
{
    MaterialRecord record;
    record.name = name;
    record.diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
    record.ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    for (const auto& m : maps)
    {
        TextureMapRecord entry;
        entry.typeName = m.first;
        entry.texCoordChannel = m.second;
        // The texture is named after its type, so a "Diffuse" map asks for "Diffuse.png".
        entry.textures = {std::string(m.first) + ".png"};
        record.maps.push_back(entry);
    }
    if (metadata)
    {
        record.hasMetadata = true;
        record.metadata = metadata;
    }
    return record;
}

// Render states are passed as DWORDs, and the fog and depth bias states expect the bits of a
// float, not a converted number: 1.0f becomes 0x3F800000, not 1. Copying the bytes avoids reading
// a float through a pointer of another type.
DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The list is the whole state wanted: all eight slots go dark first, so an empty list switches
// every light off.
void EnableLights(CResourceManager* manager, const std::vector<DWORD>& slots)
{
    for (DWORD slot = 0; slot < 8; ++slot)
        manager->LightEnable(slot, FALSE);
    for (DWORD slot : slots)
    {
        D3DLIGHT9 light = {};
        light.Type = D3DLIGHT_POINT;
        light.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
        // The x position equals the slot number, which lets a test read from a shader value which
        // light supplied it.
        light.Position = {static_cast<float>(slot), 2.0f, 3.0f};
        light.Range = 100.0f;
        light.Attenuation0 = 1.0f;
        manager->SetLight(slot, &light);
        manager->LightEnable(slot, TRUE);
    }
}

// The sea-bottom look: the caustic effect with its tuned "Caustic.Tile" in vertex
// shader constant 13.
void MakeCaustic(Material& material)
{
    ProjectionMap& projection = material.GetEffect().GetProjectionMap();
    // The texture is added only once, so a second call on the same material does not pile up
    // further frames.
    if (projection.GetTextureCount() == 0)
        projection.AddTexture(material.GetEffect().GetDiffuseMap().GetCurrentTexture());
    material.EnableMap(MaterialMapProjection, true);
    material.SetEffectPattern("Caustic");
}

// Reads the constant back from the device after the first pass was applied, so it shows what a
// draw would use and not just what the technique stores. If applying fails the result stays at -1
// in every component, which no test expects.
D3DXVECTOR4 DrawnCausticTile(IDirect3DDevice9* device, Material& material)
{
    D3DXVECTOR4 tile(-1, -1, -1, -1);
    if (MeshTestSupport::ApplyMaterial(device, material, 0) == S_OK)
        device->GetVertexShaderConstantF(13, &tile.x, 1);
    return tile;
}

// The value is stored first and the handlers are called after it, so they run with the new number
// already in place.
void SetTuned(TuningControl& control, const std::string& name, float value)
{
    *control.GetValue(name) = value;
    control.NotifyHandlers(name);
}

} // namespace

TEST(MaterialEffect, MapVariablesAndSemanticsReachTheChosenTechnique)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    CResourceManager* manager = CResourceManager::Instance();
    TestCache cache(device);
    Material material(Record("Bottom", {{"Diffuse", 1}, {"Alpha", 0}}), {}, &cache);
    // The shore adds the caustic frames as the projected map.
    ProjectionMap& projection = material.GetEffect().GetProjectionMap();
    // The diffuse texture stands in for a caustic frame; the projection map just needs some
    // texture.
    projection.AddTexture(material.GetEffect().GetDiffuseMap().GetCurrentTexture());
    projection.SetAlphaValue(77);
    material.EnableMap(MaterialMapProjection, true);
    material.SetEffectPattern("Caustic");
    material.GetEffect().GetDiffuseMap().SetAlphaValue(128);
    material.GetEffect().GetDiffuseMap().SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR);

    // Only slot 2 is lit, so a light position with x = 2 shows that the first enabled light was
    // used, not slot 0.
    EnableLights(manager, {2});
    manager->SetRenderState(D3DRS_FOGSTART, FloatBits(10.0f));
    manager->SetRenderState(D3DRS_FOGEND, FloatBits(110.0f));
    // Asking for the pass count carries out the pending effect selection, so it has to come before
    // the technique is fetched.
    ASSERT_EQ(material.GetPassCount(MeshTestSupport::DeviceContext()), 1);
    Technique* technique = material.GetTechnique();
    ASSERT_NE(technique, nullptr);
    EXPECT_EQ(material.GetEffect().GetName(), "Caustic");
    ASSERT_EQ(MeshTestSupport::ApplyMaterial(device, material, 0), S_OK);

    EXPECT_EQ(technique->GetVariable("DiffuseAddressU")->GetDWORD(), static_cast<DWORD>(D3DTADDRESS_CLAMP));
    EXPECT_EQ(technique->GetVariable("DiffuseAddressV")->GetDWORD(), static_cast<DWORD>(D3DTADDRESS_MIRROR));
    EXPECT_EQ(technique->GetVariable("Diffuse")->GetTexture(),
              material.GetEffect().GetDiffuseMap().GetCurrentTexture());
    // Linear fog is stored as 1 / (end - start) and end: from 10 to 110 that gives 1 / 100 = 0.01
    // and 110.
    const D3DXVECTOR4* fog = technique->GetVariable("FogLinearParameters")->GetVector();
    EXPECT_NEAR(fog->x, 0.01f, 1e-6);
    EXPECT_FLOAT_EQ(fog->y, 110.0f);
    const D3DXVECTOR4* light = technique->GetVariable("LightPosition")->GetVector();
    EXPECT_FLOAT_EQ(light->x, 2.0f) << "the first enabled light";
    // Material colour times light colour: green is 0.5 * 0.5 = 0.25 and alpha is 1 * 1 = 1.
    const D3DXVECTOR4* diffuse = technique->GetVariable("LightMaterialDiffuse")->GetVector();
    EXPECT_FLOAT_EQ(diffuse->y, 0.25f);
    EXPECT_FLOAT_EQ(diffuse->w, 1.0f);

    // Fog that starts where it ends gives no division by zero.
    manager->SetRenderState(D3DRS_FOGSTART, FloatBits(50.0f));
    manager->SetRenderState(D3DRS_FOGEND, FloatBits(50.0f));
    ASSERT_EQ(MeshTestSupport::ApplyMaterial(device, material, 0), S_OK);
    // The pointer taken before still reads the variable after the second apply. With start and end
    // both 50 the divisor is 0, and the factor must become 0 instead of infinity.
    EXPECT_EQ(fog->x, 0.0f);
    EXPECT_TRUE(std::isfinite(fog->x) && std::isfinite(fog->y));
    EnableLights(manager, {});
}

TEST(MaterialEffect, LightValuesGuardTheirDivisors)
{
    struct Case
    {
        const char* what;
        float a0, a1, a2;
        D3DXVECTOR4 range;
    };
    // The fourth value is 0.04 divided by the linear attenuation: 0.04 / 0.5 = 0.08. Without a
    // linear term it must be 0, not the result of a division by zero.
    const Case cases[] = {{"linear attenuation", 1.0f, 0.5f, 0.0f, {1.0f, 0.5f, 0.0f, 0.08f}},
                          {"no linear term", 1.0f, 0.0f, 0.25f, {1.0f, 0.0f, 0.25f, 0.0f}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        D3DLIGHT9 light = {};
        light.Attenuation0 = c.a0;
        light.Attenuation1 = c.a1;
        light.Attenuation2 = c.a2;
        const D3DXVECTOR4 v = LightValues::RangeValues(light);
        EXPECT_NEAR(v.w, c.range.w, 1e-6);
        EXPECT_EQ(v.x, c.range.x);
    }
    struct Shader
    {
        const char* what;
        float range, smooth;
        D3DXVECTOR4 expected;
    };
    // The rows hold -1 / range, -1 / smooth, 1 + range / smooth and the reciprocal of that third
    // value. Range 10 with smoothness 5 gives -0.1, -0.2, 3 and 1/3. A zero divisor turns its
    // quotient into 0, so without smoothness the third value is 1. Smoothness -2 with range 2
    // makes the third value 0, and its reciprocal has to be 0 too.
    const Shader shaders[] = {{"range 10 smooth 5", 10.0f, 5.0f, {-0.1f, -0.2f, 3.0f, 1.0f / 3.0f}},
                              {"no smoothness", 10.0f, 0.0f, {-0.1f, 0.0f, 1.0f, 1.0f}},
                              {"no range", 0.0f, 0.0f, {0.0f, 0.0f, 1.0f, 1.0f}},
                              {"smoothness minus the range", 2.0f, -2.0f, {-0.5f, 0.5f, 0.0f, 0.0f}}};
    for (const Shader& s : shaders)
    {
        SCOPED_TRACE(s.what);
        const D3DXVECTOR4 v = LightValues::ShaderParameters(s.range, s.smooth);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_TRUE(std::isfinite(v[i]));
            EXPECT_NEAR(v[i], s.expected[i], 1e-5);
        }
    }
    D3DMATERIAL9 material = {};
    material.Ambient = {0.5f, 1.0f, 0.0f, 1.0f};
    D3DLIGHT9 light = {};
    light.Ambient = {0.2f, 0.2f, 0.2f, 1.0f};
    // The term is the material's ambient times the sum of the scene's and the light's ambient. The
    // colour bytes 51 and 102 are 0.2 and 0.4 of 255, so red is 0.5 * (0.2 + 0.2) = 0.2 and green
    // is 1 * (0.4 + 0.2) = 0.6.
    const D3DXVECTOR4 withLight = LightValues::AmbientTerm(material, &light, D3DCOLOR_XRGB(51, 102, 0));
    EXPECT_NEAR(withLight.x, 0.5f * (0.2f + 0.2f), 1e-5);
    EXPECT_NEAR(withLight.y, 1.0f * (0.4f + 0.2f), 1e-5);
    // A null light is allowed and adds nothing: red is 0.5 * 0.2 = 0.1.
    const D3DXVECTOR4 black = LightValues::AmbientTerm(material, nullptr, D3DCOLOR_XRGB(51, 102, 0));
    EXPECT_NEAR(black.x, 0.1f, 1e-5);
}

TEST(MaterialEffect, DiffuseMixMetadataChoosesTheMixEffectAndItsValues)
{
    ASSERT_NE(MeshTestSupport::Device(), nullptr);
    struct Case
    {
        const char* metadata;
        bool mixed;
        int type, index;
        // Text the log must contain; with null the log is not checked.
        const char* logged;
    };
    // The mode alone decides whether the mix effect is chosen; an index without a mode changes
    // nothing. Mode names are case-sensitive, and an unknown one is logged and treated like
    // MULTIPLY, type 1. A missing index is 0, a fraction is cut off (1.9 becomes 1) and true
    // counts as 1.
    const Case cases[] = {
        {R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": 1})", true, 5, 1, nullptr},
        {R"({"diffuseMixMode": "MULTIPLY"})", true, 1, 0, nullptr},
        {R"({"diffuseMixMode": "OVERLAY", "diffuseMixIndex": 1.9})", true, 2, 1, nullptr},
        {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": true})", true, 3, 1, nullptr},
        {R"({"diffuseMixMode": "screen"})", true, 1, 0,
         "Error: Unknown color mix mode: screen in material Mix."},
        {R"({"diffuseMixIndex": 2})", false, 0, 0, nullptr},
        // A mode that is no text is found out after the mix effect was chosen.
        {R"({"diffuseMixMode": 7})", true, 0, 0, "diffuse mix metadata ignored"},
        {R"({"diffuseMixMode": "ADD", )", false, 0, 0, "metadata is not valid JSON"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.metadata);
        // The mark is taken before the material exists, so messages from its construction and from
        // the update are both caught.
        const std::size_t mark = MeshTestSupport::LogMark();
        TestCache cache(MeshTestSupport::Device());
        Material material(Record("Mix", {{"Diffuse", 0}}, c.metadata), {}, &cache);
        material.Update();
        const std::string log = MeshTestSupport::LogSince(mark);
        if (c.logged)
        {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        if (!c.mixed)
        {
            EXPECT_EQ(material.GetEffect().GetName(), "BasicDiffuse");
            continue;
        }
        EXPECT_EQ(material.GetEffectPattern(), "MatDiffMix.*");
        EXPECT_EQ(material.GetEffect().GetName(), "MatDiffMix_Diffuse");
        const auto& variables = material.GetVariables();
        // The variables may be missing only when the mode was not text. In any other case the
        // comparison in the else branch fails, so a lost variable cannot slip through.
        if (variables.count("MatDiffMixType"))
        {
            EXPECT_EQ(variables.at("MatDiffMixType").value, c.type);
            EXPECT_EQ(variables.at("MatDiffMixIndex").value, c.index);
        }
        else
            EXPECT_STREQ(c.logged, "diffuse mix metadata ignored");
        EXPECT_GT(material.GetPassCount(MeshTestSupport::DeviceContext()), 0);
    }
}

TEST(MaterialEffect, OmniPassDrawsTheAmbientPassThenEachLightsPasses)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    CResourceManager* manager = CResourceManager::Instance();
    TestCache cache(device);
    Material material(Record("Bump_Rock", {{"Diffuse", 0}, {"Bump", 0}}), {}, &cache);
    // The gap between slots 0 and 3 makes a light's slot differ from its place in the list: the
    // second light is slot 3, not 1.
    EnableLights(manager, {0, 3});
    const int passes = material.GetPassCount(MeshTestSupport::DeviceContext());
    ASSERT_TRUE(material.IsOmniPass()) << material.GetEffect().GetName();
    MaterialEffect& effect = material.GetEffect();
    const int a = effect.GetAmbientTechnique()->GetPassCount();
    const int t = effect.GetTechnique()->GetPassCount();
    // The expectations below divide by the passes per light, so zero has to stop the test here.
    ASSERT_GT(t, 0);
    EXPECT_EQ(passes, a + 2 * t);
    for (int p = 0; p < passes; ++p)
    {
        SCOPED_TRACE(p);
        // Ambient passes come first and belong to no light (-1); after them each light takes a
        // block of t passes. With a = 1 and t = 2, pass 0 is ambient, passes 1 and 2 use slot 0,
        // and passes 3 and 4 use slot 3.
        const int expectedSlot = p < a ? -1 : ((p - a) / t == 0 ? 0 : 3);
        EXPECT_EQ(effect.GetLightSlot(p, MeshTestSupport::DeviceContext()), expectedSlot);
        EXPECT_EQ(effect.GetTechniquePassIndex(p), p < a ? p : (p - a) % t);
        // Each pass starts from the same saved states, so the depth settings read below come from
        // this pass and not from the one before it.
        manager->PushStates();
        ASSERT_EQ(MeshTestSupport::ApplyMaterial(device, material, p), S_OK);
        // The first pass alone writes depth and has no bias. Later passes draw the same surface
        // again, so they leave the depth buffer as it is and use the default bias of a
        // `DrawContext`.
        EXPECT_EQ(manager->GetRenderState(D3DRS_ZWRITEENABLE), p == 0 ? TRUE : FALSE);
        EXPECT_EQ(manager->GetRenderState(D3DRS_DEPTHBIAS), p == 0 ? 0u : FloatBits(DrawContext{}.depthBias));
        manager->PopStates();
    }
    EXPECT_EQ(effect.GetLightSlot(passes, MeshTestSupport::DeviceContext()), -1) << "past the last light";
    // Without lights only the ambient passes remain.
    EnableLights(manager, {});
    EXPECT_EQ(effect.GetPassCount(MeshTestSupport::DeviceContext()), a);
}

TEST(MaterialEffect, CopiesAndReloadsSelectAgain)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    TestCache cache(device);
    Material material(Record("Sand", {{"Diffuse", 0}}), {}, &cache);
    ASSERT_EQ(MeshTestSupport::ApplyMaterial(device, material, 0), S_OK);
    // The copy takes over the enabled maps but not a finished selection: it starts dirty and has
    // to choose for itself.
    Material copy(material, "Sand_copy");
    EXPECT_TRUE(copy.IsDirty());
    EXPECT_TRUE(copy.IsMapEnabled(MaterialMapDiffuse));
    // The map must be the one inside the copy's own effect. A pointer carried over from the source
    // would dangle once the source is gone.
    EXPECT_EQ(copy.GetMap(MaterialMapDiffuse), &copy.GetEffect().GetDiffuseMap());
    ASSERT_EQ(MeshTestSupport::ApplyMaterial(device, copy, 0), S_OK);
    // Separate technique objects keep values written for one material out of the other's draws.
    EXPECT_NE(copy.GetTechnique(), material.GetTechnique());

    // Reloads are matched by effect name: one for an effect this material does not use leaves its
    // selection alone, while one named like its current effect marks it dirty.
    auto other = std::make_shared<Effect>();
    other->SetName("SomethingElse");
    material.OnEffectUpdated(other);
    EXPECT_FALSE(material.IsDirty());
    auto same = std::make_shared<Effect>();
    same->SetName("BasicDiffuse");
    material.OnEffectUpdated(same);
    EXPECT_TRUE(material.IsDirty());

    // A selection that finds nothing keeps the effect the material had.
    material.SetEffectPattern("NoSuchEffect.*");
    // The mark comes after the pattern was set, so the failure logged below stems from the pass
    // count call, which runs the selection.
    const std::size_t mark = MeshTestSupport::LogMark();
    EXPECT_EQ(material.GetPassCount(MeshTestSupport::DeviceContext()), 1);
    EXPECT_NE(MeshTestSupport::LogSince(mark).find(
                  "Sand: FAILED to find suitable effect \"NoSuchEffect.*\" with maps: Diffuse"),
              std::string::npos);
    EXPECT_EQ(material.GetEffect().GetName(), "BasicDiffuse");

    const std::size_t infoMark = MeshTestSupport::LogMark();
    material.EnableMap(MaterialMapBump, true);
    material.LogInfo();
    // Bump was enabled last yet is listed first, so the order of the names does not follow the
    // order of enabling.
    EXPECT_NE(MeshTestSupport::LogSince(infoMark).find("Maps: Bump, Diffuse\n"), std::string::npos);
}

TEST(MaterialEffect, LightArraysHoldEveryEnabledLightThenPadding)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    TestCache cache(device);
    Material material(Record("Sand", {{"Diffuse", 0}}), {}, &cache);
    ASSERT_EQ(MeshTestSupport::ApplyMaterial(device, material, 0),
              S_OK); // the record's colours: diffuse 0.5, ambient 1

    // Three point lights at x = 1, 2, 3; the second is switched off.
    std::vector<std::unique_ptr<Light>> lights;
    LightList list;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (int i = 0; i < 3; ++i)
    {
        ScenePack::Light record;
        record.mutable_object()->set_name("Lamp" + std::to_string(i));
        record.set_type(ScenePack::Light::POINT);
        for (ScenePack::Color* c :
             {record.mutable_diffuse(), record.mutable_specular(), record.mutable_ambient()})
        {
            // Red, linear attenuation, position and shader range all grow with i, so each row of
            // an array can be traced back to its light.
            c->set_r(0.25f * (i + 1));
            c->set_g(1.0f);
            c->set_b(0.5f);
            c->set_a(1.0f);
        }
        record.set_range(100.0f);
        record.set_attenconst(1.0f);
        record.set_attenlinear(0.5f * (i + 1));
        lights.push_back(std::make_unique<Light>(record));
        D3DXMATRIX at;
        D3DXMatrixTranslation(&at, static_cast<float>(i + 1), 0.0f, 0.0f);
        lights.back()->SetLocalMatrix(&at);
        // As an enabled light takes its position only here, the second one is switched off after
        // the update and not before.
        lights.back()->Enable();
        lights.back()->UpdateWorldMatrix(&identity);
        lights.back()->SetShaderRange(10.0f * (i + 1));
        if (i == 1)
            lights.back()->Disable();
        list.Add(lights.back().get(), false);
    }
    list.Renumber();
    list.Apply();

    // A technique of arrays of four rows, one a light semantic.
    const char* const names[] = {"LightPosition", "LightMaterialDiffuse",  "LightRangeValues",
                                 "LightRange",    "ShaderLightParameters", "NormalizationCubeMap"};
    Technique technique;
    for (const char* name : names)
    {
        technique.AddVariable(name, 0, nullptr);
        if (std::string(name) == "NormalizationCubeMap")
            continue;
        // Room for four rows with two lights enabled leaves two rows to be padded. The cube map is
        // a texture and needs no rows.
        technique.GetVariable(name)->SetCapacity(4);
        technique.GetVariable(name)->SetVectorArray(nullptr, 0);
    }
    MaterialEffect& effect = material.GetEffect();
    // Binding looks at the variables the technique has, so it follows their creation and comes
    // before the update that fills them.
    effect.BindSemantics(&technique);
    // The rows come from the lights of the draw's view.
    Camera eye("LampEye");
    eye.UpdateWorldMatrix(&identity);
    const std::optional<DrawContext> context = DrawContext::ForView(SceneView::FromCamera(&eye, &list));
    ASSERT_TRUE(context);
    effect.UpdateSemantics(-1, *context);

    // Rows of the enabled lights (first and third), then what fills the rest.
    const D3DXVECTOR4 away(FLT_MAX, FLT_MAX, FLT_MAX, 0), zero(0, 0, 0, 0);
    struct Case
    {
        const char* name;
        // Rows the variable reports afterwards: 4 where the array is padded to its capacity, 2
        // where it holds just the enabled lights and has no padding to check.
        unsigned rows;
        D3DXVECTOR4 first, second, beyond;
    };
    // The second row belongs to the third light, as the disabled one takes no row. Its red is 0.5
    // * 0.75 = 0.375, its linear attenuation 1.5 gives 0.04 / 1.5, and its shader range 30 gives
    // -1 / 30.
    const Case cases[] = {
        {"LightPosition", 4, {1, 0, 0, 0}, {3, 0, 0, 0}, away},
        {"LightMaterialDiffuse", 4, {0.125f, 0.5f, 0.25f, 1}, {0.375f, 0.5f, 0.25f, 1}, zero},
        {"LightRangeValues", 2, {1, 0.5f, 0, 0.08f}, {1, 1.5f, 0, 0.04f / 1.5f}, zero},
        {"LightRange", 4, {10, 10, 10, 0}, {30, 30, 30, 0}, zero},
        {"ShaderLightParameters", 2, {-0.1f, 0, 1, 1}, {-1.0f / 30, 0, 1, 1}, zero},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const EffectVariable* variable = technique.GetVariable(c.name).get();
        ASSERT_EQ(variable->GetVectorCount(), c.rows);
        const D3DXVECTOR4* rows = variable->GetVectorArray();
        ASSERT_NE(rows, nullptr);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_NEAR(rows[0][k], c.first[k], 1e-5) << k;
            EXPECT_NEAR(rows[1][k], c.second[k], 1e-5) << k;
            for (unsigned r = 2; r < c.rows; ++r)
                EXPECT_EQ(rows[r][k], c.beyond[k]) << r << "," << k;
        }
    }

    // The normalisation cube: each texel holds its direction, biased into colour.
    IDirect3DCubeTexture9* cube = GetNormalizationCubeMap();
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(technique.GetVariable("NormalizationCubeMap")->GetTexture(), cube);
    struct Texel
    {
        D3DCUBEMAP_FACES face;
        UINT x, y;
        DWORD expected;
    };
    // A component from -1 to 1 maps to 0 to 255, rounded: 0 gives 127.5 and so 0x80. The middle
    // texel points straight along its axis. The corner of the +Z face points along (-1, 1, 1) with
    // length 1, so its components are about 0.577 in size and give 54 (0x36) and 201 (0xC9).
    const Texel texels[] = {
        {D3DCUBEMAP_FACE_POSITIVE_X, 128, 128, 0xFF8080}, {D3DCUBEMAP_FACE_NEGATIVE_X, 128, 128, 0x008080},
        {D3DCUBEMAP_FACE_POSITIVE_Y, 128, 128, 0x80FF80}, {D3DCUBEMAP_FACE_NEGATIVE_Y, 128, 128, 0x800080},
        {D3DCUBEMAP_FACE_POSITIVE_Z, 128, 128, 0x8080FF}, {D3DCUBEMAP_FACE_NEGATIVE_Z, 128, 128, 0x808000},
        {D3DCUBEMAP_FACE_POSITIVE_Z, 0, 0, 0x36C9C9}};
    for (const Texel& t : texels)
    {
        SCOPED_TRACE(t.face);
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(t.face, 0, &surface), S_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        // Rows are `Pitch` bytes apart, which may be more than the width needs, so the row is
        // found in bytes and only then indexed by texel.
        const DWORD texel = reinterpret_cast<const DWORD*>(static_cast<const unsigned char*>(locked.pBits) +
                                                           t.y * locked.Pitch)[t.x];
        surface->UnlockRect();
        surface->Release();
        // The mask drops the top byte, leaving alpha unchecked.
        EXPECT_EQ(texel & 0xFFFFFF, t.expected) << std::hex << texel;
    }
    for (DWORD slot = 0; slot < 8; ++slot)
        CResourceManager::Instance()->LightEnable(slot, FALSE);
}

TEST(MaterialEffect, ATechniqueThatCannotValidateGivesWayToTheNext)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    // A texture sampled without a minification filter is a state no device draws.
    const std::string xml = R"(<Effect><Name>Choice</Name>
      <Technique><Name>Preferred</Name><Pass><Stage><Texture Value="Variable:Diffuse"/>
        <SamplerState State="MinFilter" Value="Variable:PreferredFilter"/></Stage></Pass></Technique>
      <Technique><Name>Fallback</Name><Pass/></Technique></Effect>)";
    struct Case
    {
        const char* what;
        DWORD filter;
        const char* chosen;
    };
    const Case cases[] = {{"valid", D3DTEXF_LINEAR, "Preferred"}, {"invalid", D3DTEXF_NONE, "Fallback"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestCache cache(device);
        Material material(Record("Sand", {{"Diffuse", 0}}), {}, &cache);
        // The material selects an effect first, so that its own selection is finished before the
        // techniques are replaced below.
        ASSERT_EQ(material.GetPassCount(MeshTestSupport::DeviceContext()), 1) << "an effect is found";
        Effect choice;
        EffectLoader loader;
        ASSERT_TRUE(loader.LoadFromText(xml.data(), static_cast<int>(xml.size()), &choice));
        ASSERT_EQ(choice.GetTechniqueCount(), 2);
        // Variables are set before the assignment below, so the copy in the material carries them.
        // Technique 0 is "Preferred", the first in the XML.
        choice.GetTechnique(0).GetVariable("Diffuse")->SetTexture(texture);
        choice.GetTechnique(0).GetVariable("PreferredFilter")->SetDWORD(c.filter);
        MaterialEffect& effect = material.GetEffect();
        // Assigns just the `Effect` part, replacing the techniques while the material's maps and
        // other members stay. `SelectTechnique` is then called directly, since a fresh selection
        // by the material would bring back an effect of its own.
        static_cast<Effect&>(effect) = choice;
        effect.SelectTechnique();
        ASSERT_NE(effect.GetTechnique(), nullptr);
        EXPECT_EQ(effect.GetTechnique()->GetName(), c.chosen);
        EXPECT_TRUE(effect.IsReady());
    }
    // Released after the loop, when every effect and material that was given the texture is gone.
    texture->Release();
}

TEST(MaterialEffect, TunedValuesReachTheTechniqueDrawnAfterEveryReselection)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    TestCache cache(device);
    Material material(Record("Bottom", {{"Diffuse", 1}, {"Alpha", 0}}), {}, &cache);
    MakeCaustic(material);
    TuningControl control;
    *control.GetFloat("Bottom.Caustic.Tile", 2.0f) = 2.0f;
    // The prefix and the effect's own "Caustic.Tile" form the full name registered above, so the
    // handlers find that value.
    material.BindTuningVariables(&control, "Bottom.");
    ASSERT_EQ(material.GetEffect().GetName(), "Caustic");
    EXPECT_EQ(DrawnCausticTile(device, material), D3DXVECTOR4(2, 2, 2, 2)) << "registration writes at once";

    // A reloaded description makes the material copy its effect again: the technique the
    // handlers were registered on is gone, and the edits still reach the drawn one.
    auto reloaded = std::make_shared<Effect>();
    reloaded->SetName("Caustic");
    material.OnEffectUpdated(reloaded);
    ASSERT_TRUE(material.IsDirty());
    // The handler has to bring the dirty material up to date before writing; otherwise the 5 would
    // land in the old technique and be lost with it.
    SetTuned(control, "Bottom.Caustic.Tile", 5.0f); // arrives before the next update
    EXPECT_FALSE(material.IsDirty());
    EXPECT_EQ(DrawnCausticTile(device, material), D3DXVECTOR4(5, 5, 5, 5));
    // Here the new selection is complete before the edit arrives, the opposite order to the step
    // above.
    material.MarkDirty();
    material.Update();
    SetTuned(control, "Bottom.Caustic.Tile", 6.0f);
    EXPECT_EQ(DrawnCausticTile(device, material), D3DXVECTOR4(6, 6, 6, 6));
    // No handler has expired, although the techniques have been replaced: a handler's life is tied
    // to the material, not to a technique.
    EXPECT_EQ(control.RemoveExpiredHandlers(), 0u);

    // A technique without the variable takes nothing; coming back, the next edit shows.
    material.EnableMap(MaterialMapProjection, false);
    material.SetEffectPattern("Basic.*");
    ASSERT_NE(material.GetTechnique(), nullptr);
    ASSERT_NE(material.GetEffect().GetName(), "Caustic");
    // The handlers still run, but the current technique has no such variable, so the edit must be
    // dropped without harm.
    SetTuned(control, "Bottom.Caustic.Tile", 3.0f);
    EXPECT_FALSE(material.GetTechnique()->IsVariableUsed("CausticTile"));
    MakeCaustic(material);
    SetTuned(control, "Bottom.Caustic.Tile", 7.0f);
    EXPECT_EQ(DrawnCausticTile(device, material), D3DXVECTOR4(7, 7, 7, 7));

    // The material-bound writer on its own: one component, and nothing for what is not there.
    SetMaterialVariableComponent(&material, "CausticTile", 1, 9.0f);
    EXPECT_EQ(DrawnCausticTile(device, material), D3DXVECTOR4(7, 9, 7, 7));
    // Components 4 and -1 are just out of range; these, an unknown variable and a null material
    // must all be ignored, leaving the tile as it was.
    SetMaterialVariableComponent(&material, "CausticTile", 4, 1.0f);
    SetMaterialVariableComponent(&material, "CausticTile", -1, 1.0f);
    SetMaterialVariableComponent(&material, "NoSuchVariable", 0, 1.0f);
    SetMaterialVariableComponent(nullptr, "CausticTile", 0, 1.0f);
    EXPECT_EQ(DrawnCausticTile(device, material), D3DXVECTOR4(7, 9, 7, 7));
}

TEST(MaterialEffect, TunedHandlersLeaveWithTheMaterial)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    TestCache cache(device);
    // The control is declared outside the block, so it outlives both materials and still holds
    // their handlers when the value changes.
    TuningControl control;
    {
        Material material(Record("Gone", {{"Diffuse", 1}, {"Alpha", 0}}), {}, &cache);
        MakeCaustic(material);
        material.BindTuningVariables(&control, "Gone.");
        // The copy is never bound to the control. The count of 8 below shows that copying a bound
        // material does not register further handlers.
        Material copy(material, "GoneCopy");
        EXPECT_EQ(copy.GetPassCount(MeshTestSupport::DeviceContext()), 1);
    }
    // The handlers are called after their material was destroyed and must not touch it. They are
    // only removed by the next call, which reports how many had expired.
    SetTuned(control, "Gone.Caustic.Tile", 4.0f);
    EXPECT_EQ(control.RemoveExpiredHandlers(), 8u) << "four components each of the tile and the brightness";
}

TEST(MaterialEffect, CompiledMetaEffectsAreDumpedIntoThePerUserFolderOnly)
{
    ASSERT_NE(MeshTestSupport::Device(), nullptr);
    TestCache cache(MeshTestSupport::Device());
    const std::string user = GetUserDataFolder();
    // The folder is a prefix for the path removed at the end; if it were empty, that path would
    // point into the current folder.
    ASSERT_FALSE(user.empty());
    // The switch is static and affects every material, so it is on only around this one update and
    // goes off before the next assertion can leave the test early.
    Material::SetDumpCompiledMetaEffects(true);
    Material material(Record("Dumped", {{"Diffuse", 0}, {"Bump", 1}}), {}, &cache);
    material.Update();
    Material::SetDumpCompiledMetaEffects(false);
    // Dumping concerns compiled meta effects, so a plain effect chosen for these maps would make
    // the file checks meaningless.
    ASSERT_TRUE(material.GetEffect().IsMeta());
    const std::string file = material.GetEffect().GetName() + ".xml";
    const std::string text = ReadWholeFile(user + "CompiledMetaEffects\\" + file);
    EXPECT_NE(text.find("<Effect"), std::string::npos) << text.substr(0, 200);
    EXPECT_EQ(text.find("<lua>"), std::string::npos) << "the blocks were run";
    EXPECT_EQ(ReadWholeFile("CompiledMetaEffects\\" + file), "<missing>") << "nothing in the current folder";
    RemoveTree(user + "CompiledMetaEffects\\");
}
