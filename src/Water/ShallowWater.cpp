/*
 * Prepares a water surface with reflection, refraction and specular images, and sorts scene
 * objects into the passes that draw them. Water objects, quality, refraction, reflection depth and
 * specular source must be chosen before Setup, which reads the sizes, creates the targets, adds
 * blurs and hands the textures to m_Pond. If the targets cannot be made, Setup drops to quality 0,
 * where only a diffuse water is shown. Objects above and below the water go into separate queues,
 * with simplified material clones recorded for each so that the extra passes cost less.
 */
#include "Engine/Water/ShallowWater.h"
#include "Engine/Utils/NameMatch.h"

#include "Engine/Graphics/ManagedTexture.h"
#include "Engine/Graphics/RandomBlur.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureMixer.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/Log.h"

#include "TuningGuard.h"

#include <algorithm>

ShallowWater::ShallowWater() = default;

ShallowWater::~ShallowWater()
{
    Release();
}

// Out of line: inlined, GCC takes the base-class `delete this` of a texture it has just
// seen allocated for a delete of a pointer into the object, and warns.
namespace
{
__attribute__((noinline)) void DropReference(RefCounter* object)
{
    object->Release();
}
} // namespace

// Takes the pointer by reference so that the caller's member is cleared too; a second call then
// finds null and does nothing.
void ShallowWater::DropTexture(CManagedTexture*& texture)
{
    if (texture)
        DropReference(texture);
    texture = nullptr;
}

// Each pointer is cleared after its object goes, so the method can run again from the destructor.
// The tuning handlers made in MakeBlur look at the blur pointers through their addresses and skip
// a blur that is null.
void ShallowWater::Release()
{
    delete m_pReflectionBlur;
    m_pReflectionBlur = nullptr;
    delete m_pSpecularBlur;
    m_pSpecularBlur = nullptr;
    DropTexture(m_pMixedTexture);
    delete m_pTextureMixer;
    m_pTextureMixer = nullptr;
}

void ShallowWater::SetWaterObjects(GeomObject* water, GeomObject* second)
{
    m_pWater = water;
    m_pSecondWater = second;
    // The planes are derived from the water's position, so they have to be renewed whenever
    // another water object is set.
    UpdateClipPlanes();
}

void ShallowWater::SetEnvironmentTexture(IDirect3DBaseTexture9* texture)
{
    m_pEnvironment = texture;
    m_Pond.SetEnvironmentTexture(texture);
}

void ShallowWater::SetBumpTexture(IDirect3DBaseTexture9* texture)
{
    m_pBump = texture;
    m_Pond.SetBumpTexture(texture, 0);
}

void ShallowWater::SetClipPlaneShift(float shift)
{
    m_ClipPlaneShift = shift;
    UpdateClipPlanes();
}

void ShallowWater::SetUseTextureSpaceOptimization(bool on)
{
    m_bTextureSpaceOptimization = on;
    if (!on)
    {
        // Switching off restores the neutral projection, scale 1 and shift 0. Otherwise the last
        // scale and shift would stay in the pond.
        m_Pond.SetProjectionScale(1, 1, 1, 1);
        m_Pond.SetProjectionShift(0, 0);
    }
}

void ShallowWater::SetSpecularLightSource(LightList* lights)
{
    m_Pond.EnableSpecularLightSource();
    m_Pond.SetLightSystem(lights);
}

// Call this before Setup, which creates the reflection depth target only if the flag is set, and
// before AddAbovewaterObject, which registers an object for that depth under the same condition.
void ShallowWater::SetUseReflectionDepth(bool on)
{
    m_bReflectionDepth = on;
    m_Pond.SetReflectionDepthEnabled(on);
}

// The old source leaves the queue before the new one enters, so the queue does not draw both.
// Setup creates the specular target only when a source is already set.
void ShallowWater::SetSpecularSource(RenderQueueObject* source)
{
    m_SpecularQueue.Remove(m_pSpecularSource);
    m_pSpecularSource = source;
    m_SpecularQueue.Add(source);
}

void ShallowWater::AddSpecularOccluder(GeomObject* object)
{
    if (object)
        m_SpecularOccluders.push_back(object);
}

void ShallowWater::AddReflectionCallback(const PassCallback& callback, bool after)
{
    (after ? m_PostReflection : m_PreReflection).push_back(callback);
}

// For water at height 10 and a shift of 0.5, the reflection plane lies at 9.5 facing up and the
// refraction plane at 10.5 facing down. The two kept halves overlap by one unit, which hides gaps
// along the waterline. The position is read only here, so water that moves needs another call.
void ShallowWater::UpdateClipPlanes()
{
    if (!m_pWater)
        return;
    const float* p = m_pWater->GetPosition();
    const D3DXVECTOR3 up(0, 0, 1), down(0, 0, -1);
    const D3DXVECTOR3 below(p[0], p[1], p[2] - m_ClipPlaneShift);
    const D3DXVECTOR3 above(p[0], p[1], p[2] + m_ClipPlaneShift);
    const D3DXVECTOR3 at(p[0], p[1], p[2]);
    D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
    D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
    D3DXPlaneFromPointNormal(&m_WaterPlane, &at, &up);
}

// --- Set-up ----------------------------------------------------------------------------

void ShallowWater::ReadTargetSizes(TuningControl& control, const std::string& P)
{
    // Names look like P + ".ReflectionTexture.Low.Width" at quality 1 and have "Hi" in place of
    // "Low" otherwise. A size that is not set falls back to 512.
    const std::string S = m_Quality == 1 ? "Low" : "Hi";
    auto size = [&](const std::string& name) { return static_cast<int>(*control.GetFloat(name, 512.0f)); };
    if (m_bRefraction)
    {
        m_RefractionWidth = size(P + ".RefractionTexture." + S + ".Width");
        m_RefractionHeight = size(P + ".RefractionTexture." + S + ".Height");
    }
    m_ReflectionWidth = size(P + ".ReflectionTexture." + S + ".Width");
    m_ReflectionHeight = size(P + ".ReflectionTexture." + S + ".Height");
    if (m_bRefraction)
    {
        m_DepthWidth = size(P + ".DepthTexture." + S + ".Width");
        m_DepthHeight = size(P + ".DepthTexture." + S + ".Height");
    }
    m_SpecularWidth = size(P + ".SpecularTexture." + S + ".Width");
    m_SpecularHeight = size(P + ".SpecularTexture." + S + ".Height");
}

// Makes the targets in order of dependence and, when one fails, releases those made before it.
// Setup can therefore call this a second time, or go on at quality 0, without leftovers.
HRESULT ShallowWater::CreateTargets()
{
    // Sizes come from a values file: keep them within what a texture may be.
    auto clampSize = [](int v) { return static_cast<UINT>(std::min(std::max(v, 1), 4096)); };
    // The pond creates this target itself in CreateDepthTarget further down, so it has to know the
    // size first. A size of 0 becomes 1 and 8192 becomes 4096.
    m_Pond.SetDepthTargetSize(clampSize(m_DepthWidth), clampSize(m_DepthHeight));
    // Returns before any target is made, so the fallback in Setup can be exercised on a device
    // that would have managed them.
    if (m_bForceTargetFailure)
        return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    if (m_bRefraction)
    {
        hr = m_RefractionTarget.Init(m_pDevice, true, clampSize(m_RefractionWidth),
                                     clampSize(m_RefractionHeight));
        if (FAILED(hr))
            return hr;
    }
    hr =
        m_ReflectionTarget.Init(m_pDevice, true, clampSize(m_ReflectionWidth), clampSize(m_ReflectionHeight));
    if (FAILED(hr))
    {
        m_RefractionTarget.Release();
        return hr;
    }
    if (m_pSpecularSource)
    {
        // The specular image is drawn by the same mirrored camera as the reflection:
        // it shares the reflection's depth surface when their sizes match.
        hr = m_SpecularTarget.Init(m_pDevice, true, clampSize(m_SpecularWidth), clampSize(m_SpecularHeight),
                                   D3DFMT_UNKNOWN, m_ReflectionTarget.GetDepthSurface());
        if (FAILED(hr))
        {
            m_ReflectionTarget.Release();
            m_RefractionTarget.Release();
            return hr;
        }
    }
    if (m_bRefraction)
    {
        hr = m_Pond.CreateDepthTarget();
        if (FAILED(hr))
        {
            m_RefractionTarget.Release();
            m_ReflectionTarget.Release();
            m_SpecularTarget.Release();
            return hr;
        }
    }
    // The result is not taken into hr, so the water is set up even when this target cannot be
    // made.
    if (m_bReflectionDepth)
        m_Pond.CreateReflectionDepthTarget();
    return hr;
}

// Looks at the first mesh only and prefers the diffuse map over the diffuse-alpha map. The result
// is borrowed: no reference is added here. The map parameter is written only on success, so the
// caller should initialise it.
IDirect3DTexture9* ShallowWater::FindDiffuseTexture(GeomObject* object, Map** map)
{
    if (!object)
    {
        LogPrint(&g_Log, "Failed to setup diffuse texture to water: Can't find water object!\n");
        return nullptr;
    }
    Material* material =
        object->GetMeshCount() > 0 && object->GetMesh(0) ? object->GetMesh(0)->GetMaterial() : nullptr;
    if (!material)
        return nullptr;
    for (MaterialMapID id : {MaterialMapDiffuse, MaterialMapDiffuseAlpha})
    {
        Map* candidate = material->GetMap(id);
        if (candidate && candidate->GetTextureCount() > 0)
        {
            IDirect3DBaseTexture9* texture = (*candidate->GetTextures())[0];
            // The type test is what makes the cast below valid, since a base texture may also be a
            // cube or volume texture. A first match of another type ends the search without trying
            // the second map.
            if (!texture || texture->GetType() != D3DRTYPE_TEXTURE)
                return nullptr;
            if (map)
                *map = candidate;
            return static_cast<IDirect3DTexture9*>(texture);
        }
    }
    return nullptr;
}

// T must end with a dot. At quality 1 the settings are read from T + "Smooth.Low.", otherwise from
// T + "Smooth.". A blur amount, or iteration count in advanced mode, of zero or less makes no blur
// at all, and then no handlers are added either.
void ShallowWater::MakeBlur(TuningControl& control, const std::string& T, CRenderToTexture& target,
                            CRandomBlur*& blur, bool modulate)
{
    const std::string Q = m_Quality == 1 ? ".Low." : ".";
    const bool advanced = *control.GetValue(T + "Smooth.UseAdvancedSettings") > 0.5f;
    const std::string amount = T + "Smooth" + Q + (advanced ? "IterNum" : "TotalBlur");
    if (*control.GetValue(amount) <= 0.0f)
        return;
    const int size = static_cast<int>(*control.GetFloat(T + "Smooth" + Q + "Size", 512.0f));
    delete blur;
    blur = new CRandomBlur(m_pDevice, target.GetTexture(), size, modulate);
    // The handlers keep the address of the pointer, not the blur itself, so they follow a blur
    // that is replaced or deleted later. For this the caller must pass a member, never a local
    // variable.
    CRandomBlur** owner = &blur;
    if (modulate)
    {
        if (!control.Exists(T + "Smooth.ModulateFactor"))
            control.GetFloat(T + "Smooth.ModulateFactor", 1.0f);
        control.AddChangeHandler(T + "Smooth.ModulateFactor", Guarded(m_pAlive, [owner](float v) {
                                     if (*owner)
                                         (*owner)->SetBrightnessFactor(v);
                                 }));
    }
    // The three advanced values are bound to one handler because SetParameters takes them
    // together.
    if (advanced)
        control.AddChangeHandler3(
            T + "Smooth" + Q + "IterNum", T + "Smooth" + Q + "StepNum", T + "Smooth" + Q + "Disp",
            Guarded(m_pAlive, [owner](float i, float s, float d) {
                if (*owner)
                    (*owner)->SetParameters(static_cast<int>(i), static_cast<int>(s), d);
            }));
    else
        control.AddChangeHandler(amount, Guarded(m_pAlive, [owner](float v) {
                                     if (*owner)
                                         (*owner)->SetBlurAmount(static_cast<int>(v));
                                 }));
}

int ShallowWater::Setup(TuningControl& control, const std::string& P, int /*flag*/)
{
    m_pDevice = CResourceManager::Instance()->GetDevice();
    // Without a water object there is nothing to reflect in, so the higher qualities are not
    // attempted.
    if (m_Quality != 0 && !m_pWater)
    {
        LogPrint(&g_Log, "Water: no water object, the water is off\n");
        m_Quality = 0;
    }
    if (m_Quality == 0)
    {
        // At quality 0 the second object takes over and the first is hidden. If both are the same
        // object it has to stay visible.
        if (m_pWater && m_pSecondWater != m_pWater)
            m_pWater->SetVisible(false, true);
        SetupDiffuseTexture(control, P);
        return 0;
    }
    m_Pond.SetWaterObject(m_pWater);
    ReadTargetSizes(control, P);
    // Quality 1 starts with E_FAIL and so makes its single attempt on the next line. Quality 2
    // tries here and gets one more attempt with the same sizes if this one fails.
    HRESULT hr = m_Quality == 2 ? CreateTargets() : E_FAIL;
    if (FAILED(hr))
        hr = CreateTargets();
    if (FAILED(hr))
    {
        LogPrint(
            &g_Log,
            "Water: render targets for quality %d could not be made, the water falls back to quality 0\n",
            m_Quality);
        m_Quality = 0;
    }

    if (m_ReflectionTarget.IsValid())
    {
        const std::string R = P + ".ReflectionTexture.";
        MakeBlur(control, R, m_ReflectionTarget, m_pReflectionBlur, true);
        control.AddChangeHandler3(R + "BackgroundColor.r", R + "BackgroundColor.g", R + "BackgroundColor.b",
                                  Guarded(m_pAlive, [this](float r, float g, float b) {
                                      m_ReflectionTarget.SetClearColor(D3DXCOLOR(r, g, b, 1.0f));
                                  }));
    }
    if (m_SpecularTarget.IsValid())
        MakeBlur(control, P + ".SpecularTexture.", m_SpecularTarget, m_pSpecularBlur, false);
    // Checked again because a failure to create the targets has lowered the quality since the
    // first test.
    if (m_Quality == 0)
    {
        if (m_pWater && m_pSecondWater != m_pWater)
            m_pWater->SetVisible(false, true);
        SetupDiffuseTexture(control, P);
        return 0;
    }
    // The opposite of quality 0: the full water is drawn, and a separate second object would cover
    // or double it.
    if (m_pSecondWater && m_pSecondWater != m_pWater)
        m_pSecondWater->SetVisible(false, true);

    // The raw target is the starting value, and the blur's output replaces it only if Render
    // returns a texture. Without a blur, or when one fails, the pond still gets a usable
    // reflection.
    m_pCurrentReflection = m_ReflectionTarget.GetTexture();
    m_pCurrentSpecular = nullptr;
    // The blurs draw, and Direct3D 9 requires drawing to happen between BeginScene and EndScene.
    // They run once here so that the pond can be given their output textures straight away.
    if (SUCCEEDED(m_pDevice->BeginScene()))
    {
        if (m_pReflectionBlur)
        {
            m_pReflectionBlur->SetSourceTexture(m_pCurrentReflection);
            if (IDirect3DTexture9* blurred = m_pReflectionBlur->Render())
                m_pCurrentReflection = blurred;
        }
        if (m_SpecularTarget.IsValid())
        {
            m_pCurrentSpecular = m_SpecularTarget.GetTexture();
            if (m_pSpecularBlur)
            {
                m_pSpecularBlur->SetSourceTexture(m_pCurrentSpecular);
                if (IDirect3DTexture9* blurred = m_pSpecularBlur->Render())
                    m_pCurrentSpecular = blurred;
            }
        }
        m_pDevice->EndScene();
    }
    // Only a water with a specular image compiles its effect for one.
    if (m_SpecularTarget.IsValid())
        m_Pond.SetSpecularTexture(m_pCurrentSpecular);
    m_Pond.SetDiffuseTexture(FindDiffuseTexture(m_pWater, nullptr));
    if (m_bRefraction)
        m_Pond.SetRefractionTexture(m_RefractionTarget.GetTexture());
    m_Pond.SetEnvironmentTexture(m_pEnvironment);
    m_Pond.SetReflectionTexture(m_pCurrentReflection);

    control.AddChangeHandler(P + ".ClipPlaneShift",
                             Guarded(m_pAlive, [this](float v) { SetClipPlaneShift(v); }));
    // The default is asked for only if the control does not know the value yet, so a setting that
    // is already there is left alone.
    if (!control.Exists(P + ".UseTextureSpaceOptimization"))
        control.GetFloat(P + ".UseTextureSpaceOptimization", 0.0f);
    control.AddChangeHandler(P + ".UseTextureSpaceOptimization", Guarded(m_pAlive, [this](float v) {
                                 SetUseTextureSpaceOptimization(v != 0.0f);
                             }));
    const bool simpleDiffuse = *control.GetFloat(P + ".UseSimpleDiffuseWater", 0.0f) > 0.5f;
    m_Pond.SetFeatures(m_bRefraction, true, simpleDiffuse);
    m_Pond.SetRefractionEnabled(m_bRefraction);
    // From here on the quality is 1 or 2, so this flag separates the two.
    m_Pond.SetLowQuality(m_Quality == 1);
    m_Pond.BindTuning(P, &control, true);
    return 0;
}

// --- Objects ---------------------------------------------------------------------------

void ObjectMaterialOverride::UseClones(std::vector<DrawItem>& items) const
{
    if (!object)
        return;
    for (DrawItem& item : items)
    {
        // A mesh drawn without its material stays without one.
        if (item.object != object || !item.material)
            continue;
        // The mesh count is checked again because the record was made earlier and GetMesh must not
        // be asked for an index the object does not have.
        for (std::size_t i = 0; i < clones.size() && static_cast<int>(i) < object->GetMeshCount(); ++i)
            if (clones[i] && object->GetMesh(static_cast<int>(i)) == item.mesh)
                item.material = clones[i];
    }
}

// Prepares cheaper materials for the extra passes: every mesh whose material uses one of the
// listed maps gets a clone with those maps off. Meshes without such maps are skipped, and if none
// qualifies both vectors stay empty. The record holds plain pointers, while m_Clones owns the
// clones and must outlive it.
ObjectMaterialOverride ShallowWater::MakeOverride(GeomObject* object)
{
    ObjectMaterialOverride record;
    record.object = object;
    const MaterialMapID expensive[] = {MaterialMapEnvironment, MaterialMapBump, MaterialMapEnvAlpha,
                                       MaterialMapProjection, MaterialMapSpecular};
    const int count = object->GetMeshCount();
    for (int i = 0; i < count; ++i)
    {
        Material* material = object->GetMesh(i) ? object->GetMesh(i)->GetMaterial() : nullptr;
        if (!material)
            continue;
        bool any = false;
        for (MaterialMapID id : expensive)
            any = any || material->IsMapEnabled(id);
        if (!any)
            continue;
        // Both vectors are sized on the first mesh that needs a clone, with one slot per mesh, so
        // that slot i belongs to mesh i.
        if (record.clones.size() < static_cast<std::size_t>(count))
        {
            record.clones.resize(static_cast<std::size_t>(count), nullptr);
            record.own.resize(static_cast<std::size_t>(count), nullptr);
        }
        record.own[static_cast<std::size_t>(i)] = material;
        // Meshes of one material (the pieces of a terrain) share one clone.
        auto same = std::find(record.own.begin(), record.own.begin() + i, material);
        // The search covers only the slots before i, as own[i] has just been filled and would
        // match itself. If meshes 0 and 2 share a material and mesh 1 needs no clone, own holds
        // the material, null and the material again, and mesh 2 takes the clone from slot 0.
        // Sharing stops at the object: the next one gets clones of its own.
        if (same != record.own.begin() + i)
        {
            record.clones[static_cast<std::size_t>(i)] =
                record.clones[static_cast<std::size_t>(same - record.own.begin())];
            continue;
        }
        auto clone = std::make_unique<Material>(*material, material->GetName() + "_clone");
        // The maps are switched off on the clone, so the original material keeps them for the main
        // view.
        for (MaterialMapID id : expensive)
            clone->EnableMap(id, false);
        clone->SetEffectPattern("Basic.*");
        // The raw pointer has to be stored before the move on the next line, which leaves clone
        // empty.
        record.clones[static_cast<std::size_t>(i)] = clone.get();
        m_Clones.push_back(std::move(clone));
    }
    return record;
}

void ShallowWater::AddToReflectionQueue(RenderQueueObject* object)
{
    m_ReflectionQueue.Add(object);
}

// The object must not be null, as MakeOverride reads its meshes. A record is kept only if it holds
// clones, because an empty one would just be walked through for nothing.
void ShallowWater::AddReflected(GeomObject* object)
{
    m_Abovewater.push_back(object);
    AddToReflectionQueue(object);
    ObjectMaterialOverride record = MakeOverride(object);
    if (record.HasClones())
        m_ReflectionOverrides.push_back(std::move(record));
}

void ShallowWater::AddAbovewaterObject(GeomObject* object)
{
    if (!object)
        return;
    AddReflected(object);
    // Reflection depth is registered only on this path; objects found by a name pattern go
    // straight to AddReflected.
    if (m_bReflectionDepth)
        m_Pond.AddReflectionDepthObject(object);
}

// Takes the object out of the queue and removes one entry from the list. An object that was not
// listed is still removed from the queue.
void ShallowWater::RemoveFromReflectionQueue(GeomObject* object)
{
    m_ReflectionQueue.Remove(object);
    const auto found = std::find(m_Abovewater.begin(), m_Abovewater.end(), object);
    if (found != m_Abovewater.end())
        m_Abovewater.erase(found);
}

// List, queue, override record and depth object are added together, and RemoveUnderwaterObject
// undoes the same four. Unlike the reflected objects, a record is stored here even without clones.
void ShallowWater::AddUnderwaterObject(GeomObject* object)
{
    if (!object)
        return;
    m_Underwater.push_back(object);
    m_UnderwaterQueue.Add(object);
    m_UnderwaterOverrides.push_back(MakeOverride(object));
    m_Pond.AddDepthObject(object);
}

// Undoes one addition. An object matched by two patterns is listed twice: the first removal leaves
// it in the queue and the second takes it out. An object that is not listed returns early and does
// not reach the pond.
void ShallowWater::RemoveUnderwaterObject(GeomObject* object)
{
    const auto found = std::find(m_Underwater.begin(), m_Underwater.end(), object);
    if (found == m_Underwater.end())
        return;
    m_Underwater.erase(found);
    for (auto it = m_UnderwaterOverrides.begin(); it != m_UnderwaterOverrides.end(); ++it)
        if (it->object == object)
        {
            m_UnderwaterOverrides.erase(it);
            break;
        }
    if (std::find(m_Underwater.begin(), m_Underwater.end(), object) == m_Underwater.end())
        m_UnderwaterQueue.Remove(object);
    m_Pond.RemoveDepthObject(object);
}

namespace
{
// A list line that is no valid expression is skipped with one line in the log (not one
// per scene object).
bool IsValidPattern(const std::string& pattern)
{
    try
    {
        // The compiled result is thrown away; only whether it throws matters here.
        CompileBoundedPattern(pattern);
        return true;
    }
    catch (const std::regex_error&)
    {
        LogPrint(&g_Log, "Water: invalid object name pattern \"%s\" skipped\n", pattern.c_str());
        return false;
    }
}
} // namespace

// Reads one pattern per line and returns the number of objects added. From "Rock.*\r\n\nSand" it
// takes "Rock.*" and "Sand" and skips the empty line. An object that matches two lines is added
// and counted twice.
int ShallowWater::AddObjectList(Scene* scene, const std::string& text, bool above)
{
    int count = 0;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Only the end of a line is trimmed, which also removes the \r of Windows line ends.
        // Leading blanks remain part of the pattern.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (!line.empty())
            count += above ? AddAbovewaterObjects(scene, line) : AddUnderwaterObjects(scene, line);
        // For the last line end equals the text size, so start moves past it and the loop stops.
        start = end + 1;
    }
    return count;
}

// The pattern is checked before the scene is used, so a bad one is logged even when there is no
// scene.
int ShallowWater::AddAbovewaterObjects(Scene* scene, const std::string& pattern)
{
    int count = 0;
    if (!IsValidPattern(pattern))
        return 0;
    if (scene)
        scene->ForEachObject(pattern, [&](Object* object) {
            // The type test must come first: a pattern can match other kinds of object, for which
            // the cast would be wrong.
            if (object->GetType() == ObjectKind::GeomObject)
            {
                AddReflected(static_cast<GeomObject*>(object));
                ++count;
            }
        });
    return count;
}

int ShallowWater::AddUnderwaterObjects(Scene* scene, const std::string& pattern)
{
    int count = 0;
    if (!IsValidPattern(pattern))
        return 0;
    if (scene)
        scene->ForEachObject(pattern, [&](Object* object) {
            if (object->GetType() == ObjectKind::GeomObject)
            {
                AddUnderwaterObject(static_cast<GeomObject*>(object));
                ++count;
            }
        });
    return count;
}

// Adds up an estimate from sizes and texel widths, without asking the driver. Mip levels and
// padding are not counted.
std::size_t ShallowWater::GetRenderTargetBytes()
{
    std::size_t bytes = 0;
    auto add = [&bytes](CRenderToTexture& target, UINT texelBytes) {
        if (target.IsValid())
            bytes += static_cast<std::size_t>(target.GetWidth()) * target.GetHeight() * (texelBytes + 4);
    };
    // The helper adds 4 bytes per texel for a depth surface: a 512 by 512 target with 4-byte
    // colour counts 512 * 512 * 8 = 2097152 bytes.
    add(m_ReflectionTarget, 4);
    add(m_RefractionTarget, 4);
    // The specular image shares the reflection's depth surface.
    if (m_SpecularTarget.IsValid())
        bytes += static_cast<std::size_t>(m_SpecularTarget.GetWidth()) * m_SpecularTarget.GetHeight() * 4u;
    if (m_Pond.GetReflectionDepthTarget().IsValid())
        add(m_Pond.GetReflectionDepthTarget(),
            m_Pond.GetReflectionDepthTarget().GetFormat() == D3DFMT_R16F ? 2 : 4);
    // Two 4-byte textures are counted for each blur, without a depth surface.
    if (m_pSpecularBlur)
        bytes += 2u * m_pSpecularBlur->GetWidth() * m_pSpecularBlur->GetHeight() * 4u;
    // An R16F texel takes 2 bytes, so this target counts 6 per texel with its depth surface
    // instead of 8. The helper skips it if it was not created.
    add(m_Pond.GetDepthTarget(), m_Pond.GetDepthTarget().GetFormat() == D3DFMT_R16F ? 2 : 4);
    if (m_pReflectionBlur)
        bytes += 2u * m_pReflectionBlur->GetWidth() * m_pReflectionBlur->GetHeight() * 4u;
    // Quality 0: the mixer's copy of the sea's texture.
    D3DSURFACE_DESC mixed;
    // The conditions run from left to right, so mixed is read only after GetLevelDesc has filled
    // it.
    if (m_pTextureMixer && m_pMixerTarget && SUCCEEDED(m_pMixerTarget->GetLevelDesc(0, &mixed)))
        bytes += static_cast<std::size_t>(mixed.Width) * mixed.Height * 4u;
    return bytes;
}
