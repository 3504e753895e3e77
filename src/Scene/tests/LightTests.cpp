/*
 * Builds lights from scene records, moves them by world matrices and puts them on a Direct3D 9
 * device, then checks what each stage leaves behind. A record becomes a `Light`, whose device
 * light takes its position and direction from `UpdateWorldMatrix`; a `LightList` then numbers the
 * enabled lights and `Apply` hands them to device slots through `CResourceManager`. The slot tests
 * share the bound device, the manager singleton and the global pointer to the applied list, so
 * they switch the slots off between cases. `Enable` has to come before `UpdateWorldMatrix`,
 * because a disabled light ignores the update.
 */
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/PublishedView.h"

#include "Scene.pb.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
void SetColor(ScenePack::Color* color, float r, float g, float b, float a)
{
    color->set_r(r);
    color->set_g(g);
    color->set_b(b);
    color->set_a(a);
}

ScenePack::Light MakeRecord(const std::string& name, ScenePack::Light::Type type)
{
    ScenePack::Light record;
    record.mutable_object()->set_name(name);
    record.set_type(type);
    // Within each colour the four channels differ, so a swapped or dropped channel shows up as a
    // wrong number.
    SetColor(record.mutable_diffuse(), 0.5f, 0.25f, 0.125f, 1.0f);
    SetColor(record.mutable_specular(), 1.0f, 0.9f, 0.8f, 0.7f);
    SetColor(record.mutable_ambient(), 0.1f, 0.2f, 0.3f, 0.4f);
    // Range, attenuation and cone angles are set for every type, so the tests can tell that a type
    // drops the values it has no use for.
    record.set_range(250.0f);
    record.set_falloff(1.5f);
    record.set_attenconst(1.0f);
    record.set_attenlinear(0.01f);
    record.set_attenquad(0.001f);
    record.set_theta(0.4f);
    record.set_phi(0.8f);
    return record;
}

// Returns a point light. A new light starts disabled, so only the enabled case needs a call.
std::unique_ptr<Light> MakeLight(const std::string& name, bool enabled)
{
    auto light = std::make_unique<Light>(MakeRecord(name, ScenePack::Light::POINT));
    if (enabled)
        light->Enable();
    return light;
}

// Asks the device itself instead of the manager, so the two can be compared. A failed query counts
// as a dark slot.
BOOL DeviceSlotEnabled(IDirect3DDevice9* device, DWORD slot)
{
    BOOL enabled = FALSE;
    if (FAILED(device->GetLightEnable(slot, &enabled)))
        return FALSE;
    return enabled;
}

// Switches every slot off, so that each test starts from a dark device.
void DarkenAllSlots()
{
    CResourceManager* manager = CResourceManager::Instance();
    for (DWORD slot = 0; slot < CResourceManager::kLights; ++slot)
        manager->LightEnable(slot, FALSE);
}
} // namespace

// ---- Construction from scene records ------------------------------------------------

struct RecordCase
{
    const char* label;
    ScenePack::Light::Type type;
    D3DLIGHTTYPE deviceType;
    // Expected values in the order the table rows list them. Zero means that the light must ignore
    // what the record says.
    float range, shaderRange, attenuation0, attenuation1, attenuation2, falloff, theta, phi;
};

TEST(LightTests, RecordsBecomeDeviceLightsByType)
{
    // The three records differ only in name and type. A point light drops falloff, theta and phi;
    // a directional light drops range and attenuation as well, so its range is 0 and not the
    // record's 250.
    const RecordCase cases[] = {
        {"point", ScenePack::Light::POINT, D3DLIGHT_POINT, 250.0f, 250.0f, 1.0f, 0.01f, 0.001f, 0, 0, 0},
        {"spot", ScenePack::Light::SPOT, D3DLIGHT_SPOT, 250.0f, 250.0f, 1.0f, 0.01f, 0.001f, 1.5f, 0.4f,
         0.8f},
        {"directional", ScenePack::Light::DIRECTIONAL, D3DLIGHT_DIRECTIONAL, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const RecordCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        Light light(MakeRecord(c.label, c.type));
        const D3DLIGHT9& d = light.GetDeviceLight();
        EXPECT_EQ(d.Type, c.deviceType);
        EXPECT_FLOAT_EQ(d.Range, c.range);
        EXPECT_FLOAT_EQ(light.GetShaderRange(), c.shaderRange);
        EXPECT_FLOAT_EQ(d.Attenuation0, c.attenuation0);
        EXPECT_FLOAT_EQ(d.Attenuation1, c.attenuation1);
        EXPECT_FLOAT_EQ(d.Attenuation2, c.attenuation2);
        EXPECT_FLOAT_EQ(d.Falloff, c.falloff);
        EXPECT_FLOAT_EQ(d.Theta, c.theta);
        EXPECT_FLOAT_EQ(d.Phi, c.phi);
        // Colours are taken whatever the type.
        EXPECT_FLOAT_EQ(d.Diffuse.g, 0.25f);
        EXPECT_FLOAT_EQ(d.Specular.a, 0.7f);
        EXPECT_FLOAT_EQ(d.Ambient.b, 0.3f);
        EXPECT_EQ(light.GetType(), ObjectKind::Light);
        // The rest are the defaults of a new light: off, index 0 and no smoothing. Index 0
        // therefore does not show that a light holds slot 0.
        EXPECT_FALSE(light.IsEnabled());
        EXPECT_EQ(light.GetIndex(), 0);
        EXPECT_FLOAT_EQ(light.GetShaderAttenuationSmooth(), 0.0f);
    }
}

TEST(LightTests, ExcludedObjectsMatchWholeNamesExactly)
{
    ScenePack::Light record = MakeRecord("sun", ScenePack::Light::DIRECTIONAL);
    record.add_excludedobject("Palm01");
    record.add_excludedobject("Rock");
    Light light(record);
    ASSERT_EQ(light.GetExcludedObjects().size(), 2u);
    EXPECT_EQ(light.GetExcludedObjects()[0], "Palm01");
    // The misses differ from an entry by case, by a missing last character or by a trailing space,
    // so neither a prefix match nor a case-blind one would pass.
    const struct
    {
        const char* name;
        bool excluded;
    } cases[] = {{"Palm01", true}, {"Rock", true},   {"palm01", false},
                 {"Palm0", false}, {"Rock ", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(light.IsObjectExcluded(c.name), c.excluded) << c.name;
}

// ---- Position and direction ------------------------------------------------------------

TEST(LightTests, EnabledLightShinesAlongItsNegativeLocalZ)
{
    D3DXMATRIX identity, parent, rotation, translation;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixRotationX(&rotation, D3DX_PI / 2);
    D3DXMatrixTranslation(&translation, 3.0f, 4.0f, 5.0f);
    // D3DX multiplies row vectors from the left, so the rotation applies first and the translation
    // stays (3, 4, 5). The other order would rotate the offset too and give (3, -5, 4).
    D3DXMatrixMultiply(&parent, &rotation, &translation);
    const struct
    {
        const char* label;
        const D3DXMATRIX* parent;
        D3DXVECTOR3 position, direction;
    } cases[] = {
        {"identity", &identity, {0, 0, 0}, {0, 0, -1}},
        // Rotating +90° about X takes local Z to world -Y.
        {"turned and moved", &parent, {3, 4, 5}, {0, 1, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Light light(MakeRecord("l", ScenePack::Light::SPOT));
        light.Enable();
        light.UpdateWorldMatrix(c.parent);
        const D3DLIGHT9& d = light.GetDeviceLight();
        EXPECT_NEAR(d.Position.x, c.position.x, 1e-5f);
        EXPECT_NEAR(d.Position.y, c.position.y, 1e-5f);
        EXPECT_NEAR(d.Position.z, c.position.z, 1e-5f);
        const D3DXVECTOR3 direction = light.GetDirection();
        EXPECT_NEAR(direction.x, c.direction.x, 1e-5f);
        EXPECT_NEAR(direction.y, c.direction.y, 1e-5f);
        EXPECT_NEAR(direction.z, c.direction.z, 1e-5f);
    }
}

TEST(LightTests, DisabledLightKeepsWorldMatrixAndPosition)
{
    Light light(MakeRecord("off", ScenePack::Light::POINT));
    D3DXMATRIX parent;
    D3DXMatrixTranslation(&parent, 7.0f, 8.0f, 9.0f);
    // The light was never enabled, so the parent's move to x = 7 must not arrive: the translation
    // stays 0, and the direction stays zero instead of becoming (0, 0, -1).
    light.UpdateWorldMatrix(&parent);
    EXPECT_FLOAT_EQ(light.GetWorldMatrix()._41, 0.0f);
    EXPECT_FLOAT_EQ(light.GetDeviceLight().Position.x, 0.0f);
    EXPECT_FLOAT_EQ(light.GetDeviceLight().Direction.z, 0.0f);
}

// ---- The light list on the device ------------------------------------------------------

TEST(LightTests, RenumberSkipsDisabledLights)
{
    std::vector<std::unique_ptr<Light>> lights;
    // The list receives plain pointers and the vector owns the lights. Declared after the vector,
    // the list is destroyed first and never outlives its lights.
    LightList list;
    const bool enabled[] = {true, false, true, false, true};
    for (bool on : enabled)
    {
        lights.push_back(MakeLight("l", on));
        // No call to `Renumber` follows, so passing true here has to leave the indices up to date
        // after each addition.
        list.Add(lights.back().get(), true);
    }
    // Enabled lights count up without gaps and disabled ones get -1, replacing the 0 they were
    // created with.
    const int expected[] = {0, -1, 1, -1, 2};
    for (std::size_t i = 0; i < lights.size(); ++i)
        EXPECT_EQ(lights[i]->GetIndex(), expected[i]) << i;
}

struct ApplyCase
{
    const char* label;
    std::vector<bool> enabled;
    // Index of each light after Apply; the ones past the eighth keep their old index (5 here).
    std::vector<int> indices;
    // Slots lit after `Apply`, never more than eight: the ten-light case expects 8.
    int enabledSlots;
};

TEST(LightTests, ApplyDrivesTheFirstEightEnabledLightsInSlotOrder)
{
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    CResourceManager* manager = CResourceManager::Instance();
    const std::vector<ApplyCase> cases = {
        {"one light", {true}, {0}, 1},
        {"disabled between two", {true, false, true}, {0, 5, 1}, 2},
        {"ten lights", std::vector<bool>(10, true), {0, 1, 2, 3, 4, 5, 6, 7, 5, 5}, 8},
        {"none enabled", {false, false}, {5, 5}, 0},
    };
    for (const ApplyCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        DarkenAllSlots();
        // Slot 7 left on by an earlier frame must be switched off unless reused.
        manager->LightEnable(7, TRUE);
        std::vector<std::unique_ptr<Light>> lights;
        LightList list;
        for (std::size_t i = 0; i < c.enabled.size(); ++i)
        {
            lights.push_back(MakeLight("light" + std::to_string(i), c.enabled[i]));
            D3DXMATRIX at;
            D3DXMatrixTranslation(&at, static_cast<float>(i), 10.0f, 0.0f);
            lights.back()->SetLocalMatrix(&at);
            // Every light is enabled for the update, even one meant to be off, since a disabled
            // light would not take its position. The ones meant to be off are disabled again
            // afterwards.
            lights.back()->Enable();
            D3DXMATRIX identity;
            D3DXMatrixIdentity(&identity);
            lights.back()->UpdateWorldMatrix(&identity);
            if (!c.enabled[i])
                lights.back()->Disable();
            // The marker 5 shows which lights `Apply` numbers. It leaves disabled and surplus
            // lights alone, unlike renumbering, which gives disabled lights -1.
            lights.back()->SetIndex(5);
            list.Add(lights.back().get(), false);
        }
        list.Apply();
        list.Apply(); // a second frame lands in the same state

        EXPECT_EQ(GetAppliedLightList(), &list);
        EXPECT_EQ(manager->GetEnabledLightCount(), c.enabledSlots);
        EXPECT_EQ(static_cast<int>(list.GetAppliedLights().size()), c.enabledSlots);
        for (std::size_t i = 0; i < lights.size(); ++i)
            EXPECT_EQ(lights[i]->GetIndex(), c.indices[i]) << "light " << i;
        for (DWORD slot = 0; slot < 8; ++slot)
        {
            const bool on = static_cast<int>(slot) < c.enabledSlots;
            // Device and manager are both asked, so a manager whose record has drifted from the
            // real device state fails here.
            EXPECT_EQ(DeviceSlotEnabled(device, slot) != FALSE, on) << "slot " << slot;
            EXPECT_EQ(manager->IsLightEnabled(slot), on) << "slot " << slot;
            if (!on)
                continue;
            // The slot holds the light applied there, at its object's world position.
            const Light* applied = list.GetAppliedLights()[slot];
            D3DLIGHT9 onDevice = {};
            ASSERT_TRUE(SUCCEEDED(device->GetLight(slot, &onDevice)));
            // Light i stands at x = i. With the middle light of three disabled, slot 1 holds the
            // third light and x is 2, so the slot number alone would not do as the expected value.
            EXPECT_FLOAT_EQ(onDevice.Position.x, applied->GetWorldMatrix()._41);
            EXPECT_FLOAT_EQ(onDevice.Position.y, 10.0f);
            EXPECT_EQ(onDevice.Type, D3DLIGHT_POINT);
        }
    }
    DarkenAllSlots();
}

TEST(LightTests, LightEnableOnlyForLightsWithASlot)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    CResourceManager* manager = CResourceManager::Instance();
    const struct
    {
        const char* label;
        bool enabled;
        int index;
        // A call must light exactly this slot and no other. Indices -1 and 8 lie just outside the
        // eight slots, and the disabled light has a valid index but still must not light slot 3.
        int slotTouched; // -1: none
    } cases[] = {
        {"slot 0", true, 0, 0},   {"slot 7", true, 7, 7},     {"index -1", true, -1, -1},
        {"index 8", true, 8, -1}, {"disabled", false, 3, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        DarkenAllSlots();
        auto light = MakeLight("l", c.enabled);
        light->SetIndex(c.index);
        light->LightEnable(true);
        for (DWORD slot = 0; slot < 8; ++slot)
            EXPECT_EQ(manager->IsLightEnabled(slot), static_cast<int>(slot) == c.slotTouched) << slot;
        // Switching off must leave no slot lit in any case, including those where nothing was
        // switched on.
        light->LightEnable(false);
        EXPECT_EQ(manager->GetEnabledLightCount(), 0);
    }
}

TEST(LightTests, DestroyedLightListIsNoLongerTheAppliedOne)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    {
        LightList list;
        // Even an empty list becomes the applied one. The end of the block destroys it, and the
        // global pointer must then be cleared or it would dangle.
        list.Apply();
        EXPECT_EQ(GetAppliedLightList(), &list);
    }
    EXPECT_EQ(GetAppliedLightList(), nullptr);
    DarkenAllSlots();
}
