/*
 * Keeps the Direct3D description of each light and hands the enabled lights of a list to the
 * device's slots. LightList::Apply first clears the slots, then fills them from 0 in list order
 * and records the lights in m_AppliedLights. It also publishes the list through a global pointer,
 * which the destructors of lists and applied lights reset. The index set by Apply or Renumber is
 * what Light::LightEnable later uses to switch one slot. Lists hold plain pointers and delete no
 * lights.
 */
#include "Engine/Scene/Light.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/PublishedView.h"

#include <algorithm>
#include <cstring>

namespace
{
// The list that was applied last, not owned. Null before the first Apply and after that list or
// one of its applied lights is destroyed.
LightList* g_pAppliedLightList = nullptr;

D3DCOLORVALUE ToColorValue(const D3DXCOLOR& color)
{
    D3DCOLORVALUE value;
    value.r = color.r;
    value.g = color.g;
    value.b = color.b;
    value.a = color.a;
    return value;
}
} // namespace

LightList* GetAppliedLightList()
{
    return g_pAppliedLightList;
}

// ---- Light -------------------------------------------------------------------------

Light::~Light()
{
    if (g_pAppliedLightList)
    {
        // The applied list may still point at this light; it is read until the next
        // Apply, so no dangling entry may stay behind.
        const std::vector<Light*>& applied = g_pAppliedLightList->GetAppliedLights();
        if (std::find(applied.begin(), applied.end(), this) != applied.end())
            g_pAppliedLightList = nullptr;
    }
}

void Light::UpdateWorldMatrix(const D3DXMATRIX* parentWorld)
{
    // A disabled light keeps its last matrix, position and direction until it is updated while
    // enabled.
    if (!m_bEnabled)
        return;
    Object::UpdateWorldMatrix(parentWorld);
    m_DeviceLight.Position = D3DXVECTOR3(m_World._41, m_World._42, m_World._43);
    // The light shines along its negative local Z axis, which is the third matrix row negated.
    m_DeviceLight.Direction = D3DXVECTOR3(-m_World._31, -m_World._32, -m_World._33);
}

D3DXVECTOR3 Light::GetDirection() const
{
    return D3DXVECTOR3(m_DeviceLight.Direction.x, m_DeviceLight.Direction.y, m_DeviceLight.Direction.z);
}

void Light::SetDiffuse(const D3DXCOLOR& color)
{
    m_DeviceLight.Diffuse = ToColorValue(color);
}

void Light::SetDiffuse(float r, float g, float b)
{
    SetDiffuse(D3DXCOLOR(r, g, b, 1.0f));
}

void Light::SetSpecular(const D3DXCOLOR& color)
{
    m_DeviceLight.Specular = ToColorValue(color);
}

void Light::SetSpecular(float r, float g, float b)
{
    SetSpecular(D3DXCOLOR(r, g, b, 1.0f));
}

void Light::SetAttenuation(float constant, float linear, float quadratic)
{
    // Direct3D divides the light by constant + linear * d + quadratic * d * d: with 1, 0 and 0.01,
    // a distance of 10 halves it.
    m_DeviceLight.Attenuation0 = constant;
    m_DeviceLight.Attenuation1 = linear;
    m_DeviceLight.Attenuation2 = quadratic;
}

bool Light::IsObjectExcluded(const std::string& name) const
{
    return std::find(m_ExcludedObjects.begin(), m_ExcludedObjects.end(), name) != m_ExcludedObjects.end();
}

void Light::LightEnable(bool on)
{
    // Index -1 and numbers past the last slot have no device slot to switch. m_bEnabled itself
    // does not change here.
    if (m_bEnabled && m_Index >= 0 && m_Index < LightList::kDeviceSlots)
        m_pResourceManager->LightEnable(static_cast<DWORD>(m_Index), on ? TRUE : FALSE);
}

// ---- LightList ---------------------------------------------------------------------

LightList::LightList() : m_pResourceManager(CResourceManager::Instance()) {}

LightList::~LightList()
{
    if (g_pAppliedLightList == this)
        g_pAppliedLightList = nullptr;
}

void LightList::Add(Light* light, bool renumber)
{
    m_Lights.push_back(light);
    if (renumber)
        Renumber();
}

void LightList::Remove(Light* light)
{
    m_Lights.erase(std::remove(m_Lights.begin(), m_Lights.end(), light), m_Lights.end());
    // The applied list is read between two Apply calls, so the pointer has to leave it as well.
    m_AppliedLights.erase(std::remove(m_AppliedLights.begin(), m_AppliedLights.end(), light),
                          m_AppliedLights.end());
    Renumber();
}

void LightList::Renumber()
{
    int counter = 0;
    // Enabled lights are numbered without gaps: enabled, disabled, enabled gives 0, -1, 1. The
    // numbers may run past kDeviceSlots.
    for (Light* light : m_Lights)
        light->SetIndex(light->IsEnabled() ? counter++ : -1);
}

void LightList::Apply()
{
    g_pAppliedLightList = this;

    // The resource manager switches a slot off only when it is cached as on, and keeps
    // the cache as it was when the device refuses, so the next frame tries again.
    for (DWORD slot = 0; slot < static_cast<DWORD>(kDeviceSlots); ++slot)
    {
        if (m_pResourceManager->IsLightEnabled(slot))
            m_pResourceManager->LightEnable(slot, FALSE);
    }

    m_AppliedLights.clear();
    int deviceIndex = 0;
    for (Light* light : m_Lights)
    {
        // List order decides who gets a slot: once all are filled, further enabled lights are not
        // applied.
        if (deviceIndex >= kDeviceSlots)
            break;
        if (!light->IsEnabled())
            continue;
        light->SetIndex(deviceIndex);
        const float* position = light->GetPosition();
        // The position is taken afresh here, while the direction is the one stored by the last
        // UpdateWorldMatrix.
        light->DeviceLight().Position = D3DXVECTOR3(position[0], position[1], position[2]);
        const DWORD slot = static_cast<DWORD>(deviceIndex);
        m_pResourceManager->SetLight(slot, &light->GetDeviceLight());
        m_pResourceManager->LightEnable(slot, TRUE);
        m_AppliedLights.push_back(light);
        ++deviceIndex;
    }
}
