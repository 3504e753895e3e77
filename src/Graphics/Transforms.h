// The fixed-function state the resource manager keeps beside the state cache: the
// transforms, the user clip plane in world and clip space, and the lights. A reset
// device gets them back from here.
#pragma once

#include "Engine/Graphics/ResourceManager.h"

#include <d3d9.h>
#include <d3dx9.h>

class CStateCache;

class CTransformsAndLights
{
public:
    static constexpr unsigned kLights = CResourceManager::kLights;
    static constexpr unsigned kTransforms = CResourceManager::kTransforms;

    // `states` tells whether the clip plane is enabled.
    explicit CTransformsAndLights(const CStateCache& states);
    CTransformsAndLights(const CTransformsAndLights&) = delete;
    CTransformsAndLights& operator=(const CTransformsAndLights&) = delete;

    void Bind(IDirect3DDevice9* device) { m_pDevice = device; }

    const D3DXMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type) const;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX* matrix);
    void SetProjectionNearScale(float scale);
    float GetProjectionNearScale() const { return m_NearScale; }

    HRESULT SetClipPlane(const float* plane);
    bool IsClipPlaneEnabled() const;
    bool UpdateClipPlane();
    bool ApplyClipPlane();
    void SetClipPlaneInClipSpace();
    void SetClipPlaneInWorldSpace();
    void MarkWorldClipPlane() { m_bWorldPlaneOnDevice = true; }
    const D3DXPLANE& GetWorldClipPlane() const { return m_WorldClipPlane; }
    const D3DXPLANE& GetClipSpaceClipPlane() const { return m_ClipSpaceClipPlane; }
    bool IsClipPlaneStale() const { return m_bClipPlaneStale; }
    bool IsWorldClipPlaneOnDevice() const { return m_bWorldPlaneOnDevice; }

    HRESULT LightEnable(DWORD index, BOOL enable);
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light);
    HRESULT GetLight(DWORD index, D3DLIGHT9* light) const;
    bool IsLightEnabled(DWORD index) const;
    int GetEnabledLightCount() const { return m_EnabledLightCount; }

    // After a reset: the device's transforms are identity and its lights off again.
    void Resend();

private:
    struct LightEntry
    {
        BOOL enabled;
        D3DLIGHT9 light;
        bool sent; // SetLight succeeded with this light at least once
    };

    static unsigned TransformSlot(D3DTRANSFORMSTATETYPE type);

    const CStateCache& m_States;
    IDirect3DDevice9* m_pDevice = nullptr;

    D3DXMATRIX m_Transforms[kTransforms];
    float m_NearScale = 0.0f;

    LightEntry m_Lights[kLights];
    int m_EnabledLightCount = 0;

    D3DXPLANE m_ClipSpaceClipPlane;
    D3DXPLANE m_WorldClipPlane;
    bool m_bClipPlaneStale = true;
    bool m_bWorldPlaneOnDevice = true;
};
