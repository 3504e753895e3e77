// The sea of the shore scene. The application sets it up once after loading the scene
// and drives it every frame:
//
//     water.SetQuality(q); water.SetWaterObjects(sea, sea);
//     water.SetEffectFileName("VerdalmontWater.fx"); water.SetEnvironmentTexture(sky);
//     water.Setup(tuning, "Water");
//     water.AddAbovewaterObject(o) / AddUnderwaterObject(o) for the objects it names;
//   each frame:
//     water.RenderTextures(camera, lights);    // reflection and refraction images
//     if (water.GetQuality() != 0) { fog off; water.SetFogColor(...);
//                                    water.SetBumpTexture(frame); water.Render(); }
//     ... then the scene (the water object is hidden while the pond draws it).
//
// Quality 2 and 1 draw the surface with its effect, reflection, refraction and depth
// images (1 with the ".Low." sizes), and a specular image when a specular source is
// given (the sun mirrored in the water, masked in black by its occluders); quality 0,
// or a failure to make the images,
// leaves the water object to the scene and animates its diffuse texture instead. A
// water effect that does not compile also leaves the object to the scene.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Graphics/RenderToTexture.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Water/WaterfallPond.h"

class Camera;
class CManagedTexture;
class CRandomBlur;
class GeomObject;
class LightList;
class Map;
class Material;
class Scene;
class TextureMixer;
class TuningControl;

// Cheaper materials for the off-screen images: per mesh of an object, a copy of its
// material without the bump, environment, environment-alpha, projection and specular
// maps, on a basic effect. Meshes whose material uses none of them get none. A pass
// puts the clones on its own draw items; the meshes keep their materials.
struct ObjectMaterialOverride
{
    GeomObject* object = nullptr;
    std::vector<Material*> own;    // per mesh: the material the clone stands in for
    std::vector<Material*> clones; // per mesh: the clone, or null
    bool HasClones() const { return !clones.empty(); }
    // The items of the object's meshes that draw with their material take the clones.
    void UseClones(std::vector<DrawItem>& items) const;
};

class ShallowWater
{
public:
    // What the texture-space option gives the pond for a water rectangle on screen
    // (pixels of a viewport of the given size): the images then cover only that
    // rectangle with a margin of 4 % on each side. False for an empty rectangle.
    static bool TextureSpaceProjection(float minX, float minY, float maxX, float maxY, float width,
                                       float height, D3DXVECTOR4* scale, D3DXVECTOR2* shift);
    // The projection of a pass: P x T x S, with T the translation by (shift.x, ±shift.y)
    // (+ for the mirrored passes, whose camera turns the image upside down; − for the
    // refraction) and S the scaling by the scale.
    static D3DXMATRIX PassProjection(const D3DXMATRIX& projection, const D3DXVECTOR4& scale,
                                     const D3DXVECTOR2& shift, bool mirrored);

    ShallowWater();
    ~ShallowWater();
    ShallowWater(const ShallowWater&) = delete;
    ShallowWater& operator=(const ShallowWater&) = delete;

    int Setup(TuningControl& control, const std::string& prefix, int flag = 1);
    void ReadTargetSizes(TuningControl& control, const std::string& prefix);
    HRESULT CreateTargets();

    // The images of the frame seen from `frameView`: the view of each image is built
    // from it first, then each image is drawn from its own view, lit by the frame
    // view's lights (applied for each image; none leaves the device's lights as they
    // are). The frame view's transforms are on the device afterwards.
    int RenderTextures(const SceneView& frameView);
    // The same for the view through `camera` as it stands now.
    int RenderTextures(Camera* camera, LightList* lights = nullptr);
    int Render();

    void SetWaterObjects(GeomObject* water, GeomObject* second);
    void SetQuality(int quality) { m_Quality = quality; }
    int GetQuality() const { return m_Quality; }
    void SetEnvironmentTexture(IDirect3DBaseTexture9* texture);
    void SetBumpTexture(IDirect3DBaseTexture9* texture);
    void SetRefractionEnabled(bool on) { m_bRefraction = on; }
    bool IsRefractionEnabled() const { return m_bRefraction; }
    void SetEffectFileName(const std::string& name) { m_Pond.SetEffectFileName(name); }
    void SetFogColor(float r, float g, float b) { m_Pond.SetFogColor(r, g, b); }
    void SetFogDensity(float d) { m_Pond.SetFogDensity(d); }
    void SetShoreOffset(float x, float y) { m_Pond.SetShoreOffset(x, y); }
    void SetClipPlaneShift(float shift);
    void SetUseTextureSpaceOptimization(bool on);
    bool IsTextureSpaceOptimization() const { return m_bTextureSpaceOptimization; }
    void SetSpecularLevel(float level) { m_Pond.SetSpecularLevel(level); }
    void SetSpecularLightSource(LightList* lights);
    // The reflection-depth image of the objects above the water (before Setup).
    void SetUseReflectionDepth(bool on);
    bool IsReflectionDepthUsed() const { return m_bReflectionDepth; }

    // The specular image: the source's parts drawn by the mirrored camera, then the
    // occluders in black over them (before Setup; without a source there is none).
    void SetSpecularSource(RenderQueueObject* source);
    void AddSpecularOccluder(GeomObject* object);
    CRenderToTexture& GetSpecularTarget() { return m_SpecularTarget; }
    // The specular texture the pond draws with (blurred when a blur is set), or null.
    IDirect3DTexture9* GetCurrentSpecularTexture() const { return m_pCurrentSpecular; }
    // Draws every object's meshes now, as `view` sees them, with `material` in place of
    // their own (their own when null, unless `evenNone`: then none), whether or not the
    // objects are shown. Neither the objects nor their meshes change.
    void DrawWithMaterial(const SceneView& view, const std::vector<GeomObject*>& objects, Material* material,
                          bool evenNone = false);
    // The same with the view's culling held by the caller.
    void DrawWithMaterial(const SceneView& view, ViewCulling& culling,
                          const std::vector<GeomObject*>& objects, Material* material, bool evenNone = false);
    void SetReflectionFogColor(float r, float g, float b) { m_ReflectionFogColor = D3DXCOLOR(r, g, b, 1); }
    void SetReflectionFogDensity(float d) { m_ReflectionFogDensity = d; }
    void SetReflectionFogEnabled(bool on) { m_bReflectionFog = on; }
    // Draws more into the reflection image before or after the mirrored objects; the
    // callback gets the reflection's own view (mirrored eye, the image's projection and
    // clip plane).
    using PassCallback = std::function<void(const SceneView& view)>;
    void AddReflectionCallback(const PassCallback& callback, bool after);
    void UpdateClipPlanes();

    // Objects seen in the reflection (above) and through the refraction (below). An
    // object added alone also stands in the reflection-depth image while that is on.
    void AddAbovewaterObject(GeomObject* object);
    // Only the reflection's draw list: every part again, also of an object already in it.
    void AddToReflectionQueue(RenderQueueObject* object);
    void AddUnderwaterObject(GeomObject* object);
    void RemoveUnderwaterObject(GeomObject* object);
    // The object's entry in the reflection (the first, when it was added twice).
    void RemoveFromReflectionQueue(GeomObject* object);
    const std::vector<RenderQueueObject*>& GetReflectionQueue() const
    {
        return m_ReflectionQueue.GetObjects();
    }
    // Every geometry object of the scene whose whole name matches the pattern
    // (ECMAScript). A pattern that is not a valid expression is logged and skipped.
    // Patterns come from our own list resources, never from user data. Objects of a
    // list are reflected, but stay out of the reflection-depth image.
    int AddAbovewaterObjects(Scene* scene, const std::string& pattern);
    int AddUnderwaterObjects(Scene* scene, const std::string& pattern);
    // Every line of a list resource ("UnderwaterObjects.txt", "AbovewaterObjects.txt")
    // as a pattern; empty lines are skipped. The number of objects added.
    int AddObjectList(Scene* scene, const std::string& text, bool above);

    CRenderToTexture& GetReflectionTarget() { return m_ReflectionTarget; }
    CRenderToTexture& GetRefractionTarget() { return m_RefractionTarget; }
    IDirect3DTexture9* GetDepthTexture() { return m_Pond.GetDepthTexture(); }
    CWaterfallPond& GetPond() { return m_Pond; }
    const std::vector<ObjectMaterialOverride>& GetReflectionOverrides() const
    {
        return m_ReflectionOverrides;
    }
    const std::vector<ObjectMaterialOverride>& GetUnderwaterOverrides() const
    {
        return m_UnderwaterOverrides;
    }
    const D3DXPLANE& GetReflectionClipPlane() const { return m_ReflectionClipPlane; }
    const D3DXPLANE& GetRefractionClipPlane() const { return m_RefractionClipPlane; }
    const D3DXPLANE& GetWaterPlane() const { return m_WaterPlane; }
    TextureMixer* GetTextureMixer() { return m_pTextureMixer; }
    IDirect3DTexture9* GetCurrentReflectionTexture() const { return m_pCurrentReflection; }
    std::string GetTuningPrefix() const { return m_Pond.GetTuningPrefix(); }
    // What the last RenderTextures sent into each image, and the last Render into the
    // depth images it draws with the surface: mesh draws and their triangles.
    struct ImageFigures
    {
        int draws = 0;
        int triangles = 0;
    };
    struct PassFigures
    {
        ImageFigures reflection, refraction, specular, depth;
        // The images drawn, each from a view of its own, and the cullings made for them
        // (one a view: its fill and anything else the pass draws share it).
        int views = 0;
        int culls = 0;
    };
    const PassFigures& GetPassFigures() const { return m_PassFigures; }
    // Bytes of the render targets the water holds now (colour and own depth surfaces).
    std::size_t GetRenderTargetBytes();

    // The developer's previews of the images, placed by tuning values under
    // "Water.Textures." ("Water.Textures.LowQuality." at quality 1) and switched on
    // with their ".Enable" value; DrawTexturePreviews draws those switched on.
    void AddTexturePreviews(TuningControl& control);
    void DrawTexturePreviews();
    // The prefixes of the registered previews, in order.
    std::vector<std::string> GetTexturePreviewNames() const;

    // Tests: make the next CreateTargets fail as a device without room would.
    void ForceTargetFailure(bool on) { m_bForceTargetFailure = on; }

    void SetupDiffuseTexture(TuningControl& control, const std::string& prefix);
    static IDirect3DTexture9* FindDiffuseTexture(GeomObject* object, Map** map);
    void Release();

private:
    struct TexturePreview
    {
        std::string prefix;
        std::function<IDirect3DTexture9*()> texture;
    };
    // The views of the frame's images, all built before the first image is drawn.
    // (A depth image drawn from a view of its own would join them here.)
    struct PassViews
    {
        SceneView reflection, specular, refraction;
    };
    void BuildPassViews(const SceneView& frameView, PassViews& views);
    void RenderReflection(Camera* camera, const SceneView& view);
    void RenderSpecular(Camera* camera, const SceneView& view);
    // The one view of a pass: the camera as it stands (mirrored or not), the image's
    // confined projection, the pass's light list and clip plane. Built, not applied.
    SceneView MakePassView(const SceneView& frameView, bool mirrored, const D3DXPLANE* clipPlane);
    // Applies a pass's view to the device: its transforms, its lights, its clip plane.
    void BeginPass(const SceneView& view);
    // Fills the queue for the pass's view, puts the clones on its items and draws them.
    void DrawPass(RenderQueue& queue, const SceneView& view,
                  const std::vector<ObjectMaterialOverride>& clones);
    void MakeBlur(TuningControl& control, const std::string& prefix, CRenderToTexture& target,
                  CRandomBlur*& blur, bool modulate);
    void RenderRefraction(Camera* camera, const SceneView& view);
    void SetClipPlane(const D3DXPLANE& plane);
    void ClipPlaneOff();
    void HideWater();
    ObjectMaterialOverride MakeOverride(GeomObject* object);
    std::vector<ObjectMaterialOverride> m_ReflectionOverrides;
    std::vector<ObjectMaterialOverride> m_UnderwaterOverrides;
    // Clones live as long as the water (the passes put them on their items each frame).
    std::vector<std::unique_ptr<Material>> m_Clones;
    static void DropTexture(CManagedTexture*& texture);
    // The reflection's draw list and material clones of an object, without its depth.
    void AddReflected(GeomObject* object);

    int m_Quality = 2;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DBaseTexture9* m_pEnvironment = nullptr;
    IDirect3DBaseTexture9* m_pBump = nullptr;
    CWaterfallPond m_Pond;
    GeomObject* m_pWater = nullptr;
    GeomObject* m_pSecondWater = nullptr;
    CRenderToTexture m_ReflectionTarget;
    RenderQueue m_ReflectionQueue;
    std::vector<GeomObject*> m_Abovewater;
    std::vector<PassCallback> m_PostReflection;
    std::vector<PassCallback> m_PreReflection;
    CRandomBlur* m_pReflectionBlur = nullptr;
    IDirect3DTexture9* m_pCurrentReflection = nullptr;
    int m_ReflectionWidth = 0, m_ReflectionHeight = 0;
    D3DXCOLOR m_ReflectionFogColor{0, 0, 0, 0};
    float m_ReflectionFogDensity = 0.0f;
    bool m_bReflectionFog = false;
    CRenderToTexture m_RefractionTarget;
    int m_RefractionWidth = 0, m_RefractionHeight = 0;
    int m_DepthWidth = 0, m_DepthHeight = 0;
    Map* m_pMixerMap = nullptr;
    CManagedTexture* m_pMixedTexture = nullptr;
    TextureMixer* m_pTextureMixer = nullptr;
    IDirect3DTexture9* m_pMixerTarget = nullptr;
    RenderQueue m_UnderwaterQueue;
    std::vector<GeomObject*> m_Underwater;
    bool m_bRefraction = true;
    D3DXPLANE m_ReflectionClipPlane{0, 0, 1, 0};
    D3DXPLANE m_RefractionClipPlane{0, 0, -1, 0};
    D3DXPLANE m_WaterPlane{0, 0, 1, 0};
    float m_ClipPlaneShift = 0.0f;
    bool m_bTextureSpaceOptimization = true;
    bool m_bReflectionDepth = false;
    bool m_bForceTargetFailure = false;

    CRenderToTexture m_SpecularTarget;
    CRandomBlur* m_pSpecularBlur = nullptr;
    IDirect3DTexture9* m_pCurrentSpecular = nullptr;
    int m_SpecularWidth = 0, m_SpecularHeight = 0;
    RenderQueueObject* m_pSpecularSource = nullptr;
    RenderQueue m_SpecularQueue;
    std::vector<GeomObject*> m_SpecularOccluders;
    std::unique_ptr<Material> m_pBlackMaterial;
    // The mirror of the specular pass, fixed at its first run.
    bool m_bSpecularPlaneSet = false;
    PassFigures m_PassFigures;
    D3DXPLANE m_SpecularPlane{0, 0, 1, 0};

    TuningControl* m_pPreviewControl = nullptr;
    std::vector<TexturePreview> m_Previews;

    // Handlers registered with the tuning values hold this token weakly and do
    // nothing once the water is gone (the tuning values outlive it).
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
};
