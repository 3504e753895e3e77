// One loaded scene: the objects, materials, lights and cameras a scene file describes,
// linked into one tree under "SceneRoot", findable by name, drawn each frame through
// the render queue.
#pragma once

#include "Engine/Effects/EffectManager.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/SceneContext.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/TexMap.h"

#include <d3d9.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ScenePack
{
class Scene;
}

class Camera;
class COccluderManager;
class COctreeManager;
class GeomObject;
class Light;
class LightList;
class Material;
class Object;
class SceneFileParse;
class TuningControl;

class Scene : public SceneContext, public ITextureCache, public EffectUpdateObserver
{
public:
    // A parsed scene file. Its message is deleted in the import unit, the one place
    // that knows its type.
    struct ParsedSceneDeleter
    {
        void operator()(ScenePack::Scene* message) const;
    };
    using ParsedScene = std::unique_ptr<ScenePack::Scene, ParsedSceneDeleter>;

    class CLoadingProgressHandler
    {
    public:
        virtual ~CLoadingProgressHandler() = default;
        virtual void OnLoadingProgress(int index, int total) = 0;
    };

    explicit Scene(IDirect3DDevice9* device);
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() override;

    // Parses a scene file through the main storage and keeps it for Load; returns the
    // number of items Load will announce (0 when the file cannot be opened or parsed).
    int ParseFile(const std::string& fileName);
    // The same for a file `parse` read on its worker; when that failed, the file is
    // parsed again here and the failure logged as above.
    int ParseFile(SceneFileParse& parse);
    // Builds the scene from the file; false (with nothing built) when the file cannot
    // be opened or does not parse.
    bool Load(const std::string& fileName, CLoadingProgressHandler* progress);

    void AddObject(Object* object);
    void AddObject(GeomObject* object) override;
    // Takes the object out of the scene, which no longer owns it. The name index, the
    // render queue, the occluders, the current camera and the cameras that target it
    // forget it; for a light also the light lists, the objects that exclude it and its
    // tuning handlers.
    void RemoveObject(Object* object);
    // Kind 3 means any kind.
    Object* FindObject(const std::string& name, ObjectKind kind) override;
    GeomObject* GetObjectByName(const std::string& name);
    Light* GetLightByName(const std::string& name);
    Camera* GetCameraByName(const std::string& name);
    void ForEachObject(const std::string& pattern, const std::function<void(Object*)>& function);
    // The same, passing `argument` to every call as well.
    template <class Argument, class Function>
    void ForEachObject(const std::string& pattern, Function function, Argument argument)
    {
        ForEachObject(pattern, std::function<void(Object*)>([&](Object* o) { function(o, argument); }));
    }
    // Walks the name index in name order from the first entry not before `name` for
    // as long as `visit` returns true.
    void ForEachEntryFrom(const std::string& name,
                          const std::function<bool(const std::string&, Object*)>& visit) const;
    std::vector<Camera*> GetCameras() const;

    GeomObject* GetRoot() const { return m_pRoot; }
    Camera* GetCurrentCamera() const { return m_pCurrentCamera; }
    void SetCurrentCamera(Camera* camera) { m_pCurrentCamera = camera; }
    // The current camera becomes the user-controlled camera (made on first use from the
    // current camera's view); returns it.
    Camera* UseControlledCamera();
    const std::string& GetFileName() const { return m_FileName; }
    const std::string& GetFirstFileName() const { return m_FirstFileName; }
    void SetFirstFileName(const std::string& name) { m_FirstFileName = name; }
    RenderQueue* GetRenderQueue() { return &m_RenderQueue; }
    D3DCOLOR GetAmbientColor() const { return m_AmbientColor; }

    Material* GetMaterial(const std::string& name);
    Material* FindMaterial(const std::string& name) override { return GetMaterial(name); }
    int GetMaterialCount() const { return static_cast<int>(m_Materials.size()); }
    Material* GetMaterialByIndex(int index);
    void SetMaterial(const std::string& name, Material* material) override;
    void ForEachMaterial(const std::string& pattern, const std::function<void(Material*)>& function);
    template <class Argument, class Function>
    void ForEachMaterial(const std::string& pattern, Function function, Argument argument)
    {
        ForEachMaterial(pattern, std::function<void(Material*)>([&](Material* m) { function(m, argument); }));
    }

    // Textures shared by the materials, one per {file name, map kind}. AddTexture takes
    // over the caller's reference; a texture it replaces is released.
    IDirect3DBaseTexture9* FindTexture(const std::string& fileName, int mapKind) const override;
    void AddTexture(const std::string& fileName, int mapKind, IDirect3DBaseTexture9* texture) override;
    IDirect3DDevice9* GetTextureDevice() const override { return m_pDevice; }
    IDirect3DCubeTexture9* FindCube(const std::string& name) const override;
    void AddCube(const std::string& name, IDirect3DCubeTexture9* cube) override;
    // Texture bytes the scene's cache holds (each texture counted once).
    std::size_t GetTextureMemory() const;
    // How many of the cache's flat textures have mip levels below the top one, and how
    // many have the whole chain down to 1 x 1 (a 1 x 1 texture has it with its one level).
    struct TextureLevels
    {
        unsigned textures = 0;
        unsigned mipmapped = 0;
        unsigned fullChain = 0;
    };
    TextureLevels GetTextureLevels() const;

    // A reloaded effect: the materials' tuning values are bound again.
    void OnEffectUpdated(const std::weak_ptr<Effect>& effect) override;

    void SetNamedCallback(const std::string& pattern, const std::function<void(bool)>& callback);
    void NotifyNamedCallbacks(const std::string& name, bool starting);
    // Binds the lights' values under `prefix` the first time and the materials' values
    // on every call (their techniques may have changed); every handler the scene
    // registered goes when the scene goes.
    void SetTuningControl(TuningControl* control, const std::string& prefix);
    void AddSmoothedNormalsPattern(const std::string& pattern)
    {
        m_SmoothedNormalsPatterns.push_back(pattern);
    }
    bool IsSmoothedNormalsObject(const std::string& name) override;

    void SetLightList(LightList* list);
    LightList* GetLightList() const { return m_pLightList; }
    void EnableAllLights();
    void DisableAllLights();
    COccluderManager* GetOccluders() const { return m_pOccluders; }
    void EnableOccluders();
    void DisableOccluders();
    // Sorts the static geometry objects into a tree (1 octree, 2 quadtree) that culls
    // them against every view drawn afterwards; without it nothing is culled this way.
    void BuildOctree(int treeKind, int depth);
    COctreeManager* GetOctree() const { return m_pOctree.get(); }
    // The tree's own operations, for callers that hold only the scene.
    void RemoveStaticObject(GeomObject* object);
    // Does nothing for objects that are not geometry objects.
    void RemoveStaticObject(Object* object);
    // Keeps the object out of the next tree built.
    void AddExcludedStaticObject(GeomObject* object);
    void AddExcludedStaticObject(const std::string& name);
    void SetOctreeEnabled(bool on);
    // Culls against the current camera, as the last frame's update did; the answer is what
    // the objects' culled flags and GetCulledStaticObjectCount report.
    void CullStaticObjects();
    int GetCulledStaticObjectCount() const;
    void DrawOctreeDebug();
    void PrintStaticObjects();

    // The view through `camera` (the current camera when null) with the scene's light
    // list and depth bias, as the camera stands now.
    SceneView MakeView(Camera* camera = nullptr);
    // The depth bias of a multi-pass material's passes after its first, in every view
    // the scene makes.
    void SetMultipassDepthBias(float bias) { m_MultipassDepthBias = bias; }
    float GetMultipassDepthBias() const { return m_MultipassDepthBias; }
    // The start of a frame seen from `view`: billboards turn to its camera, the object
    // tree is updated (once a frame), and the view as the camera stands after the update
    // becomes the frame's view. This is the one place that sets what the callers that
    // ask for the current camera and frustum get for the frame.
    void BeginFrame(const SceneView& view);
    // One frame from `view`: BeginFrame, then the scene drawn from the frame's view.
    void Update(const SceneView& view);
    // The same through the current camera.
    void Update();
    // Draws the scene from `view` without updating the tree, culled once for it: the
    // frame's view after BeginFrame, or further views of the frame. The view's
    // transforms and light list are on the device while it draws, and what was there
    // before is again afterwards; the published current camera stays the frame's.
    void Render(const SceneView& view);
    // The view the last Update drew the frame from, as its camera stood after the tree
    // update: what draws later in the frame on its own (leaves, foam, grass) draws from
    // it. Before the first Update it has no camera.
    const SceneView& GetFrameView() const { return m_FrameView; }
    // What the scene did since the last reset: object-tree updates of its frames and
    // cullings of a view (the static-object tree's answer and the fill's, made once).
    struct WorkFigures
    {
        int treeUpdates = 0;
        int culls = 0;
    };
    WorkFigures GetWorkFigures() const;
    void ResetWorkFigures();
    void UpdateWithoutRendering(const SceneView& view);
    void UpdateWithoutRendering();

private:
    // Adds the object's name, render-queue, occluder and light entries; lights are
    // renumbered in the light list only when asked.
    void RegisterObject(Object* object, bool renumberLights);
    // Clears every pointer the scene keeps to the object besides the name index.
    void ForgetReferences(Object* object);
    // Deletes every object the scene owns, parents before children.
    void DeleteObjects();

    using CreatedObjects = std::multimap<std::string, Object*>;
    // The running index the loading-progress handler sees, one step per item.
    struct LoadProgress
    {
        CLoadingProgressHandler* handler;
        int total;
        int index = 0;
        void Step();
    };

    // The steps of Load, in order. The objects go into `created` as they are built, so
    // that a step that throws leaves nothing unowned; the lights also go into
    // `newLights` in file order.
    ParsedScene TakeParsedFile(const std::string& fileName);
    SceneImageMap LoadTextureImages(const ScenePack::Scene& message, LoadProgress& progress);
    void LoadMaterials(const ScenePack::Scene& message, const SceneImageMap& images, LoadProgress& progress);
    void LoadObjects(const ScenePack::Scene& message, LoadProgress& progress, CreatedObjects& created,
                     std::vector<Object*>& newLights);
    void RefuseDuplicates(CreatedObjects& created, std::vector<Object*>& newLights);
    void LinkTree(const CreatedObjects& created);

    void BindLightTuning(const std::string& prefix, TuningControl* control);
    void BindMaterialTuning(const std::string& prefix, TuningControl* control);
    void PublishBillboards(const SceneView& view);
    // Makes the view's camera, transforms, map cameras and light list the current ones
    // until another view is published.
    void PublishView(const SceneView& view);
    // The view after the tree update may have moved its camera.
    SceneView Refreshed(const SceneView& view);

    std::string m_FileName;
    std::multimap<std::string, Object*> m_ObjectsByName;
    GeomObject* m_pRoot;
    std::map<std::string, Material*> m_Materials;
    std::vector<Material*> m_ReplacedMaterials;
    std::vector<Light*> m_Lights;
    std::map<std::pair<std::string, int>, IDirect3DBaseTexture9*> m_Textures;
    std::unordered_map<std::string, IDirect3DCubeTexture9*> m_Cubes;
    // Tuning names of every material handler the scene registered, as remapped.
    std::vector<std::string> m_MaterialTuningPrefixes;
    std::string m_TuningPrefix;
    Camera* m_pCurrentCamera = nullptr;
    IDirect3DDevice9* m_pDevice;
    bool m_bLightListOwned = true;
    LightList* m_pLightList;
    D3DCOLOR m_AmbientColor = 0;
    std::map<std::string, std::function<void(bool)>> m_NamedCallbacks;
    COccluderManager* m_pOccluders;
    std::unique_ptr<COctreeManager> m_pOctree;
    RenderQueue m_RenderQueue;
    SceneView m_FrameView;
    int m_TreeUpdates = 0;
    int m_Culls = 0;
    float m_MultipassDepthBias = SceneView().depthBias;
    std::unordered_map<std::string, ParsedScene> m_ParsedFiles;
    int m_ItemCount = 0;
    TuningControl* m_pTuningControl = nullptr;
    // The tuning-name prefix each light's handlers are bound under.
    std::unordered_map<Light*, std::string> m_TuningPrefixes;
    std::string m_FirstFileName;
    std::vector<std::string> m_SmoothedNormalsPatterns;
};
