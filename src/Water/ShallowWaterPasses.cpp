// The images of a frame: the scene above the water mirrored in it, the scene below it
// seen through it, and the surface drawn with them.
#include "Engine/Water/ShallowWater.h"

#include "Engine/Graphics/ManagedTexture.h"
#include "Engine/Graphics/RandomBlur.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureMixer.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Scene/ViewCulling.h"

namespace
{
DWORD ToColor(const D3DXCOLOR& c)
{
    auto channel = [](float v) -> DWORD {
        if (v >= 1.0f)
            return 255;
        if (v <= 0.0f)
            return 0;
        return static_cast<DWORD>(v * 255.0f + 0.5f);
    };
    return (channel(c.a) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

// The frame's figures, where the meshes count their draws and triangles.
const StateCacheStatistics& Figures()
{
    return CResourceManager::Instance()->GetStateStatistics();
}

// Counts the mesh draws and triangles a pass sends into its image.
class ImageCount
{
public:
    explicit ImageCount(ShallowWater::ImageFigures& figures)
        : m_Figures(figures), m_Draws(Figures().meshDraws), m_Triangles(Figures().meshTriangles)
    {
    }
    ~ImageCount()
    {
        m_Figures.draws = Figures().meshDraws - m_Draws;
        m_Figures.triangles = Figures().meshTriangles - m_Triangles;
    }

private:
    ShallowWater::ImageFigures& m_Figures;
    int m_Draws;
    int m_Triangles;
};

struct PixEvent
{
    explicit PixEvent(const wchar_t* name) { D3DPERF_BeginEvent(0xFFFFFFFF, name); }
    ~PixEvent() { D3DPERF_EndEvent(); }
};
} // namespace

void ShallowWater::SetClipPlane(const D3DXPLANE& plane)
{
    CResourceManager* rm = CResourceManager::Instance();
    rm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    rm->SetClipPlane(0, plane);
}

void ShallowWater::ClipPlaneOff()
{
    CResourceManager::Instance()->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

void ShallowWater::HideWater()
{
    if (!m_pWater)
        return;
    // A surface the pond cannot draw (its effect failed) stays the scene's to draw.
    if (m_Pond.HasFailedEffect())
    {
        m_pWater->SetVisible(true, true);
        return;
    }
    m_pWater->SetVisible(false, true);
}

bool ShallowWater::TextureSpaceProjection(float minX, float minY, float maxX, float maxY, float width,
                                          float height, D3DXVECTOR4* scale, D3DXVECTOR2* shift)
{
    if (!(minX < maxX && minY < maxY) || width <= 0 || height <= 0)
        return false;
    const float left = minX / width - 0.04f, right = maxX / width + 0.04f;
    const float top = minY / height - 0.04f, bottom = maxY / height + 0.04f;
    *scale = D3DXVECTOR4(1.0f / (right - left), 1.0f / (bottom - top), 1, 1);
    *shift = D3DXVECTOR2(1.0f - left - right, 1.0f - top - bottom);
    return true;
}

D3DXMATRIX ShallowWater::PassProjection(const D3DXMATRIX& projection, const D3DXVECTOR4& scale,
                                        const D3DXVECTOR2& shift, bool mirrored)
{
    D3DXMATRIX s, t;
    D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
    D3DXMatrixTranslation(&t, shift.x, mirrored ? shift.y : -shift.y, 0);
    return projection * t * s;
}

// The camera's view for a pass, with the projection confined to the water's part of
// the screen when the texture-space option is on. The pass's queue is culled by this
// view alone (its frustum is the image's, its eye the mirrored one in a mirror, and
// with a clip plane the objects the plane cuts away wholly are not sent at all) and
// lit by the pass's lights, whatever another view applied before.
SceneView ShallowWater::MakePassView(const SceneView& frameView, bool mirrored, const D3DXPLANE* clipPlane)
{
    SceneView view = SceneView::FromCamera(frameView.camera, frameView.lights);
    view.depthBias = frameView.depthBias;
    view.SetProjection(
        PassProjection(view.projection, m_Pond.GetProjectionScale(), m_Pond.GetProjectionShift(), mirrored));
    // The occluders' shadows fall away from the eye the image is seen from.
    D3DXMATRIX cameraWorld;
    if (D3DXMatrixInverse(&cameraWorld, nullptr, &view.view))
        view.eye = D3DXVECTOR3(cameraWorld._41, cameraWorld._42, cameraWorld._43);
    if (clipPlane)
    {
        view.hasCullPlane = true;
        view.cullPlane = *clipPlane;
    }
    return view;
}

void ShallowWater::BuildPassViews(const SceneView& frameView, PassViews& views)
{
    Camera* camera = frameView.camera;
    if (m_ReflectionTarget.IsValid())
    {
        camera->SetReflectionPlane(m_WaterPlane);
        camera->SetReflected(true);
        camera->UpdateViewMatrix();
        views.reflection = MakePassView(frameView, true, &m_ReflectionClipPlane);
    }
    if (m_SpecularTarget.IsValid())
    {
        // The mirror of the sun is the water plane as it stands at the first pass (the
        // coast movement may shift the water later; the sun's image stays put).
        if (!m_bSpecularPlaneSet)
        {
            m_SpecularPlane = m_WaterPlane;
            m_bSpecularPlaneSet = true;
        }
        camera->SetReflectionPlane(m_SpecularPlane);
        camera->SetReflected(true);
        camera->UpdateViewMatrix();
        views.specular = MakePassView(frameView, true, nullptr);
    }
    camera->SetReflected(false);
    camera->UpdateViewMatrix();
    if (m_RefractionTarget.IsValid())
        views.refraction = MakePassView(frameView, false, &m_RefractionClipPlane);
}

void ShallowWater::BeginPass(const SceneView& view)
{
    ApplyViewTransforms(view);
    if (view.lights)
        view.lights->Apply();
    if (view.hasCullPlane)
        SetClipPlane(view.cullPlane);
    ++m_PassFigures.views;
}

int ShallowWater::RenderTextures(Camera* camera, LightList* lights)
{
    return RenderTextures(SceneView::FromCamera(camera, lights));
}

int ShallowWater::RenderTextures(const SceneView& frameView)
{
    m_PassFigures = PassFigures();
    Camera* camera = frameView.camera;
    if (m_Quality != 0 && camera)
    {
        m_Pond.SetCamera(camera);
        D3DVIEWPORT9 viewport;
        m_pDevice->GetViewport(&viewport);
        if (m_bTextureSpaceOptimization && m_pWater)
        {
            float minX, minY, maxX, maxY;
            m_pWater->GetProjectedBounds(camera, viewport, &minX, &minY, &maxX, &maxY);
            D3DXVECTOR4 scale;
            D3DXVECTOR2 shift;
            if (TextureSpaceProjection(minX, minY, maxX, maxY, static_cast<float>(viewport.Width),
                                       static_cast<float>(viewport.Height), &scale, &shift))
            {
                m_Pond.SetProjectionScale(scale.x, scale.y, scale.z, scale.w);
                m_Pond.SetProjectionShift(shift.x, shift.y);
            }
        }
        // Every image's view first, then the images.
        PassViews views;
        BuildPassViews(frameView, views);
        CResourceManager* rm = CResourceManager::Instance();
        rm->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        rm->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        if (m_ReflectionTarget.IsValid())
        {
            PixEvent event(L"Render_water_reflection_texture");
            ImageCount count(m_PassFigures.reflection);
            RenderReflection(camera, views.reflection);
        }
        if (m_SpecularTarget.IsValid())
        {
            PixEvent event(L"Render_water_specular_texture");
            ImageCount count(m_PassFigures.specular);
            RenderSpecular(camera, views.specular);
        }
        if (m_RefractionTarget.IsValid())
        {
            PixEvent event(L"Render_water_refraction_texture");
            ImageCount count(m_PassFigures.refraction);
            RenderRefraction(camera, views.refraction);
        }
        // What draws next in the frame draws from the frame's view.
        ApplyViewTransforms(frameView);
    }
    if (m_pTextureMixer && m_pMixedTexture)
    {
        m_pTextureMixer->Update(m_pDevice);
        // After a device reset the mixed texture is a new one: point the map at it.
        IDirect3DTexture9* mixed = m_pMixedTexture->GetTexture();
        if (mixed && m_pMixerTarget != mixed && m_pMixerMap)
        {
            m_pMixerTarget = mixed;
            m_pTextureMixer->SetTarget(mixed);
            m_pMixerMap->ClearTextures();
            m_pMixerMap->AddTexture(mixed);
        }
    }
    if (m_Quality != 0)
        HideWater();
    return 0;
}

// A mirrored pass draws with the camera mirrored as its view was built: the projected
// and environment maps follow the camera object.
void ShallowWater::RenderReflection(Camera* camera, const SceneView& view)
{
    if (FAILED(m_ReflectionTarget.Begin(true)))
        return;
    CResourceManager* rm = CResourceManager::Instance();
    rm->PushStates();
    camera->SetReflectionPlane(m_WaterPlane);
    camera->SetReflected(true);
    camera->UpdateViewMatrix();
    BeginPass(view);
    if (m_bReflectionFog)
    {
        rm->SetRenderState(D3DRS_FOGENABLE, 1);
        rm->SetRenderState(D3DRS_FOGCOLOR, ToColor(m_ReflectionFogColor));
        rm->SetRenderStateFloat(D3DRS_FOGDENSITY, m_ReflectionFogDensity);
    }
    for (const auto& callback : m_PreReflection)
        callback(view);
    DrawPass(m_ReflectionQueue, view, m_ReflectionOverrides);
    for (const auto& callback : m_PostReflection)
        callback(view);
    m_ReflectionTarget.End();
    ClipPlaneOff();
    camera->SetReflected(false);
    camera->UpdateViewMatrix();
    rm->PopStates();
}

void ShallowWater::RenderRefraction(Camera* /*camera*/, const SceneView& view)
{
    if (FAILED(m_RefractionTarget.Begin(true)))
        return;
    CResourceManager* rm = CResourceManager::Instance();
    rm->PushStates();
    BeginPass(view);
    DrawPass(m_UnderwaterQueue, view, m_UnderwaterOverrides);
    m_RefractionTarget.End();
    ClipPlaneOff();
    rm->PopStates();
}

void ShallowWater::RenderSpecular(Camera* camera, const SceneView& view)
{
    if (FAILED(m_SpecularTarget.Begin(false)))
        return;
    // With the reflection's depth the sun hides behind what the reflection shows. A
    // specular image of another size has a depth surface of its own, which other
    // images of that size share: it starts clear.
    IDirect3DSurface9* depth = m_SpecularTarget.GetDepthSurface();
    const bool sharedDepth = !depth || depth == m_ReflectionTarget.GetDepthSurface();
    CResourceManager::Instance()->FlushStatesForClear();
    m_pDevice->Clear(0, nullptr, sharedDepth ? D3DCLEAR_TARGET : D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f,
                     0);
    CResourceManager* rm = CResourceManager::Instance();
    rm->PushStates();
    camera->SetReflectionPlane(m_SpecularPlane);
    camera->SetReflected(true);
    camera->UpdateViewMatrix();
    BeginPass(view);
    // One cull of the view for the source and the occluders.
    ViewCulling culling(view);
    ++m_PassFigures.culls;
    if (m_pSpecularSource)
    {
        m_SpecularQueue.Fill(view, culling);
        m_SpecularQueue.Draw(m_pDevice, view);
    }
    if (!m_pBlackMaterial)
    {
        m_pBlackMaterial = std::make_unique<Material>();
        m_pBlackMaterial->SetName("WaterSpecularOccluder");
        // Black and opaque: with an alpha of 0 an effect that blends by the material's
        // alpha would leave the occluders invisible.
        D3DMATERIAL9 black = {};
        black.Diffuse.a = 1.0f;
        m_pBlackMaterial->SetFixedFunctionMaterial(black);
    }
    SetClipPlane(m_WaterPlane);
    rm->SetRenderState(D3DRS_FOGENABLE, 0);
    rm->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    rm->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    rm->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000);
    rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    DrawWithMaterial(view, culling, m_SpecularOccluders, m_pBlackMaterial.get(), true);
    m_SpecularTarget.End();
    ClipPlaneOff();
    camera->SetReflected(false);
    camera->UpdateViewMatrix();
    rm->PopStates();
}

void ShallowWater::DrawPass(RenderQueue& queue, const SceneView& view,
                            const std::vector<ObjectMaterialOverride>& clones)
{
    ViewCulling culling(view);
    ++m_PassFigures.culls;
    queue.Fill(view, culling);
    for (const ObjectMaterialOverride& record : clones)
        record.UseClones(queue.GetItems());
    queue.Draw(m_pDevice, view);
}

void ShallowWater::DrawWithMaterial(const SceneView& view, const std::vector<GeomObject*>& objects,
                                    Material* material, bool evenNone)
{
    ViewCulling culling(view);
    DrawWithMaterial(view, culling, objects, material, evenNone);
}

void ShallowWater::DrawWithMaterial(const SceneView& view, ViewCulling& culling,
                                    const std::vector<GeomObject*>& objects, Material* material,
                                    bool evenNone)
{
    // A material without a technique on this device draws nothing: the parts then draw
    // without one, in the colour the caller's fixed-function states give.
    if (material)
    {
        const std::optional<DrawContext> context = DrawContext::ForView(view);
        if (!context || material->GetPassCount(*context) == 0)
            material = nullptr;
    }
    for (GeomObject* object : objects)
    {
        std::vector<const void*> groups;
        std::vector<DrawItem> items;
        object->CollectDrawItemsShownOrNot(view, culling, groups, items);
        // In mesh order, as the object's meshes come.
        for (DrawItem& item : items)
            if ((material || evenNone) && item.mesh->IsUsingMaterial())
                item.material = material;
        DrawItems(m_pDevice, items, view);
    }
}

int ShallowWater::Render()
{
    if (m_Quality == 0)
        return 0;
    m_pCurrentSpecular = m_SpecularTarget.IsValid() ? m_SpecularTarget.GetTexture() : nullptr;
    if (m_pSpecularBlur && m_pCurrentSpecular)
    {
        PixEvent event(L"Blur_water_specular");
        m_pSpecularBlur->SetSourceTexture(m_pCurrentSpecular);
        if (IDirect3DTexture9* blurred = m_pSpecularBlur->Render())
            m_pCurrentSpecular = blurred;
    }
    // A water without a specular image keeps its effect compiled without one.
    if (m_SpecularTarget.IsValid())
        m_Pond.SetSpecularTexture(m_pCurrentSpecular);
    IDirect3DTexture9* reflection = m_ReflectionTarget.IsValid() ? m_ReflectionTarget.GetTexture() : nullptr;
    m_pCurrentReflection = reflection;
    if (m_pReflectionBlur && reflection)
    {
        PixEvent event(L"Blur_water_reflection");
        m_pReflectionBlur->SetSourceTexture(reflection);
        if (IDirect3DTexture9* blurred = m_pReflectionBlur->Render())
            m_pCurrentReflection = blurred;
    }
    m_Pond.SetReflectionTexture(m_pCurrentReflection);
    if (m_bRefraction && m_RefractionTarget.IsValid())
        m_Pond.SetRefractionTexture(m_RefractionTarget.GetTexture());
    PixEvent event(L"Render_water");
    m_Pond.Render();
    m_PassFigures.depth.draws = m_Pond.GetDepthFigures().draws;
    m_PassFigures.depth.triangles = m_Pond.GetDepthFigures().triangles;
    m_PassFigures.views += m_Pond.GetDepthFigures().images;
    m_PassFigures.culls += m_Pond.GetDepthFigures().images;
    return 0;
}
