// The sea of the shore: the sea surface with its reflection and refraction images,
// the objects seen in them, and its draw ahead of the scene every frame.
#include "Engine/Shore/VerdalmontApp.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Storage/StringsFile.h"
#include "Engine/Utils/Log.h"

namespace
{
const char* const kWaterObject = "Water01";
const char* const kWaterEffect = "VerdalmontWater.fx";
const char* const kUnderwaterList = "UnderwaterObjects.txt";
const char* const kAbovewaterList = "AbovewaterObjects.txt";

// A list resource as one text, a pattern a line.
std::string ListText(const char* listFile)
{
    std::vector<std::string> lines;
    LoadStringsFile(listFile, lines);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}
} // namespace

ShallowWater::PassCallback LeavesReflectionCallback(const std::unique_ptr<LeavesManager>& leaves,
                                                    std::function<FogParams()> fog)
{
    return [&leaves, fog = std::move(fog)](const SceneView& view) {
        if (leaves)
            DrawShoreLeaves(*leaves, fog(), view);
    };
}

void CVerdalmontApp::InitWater()
{
    GeomObject* water = m_pScene->GetObjectByName(kWaterObject);
    if (water && water->GetMeshCount() > 0)
    {
        m_pWaterMaterial = water->GetMesh(0)->GetMaterial();
        std::weak_ptr<int> alive = m_pAlive;
        Material* material = m_pWaterMaterial;
        if (material)
            m_Tuning.AddChangeHandler("Water.Bump.TexAnimFPS", [alive, material](float fps) {
                if (!alive.expired())
                    material->SetMapAnimationFps(static_cast<unsigned>(fps > 0.0f ? fps : 0.0f),
                                                 MaterialMapBump);
            });
    }
    // The water system draws the sea object itself at quality 1 and 2: it hides the
    // object from the scene rather than taking it out, so that the scene draws it again
    // should the water's effect fail. At quality 0 the object stays the scene's and
    // only its texture is animated.
    m_pWater.reset(new ShallowWater());
    m_pWater->SetQuality(water ? m_nWaterQuality : 0);
    m_pWater->SetWaterObjects(water, water);
    m_pWater->SetEffectFileName(kWaterEffect);
    m_pWater->SetEnvironmentTexture(m_pEnvironment);
    m_pWater->UpdateClipPlanes();
    m_pWater->Setup(m_Tuning, "Water");
    if (m_pWater->GetQuality() != 0)
    {
        const int below = m_pWater->AddObjectList(m_pScene.get(), ListText(kUnderwaterList), false);
        const int above = m_pWater->AddObjectList(m_pScene.get(), ListText(kAbovewaterList), true);
        LogPrint(&g_Log, "Water: quality %i, %i objects seen through the water, %i mirrored in it\n",
                 m_pWater->GetQuality(), below, above);
        // The palm crowns are drawn by their own wind shaders, not among the objects the
        // water mirrors: they join the mirror image after them, with the same wind.
        m_pWater->AddReflectionCallback(LeavesReflectionCallback(m_pLeaves, [this] { return LeavesFog(); }),
                                        true);
    }
    else
    {
        LogPrint(&g_Log, "Water: quality 0, the sea is the scene's own object\n");
    }
}

void CVerdalmontApp::RenderSea()
{
    if (!m_pWater)
        return;
    m_pWater->RenderTextures(m_pScene->GetFrameView());
    if (m_pWater->GetQuality() == 0)
        return;
    CResourceManager* rm = CResourceManager::Instance();
    if (LightList* lights = m_pScene->GetLightList())
        lights->Apply();
    rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pWater->SetFogColor(m_FogColour[0], m_FogColour[1], m_FogColour[2]);
    // The sea's ripples follow the water material's animated bump map.
    Map* bump = m_pWaterMaterial ? m_pWaterMaterial->GetMap(MaterialMapBump) : nullptr;
    IDirect3DBaseTexture9* frame = bump && bump->GetTextureCount() > 0 ? bump->GetCurrentTexture() : nullptr;
    m_pWater->SetBumpTexture(frame);
    m_pWater->Render();
}
