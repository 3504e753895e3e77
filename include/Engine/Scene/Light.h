// A scene light: one fixed-function Direct3D light description carried by a scene
// object, plus the range and attenuation smoothness that only the shaders read.
// The light shines along its object's negative local Z axis from the object's
// position. A LightList hands the enabled lights to the device's eight slots, in
// list order, every frame.
#pragma once

#include "Engine/Scene/Object.h"

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

namespace ScenePack
{
class Light;
}

class CResourceManager;

class Light : public Object
{
public:
    explicit Light(const ScenePack::Light& record);
    ~Light() override;

    ObjectKind GetType() override { return ObjectKind::Light; }
    // A disabled light keeps its world matrix and device position and direction.
    void UpdateWorldMatrix(const D3DXMATRIX* parentWorld) override;

    D3DXVECTOR3 GetDirection() const;
    const D3DLIGHT9& GetDeviceLight() const { return m_DeviceLight; }
    D3DLIGHT9& DeviceLight() { return m_DeviceLight; }

    void Enable() { m_bEnabled = true; }
    void Disable() { m_bEnabled = false; }
    bool IsEnabled() const { return m_bEnabled; }
    void SetIndex(int index) { m_Index = index; }
    int GetIndex() const { return m_Index; }
    void SetDevice(IDirect3DDevice9* device) { m_pDevice = device; }
    IDirect3DDevice9* GetDevice() const { return m_pDevice; }

    void SetDiffuse(const D3DXCOLOR& color);
    void SetDiffuse(float r, float g, float b);
    void SetSpecular(const D3DXCOLOR& color);
    void SetSpecular(float r, float g, float b);
    void SetAttenuation(float constant, float linear, float quadratic);
    void SetRange(float range) { m_DeviceLight.Range = range; }

    void SetShaderRange(float range) { m_ShaderRange = range; }
    float GetShaderRange() const { return m_ShaderRange; }
    void SetShaderAttenuationSmooth(float smooth) { m_ShaderAttenuationSmooth = smooth; }
    float GetShaderAttenuationSmooth() const { return m_ShaderAttenuationSmooth; }

    const std::vector<std::string>& GetExcludedObjects() const { return m_ExcludedObjects; }
    bool IsObjectExcluded(const std::string& name) const;

    // Switches the light's device slot; only an enabled light with a slot (0 to 7) has one.
    void LightEnable(bool on);

private:
    D3DLIGHT9 m_DeviceLight;
    bool m_bEnabled = false;
    int m_Index = 0;
    IDirect3DDevice9* m_pDevice = nullptr;
    std::vector<std::string> m_ExcludedObjects;
    CResourceManager* m_pResourceManager = nullptr;
    float m_ShaderAttenuationSmooth = 0.0f;
    float m_ShaderRange = 0.0f;
};

class LightList
{
public:
    static constexpr int kDeviceSlots = 8;

    LightList();
    LightList(const LightList&) = delete;
    LightList& operator=(const LightList&) = delete;
    ~LightList();

    void Add(Light* light, bool renumber);
    // Drops the light from the list and from the applied lights, and renumbers.
    void Remove(Light* light);
    // Enabled lights get 0, 1, 2, ... in list order; disabled ones -1.
    void Renumber();
    // Switches every device light off, then sets and switches on the first eight
    // enabled lights of the list in slots 0 upwards. Becomes the applied list.
    void Apply();

    const std::vector<Light*>& GetLights() const { return m_Lights; }
    // The lights the last Apply handed to the device, slot by slot.
    const std::vector<Light*>& GetAppliedLights() const { return m_AppliedLights; }

private:
    std::vector<Light*> m_Lights;
    std::vector<Light*> m_AppliedLights;
    CResourceManager* m_pResourceManager;
};
