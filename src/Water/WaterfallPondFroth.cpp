// Froth projected onto the water surface from a camera of its own, drawn as a pass
// over the surface mesh that brightens it (one plus inverse source colour). The pond
// draws it after the surface whenever a froth texture and a projector are set.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Water/WaterfallPond.h"

void CWaterfallPond::SetFrothProjector(Camera* projector)
{
    m_pFrothProjector = projector;
    if (projector)
        m_FrothProjectorPosition = D3DXVECTOR3(projector->GetPosition());
}

void CWaterfallPond::CreateFrothMaterial()
{
    if (!m_pFrothTexture || !m_pFrothProjector)
        return;
    auto material = std::make_shared<Material>();
    material->SetName("FrothProjectionMaterial");
    D3DMATERIAL9 colors = {};
    colors.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    colors.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
    material->SetFixedFunctionMaterial(colors);
    // Only the froth's own description lays the texture over the water with the
    // screen-like blend; the plain projection descriptions draw it opaque.
    material->SetEffectPattern("FrothProjection");
    material->EnableMap(MaterialMapProjection, true);
    if (Map* projection = material->GetMap(MaterialMapProjection))
        projection->AddTexture(m_pFrothTexture);
    m_pFrothMaterial = std::move(material);
}

SceneView CWaterfallPond::GetView() const
{
    SceneView view;
    // Without a camera the pond has no view: its draws report that and draw nothing.
    if (!m_pCamera)
        return view;
    view.camera = m_pCamera;
    view.view = m_pCamera->GetViewMatrix();
    view.projection = m_pCamera->GetProjectionMatrix();
    const float* world = m_pCamera->Object::GetPosition();
    view.eye = D3DXVECTOR3(world[0], world[1], world[2]);
    const float* reported = m_pCamera->GetPosition();
    view.sortOrigin = D3DXVECTOR3(reported[0], reported[1], reported[2]);
    view.projector = m_pFrothProjector;
    // The pond's froth and depth are lit by the shore's lights, as the rest of the frame.
    view.lights = m_pLights;
    return view;
}

void CWaterfallPond::RenderFroth()
{
    if (!m_pFrothTexture || !m_pFrothMaterial)
        return;
    CResourceManager* rm = CResourceManager::Instance();
    IDirect3DDevice9* device = rm->GetDevice();
    const std::optional<DrawContext> viewContext = DrawContext::ForView(GetView());
    if (!device || !viewContext)
        return;
    rm->PushStates();
    rm->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
    rm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCCOLOR);
    rm->SetTransform(D3DTS_WORLD, &m_World);
    if (auto* projection = dynamic_cast<ProjectionMap*>(m_pFrothMaterial->GetMap(MaterialMapProjection)))
        projection->SetProjectionSize(m_FrothWidth, m_FrothHeight);
    if (m_pFrothMaterial->IsDirty())
        m_pFrothMaterial->Update();
    const DrawContext context = viewContext->ForItem(m_World, 0);
    const int passes = m_pFrothMaterial->HasPassCountOverride() ? m_pFrothMaterial->GetPassCountOverride()
                                                                : m_pFrothMaterial->GetPassCount(context);
    for (int pass = 0; pass < passes; ++pass)
    {
        // The surface's effect leaves its shaders bound; the froth is fixed-function.
        device->SetVertexShader(nullptr);
        device->SetFVF(m_Mesh.GetFVF());
        if (SUCCEEDED(m_pFrothMaterial->Apply(device, pass, context)))
            m_Mesh.Draw();
    }
    rm->PopStates();
}
