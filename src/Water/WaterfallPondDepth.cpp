// The water-depth image: how far below the surface each point of the underwater
// objects lies along the eye ray, which the water effect turns into the colour of deep
// water.
#include "Engine/Water/WaterfallPond.h"

#include "Engine/Effects/EffectManager.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Scene/ViewCulling.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/Log.h"

#include <algorithm>

HRESULT CWaterfallPond::CreateDepthTarget()
{
    if (!m_bWaterDepth)
        return E_FAIL;
    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    HRESULT hr = m_DepthTarget.Init(device, true, m_DepthWidth, m_DepthHeight, D3DFMT_R16F);
    if (FAILED(hr))
    {
        // Devices without half-float targets still get depth, at 8 bits in red.
        m_DepthTarget.Release();
        LogPrint(&g_Log, "Water depth: no R16F render target on this device, using A8R8G8B8\n");
        hr = m_DepthTarget.Init(device, true, m_DepthWidth, m_DepthHeight, D3DFMT_A8R8G8B8);
    }
    if (FAILED(hr))
        m_bWaterDepth = false;
    else
        m_DepthTarget.SetClearColor(D3DXCOLOR(1, 1, 1, 1));
    return hr;
}

HRESULT CWaterfallPond::CreateReflectionDepthTarget()
{
    if (!m_bReflectionDepth)
        return E_FAIL;
    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    HRESULT hr = m_ReflectionDepthTarget.Init(device, true, m_DepthWidth, m_DepthHeight, D3DFMT_R16F);
    if (FAILED(hr))
    {
        m_ReflectionDepthTarget.Release();
        hr = m_ReflectionDepthTarget.Init(device, true, m_DepthWidth, m_DepthHeight, D3DFMT_A8R8G8B8);
    }
    if (FAILED(hr))
        m_bReflectionDepth = false;
    else
        m_ReflectionDepthTarget.SetClearColor(D3DXCOLOR(1, 1, 1, 1));
    return hr;
}

void CWaterfallPond::SetDepthTargetSize(UINT width, UINT height)
{
    m_DepthWidth = width;
    m_DepthHeight = height;
}

void CWaterfallPond::RemoveDepthObject(GeomObject* object)
{
    const auto found = std::find(m_DepthObjects.begin(), m_DepthObjects.end(), object);
    if (found != m_DepthObjects.end())
        m_DepthObjects.erase(found);
}

IDirect3DTexture9* CWaterfallPond::GetDepthTexture()
{
    return m_DepthTarget.IsValid() ? m_DepthTarget.GetTexture() : nullptr;
}

IDirect3DTexture9* CWaterfallPond::GetReflectionDepthTexture()
{
    return m_ReflectionDepthTarget.IsValid() ? m_ReflectionDepthTarget.GetTexture() : nullptr;
}

void CWaterfallPond::ReleaseDepthTarget()
{
    m_DepthTarget.Release();
}

void CWaterfallPond::BindWaterDepthEffect()
{
    EffectManager* manager = EffectManager::Instance(Storage::CMainStorage::Instance());
    Effect* effect = manager ? manager->GetWaterDepthEffect() : nullptr;
    if (!effect || effect->GetTechniqueCount() == 0)
    {
        LogPrint(&g_Log, "ERROR: Can't find WaterDepth effect\n");
        m_bWaterDepth = false;
        return;
    }
    m_pDepthEffect = std::make_unique<Effect>(*effect);
    m_pDepthTechnique = std::make_unique<Technique>(m_pDepthEffect->GetTechnique(0));
    BindDepthVariables();
}

// A rebinding replaces the handles of the previous copy: none is left writing into a
// technique that the passes no longer apply.
void CWaterfallPond::BindDepthVariables()
{
    // The reflection-depth image draws with the same variables.
    if (!m_pDepthTechnique || (!m_bWaterDepth && !m_bReflectionDepth))
        return;
    Technique& technique = *m_pDepthTechnique;
    auto find = [&technique](const char* name) -> EffectVariablePtr {
        return technique.GetVariables().count(name) ? technique.GetVariable(name) : EffectVariablePtr();
    };
    m_DepthViewProjection = find("ViewProjectionMatrix");
    m_DepthEye = find("EyePosition");
    m_DepthFactorVariable = find("DepthFactor");
    m_DepthClipPlane = find("ClipPlane");
    m_DepthWorld = find("WorldMatrix");
    m_DepthDiffuse = find("Diffuse");
    m_DepthDiffuseAddressU = find("DiffuseAddressU");
    m_DepthDiffuseAddressV = find("DiffuseAddressV");
    if (EffectVariablePtr position = find("WaterPosition"))
        position->SetVector(D3DXVECTOR4(m_WaterPosition.x, m_WaterPosition.y, m_WaterPosition.z, 0));
    else
        LogPrint(&g_Log, "Error: Can't find variable \"%s\" in effect \"%s\"\n", "WaterPosition",
                 m_pDepthEffect->GetName().c_str());
}

void CWaterfallPond::UpdateClipPlane()
{
    const D3DXVECTOR3 point(m_WaterPosition.x, m_WaterPosition.y,
                            m_WaterPosition.z + (m_bClipAboveWater ? m_ClipPlaneShift : -m_ClipPlaneShift));
    const D3DXVECTOR3 normal(0, 0, m_bClipAboveWater ? -1.0f : 1.0f);
    D3DXPlaneFromPointNormal(&m_ClipPlane, &point, &normal);
    D3DXPlaneNormalize(&m_ClipPlane, &m_ClipPlane);
}

void CWaterfallPond::SetClipPlaneShift(float s)
{
    m_ClipPlaneShift = s;
    UpdateClipPlane();
}

namespace
{
Map* DiffuseMapOf(Material* material)
{
    if (!material)
        return nullptr;
    for (MaterialMapID id : {MaterialMapDiffuse, MaterialMapDiffuseAlpha, MaterialMapDiffuse2})
    {
        Map* map = material->GetMap(id);
        if (map && map->GetTextureCount() > 0)
            return map;
    }
    return nullptr;
}
} // namespace

// The per-pass values of the depth variables, for the pass the clip mode names.
void CWaterfallPond::ApplyDepthBindings(const SceneView& view)
{
    if (!m_bWaterDepth && !m_bReflectionDepth)
        return;
    if (m_DepthViewProjection)
    {
        D3DXMATRIX transposed;
        D3DXMatrixTranspose(&transposed, &m_WorldViewProjection);
        m_DepthViewProjection->SetMatrix(transposed);
    }
    if (m_DepthEye)
    {
        // Where the camera reports itself; the origin without a camera.
        const D3DXVECTOR3& eye = view.sortOrigin;
        D3DXVECTOR4 value(eye.x, eye.y, eye.z, 0);
        // Seen in the mirror the eye lies as far below the water as it stands above
        // it: measured from the real eye every point above the water would lie before
        // the surface and get a negative depth.
        if (!m_bClipAboveWater && view.camera)
            value.z = 2.0f * m_WaterPosition.z - eye.z;
        m_DepthEye->SetVector(value);
    }
    if (m_DepthFactorVariable)
        m_DepthFactorVariable->SetVector(D3DXVECTOR4(m_DepthFactor, 0, 0, 0));
    if (m_DepthClipPlane)
        m_DepthClipPlane->SetVector(D3DXVECTOR4(m_ClipPlane.a, m_ClipPlane.b, m_ClipPlane.c, m_ClipPlane.d));
}

void CWaterfallPond::RenderDepthTexture()
{
    if (!m_bWaterDepth || !m_DepthTarget.IsValid())
        return;
    D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water_depth_texture");
    RenderDepthInto(m_DepthTarget, m_DepthObjects, true);
    D3DPERF_EndEvent();
}

void CWaterfallPond::RenderReflectionDepthTexture()
{
    if (!m_bReflectionDepth || !m_ReflectionDepthTarget.IsValid())
        return;
    RenderDepthInto(m_ReflectionDepthTarget, m_ReflectionDepthObjects, false);
}

// The view the depth image is culled by: the camera as the image sees it (mirrored for
// the reflection's depth), its projection confined to the water's part of the screen
// as the image's is, and the clip plane, beyond which the effect discards every pixel.
// The image then sends what the refraction image, which sees the same objects, sends.
SceneView CWaterfallPond::DepthCullingView(const SceneView& drawView, bool mirrored) const
{
    SceneView view = drawView;
    view.hasFrustum = false;
    if (m_pCamera)
    {
        D3DXMATRIX scale, shift;
        D3DXMatrixScaling(&scale, m_ProjectionScale.x, m_ProjectionScale.y, m_ProjectionScale.z);
        D3DXMatrixTranslation(&shift, m_ProjectionShift.x,
                              mirrored ? m_ProjectionShift.y : -m_ProjectionShift.y, 0);
        view.SetProjection(view.projection * shift * scale);
        // The occluders' shadows fall away from the eye the image is seen from.
        D3DXMATRIX cameraWorld;
        if (D3DXMatrixInverse(&cameraWorld, nullptr, &view.view))
            view.eye = D3DXVECTOR3(cameraWorld._41, cameraWorld._42, cameraWorld._43);
    }
    view.hasCullPlane = true;
    view.cullPlane = m_ClipPlane;
    return view;
}

void CWaterfallPond::RenderDepthInto(CRenderToTexture& target, const std::vector<GeomObject*>& objects,
                                     bool aboveWater)
{
    if (!m_pDepthTechnique)
        return;
    CResourceManager* rm = CResourceManager::Instance();
    IDirect3DDevice9* device = rm->GetDevice();
    const SceneView view = GetView();
    const std::optional<DrawContext> viewContext = DrawContext::ForView(view);
    if (!viewContext || FAILED(target.Begin(false)))
        return;
    const StateCacheStatistics& figures = rm->GetStateStatistics();
    const int draws = figures.meshDraws, triangles = figures.meshTriangles;
    rm->PushStates();
    rm->FlushStatesForClear();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    m_bClipAboveWater = aboveWater;
    UpdateClipPlane();
    ApplyDepthBindings(view);
    const SceneView cullingView = DepthCullingView(view, !aboveWater);
    ViewCulling culling(cullingView);
    std::vector<const void*> bufferGroups;
    std::vector<DrawItem> items;
    for (GeomObject* object : objects)
    {
        if (!object)
            continue;
        // The meshes the view sees, in the object's order: the image is the same whatever
        // it leaves out.
        items.clear();
        object->CollectDrawItems(cullingView, culling, bufferGroups, items);
        for (const DrawItem& item : items)
        {
            Mesh* mesh = item.mesh;
            if (m_DepthWorld)
            {
                D3DXMATRIX transposed;
                D3DXMatrixTranspose(&transposed, &item.world);
                m_DepthWorld->SetMatrix(transposed);
            }
            // The diffuse map's alpha cuts the object's outline into the depth, addressed as
            // the object's own material addresses it.
            Map* diffuse = DiffuseMapOf(mesh->GetMaterial());
            if (m_DepthDiffuse)
                m_DepthDiffuse->SetTexture(diffuse ? (*diffuse->GetTextures())[0] : nullptr);
            const DWORD wrap = D3DTADDRESS_WRAP;
            if (m_DepthDiffuseAddressU)
                m_DepthDiffuseAddressU->SetDWORD(diffuse ? diffuse->GetAddressU() : wrap);
            if (m_DepthDiffuseAddressV)
                m_DepthDiffuseAddressV->SetDWORD(diffuse ? diffuse->GetAddressV() : wrap);
            for (int pass = 0; pass < m_pDepthTechnique->GetPassCount(); ++pass)
            {
                m_pDepthTechnique->ApplyPass(pass);
                // The pass has set the shaders and the declaration: the mesh adds only
                // its buffers and the draw.
                mesh->SetUseOwnFormat(true);
                mesh->Render(device, nullptr, viewContext->ForItem(item.world, 0));
                mesh->SetUseOwnFormat(false);
            }
        }
    }
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    rm->PopStates();
    m_DepthFigures.draws += figures.meshDraws - draws;
    m_DepthFigures.triangles += figures.meshTriangles - triangles;
    ++m_DepthFigures.images;
    target.End();
    // The water's own depth image keeps the plane that cuts above the water.
    m_bClipAboveWater = true;
    UpdateClipPlane();
}
