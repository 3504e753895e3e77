// Before the platform headers, whose GetCValue macro would rename a member.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Scene/Scene.h"

#include "Engine/Graphics/ResourceManager.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/OccluderVolumes.h"
#include "Engine/Scene/Octree.h"
#include "Engine/Scene/VertexModifiers.h"
#include "Engine/Scene/ViewCulling.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/NameMatch.h"

#include "SceneImageFolder.h"
#include "SceneLinks.h"

#include <algorithm>
#include <regex>
#include <unordered_set>

namespace
{

bool MatchesWhole(const std::string& pattern, const std::string& text)
{
    try
    {
        return MatchBoundedName(text, CompileBoundedPattern(pattern), "Scene");
    }
    catch (const std::regex_error&)
    {
        LogPrint(&g_Log, "Scene: bad name pattern \"%s\" ignored\n", pattern.c_str());
        return false;
    }
}

// A pattern compiled once for a walk over a whole map; a bad one is logged once and
// matches nothing.
bool CompilePattern(const std::string& pattern, std::regex& out)
{
    try
    {
        out = CompileBoundedPattern(pattern);
        return true;
    }
    catch (const std::regex_error&)
    {
        LogPrint(&g_Log, "Scene: bad name pattern \"%s\" ignored\n", pattern.c_str());
        return false;
    }
}

std::string TuningName(const std::string& name)
{
    std::string out = name;
    std::replace(out.begin(), out.end(), ' ', '_');
    std::replace(out.begin(), out.end(), '.', '_');
    return out;
}

// The place of the last material handed out by index: callers walk the materials by
// index, and a walk of the name-ordered list from its start for each one took time
// quadratic in their count. Any change to a scene's materials forgets it.
struct MaterialPlace
{
    const Scene* scene = nullptr;
    int index = -1;
    std::map<std::string, Material*>::iterator at;
};
MaterialPlace g_LastMaterialPlace;

} // namespace

// ---- Construction ----------------------------------------------------------------------------------

Scene::Scene(IDirect3DDevice9* device)
    : m_pRoot(new GeomObject("SceneRoot")), m_pDevice(device), m_pLightList(new LightList()),
      m_pOccluders(new COccluderManager()), m_pOctree(std::make_unique<COctreeManager>(this))
{
}

Scene::~Scene()
{
    if (g_LastMaterialPlace.scene == this)
        g_LastMaterialPlace = {};
    // Handlers capture our lights and materials; none may outlive them.
    if (m_pTuningControl)
    {
        for (const auto& entry : m_TuningPrefixes)
            m_pTuningControl->RemoveHandlersWithPrefix(entry.second);
        for (const std::string& prefix : m_MaterialTuningPrefixes)
            m_pTuningControl->RemoveHandlersWithPrefix(prefix);
    }
    if (m_pCurrentCamera)
        Object::SetBillboardView(nullptr);
    DeleteObjects();
    for (auto& entry : m_Materials)
        delete entry.second;
    for (Material* material : m_ReplacedMaterials)
        delete material;
    // Handlers remapped to a shared "BumpMaterials.*" name no longer carry our prefix;
    // their materials are gone, so they are the expired ones.
    if (m_pTuningControl)
        m_pTuningControl->RemoveExpiredHandlers();
    for (auto& entry : m_Textures)
        if (entry.second)
            entry.second->Release();
    for (auto& entry : m_Cubes)
        if (entry.second)
            entry.second->Release();
    // The remapped handlers of the materials' techniques died with them.
    if (m_pTuningControl)
        m_pTuningControl->RemoveExpiredHandlers();
    if (m_bLightListOwned)
        delete m_pLightList;
    delete m_pOccluders;
}

void Scene::DeleteObjects()
{
    // Parents go before their children: a deleted object unlinks its children at once,
    // while a child deleted first searches its parent's child list (quadratic for a
    // parent of many children).
    std::vector<Object*> order(m_pRoot->GetChildren().begin(), m_pRoot->GetChildren().end());
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        const std::vector<Object*>& children = order[i]->GetChildren();
        order.insert(order.end(), children.begin(), children.end());
    }
    std::unordered_set<Object*> owned;
    owned.reserve(m_ObjectsByName.size());
    for (const auto& entry : m_ObjectsByName)
        owned.insert(entry.second);
    delete m_pRoot;
    m_pRoot = nullptr;
    for (Object* object : order)
        if (owned.erase(object))
            delete object;
    // Owned objects outside the tree; any child of theirs has been deleted above or is
    // unlinked by them.
    for (Object* object : owned)
        delete object;
    m_ObjectsByName.clear();
}

// ---- Loading -------------------------------------------------------------------------------------

// Each step logs what it refuses and goes on; the texture images, the materials and the
// objects are read from the file in the import unit.
bool Scene::Load(const std::string& fileName, CLoadingProgressHandler* progress)
{
    m_FileName = fileName;
    if (m_FirstFileName.empty())
        m_FirstFileName = fileName;
    // Images the file does not carry may come from its folder, but only while it loads.
    const SceneImageFolder imageFolder(fileName);
    ParsedScene message = TakeParsedFile(fileName);
    if (!message)
        return false;
    if (m_ItemCount == 0)
        LogPrint(&g_Log,
                 "Scene file %s holds no images, materials, objects, cameras or lights: nothing loaded\n",
                 fileName.c_str());

    // Whatever a broken file makes the building throw stays here: the caller gets
    // false, and the objects built so far are deleted.
    CreatedObjects created;
    try
    {
        LoadProgress steps{progress, m_ItemCount};
        const SceneImageMap images = LoadTextureImages(*message, steps);
        LoadMaterials(*message, images, steps);
        std::vector<Object*> newLights;
        LoadObjects(*message, steps, created, newLights);
        RefuseDuplicates(created, newLights);
        SceneLinks::LinkExcludedLights(created, newLights);
    }
    catch (const std::exception& e)
    {
        LogPrint(&g_Log, "FAILED to load scene file: %s (%s)\n", fileName.c_str(), e.what());
        for (const auto& entry : created)
        {
            if (m_pCurrentCamera == entry.second)
                m_pCurrentCamera = nullptr;
            delete entry.second;
        }
        return false;
    }
    message.reset();
    try
    {
        LinkTree(created);
    }
    catch (const std::exception& e)
    {
        LogPrint(&g_Log, "FAILED to link scene file: %s (%s)\n", fileName.c_str(), e.what());
        return false;
    }
    return true;
}

void Scene::LoadProgress::Step()
{
    if (handler)
        handler->OnLoadingProgress(index, total);
    ++index;
}

// A second object of a name already taken would hang in the tree unowned: it is refused
// before anything refers to it.
void Scene::RefuseDuplicates(CreatedObjects& created, std::vector<Object*>& newLights)
{
    for (auto it = created.begin(); it != created.end();)
    {
        auto next = std::next(it);
        bool taken = m_ObjectsByName.count(it->first) != 0 ||
                     (it != created.begin() && std::prev(it)->first == it->first);
        if (taken)
        {
            LogPrint(&g_Log, "ERROR: object \"%s\" already exists in the scene!\n", it->first.c_str());
            newLights.erase(std::remove(newLights.begin(), newLights.end(), it->second), newLights.end());
            if (m_pCurrentCamera == it->second)
                m_pCurrentCamera = nullptr;
            delete it->second;
            created.erase(it);
        }
        it = next;
    }
}

// Each object hangs under the parent SceneLinks chooses for it (see there); the lights
// are renumbered once, after all of them are in.
void Scene::LinkTree(const CreatedObjects& created)
{
    // The file's first camera is current unless it was refused; then the first by name.
    if (!m_pCurrentCamera)
        for (const auto& entry : created)
            if (entry.second->GetType() == ObjectKind::Camera)
            {
                m_pCurrentCamera = static_cast<Camera*>(entry.second);
                break;
            }

    for (const auto& link : SceneLinks::ChooseParents(created, m_ObjectsByName, m_pRoot))
    {
        link.second->AddChild(link.first);
        RegisterObject(link.first, false);
    }
    m_pLightList->Renumber();
    m_pRoot->Update();
}

// ---- Objects -------------------------------------------------------------------------------------

void Scene::AddObject(GeomObject* object)
{
    AddObject(static_cast<Object*>(object));
}

void Scene::AddObject(Object* object)
{
    RegisterObject(object, true);
}

void Scene::RegisterObject(Object* object, bool renumberLights)
{
    if (!object)
        return;
    const std::string& name = object->GetName();
    if (m_ObjectsByName.count(name))
    {
        LogPrint(&g_Log, "ERROR: object \"%s\" already exists in the scene!\n", name.c_str());
        return;
    }
    m_ObjectsByName.emplace(name, object);

    if (name.compare(0, 3, "bb_") == 0)
        object->SetBillboard(true);
    else if (name.compare(0, 4, "bb2_") == 0)
    {
        object->SetBillboard(true);
        object->SetBillboardFacing();
    }
    if (!object->GetParent())
        m_pRoot->AddChild(object);

    if (object->GetType() == ObjectKind::GeomObject)
    {
        GeomObject* geom = static_cast<GeomObject*>(object);
        if (geom->GetMeshCount() > 0)
        {
            m_RenderQueue.Add(geom);
            for (int i = 0; i < geom->GetMeshCount(); ++i)
                geom->GetMesh(i)->SetOccluders(m_pOccluders);
            if (name.find("Occluder") != std::string::npos)
            {
                m_pOccluders->AddOccluder(geom);
                geom->DisableOcclusion();
                geom->SetVisible(false, false);
            }
        }
    }
    else if (object->GetType() == ObjectKind::Light)
    {
        Light* light = static_cast<Light*>(object);
        light->SetDevice(m_pDevice);
        light->Enable();
        // Renumbering walks the whole list: a load of many lights renumbers once at its end.
        m_pLightList->Add(light, renumberLights);
        m_Lights.push_back(light);
    }
}

void Scene::RemoveObject(Object* object)
{
    if (!object)
        return;
    auto range = m_ObjectsByName.equal_range(object->GetName());
    auto it = std::find_if(range.first, range.second,
                           [object](const auto& entry) { return entry.second == object; });
    if (it == range.second)
        it = std::find_if(m_ObjectsByName.begin(), m_ObjectsByName.end(),
                          [object](const auto& entry) { return entry.second == object; });
    if (it != m_ObjectsByName.end())
        m_ObjectsByName.erase(it);
    if (object->GetType() == ObjectKind::GeomObject)
        m_RenderQueue.Remove(static_cast<GeomObject*>(object));
    ForgetReferences(object);
}

void Scene::ForgetReferences(Object* object)
{
    // Whatever the scene keeps that points at the object goes with it: the caller may
    // delete the object next.
    m_pOccluders->RemoveObject(object);
    m_pOctree->RemoveObject(object);
    if (object == m_pCurrentCamera)
    {
        m_pCurrentCamera = nullptr;
        Object::SetBillboardView(nullptr);
    }
    for (const auto& entry : m_ObjectsByName)
        if (entry.second->GetType() == ObjectKind::Camera &&
            static_cast<Camera*>(entry.second)->GetTarget() == object)
            static_cast<Camera*>(entry.second)->ClearTarget();
    if (object->GetType() != ObjectKind::Light)
        return;
    Light* light = static_cast<Light*>(object);
    m_Lights.erase(std::remove(m_Lights.begin(), m_Lights.end(), light), m_Lights.end());
    m_pLightList->Remove(light);
    for (const auto& entry : m_ObjectsByName)
        if (entry.second->GetType() == ObjectKind::GeomObject)
            static_cast<GeomObject*>(entry.second)->RemoveExcludedLight(light);
    auto prefix = m_TuningPrefixes.find(light);
    if (prefix != m_TuningPrefixes.end())
    {
        if (m_pTuningControl)
            m_pTuningControl->RemoveHandlersWithPrefix(prefix->second);
        m_TuningPrefixes.erase(prefix);
    }
}

Object* Scene::FindObject(const std::string& name, ObjectKind kind)
{
    auto range = m_ObjectsByName.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        if (kind == ObjectKind::Any || it->second->GetType() == kind)
            return it->second;
    return nullptr;
}

GeomObject* Scene::GetObjectByName(const std::string& name)
{
    return static_cast<GeomObject*>(FindObject(name, ObjectKind::GeomObject));
}

Light* Scene::GetLightByName(const std::string& name)
{
    return static_cast<Light*>(FindObject(name, ObjectKind::Light));
}

Camera* Scene::GetCameraByName(const std::string& name)
{
    return static_cast<Camera*>(FindObject(name, ObjectKind::Camera));
}

void Scene::ForEachEntryFrom(const std::string& name,
                             const std::function<bool(const std::string&, Object*)>& visit) const
{
    for (auto it = m_ObjectsByName.lower_bound(name); it != m_ObjectsByName.end(); ++it)
        if (!visit(it->first, it->second))
            return;
}

void Scene::ForEachObject(const std::string& pattern, const std::function<void(Object*)>& function)
{
    std::regex compiled;
    if (!CompilePattern(pattern, compiled))
        return;
    for (const auto& entry : m_ObjectsByName)
        if (MatchBoundedName(entry.first, compiled, "Scene"))
            function(entry.second);
}

Camera* Scene::UseControlledCamera()
{
    m_pCurrentCamera = CControlledCamera::LoadStates(m_pCurrentCamera);
    return m_pCurrentCamera;
}

std::vector<Camera*> Scene::GetCameras() const
{
    std::vector<Camera*> cameras;
    for (const auto& entry : m_ObjectsByName)
        if (entry.second->GetType() == ObjectKind::Camera)
            cameras.push_back(static_cast<Camera*>(entry.second));
    return cameras;
}

// ---- Materials -----------------------------------------------------------------------------------

Material* Scene::GetMaterial(const std::string& name)
{
    auto it = m_Materials.find(name);
    return it == m_Materials.end() ? nullptr : it->second;
}


Material* Scene::GetMaterialByIndex(int index)
{
    if (index < 0 || index >= GetMaterialCount())
        return nullptr;
    MaterialPlace& last = g_LastMaterialPlace;
    const bool onward = last.scene == this && last.index >= 0 && last.index <= index;
    auto it = onward ? last.at : m_Materials.begin();
    std::advance(it, onward ? index - last.index : index);
    last = {this, index, it};
    return it->second;
}

void Scene::SetMaterial(const std::string& name, Material* material)
{
    if (g_LastMaterialPlace.scene == this)
        g_LastMaterialPlace = {};
    Material*& slot = m_Materials[name];
    // The replaced material may still be drawn by meshes built before: keep it alive.
    if (slot && slot != material)
        m_ReplacedMaterials.push_back(slot);
    slot = material;
}

void Scene::ForEachMaterial(const std::string& pattern, const std::function<void(Material*)>& function)
{
    std::regex compiled;
    if (!CompilePattern(pattern, compiled))
        return;
    for (const auto& entry : m_Materials)
        if (MatchBoundedName(entry.first, compiled, "Scene"))
            function(entry.second);
}

IDirect3DBaseTexture9* Scene::FindTexture(const std::string& fileName, int mapKind) const
{
    auto it = m_Textures.find({fileName, mapKind});
    return it == m_Textures.end() ? nullptr : it->second;
}

IDirect3DCubeTexture9* Scene::FindCube(const std::string& name) const
{
    auto it = m_Cubes.find(name);
    return it == m_Cubes.end() ? nullptr : it->second;
}

void Scene::AddCube(const std::string& name, IDirect3DCubeTexture9* cube)
{
    IDirect3DCubeTexture9*& slot = m_Cubes[name];
    if (slot && slot != cube)
        slot->Release();
    slot = cube;
}

std::size_t Scene::GetTextureMemory() const
{
    std::size_t bytes = 0;
    for (const auto& entry : m_Textures)
        if (entry.second && entry.second->GetType() == D3DRTYPE_TEXTURE)
            bytes += GetTextureMemorySize(static_cast<IDirect3DTexture9*>(entry.second));
    for (const auto& entry : m_Cubes)
        if (entry.second)
            bytes += GetCubeTextureMemorySize(entry.second);
    return bytes;
}

Scene::TextureLevels Scene::GetTextureLevels() const
{
    TextureLevels counts;
    for (const auto& entry : m_Textures)
    {
        if (!entry.second || entry.second->GetType() != D3DRTYPE_TEXTURE)
            continue;
        auto* texture = static_cast<IDirect3DTexture9*>(entry.second);
        D3DSURFACE_DESC top = {};
        texture->GetLevelDesc(0, &top);
        const DWORD levels = texture->GetLevelCount();
        DWORD chain = 1;
        for (UINT edge = std::max(top.Width, top.Height); edge > 1; edge >>= 1)
            ++chain;
        ++counts.textures;
        counts.mipmapped += levels > 1 ? 1 : 0;
        counts.fullChain += levels >= chain ? 1 : 0;
    }
    return counts;
}

void Scene::AddTexture(const std::string& fileName, int mapKind, IDirect3DBaseTexture9* texture)
{
    IDirect3DBaseTexture9*& slot = m_Textures[{fileName, mapKind}];
    if (slot && slot != texture)
        slot->Release();
    slot = texture;
}

// ---- Callbacks, tuning, patterns -----------------------------------------------------------------

void Scene::SetNamedCallback(const std::string& pattern, const std::function<void(bool)>& callback)
{
    m_NamedCallbacks[pattern] = callback;
}

void Scene::NotifyNamedCallbacks(const std::string& name, bool starting)
{
    for (const auto& entry : m_NamedCallbacks)
        if (MatchesWhole(entry.first, name))
            entry.second(starting);
}

void Scene::SetTuningControl(TuningControl* control, const std::string& prefix)
{
    if (!control || (m_pTuningControl && control != m_pTuningControl))
        return;
    if (!m_pTuningControl)
    {
        m_pTuningControl = control;
        m_TuningPrefix = prefix;
        BindLightTuning(prefix, control);
    }
    // A later call comes once every part of the frame exists: the materials bind again.
    BindMaterialTuning(prefix, control);
}

void Scene::OnEffectUpdated(const std::weak_ptr<Effect>&)
{
    if (!m_pTuningControl)
        return;
    m_pTuningControl->NotifyAllHandlers();
    BindMaterialTuning(m_TuningPrefix, m_pTuningControl);
}

void Scene::BindMaterialTuning(const std::string& prefix, TuningControl* control)
{
    // The prefixes already kept, looked up by name: a search of the list for each
    // material took time quadratic in their count.
    std::unordered_set<std::string> kept(m_MaterialTuningPrefixes.begin(), m_MaterialTuningPrefixes.end());
    for (auto& entry : m_Materials)
    {
        Material* material = entry.second;
        if (material->IsDirty())
            material->Update();
        if (!material->UsesEffect())
            continue;
        const std::string p = prefix + "Materials." + TuningName(entry.first) + ".";
        if (kept.insert(p).second)
            m_MaterialTuningPrefixes.push_back(p);
        material->BindTuningVariables(control, p);
    }
    // Every "Bump_<word>_..." material shares the values of its word's group. One rule
    // for all the materials: each call walks every handler of the control.
    control->RemapHandlers(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
}

void Scene::BindLightTuning(const std::string& prefix, TuningControl* control)
{
    for (Light* light : m_Lights)
    {
        const std::string p = prefix + TuningName(light->GetName()) + ".";
        m_TuningPrefixes[light] = p;
        const D3DLIGHT9& d = light->GetDeviceLight();
        control->GetFloat(p + "AttenuationConst", d.Attenuation0);
        control->GetFloat(p + "AttenuationLinear", d.Attenuation1);
        control->GetFloat(p + "AttenuationQuadratic", d.Attenuation2);
        control->GetFloat(p + "Range", light->GetShaderRange());
        control->GetFloat(p + "Enable", 1.0f);
        control->AddChangeHandler3(p + "AttenuationConst", p + "AttenuationLinear",
                                   p + "AttenuationQuadratic",
                                   [light](float c, float l, float q) { light->SetAttenuation(c, l, q); });
        control->AddChangeHandler(p + "Range", [light](float v) { light->SetShaderRange(v); });
        control->AddChangeHandler(p + "ShaderAttenuationSmooth",
                                  [light](float v) { light->SetShaderAttenuationSmooth(v); });
        control->AddChangeHandler(p + "Enable", [light](float v) {
            if (v > 0.5f)
                light->Enable();
            else
                light->Disable();
        });
        control->GetFloat(p + "Color.r", d.Diffuse.r);
        control->GetFloat(p + "Color.g", d.Diffuse.g);
        control->GetFloat(p + "Color.b", d.Diffuse.b);
        control->AddChangeHandler3(p + "Color.r", p + "Color.g", p + "Color.b",
                                   [light](float r, float g, float b) {
                                       light->SetDiffuse(r, g, b);
                                       light->SetSpecular(r, g, b);
                                   });
    }
}

bool Scene::IsSmoothedNormalsObject(const std::string& name)
{
    for (const std::string& pattern : m_SmoothedNormalsPatterns)
        if (MatchesWhole(pattern, name))
            return true;
    return false;
}

// ---- Lights and occluders ------------------------------------------------------------------------

void Scene::SetLightList(LightList* list)
{
    if (m_bLightListOwned)
        delete m_pLightList;
    m_bLightListOwned = false;
    m_pLightList = list;
    for (Light* light : m_Lights)
        m_pLightList->Add(light, false);
    m_pLightList->Renumber();
}

void Scene::EnableAllLights()
{
    for (Light* light : m_Lights)
        light->Enable();
    m_pLightList->Renumber();
}

void Scene::DisableAllLights()
{
    for (Light* light : m_Lights)
        light->Disable();
    m_pLightList->Renumber();
}

void Scene::EnableOccluders()
{
    m_pOccluders->Enable();
}

void Scene::DisableOccluders()
{
    m_pOccluders->Disable();
}

// ---- Per frame -----------------------------------------------------------------------------------

SceneView Scene::MakeView(Camera* camera)
{
    SceneView view = SceneView::FromCamera(camera ? camera : m_pCurrentCamera, m_pLightList);
    view.depthBias = m_MultipassDepthBias;
    return view;
}

SceneView Scene::Refreshed(const SceneView& view)
{
    if (!view.camera)
        return view;
    SceneView refreshed = SceneView::FromCamera(view.camera, view.lights);
    refreshed.depthBias = view.depthBias;
    refreshed.billboard = view.billboard;
    refreshed.hasBillboard = view.hasBillboard;
    return refreshed;
}

void Scene::PublishBillboards(const SceneView& view)
{
    Object::SetBillboardView(view.hasBillboard ? &view.billboard : nullptr);
}

void Scene::Update()
{
    Update(MakeView(m_pCurrentCamera));
}

void Scene::BeginFrame(const SceneView& view)
{
    if (view.camera)
    {
        PublishBillboards(view);
        MaxNoiseModifier::SetViewingCamera(view.camera);
    }
    m_pRoot->Update();
    ++m_TreeUpdates;
    m_FrameView = Refreshed(view);
    // Published for the whole frame, for the callers outside the draw that ask for the
    // current camera (scripts, the tree's own Cull); the draws take their view instead.
    PublishView(m_FrameView);
}

void Scene::Update(const SceneView& view)
{
    BeginFrame(view);
    Render(m_FrameView);
}

Scene::WorkFigures Scene::GetWorkFigures() const
{
    WorkFigures figures;
    figures.treeUpdates = m_TreeUpdates;
    figures.culls = m_Culls;
    return figures;
}

void Scene::ResetWorkFigures()
{
    m_TreeUpdates = 0;
    m_Culls = 0;
}

void Scene::Render(const SceneView& view)
{
    // The tree is walked once for the view: its answer is kept for the callers that ask
    // what is culled, and the fill uses the same.
    ViewCulling culling(view);
    ++m_Culls;
    if (view.camera)
    {
        m_pOctree->Cull(view.frustum);
        culling.UseAnswer(m_pOctree.get(), m_pOctree->GetCulled());
        m_pOccluders->Update(view.camera, view.frustum);
        // Built from the same eye and frustum; a disabled manager hides nothing.
        if (m_pOccluders->IsEnabled() && m_pOccluders->GetCamera() == view.camera)
            culling.UseAnswer(m_pOccluders, m_pOccluders->GetActiveVolumes());
    }
    m_RenderQueue.Fill(view, culling);
    // The queue applies the view while it draws and puts back what was before.
    m_RenderQueue.Draw(m_pDevice, view);
}

void Scene::UpdateWithoutRendering()
{
    UpdateWithoutRendering(MakeView(m_pCurrentCamera));
}

void Scene::UpdateWithoutRendering(const SceneView& view)
{
    PublishBillboards(view);
    m_pRoot->Update();
    ++m_TreeUpdates;
    const SceneView after = Refreshed(view);
    m_FrameView = after;
    PublishView(after);
    if (after.camera)
    {
        ++m_Culls;
        m_pOctree->Cull(after.frustum);
        m_pOccluders->Update(after.camera, after.frustum);
    }
}

void Scene::BuildOctree(int treeKind, int depth)
{
    m_pOctree->Build(treeKind, depth);
}

void Scene::RemoveStaticObject(GeomObject* object)
{
    m_pOctree->RemoveObject(object);
}

void Scene::RemoveStaticObject(Object* object)
{
    m_pOctree->RemoveObject(object);
}

void Scene::AddExcludedStaticObject(GeomObject* object)
{
    m_pOctree->AddExcludedStaticObject(object);
}

void Scene::AddExcludedStaticObject(const std::string& name)
{
    m_pOctree->AddExcludedStaticObject(name);
}

void Scene::SetOctreeEnabled(bool on)
{
    m_pOctree->SetEnabled(on);
}

void Scene::CullStaticObjects()
{
    m_pOctree->Cull();
}

int Scene::GetCulledStaticObjectCount() const
{
    return m_pOctree->GetCulledCount();
}

void Scene::DrawOctreeDebug()
{
    m_pOctree->DrawDebug();
}

void Scene::PrintStaticObjects()
{
    m_pOctree->PrintStaticObjects();
}
