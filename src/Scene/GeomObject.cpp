/*
 * Gives a scene object its geometry: meshes that share one world matrix, the draw items made from
 * them for a view, and an animation that morphs their vertices. CollectDrawItems culls the object,
 * then tests its meshes and turns those that pass into items, whose sort data comes from the
 * m_Parts entry with the mesh's index. Render sends a single mesh along the same path and draws it
 * at once. Separately, StartMeshAnimation sets up an AnimationState; Animate asks it for a
 * position, fires the events passed since the last call and blends the meshes between two morph
 * frames.
 */
#include "Engine/Scene/GeomObject.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Octree.h"
#include "Engine/Scene/SceneContext.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/ViewCulling.h"
#include "Engine/Utils/Log.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

// The separation of the parts of one object in their distance keys.
constexpr float kMeshIndexStep = 9.9999997e-5f;

} // namespace

// --- AnimationState ----------------------------------------------------------------

AnimationState::AnimationState() : m_Clock(1.0f, 0.0, GetGlobalTimer()) {}

AnimationState::AnimationState(const AnimationState& other) : m_Clock(other.m_Clock)
{
    *this = other;
}

// The copy constructor relies on this list too, so a new field has to be added here or copies will
// lose it.
AnimationState& AnimationState::operator=(const AnimationState& other)
{
    m_Length = other.m_Length;
    m_Start = other.m_Start;
    m_LoopCount = other.m_LoopCount;
    m_bPlaying = other.m_bPlaying;
    m_bRestAtStart = other.m_bRestAtStart;
    m_Clock = other.m_Clock;
    m_FrameTimes = other.m_FrameTimes;
    return *this;
}

// Times are in the unit of m_FrameTimes. An end before the start is allowed and gives a negative
// length, which GetFrame plays backwards; an empty range or fewer than two frame times leaves the
// state as it was.
void AnimationState::Start(float startS, float endS, float speed, float offsetS, int loops, bool restAtStart)
{
    if (m_FrameTimes.size() < 2 || endS == startS)
        return;
    m_LoopCount = loops;
    m_Start = startS;
    m_Length = endS - startS;
    m_Clock.SetSpeed(speed);
    m_bRestAtStart = restAtStart;
    m_bPlaying = true;
    m_Clock.SetTime(offsetS);
}

// When nothing is playing, only the frame is written, as 0; fraction and trackPosition keep what
// the caller put there, so they must be initialised before the call. Both may be null. The call
// can also end the animation, so it is more than a query.
void AnimationState::GetFrame(int* frame, float* fraction, float* trackPosition)
{
    *frame = 0;
    if (!m_bPlaying)
        return;
    const float t = static_cast<float>(m_Clock.GetTime());
    // A negative length (end before start) plays backwards over the same span.
    const float length = std::fabs(m_Length);
    float x = std::fmod(t, length);
    // A loop count of -1 never ends. With length 2 and three loops, t = 5 gives floor(2.5) = 2 and
    // plays on at x = 1, while t = 6 gives 3 and stops at x = 2, or at 0 when resting at the
    // start.
    if (m_LoopCount != -1 && static_cast<int>(std::floor(t / length)) >= m_LoopCount)
    {
        m_bPlaying = false;
        x = m_bRestAtStart ? 0.0f : length;
    }
    // Backwards from 3 to 1 the length is -2, so x = 0.5 becomes position 2.5.
    const float position = (m_Length < 0 ? -x : x) + m_Start;
    if (trackPosition)
        *trackPosition = position;
    float w = 0.0f;
    FindFrame(position, frame, &w);
    if (fraction)
        *fraction = w;
}

// Finds the pair of frame times around a position, and how far between them it lies. It guesses
// the index as if the frames were evenly spaced, then walks to the right pair. Positions it cannot
// place give frame 0 with fraction 0.
void AnimationState::FindFrame(float position, int* frame, float* fraction) const
{
    *frame = 0;
    *fraction = 0.0f;
    const std::vector<float>& T = m_FrameTimes;
    const int n = static_cast<int>(T.size());
    if (n < 2)
        return;
    const float span = T[n - 1] - T[0];
    if (!(span > 0.0f))
        return;
    const float guess = std::trunc((position - T[0]) * static_cast<float>(n - 1) / span);
    // Written as a negated comparison so that NaN is turned away too, before the cast to int.
    if (!(guess >= 0.0f) || guess >= static_cast<float>(n))
        return;
    int k = static_cast<int>(guess);
    // The last frame has no successor, so it is reported as the end of the pair before it; callers
    // can then read frame + 1.
    if (k == n - 1)
    {
        *frame = n - 2;
        *fraction = 1.0f;
        return;
    }
    // With times 0, 1, 4 and position 1.5 the guess is 0, and the walk goes up to frame 1 with
    // fraction 0.5 / 3. With times 0, 3, 4 and position 2 the guess is 1, already past the
    // position, so the walk goes down to frame 0 with fraction 2 / 3.
    const int step = position >= T[k] ? 1 : -1;
    if (step < 0)
        --k;
    for (; k >= 0 && k < n - 1; k += step)
        if (T[k] <= position && position <= T[k + 1])
        {
            *frame = k;
            *fraction = (position - T[k]) / (T[k + 1] - T[k]);
            return;
        }
}

// --- Construction ------------------------------------------------------------------

GeomObject::GeomObject(const char* name) : Object(name) {}

// Assigns the whole source over the clone, then puts back or resets what must not be shared. A new
// member that belongs to one object alone needs the same treatment here, since the assignment
// copies it as well.
GeomObject::GeomObject(const GeomObject& source, const std::string& name, bool copyMeshes)
    : Object(source, name)
{
    // Object's copy has already placed the clone beside the source; keep that link.
    std::vector<Object*> children = m_Children;
    Object* parent = m_pParent;
    *this = source;
    m_Children = children;
    m_pParent = parent;
    m_bHasChildren = !children.empty();
    // The clone's parts follow its own meshes.
    m_Parts.clear();
    m_Modifiers.clear();
    // The tree holds the source, not the clone; the shared record is the source's own.
    m_pOctree = nullptr;
    m_pSharedRecord = nullptr;
    m_Name = name;
    m_Meshes.clear();
    for (const CountedPtr<Mesh>& mesh : source.m_Meshes)
    {
        // In both cases the clone gets Mesh objects of its own, so setting their owner leaves the
        // source's meshes alone.
        Mesh* copy = copyMeshes ? mesh->Clone() : new Mesh(*mesh.get());
        copy->SetOwner(this, static_cast<int>(m_Meshes.size()));
        m_Meshes.emplace_back(copy);
    }
}

GeomObject::~GeomObject()
{
    // The tree must not keep culling an object that is gone.
    if (m_pOctree)
        m_pOctree->RemoveObject(this);
}

// The caller gets the clone back whether or not it was added to the scene. Without a scene,
// cloneMaterials has no effect, because the copies are looked up and stored there.
GeomObject* GeomObject::Clone(const std::string& suffix, SceneContext* scene, Object* parent,
                              bool cloneMaterials, bool copyMeshes, bool addToScene, bool recursive)
{
    GeomObject* clone = new GeomObject(*this, GetName() + suffix, copyMeshes);
    if (cloneMaterials && scene)
        for (CountedPtr<Mesh>& mesh : clone->m_Meshes)
        {
            Material* material = mesh->GetMaterial();
            if (!material)
                continue;
            const std::string key = material->GetName() + suffix;
            // Looking the copy up first lets meshes that share a material share its copy too: with
            // suffix "_b", every mesh using "steel" ends up with the one "steel_b".
            Material* copy = scene->FindMaterial(key);
            if (!copy)
            {
                copy = new Material(*material, key);
                scene->SetMaterial(key, copy);
            }
            mesh->SetMaterial(copy);
        }
    if (addToScene)
    {
        // With no parent given, the clone becomes a sibling of its source.
        Object* newParent = parent ? parent : GetParent();
        if (newParent)
        {
            // Out of the source's parent, where the copy placed it, into the chosen one.
            if (Object* old = clone->GetParent())
                old->RemoveChild(clone);
            newParent->AddChild(clone);
        }
    }
    // A child's clone first lands beside the child, in this object's children, so the
    // walk goes over a copy of the list.
    const std::vector<Object*> children = GetChildren();
    if (recursive)
        for (Object* child : children)
            if (child->GetType() == ObjectKind::GeomObject)
                static_cast<GeomObject*>(child)->Clone(suffix, scene, clone, cloneMaterials, copyMeshes,
                                                       addToScene, recursive);
    if (scene && addToScene)
        scene->AddObject(clone);
    return clone;
}

// --- Queries ------------------------------------------------------------------------

bool GeomObject::HasTransparency()
{
    // The first mesh's material answers for the whole object; drawing goes by each part's own flag
    // instead.
    if (m_Meshes.empty() || !m_Meshes[0]->GetMaterial())
        return false;
    return m_Meshes[0]->GetMaterial()->HasAlphaMap();
}

// Takes the object out of the tree before clearing the static flag, then does the same for the
// children.
void GeomObject::MakeDynamic()
{
    if (m_pOctree)
        m_pOctree->RemoveObject(this);
    m_bStatic = false;
    for (Object* child : GetChildren())
        child->MakeDynamic();
}

// The recursion follows GeomObject children only, so geometry below a child of another kind is not
// reached. The bounding box methods walk the tree in the same way.
void GeomObject::SetVisible(bool visible, bool recursive)
{
    m_bVisible = visible;
    if (recursive)
        for (Object* child : GetChildren())
            if (child->GetType() == ObjectKind::GeomObject)
                static_cast<GeomObject*>(child)->SetVisible(visible, true);
}

// World-space corner over the meshes. Without any geometry the result stays at FLT_MAX, and the
// maximum at -FLT_MAX, so an empty box shows itself by a minimum above its maximum.
D3DXVECTOR3* GeomObject::GetBoundingBoxMin(D3DXVECTOR3* out, bool recursive)
{
    *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (const CountedPtr<Mesh>& mesh : m_Meshes)
    {
        D3DXVECTOR3 v;
        D3DXVec3Minimize(out, out, mesh->GetBoundingBoxMin(&v, &m_World));
    }
    if (recursive)
        for (Object* child : GetChildren())
            if (child->GetType() == ObjectKind::GeomObject)
            {
                D3DXVECTOR3 v;
                D3DXVec3Minimize(out, out, static_cast<GeomObject*>(child)->GetBoundingBoxMin(&v, true));
            }
    return out;
}

D3DXVECTOR3* GeomObject::GetBoundingBoxMax(D3DXVECTOR3* out, bool recursive)
{
    *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const CountedPtr<Mesh>& mesh : m_Meshes)
    {
        D3DXVECTOR3 v;
        D3DXVec3Maximize(out, out, mesh->GetBoundingBoxMax(&v, &m_World));
    }
    if (recursive)
        for (Object* child : GetChildren())
            if (child->GetType() == ObjectKind::GeomObject)
            {
                D3DXVECTOR3 v;
                D3DXVec3Maximize(out, out, static_cast<GeomObject*>(child)->GetBoundingBoxMax(&v, true));
            }
    return out;
}

D3DXVECTOR3* GeomObject::GetLocalBoundingBoxMin(D3DXVECTOR3* out) const
{
    // An identity matrix in place of m_World keeps the box in the object's own space.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (const CountedPtr<Mesh>& mesh : m_Meshes)
    {
        D3DXVECTOR3 v;
        D3DXVec3Minimize(out, out, mesh->GetBoundingBoxMin(&v, &identity));
    }
    return out;
}

D3DXVECTOR3* GeomObject::GetLocalBoundingBoxMax(D3DXVECTOR3* out) const
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const CountedPtr<Mesh>& mesh : m_Meshes)
    {
        D3DXVECTOR3 v;
        D3DXVec3Maximize(out, out, mesh->GetBoundingBoxMax(&v, &identity));
    }
    return out;
}

// Needs at least one mesh: without one the corners keep their starting values and the size comes
// out negative.
D3DXVECTOR3* GeomObject::GetLocalSize(D3DXVECTOR3* out) const
{
    D3DXVECTOR3 a, b;
    GetLocalBoundingBoxMin(&a);
    GetLocalBoundingBoxMax(&b);
    *out = b - a;
    return out;
}

void GeomObject::AddExcludedLight(Light* light)
{
    m_bHasExcludedLights = true;
    m_ExcludedLights.push_back(light);
}

void GeomObject::RemoveExcludedLight(Light* light)
{
    // Removes every entry for the light, so one call undoes repeated additions. The flag must
    // follow the list, because GetLightsOffMask checks the flag before reading it.
    m_ExcludedLights.erase(std::remove(m_ExcludedLights.begin(), m_ExcludedLights.end(), light),
                           m_ExcludedLights.end());
    m_bHasExcludedLights = !m_ExcludedLights.empty();
}

int GeomObject::GetVertexCount() const
{
    int count = 0;
    for (const CountedPtr<Mesh>& mesh : m_Meshes)
        count += mesh->GetVertexCount();
    return count;
}

int GeomObject::GetFaceCount() const
{
    int count = 0;
    for (const CountedPtr<Mesh>& mesh : m_Meshes)
        count += mesh->GetIndexCount() / 3;
    return count;
}

// --- Every mesh ---------------------------------------------------------------------

void GeomObject::SetCullMode(DWORD mode)
{
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        mesh->SetCullMode(mode);
}

// The value is stored in the material, so other meshes that use the same material change with it.
void GeomObject::SetAlphaRef(int alphaRef)
{
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        if (Material* material = mesh->GetMaterial())
            material->SetAlphaRef(alphaRef);
}

void GeomObject::SortTriangles(const D3DXVECTOR3* point, bool farthestFirst)
{
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        mesh->SortTriangles(point, &m_World, farthestFirst);
}

void GeomObject::SetSkinning(bool on)
{
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        mesh->SetSkinning(on);
}

// An object without meshes answers true.
bool GeomObject::IsSkinningEnabled() const
{
    for (const CountedPtr<Mesh>& mesh : m_Meshes)
        if (!mesh->IsSkinningEnabled())
            return false;
    return true;
}

ObjectSharedRecord::ObjectSharedRecord()
{
    first.reserve(6);
    second.reserve(6);
    wide.reserve(6);
    single.reserve(1);
}

// The record is made on first request. The registry owns it through a shared_ptr, so the raw
// pointer stays valid when the vector grows and even after this object is gone. There is no lock
// around the registry, so calls must not overlap between threads.
ObjectSharedRecord* GeomObject::AcquireSharedRecord()
{
    static std::vector<std::shared_ptr<ObjectSharedRecord>> registry;
    if (!m_pSharedRecord)
    {
        registry.push_back(std::make_shared<ObjectSharedRecord>());
        m_pSharedRecord = registry.back().get();
    }
    return m_pSharedRecord;
}

void GeomObject::SetRenderInfo(bool on)
{
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        mesh->SetRenderInfo(on);
}

void GeomObject::BuildCollisionTrees()
{
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        mesh->BuildCollisionTree();
}

void GeomObject::SetMapAnimationFps(unsigned fps, int mapId)
{
    if (mapId < 0 || mapId >= MaterialMapCount)
    {
        LogPrint(&g_Log, "Object %s: map slot %d does not exist; its frame rate is not set\n", m_Name.c_str(),
                 mapId);
        return;
    }
    // A mesh without a material has no map to animate.
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        if (Material* material = mesh->GetMaterial())
            material->SetMapAnimationFps(fps, static_cast<MaterialMapID>(mapId));
}

// A null oldMaterial matches the meshes that have no material and gives them the new one.
void GeomObject::ReplaceMaterial(Material* newMaterial, Material* oldMaterial)
{
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        if (mesh->GetMaterial() == oldMaterial)
            mesh->SetMaterial(newMaterial);
}

void GeomObject::RemoveMesh(Mesh* mesh)
{
    for (auto it = m_Meshes.begin(); it != m_Meshes.end(); ++it)
        if (*it == mesh)
        {
            // Erasing invalidates the iterator, so the loop has to end here.
            m_Meshes.erase(it);
            return;
        }
}

// --- Drawing ------------------------------------------------------------------------

std::uint8_t GeomObject::GetLightsOffMask(const LightList* lights) const
{
    // Bit n stands for device slot n, so switching off the light in slot 3 sets 0x08. Excluded
    // lights go in first and count even when light culling is off.
    std::uint8_t mask = 0;
    auto switchOff = [&](const Light* light) {
        // Lights without a device slot have nothing to switch.
        if (light->GetIndex() >= 0 && light->GetIndex() < LightList::kDeviceSlots)
            mask |= static_cast<std::uint8_t>(1u << light->GetIndex());
    };
    if (m_bHasExcludedLights)
        for (const Light* light : m_ExcludedLights)
            if (light && light->IsEnabled())
                switchOff(light);
    if (!m_bLightCulling || !lights)
        return mask;
    // Fixed-function materials light per vertex with the device's own range test.
    for (const CountedPtr<Mesh>& mesh : m_Meshes)
        if (mesh->GetMaterial() && !mesh->GetMaterial()->UsesEffect())
            return mask;
    // Adds the enabled lights whose range does not reach the object's box. One mask serves all
    // meshes, which is why a single fixed-function material above rules this step out for the
    // whole object.
    for (Light* light : lights->GetLights())
    {
        if (!light || !light->IsEnabled())
            continue;
        const float* p = light->GetPosition();
        if (!SphereIntersectsTransformedBox(m_LocalBoxMin, m_LocalBoxMax, light->GetShaderRange(), m_World,
                                            D3DXVECTOR3(p[0], p[1], p[2])))
            switchOff(light);
    }
    return mask;
}

// Makes one part per mesh once there are fewer parts than meshes. A rebuild discards the old parts
// with any state set on them, and pointers handed out earlier by GetPart become invalid.
void GeomObject::MakeParts()
{
    if (m_Parts.size() >= m_Meshes.size())
        return;
    m_Parts.clear();
    m_Parts.reserve(m_Meshes.size());
    for (std::size_t i = 0; i < m_Meshes.size(); ++i)
        m_Parts.emplace_back(static_cast<int>(i), m_Meshes[i]->IsTransparent());
}

RenderQueueObjectPart* GeomObject::GetPart(int i)
{
    if (i < 0 || i >= static_cast<int>(m_Meshes.size()))
        return nullptr;
    MakeParts();
    return &m_Parts[i];
}

bool GeomObject::IsCulled() const
{
    return m_pOctree && m_pOctree->IsCulled(this);
}

void GeomObject::CollectDrawItems(const SceneView& view, ViewCulling& culling,
                                  std::vector<const void*>& bufferGroups, std::vector<DrawItem>& out)
{
    if (!m_bVisible)
        return;
    CollectDrawItemsShownOrNot(view, culling, bufferGroups, out);
}

void GeomObject::CollectDrawItemsShownOrNot(const SceneView& view, ViewCulling& culling,
                                            std::vector<const void*>& bufferGroups,
                                            std::vector<DrawItem>& out)
{
    if (m_Meshes.empty() || culling.IsCulled(*this))
        return;
    MakeParts();
    // -1 means not computed yet, which no 8-bit mask can equal. CollectMeshItem fills it for the
    // first mesh that passes its tests, and the later meshes reuse it.
    int lightsOff = -1;
    for (std::size_t i = 0; i < m_Meshes.size() && i < m_Parts.size(); ++i)
        CollectMeshItem(view, culling, i, lightsOff, bufferGroups, out);
}

void GeomObject::CollectMeshItem(const SceneView& view, ViewCulling& culling, std::size_t i, int& lightsOff,
                                 std::vector<const void*>& bufferGroups, std::vector<DrawItem>& out)
{
    Mesh* mesh = m_Meshes[i].get();
    if (mesh->GetFrustumTest())
    {
        // Tested afresh for this view: the mesh keeps no answer that another view
        // could find.
        if (view.hasFrustum && !mesh->IsInFrustum(view.frustum, m_World))
            return;
        if (view.hasCullPlane && mesh->IsBehindPlane(view.cullPlane, m_World))
            return;
        if (m_bMayBeOccluded && culling.IsOccluded(*mesh, m_World))
            return;
    }
    if (lightsOff < 0)
        lightsOff = GetLightsOffMask(view.lights);
    GeomObjectPart& part = m_Parts[i];
    GeomObjectPart::MaterialData& data = part.GetMaterialData();
    // Reached only by a mesh that passed its tests, so a change made while it was out of view
    // waits until it is next collected.
    if (data.changed)
    {
        if (Material* material = mesh->GetMaterial())
            material->MarkDirty();
        data.changed = false;
    }
    // Must come before the priority is read, since it also resets the priority of parts that were
    // not given one.
    part.UpdateSortKey(view, GetPosition());
    int priority = part.GetPriority();
    if (!part.IsPriorityAssigned() && !part.IsTransparent())
    {
        // Opaque draws from one device buffer go together, the buffers in the order
        // this view meets them.
        const std::shared_ptr<CManagedVertexBuffer>& buffer = mesh->GetManagedVertexBuffer();
        const void* group = buffer ? static_cast<const void*>(buffer->GetEntry().get()) : nullptr;
        // The position in the list becomes the priority: the third distinct buffer gets
        // kOpaquePriority + 2. Callers must pass the same list for all objects of a view, or equal
        // buffers get different priorities. Meshes without a buffer share the null group.
        auto found = std::find(bufferGroups.begin(), bufferGroups.end(), group);
        if (found == bufferGroups.end())
            found = bufferGroups.insert(bufferGroups.end(), group);
        priority = kOpaquePriority + static_cast<int>(found - bufferGroups.begin());
    }
    DrawItem item;
    item.sortKey = MakeSortKey(priority, part.GetSortKey());
    item.mesh = mesh;
    item.material = mesh->IsUsingMaterial() ? mesh->GetMaterial() : nullptr;
    item.world = m_World;
    // The item points into this object, so the object must stay alive until the items are drawn.
    item.overrides = &m_Overrides;
    item.lightsOff = static_cast<std::uint8_t>(lightsOff);
    item.transparent = part.IsTransparent();
    item.object = this;
    // The number of items collected before this one, so the collection order can still be told
    // after sorting.
    item.sequence = static_cast<std::uint32_t>(out.size());
    out.push_back(item);
}

// The debug display is decided outside the drawing branch, because it also appears for hidden and
// culled objects. An invalid meshIndex draws no mesh.
void GeomObject::Render(IDirect3DDevice9* device, int meshIndex, const SceneView& view)
{
    ViewCulling culling(view);
    if (meshIndex >= 0 && meshIndex < static_cast<int>(m_Meshes.size()) && m_bVisible &&
        !culling.IsCulled(*this))
    {
        MakeParts();
        std::vector<const void*> groups;
        std::vector<DrawItem> items;
        int lightsOff = -1;
        CollectMeshItem(view, culling, static_cast<std::size_t>(meshIndex), lightsOff, groups, items);
        if (!items.empty())
            DrawItems(device, items, view);
    }
    if (ShowsDebugDisplay(meshIndex, view, culling))
        DrawDebugDisplay(meshIndex);
}

bool GeomObject::ShowsDebugDisplay(int meshIndex, const SceneView& view, ViewCulling& culling)
{
    if (!(m_DebugFlags & kDebugAll))
        return false;
    // A hidden or culled object still shows its debug display; a drawn one only for the
    // meshes that pass their frustum and occluder tests in this view.
    if (m_Meshes.empty() || !m_bVisible || culling.IsCulled(*this) || meshIndex < 0 ||
        meshIndex >= static_cast<int>(m_Meshes.size()))
        return true;
    const Mesh* mesh = m_Meshes[meshIndex].get();
    // CollectMeshItem draws such a mesh without testing it, so its debug display is shown as well.
    if (!mesh->GetFrustumTest())
        return true;
    return (!view.hasFrustum || mesh->IsInFrustum(view.frustum, m_World)) &&
           !(m_bMayBeOccluded && culling.IsOccluded(*mesh, m_World));
}

void GeomObject::DrawDebugDisplay(int meshIndex)
{
    CResourceManager* rm = CResourceManager::Instance();
    // Push and pop must stay paired; a return added between them would leave the state stack
    // unbalanced.
    rm->PushStates();
    rm->SetTransform(D3DTS_WORLD, &m_World);
    DrawDebugInfo(meshIndex);
    rm->PopStates();
}

void GeomObject::DrawDebugDisplays(const SceneView& view)
{
    if (!(m_DebugFlags & kDebugAll))
        return;
    ViewCulling culling(view);
    for (int i = 0; i < static_cast<int>(m_Meshes.size()); ++i)
        if (ShowsDebugDisplay(i, view, culling))
            DrawDebugDisplay(i);
}

// --- Parts --------------------------------------------------------------------------

GeomObjectPart::GeomObjectPart(int meshIndex, bool transparent)
    : m_MeshIndex(meshIndex), m_bTransparent(transparent)
{
    priority = m_bTransparent ? kTransparentPriority : kOpaquePriority;
}

// The key is the distance from the view's sort origin to the owner plus a small step per mesh:
// mesh 2 at distance 10 gets about 10.0002. Transparent parts get the negative, so a greater
// distance gives a smaller key, the reverse of opaque parts.
void GeomObjectPart::UpdateSortKey(const SceneView& view, const float* ownerPosition)
{
    const D3DXVECTOR3& c = view.sortOrigin;
    const float* o = ownerPosition;
    float d =
        std::sqrt((c.x - o[0]) * (c.x - o[0]) + (c.y - o[1]) * (c.y - o[1]) + (c.z - o[2]) * (c.z - o[2]));
    // Without a usable distance, the mesh index alone orders the parts.
    if (std::isnan(d) || !view.camera)
        d = 0.0f;
    sortKey = d + static_cast<float>(static_cast<unsigned>(m_MeshIndex)) * kMeshIndexStep;
    if (m_bTransparent)
        sortKey = -sortKey;
    // A priority that was assigned explicitly survives; only the distance key is renewed for it.
    if (!m_bPriorityAssigned)
        priority = m_bTransparent ? kTransparentPriority : kOpaquePriority;
}

// --- Mesh animation ------------------------------------------------------------------

void GeomObject::StartMeshAnimation(unsigned startMs, unsigned endMs, unsigned offsetMs, float speed,
                                    int loops, bool restAtStart)
{
    // Takes milliseconds and hands seconds to AnimationState, so 1500 becomes 1.5. Unlike
    // AnimationState::Start, it refuses a range that runs backwards.
    if (m_MeshAnimation.GetFrameTimeCount() < 2 || startMs >= endMs)
        return;
    m_MeshAnimation.Start(static_cast<float>(startMs) * 0.001f, static_cast<float>(endMs) * 0.001f, speed,
                          static_cast<float>(offsetMs) * 0.001f, loops, restAtStart);
    // Animate does nothing for static objects, so the object has to become dynamic before it can
    // play.
    if (IsStatic())
        MakeDynamic();
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        mesh->SetVertexBufferUsage(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
}

// Events fire before the blend, so callbacks see the meshes as the previous step left them.
void GeomObject::Animate()
{
    if (IsStatic() || !m_MeshAnimation.IsPlaying())
        return;
    int f = 0;
    float w = 0.0f;
    float pos = m_PreviousMeshTrackPosition;
    m_MeshAnimation.GetFrame(&f, &w, &pos);

    const float start = m_MeshAnimation.GetStart();
    const float end = start + m_MeshAnimation.GetLength();
    const float prev = m_PreviousMeshTrackPosition;
    const std::size_t count = m_MeshAnimationEvents.size();
    // The count is taken beforehand, so events added by a callback wait for the next call; the
    // second bound covers callbacks that remove some.
    for (std::size_t k = 0; k < count && k < m_MeshAnimationEvents.size(); ++k)
    {
        // A copy, so the running callback survives even if it changes the event list.
        const AnimationEvent event = m_MeshAnimationEvents[k];
        const float e = event.time;
        if (e < start || e > end)
            continue;
        // Playing on from 0.9 to 1.1 fires an event at 1.0. When the position falls back, as from
        // 1.8 to 0.1 at a loop, events after 1.8 and those up to 0.1 fire, but one at 1.0 does
        // not.
        const bool passed =
            (prev < pos && prev < e && e <= pos) || (pos < prev && (prev < e || e <= pos)) || e == pos;
        if (passed)
            event.callback(event.userValue, this, pos);
    }
    m_PreviousMeshTrackPosition = pos;

    // Morph frames and the animation's frame times are separate lists, so the pair is checked
    // against the morph frames before use.
    if (f < 0 || f + 1 >= static_cast<int>(m_MorphFrames.size()))
        return;
    const MorphFrame& a = m_MorphFrames[f];
    const MorphFrame& b = m_MorphFrames[f + 1];
    // Meshes without a counterpart in both frames keep their vertices.
    const std::size_t meshes = std::min({m_Meshes.size(), a.meshes.size(), b.meshes.size()});
    for (std::size_t i = 0; i < meshes; ++i)
        m_Meshes[i]->BlendFrames(w, a.meshes[i].get(), b.meshes[i].get());
}

// Position within the range, from 0 to 1: a range from 2 to 4 at position 3 gives 0.5. When
// nothing is playing, pos keeps the start value and the result is 0. GetFrame may end the
// animation during this call.
float GeomObject::GetMeshAnimationProgress()
{
    int f = 0;
    float w = 0.0f;
    float pos = m_MeshAnimation.GetStart();
    m_MeshAnimation.GetFrame(&f, &w, &pos);
    const float length = m_MeshAnimation.GetLength();
    if (length == 0.0f)
        return 0.0f;
    // Measured from the animation's own start: a range later in the track would
    // otherwise report itself finished as soon as it starts.
    const float p = (pos - m_MeshAnimation.GetStart()) / length;
    return p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
}

int GeomObject::GetCurrentMeshFrameTime()
{
    int f = 0;
    float w = 0.0f;
    m_MeshAnimation.GetFrame(&f, &w, nullptr);
    // With no frame times at all, frame 0 is out of range too and the answer is 0.
    if (f < 0 || f >= m_MeshAnimation.GetFrameTimeCount())
        return 0;
    return static_cast<int>(m_MeshAnimation.GetFrameTime(f));
}

// First means first added, not earliest, and 0 is also the answer when there are no frames.
int GeomObject::GetFirstMorphFrameTimeMs() const
{
    return m_MorphFrames.empty() ? 0 : static_cast<int>(m_MorphFrames.front().time * 1000.0f);
}

int GeomObject::GetLastMorphFrameTimeMs() const
{
    return m_MorphFrames.empty() ? 0 : static_cast<int>(m_MorphFrames.back().time * 1000.0f);
}

// Frames are appended as they come, so they must be added in time order for blending and for the
// first and last times to be right. The frame times of m_MeshAnimation are not touched here.
void GeomObject::AddMorphFrame(unsigned timeMs, const std::vector<CountedPtr<SoftwareMesh>>& meshes)
{
    MorphFrame frame;
    frame.time = static_cast<float>(timeMs) * 0.001f;
    frame.meshes = meshes;
    m_MorphFrames.push_back(frame);
}

// The time is a position on the animation track, in seconds, and fires only while it lies within
// the range being played. The callback must hold a function, since Animate calls it without a
// test.
void GeomObject::AddMeshAnimationEvent(float time, const std::function<void(int, Object*, float)>& callback,
                                       int userValue)
{
    AnimationEvent event;
    event.time = time;
    event.callback = callback;
    event.userValue = userValue;
    m_MeshAnimationEvents.push_back(event);
}
