/*
 * Checks what a Material makes of a scene record. Record() fills a ScenePack::Material,
 * ImportMaterial converts it, and the tests then look at the map mask, the log, and the states
 * that reach the Direct3D 9 device. The table-driven test covers which texture maps count as in
 * use, the second follows colours and render states through one pass, and the last turns a map
 * kind off for a while. The device, the log and the map kind switches are shared between tests, so
 * a changed switch has to be put back.
 */
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/SceneImport.h"

#include "MeshTestSupport.h"
#include "TextureTestSupport.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

struct MapEntry
{
    const char* typeName;
    int addressModes;
    int textures;
};

struct SlotCase
{
    const char* what;
    std::vector<MapEntry> maps;
    // Expected GetMapMask(), one bit per map kind in use. A diffuse and a light map give 1 << 0 |
    // 1 << 6 = 65.
    unsigned mask;
    bool alpha;
    const char* logged; // null: nothing
};

// Where the diffuse map has address modes 2, diffuse and alpha together give bit 7 alone, the same
// mask as a single DiffuseAlpha map; bits 0 and 5 stay clear. Type names are matched by case, so
// "diffuse" counts as unknown.
const SlotCase kSlotCases[] = {
    {"no maps", {}, 0, false, nullptr},
    {"diffuse and light", {{"Diffuse", 0, 1}, {"Light", 0, 1}}, 1u << 0 | 1u << 6, false, nullptr},
    {"a map without textures stays unused", {{"Diffuse", 0, 0}, {"Bump", 0, 1}}, 1u << 3, false, nullptr},
    {"alpha beside diffuse", {{"Diffuse", 0, 1}, {"Alpha", 0, 1}}, 1u << 0 | 1u << 5, true, nullptr},
    {"alpha merged into the diffuse map", {{"Diffuse", 2, 1}, {"Alpha", 0, 1}}, 1u << 7, true, nullptr},
    {"diffuse alpha of its own", {{"DiffuseAlpha", 0, 1}}, 1u << 7, true, nullptr},
    {"projection maps never come from the file",
     {{"Projection", 0, 1}},
     0,
     false,
     "ERROR: material Stone, unknown map id Projection"},
    {"unknown type names are logged",
     {{"diffuse", 0, 1}},
     0,
     false,
     "ERROR: material Stone, unknown map id diffuse"},
};

// Builds a record named Stone whose four colours start out equal. An entry with textures = 0 still
// adds a map, only one that names no image.
ScenePack::Material Record(const std::vector<MapEntry>& maps)
{
    ScenePack::Material record;
    record.set_name("Stone");
    for (ScenePack::Color* c : {record.mutable_diffuse(), record.mutable_ambient(), record.mutable_specular(),
                                record.mutable_emissive()})
    {
        c->set_r(0.25f);
        c->set_g(0.5f);
        c->set_b(0.75f);
        c->set_a(1);
    }
    // Ambient red differs from the other colours, so a mix-up of ambient with another colour shows
    // on the device.
    record.mutable_ambient()->set_r(0.1f);
    record.set_power(8);
    record.set_twosided(false);
    record.set_alpharef(96);
    for (const MapEntry& m : maps)
    {
        ScenePack::TextureMap* entry = record.add_texturemap();
        entry->set_typename_(m.typeName);
        entry->set_addressmodes(m.addressModes);
        entry->set_texcoordchannel(0);
        for (int i = 0; i < m.textures; ++i)
            entry->add_texture("sand.dds");
    }
    return record;
}

TEST(Material, SlotsInUseFollowTheRecordsMaps)
{
    for (const SlotCase& c : kSlotCases)
    {
        SCOPED_TRACE(c.what);
        // Taken before the material is built, so that LogSince() returns this case's lines and not
        // those of earlier cases.
        const std::size_t mark = MeshTestSupport::LogMark();
        // The named images are missing: each map gets the stand-in texture and stays in use.
        TestCache cache(MeshTestSupport::Device());
        Material material(ImportMaterial(Record(c.maps)), {}, &cache);
        EXPECT_EQ(material.GetMapMask(), c.mask);
        EXPECT_EQ(material.HasAlphaMap(), c.alpha);
        const std::string log = MeshTestSupport::LogSince(mark);
        if (c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    }
}

TEST(Material, RecordColoursReachTheDeviceInOnePass)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    Material material(ImportMaterial(Record({})), {}, nullptr);
    EXPECT_EQ(material.GetName(), "Stone");
    EXPECT_TRUE(material.IsDirty());
    EXPECT_EQ(material.GetPassCount(MeshTestSupport::DeviceContext()), 1);
    // Asking for the pass count has brought the material up to date, which clears the dirty flag.
    EXPECT_FALSE(material.IsDirty());
    ASSERT_EQ(MeshTestSupport::ApplyMaterial(device, material, 0), S_OK);
    // Comes before the device is read back, so that states set through the manager have arrived
    // there.
    CResourceManager::Instance()->SyncStates();
    D3DMATERIAL9 set = {};
    device->GetMaterial(&set);
    EXPECT_FLOAT_EQ(set.Ambient.r, 0.1f);
    EXPECT_FLOAT_EQ(set.Diffuse.b, 0.75f);
    EXPECT_FLOAT_EQ(set.Emissive.g, 0.5f);
    EXPECT_FLOAT_EQ(set.Power, 8);
    DWORD value = 0;
    device->GetRenderState(D3DRS_ALPHAREF, &value);
    EXPECT_EQ(value, 96u);
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CCW));

    Material copy(material, "Stone_01");
    EXPECT_EQ(copy.GetName(), "Stone_01");
    EXPECT_TRUE(copy.IsDirty());
    EXPECT_FLOAT_EQ(copy.GetColors().Diffuse.g, 0.5f);

    Material plain;
    EXPECT_TRUE(plain.IsTwoSided());
    EXPECT_FLOAT_EQ(plain.GetColors().Diffuse.r, 1.0f);
    EXPECT_FLOAT_EQ(plain.GetColors().Specular.r, 0.0f);
    ASSERT_EQ(MeshTestSupport::ApplyMaterial(device, plain, 0), S_OK);
    CResourceManager::Instance()->SyncStates();
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_NONE));
}

TEST(Material, MapKindsCanBeSwitchedOff)
{
    Material::SetMapKindEnabled(MaterialMapLight, false);
    TestCache cache(MeshTestSupport::Device());
    Material material(ImportMaterial(Record({{"Diffuse", 0, 1}, {"Light", 0, 1}})), {}, &cache);
    // Switched back on before any check, as the setting is static and would carry over to other
    // tests. The mask still lacks bit 6 afterwards: the switch counts while the material is built,
    // not when the mask is read.
    Material::SetMapKindEnabled(MaterialMapLight, true);
    EXPECT_EQ(material.GetMapMask(), 1u);
    EXPECT_TRUE(Material::IsMapKindEnabled(MaterialMapLight));
    EXPECT_TRUE(Material::IsMapKindEnabled(MaterialMapSpecular));
}

} // namespace
