/*
 * Keeps named animations, each tying a frame range and a speed to a scene object, and starts,
 * blends, stops and queries them by name. Entries are registered first; starting one makes it the
 * current entry, and later speed or activity changes reach the scene object only for that entry.
 * Mesh entries run through the geometry object's own mesh-animation calls, while object and
 * skeletal entries use the object's general animation calls. A skeletal entry may also hang a
 * skinning modifier on its geometry, which the destructor takes off again. The script functions at
 * the end pop their arguments last one first and hand over to the C++ functions of the same name.
 */
#include "Engine/Units/AnimationController.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/SkeletalAnimationModifier.h"
#include "Engine/Utils/Log.h"

#include "ScriptCharges.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>

namespace
{

// Objects made from scene data run their keys at 30 frames a second.
constexpr float kFrameTime = 1.0f / 30.0f;
// One frame is about 33.33 ms, and the callers cut the product to whole milliseconds: frame 10
// becomes 333.
constexpr float kFrameMs = kFrameTime * 1000.0f;

// Converting a float of -1 or less to unsigned is undefined in C++, so anything up to zero becomes
// 0 first. Positive values lose their fraction.
unsigned ToMs(float value)
{
    return value <= 0.0f ? 0u : static_cast<unsigned>(value);
}

} // namespace

AnimationController::AnimationController() : m_timer(1.0f, GetGlobalTimer()->GetTime(), GetGlobalTimer()) {}

// The skinned objects hold only raw pointers to the modifiers, so each modifier must come off
// before m_skinned releases it. An entry's pObject must therefore be null or still alive when the
// controller goes. The meshes are marked static again, since no modifier rewrites their vertices
// any more.
AnimationController::~AnimationController()
{
    for (auto& skinned : m_skinned)
    {
        if (!skinned->pObject)
            continue;
        skinned->pObject->RemoveModifier(skinned->modifier.get());
        for (int i = 0; i < skinned->pObject->GetMeshCount(); ++i)
            if (Mesh* mesh = skinned->pObject->GetMesh(i))
                mesh->SetStatic(true);
    }
}

// Start and end are frame numbers, or kObjectStart and kObjectEnd to let Start read the object's
// own range. Names are not checked for duplicates: FindAnimation returns the first match, so a
// second entry with the same name cannot be reached by name.
void AnimationController::AddAnimation(const std::string& name, Object* object, int start, int end)
{
    // Entries live on the heap so that m_pCurrent and the pointers from FindAnimation stay valid
    // when the vector grows.
    auto entry = std::make_unique<AnimationEntry>();
    *entry = {name, object, start, end, 1.0f, AnimationEntry::kObject, true};
    m_animations.push_back(std::move(entry));
}

// Any object is accepted here, but the mesh calls are made only if AsGeomObject accepts it; for
// another kind they are skipped.
void AnimationController::AddMeshAnimation(const std::string& name, Object* object, int start, int end)
{
    auto entry = std::make_unique<AnimationEntry>();
    *entry = {name, object, start, end, 1.0f, AnimationEntry::kMesh, true};
    m_animations.push_back(std::move(entry));
}

// Sets up skinning for one object and does nothing if that is already done. The caller must have
// made sure that the name exists in the scene, because the lookup result is used unchecked.
void AnimationController::PrepareSkinnedObject(Scene* scene, const std::string& skinnedObjectName)
{
    GeomObject* skinned = scene->GetObjectByName(skinnedObjectName);
    // True only if there is at least one mesh and every mesh has skinning enabled; a null mesh
    // makes it false. With two of three meshes enabled the object still gets the modifier.
    bool allOwn = skinned->GetMeshCount() > 0;
    for (int i = 0; i < skinned->GetMeshCount(); ++i)
        allOwn = allOwn && skinned->GetMesh(i) && skinned->GetMesh(i)->IsSkinningEnabled();
    if (skinned->GetMeshCount() == 0 || allOwn)
        return;
    // Several animations may share one skinned object, and a second modifier would be added to it
    // without this check.
    for (const auto& entry : m_skinned)
        if (entry->name == skinnedObjectName)
            return;
    auto entry = std::make_unique<SkinnedObjectEntry>();
    entry->name = skinnedObjectName;
    entry->pObject = skinned;
    entry->modifier = std::make_shared<SkeletalAnimationModifierSSE>(scene);
    // The object receives the raw pointer; the entry stored in m_skinned at the end is what keeps
    // the modifier alive.
    skinned->AddModifier(entry->modifier.get());
    skinned->SetSkinned(true);
    for (Object* child : skinned->GetChildren())
        if (GeomObject* geom = AsGeomObject(child))
            geom->SetVisible(true, true);
    // The bones take their bind pose from the skinned object at identity.
    const D3DXMATRIX world = skinned->GetWorldMatrix();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The identity has to be in place before Update runs, and the world matrix was copied
    // beforehand so that it can be put back afterwards.
    skinned->SetLocalMatrix(&identity);
    if (skinned->IsStatic())
        skinned->MakeDynamic();
    skinned->Update();
    skinned->WorldMatrix() = world;
    if (skinned->IsStatic())
        skinned->MakeDynamic();
    // Its vertices change every frame from now on.
    for (int i = 0; i < skinned->GetMeshCount(); ++i)
        if (Mesh* mesh = skinned->GetMesh(i))
            mesh->SetStatic(false);
    m_skinned.push_back(std::move(entry));
}

// The object called objectName is the one whose animation is played; skinnedObjectName names the
// geometry that it deforms. The skinning is prepared before objectName is looked up, so it stays
// in place even when that lookup fails and no entry is added.
void AnimationController::AddSkeletalAnimation(const std::string& name, int start, int end, Scene* scene,
                                               const std::string& objectName,
                                               const std::string& skinnedObjectName)
{
    // This lookup is what allows PrepareSkinnedObject to use the object without a null check.
    if (!scene || !scene->GetObjectByName(skinnedObjectName))
    {
        LogPrint(&g_Log, "Error while adding animation no GeomObject with name \"%s\"\n",
                 skinnedObjectName.c_str());
        return;
    }
    PrepareSkinnedObject(scene, skinnedObjectName);
    Object* object = scene->FindObject(objectName, ObjectKind::Any);
    if (!object)
    {
        LogPrint(&g_Log, "Error while adding animation no object with name \"%s\"\n", objectName.c_str());
        return;
    }
    auto entry = std::make_unique<AnimationEntry>();
    *entry = {name, object, start, end, 1.0f, AnimationEntry::kSkeletal, true};
    m_animations.push_back(std::move(entry));
}

// Compares names exactly, in the order of registration, and returns null if none matches. The
// controller keeps ownership of the entry.
AnimationEntry* AnimationController::FindAnimation(const std::string& name) const
{
    for (const auto& entry : m_animations)
        if (entry->name == name)
            return entry.get();
    return nullptr;
}

// The offset is in seconds and the range in frames; both are turned into milliseconds here. The
// entry's stored speed is used, so a speed set before the start takes effect now. For a mesh entry
// true means that the entry and its object were found, not that a mesh animation is running.
bool AnimationController::Start(float offset, const std::string& name, int cycles, bool startChildren,
                                bool resetOnEnd)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry)
    {
        LogPrint(&g_Log,
                 "Error at function AnimationController::Start no animation with given name \"%s\".\n",
                 name.c_str());
        return false;
    }
    // Set before the object is checked, so the entry becomes current even if the start then fails
    // for lack of an object.
    m_pCurrent = entry;
    Object* object = entry->pObject;
    if (!object)
        return false;
    // kObjectStart is a marker and not a frame, so it must be tested before the multiplication;
    // the object's own start is already in milliseconds. The end works the same way.
    const float startMs = entry->iStart == kObjectStart ? static_cast<float>(object->GetAnimationStartMs())
                                                        : std::trunc(entry->iStart * kFrameMs);
    const float endMs = entry->iEnd == kObjectEnd ? static_cast<float>(object->GetAnimationEndMs())
                                                  : std::trunc(entry->iEnd * kFrameMs);
    const float offsetMs = offset * 1000.0f;
    // The mesh clock gets the entry's frames directly: the object's own range is not consulted,
    // and the offset is cut to whole milliseconds as well.
    if (entry->iKind == AnimationEntry::kMesh)
    {
        if (GeomObject* geom = AsGeomObject(object))
            geom->StartMeshAnimation(ToMs(std::trunc(entry->iStart * kFrameMs)),
                                     ToMs(std::trunc(entry->iEnd * kFrameMs)), ToMs(std::trunc(offsetMs)),
                                     entry->fSpeed, cycles, resetOnEnd);
        return true;
    }
    object->StartAnimation(ToMs(startMs), ToMs(endMs), entry->fSpeed, offsetMs, cycles, startChildren,
                           resetOnEnd);
    return true;
}

// Like Start, but passes a blend time on to the object and always converts the range from the
// entry's frames. Mesh entries are refused because the blended call exists here only for the
// object's general animation. A refused mesh entry has already become the current one.
bool AnimationController::StartBlended(float blendTime, const std::string& name, int cycles, float offset,
                                       bool startChildren, bool resetOnEnd)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry)
    {
        LogPrint(&g_Log,
                 "Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
                 name.c_str());
        return false;
    }
    m_pCurrent = entry;
    if (entry->iKind == AnimationEntry::kMesh)
    {
        LogPrint(&g_Log,
                 "Error at function AnimationController::StartBlended impossible to start mesh animation "
                 "with blending.\n");
        return false;
    }
    if (!entry->pObject)
        return false;
    entry->pObject->StartAnimationBlended(ToMs(std::trunc(entry->iStart * kFrameMs)),
                                          ToMs(std::trunc(entry->iEnd * kFrameMs)), entry->fSpeed, blendTime,
                                          offset * 1000.0f, cycles, startChildren, resetOnEnd);
    return true;
}

// Starts from a stored record; the record's name must not be empty.
bool AnimationController::Start(AnimationRecord& record)
{
    if (record.name.empty())
    {
        LogPrint(&g_Log, "Error at function AnimationController::Start wrong animation parameters.\n");
        return false;
    }
    // A blend time of exactly 0 selects the plain start, which is also the only way for a record
    // to start a mesh animation.
    const bool ok =
        record.blendTime != 0.0f
            ? StartBlended(record.blendTime, record.name, record.cycles, record.offset, record.startChildren,
                           record.resetOnEnd)
            : Start(record.offset, record.name, record.cycles, record.startChildren, record.resetOnEnd);
    // The start time changes only on success, so after a failed start the record still holds its
    // earlier time.
    if (ok)
        record.startTime = GetTime();
    return ok;
}

// Halts by setting the speed to 0 and leaves the entry's stored speed alone, so the next Start
// runs at the old rate. The entry need not be the current one. The speed belongs to the object: if
// two entries share an object, stopping either one halts it.
void AnimationController::Stop(const std::string& name)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry)
    {
        LogPrint(&g_Log, "Error at function AnimationController::Stop no animation with given name \"%s\".\n",
                 name.c_str());
        return;
    }
    if (!entry->pObject)
        return;
    entry->pObject->SetAnimationSpeed(0.0f);
    // Vertex frames run on the geometry object's own mesh-animation clock.
    if (entry->iKind == AnimationEntry::kMesh)
        if (GeomObject* geom = AsGeomObject(entry->pObject))
            geom->SetMeshAnimationSpeed(0.0f);
}

// The entry must not be null. The answer describes the object and not the entry, so two entries of
// the same kind on one object give the same result. Only skeletal entries pass true, which asks
// the object to search recursively.
bool AnimationController::IsRunning(const AnimationEntry* entry) const
{
    if (!entry->pObject)
        return false;
    if (entry->iKind == AnimationEntry::kMesh)
    {
        GeomObject* geom = AsGeomObject(entry->pObject);
        return geom && geom->IsMeshAnimationStarted();
    }
    return entry->pObject->IsAnimationStarted(entry->iKind == AnimationEntry::kSkeletal);
}

void AnimationController::SetAnimationSpeed(const std::string& name, float speed)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry)
    {
        LogPrint(
            &g_Log,
            "Error at function AnimationController::SetAnimationSpeed no animation with given name \"%s\".\n",
            name.c_str());
        return;
    }
    SetAnimationSpeed(entry, speed);
}

// The speed is stored in every case, but sent to the object only if the entry is current, running
// and active. Otherwise it waits for the next Start, or for SetActive(true) if the entry is the
// current one.
void AnimationController::SetAnimationSpeed(AnimationEntry* entry, float speed)
{
    if (!entry)
        return;
    entry->fSpeed = speed;
    // IsRunning returns false for a missing object, so the code below can use pObject without
    // testing it again.
    if (entry != m_pCurrent || !IsRunning(entry) || !entry->bActive)
        return;
    if (entry->iKind == AnimationEntry::kMesh)
    {
        if (GeomObject* geom = AsGeomObject(entry->pObject))
            geom->SetMeshAnimationSpeed(speed);
    }
    else
        entry->pObject->SetAnimationSpeed(speed);
}

float AnimationController::GetAnimationLength(const std::string& name)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry)
    {
        LogPrint(&g_Log,
                 "Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
                 name.c_str());
        return 0.0f;
    }
    return GetAnimationLength(entry);
}

float AnimationController::GetAnimationLength(const AnimationEntry* entry) const
{
    // A speed of 0 (a stopped entry) would give an endless length.
    if (!entry || entry->fSpeed == 0.0f)
        return 0.0f;
    // The result is in seconds: frames 10 to 70 at speed 2 give 60 / 30 / 2 = 1. A negative speed
    // with a rising range gives a negative length.
    return static_cast<float>(entry->iEnd - entry->iStart) * kFrameTime / entry->fSpeed;
}

bool AnimationController::IsAnimationStarted(const std::string& name)
{
    AnimationEntry* entry = FindAnimation(name);
    if (!entry)
    {
        LogPrint(&g_Log,
                 "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown "
                 "animation \"%s\".\n",
                 name.c_str());
        return false;
    }
    // Until an entry has become current the answer is false, even if something else is animating
    // the object.
    if (!m_pCurrent)
        return false;
    return IsRunning(entry);
}

// Unlike the lookup by name, this accepts a null entry and does not need a current one. The
// recursive flag counts only for skeletal entries.
bool AnimationController::IsAnimationStarted(const AnimationEntry* entry, bool recursive) const
{
    if (!entry || !entry->pObject)
        return false;
    if (entry->iKind == AnimationEntry::kMesh)
        return IsRunning(entry);
    return entry->pObject->IsAnimationStarted(recursive && entry->iKind == AnimationEntry::kSkeletal);
}

bool AnimationController::IsAnyAnimationStarted() const
{
    if (m_animations.empty() || !m_pCurrent)
        return false;
    // Each entry is asked, not just the current one, because starting another entry does not stop
    // an object that is already moving.
    for (const auto& entry : m_animations)
        if (IsRunning(entry.get()))
            return true;
    return false;
}

// An unknown name is not logged here; the null entry simply gives a progress of 0.
float AnimationController::GetAnimationProgress(const std::string& name)
{
    return GetAnimationProgress(FindAnimation(name));
}

float AnimationController::GetAnimationProgress(AnimationEntry* entry)
{
    if (!entry || !m_pCurrent || !IsRunning(entry))
        return 0.0f;
    float progress = 0.0f;
    if (entry->iKind == AnimationEntry::kMesh)
    {
        GeomObject* geom = AsGeomObject(entry->pObject);
        progress = geom ? geom->GetMeshAnimationProgress() : 0.0f;
    }
    else
        progress = entry->pObject->GetAnimationProgress();
    // Keeps the result between 0 and 1, so a reading of 1.02 is reported as 1.
    return std::min(std::max(progress, 0.0f), 1.0f);
}

// Reaches only the modifiers that exist now; one added later is not affected by an earlier call.
void AnimationController::SetSkinningEnabled(bool enabled)
{
    for (auto& skinned : m_skinned)
        skinned->modifier->SetEnabled(enabled);
}

// Pauses or resumes by speed alone. All entries take the new flag, but only the current entry's
// object is touched.
void AnimationController::SetActive(bool active)
{
    for (auto& entry : m_animations)
    {
        if (entry->bActive == active)
            continue;
        entry->bActive = active;
        if (!entry->pObject || entry.get() != m_pCurrent)
            continue;
        // The stored speed survives the pause: an entry at 1.5 sends 0 when deactivated and 1.5
        // when activated again.
        const float speed = active ? entry->fSpeed : 0.0f;
        if (entry->iKind == AnimationEntry::kMesh)
        {
            if (GeomObject* geom = AsGeomObject(entry->pObject))
                geom->SetMeshAnimationSpeed(speed);
        }
        else
            entry->pObject->SetAnimationSpeed(speed);
    }
}

// ---- Script entry points

int AnimationController::AddAnimation(lua_State* L, Object* object)
{
    // Three arguments are expected, in the order name, start, end, and the stack should be that
    // much shorter afterwards. They are popped from the top, so end comes first.
    const int expected = lua_gettop(L) - 3;
    float start = 0.0f, end = 0.0f;
    std::string name;
    if (!LuaPopNumber(L, end) || !LuaPopNumber(L, start) || !LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Units Error: bad parameters at function AnimationController::AddAnimation\n");
        return 0;
    }
    // Charged before the entry is created, so a refused charge leaves the list unchanged. A longer
    // name costs more.
    if (!ScriptCharges::ChargeMemory(L, ScriptCharges::kBytesPerAnimation + name.size(),
                                     "AnimationController::AddAnimation"))
        return 0;
    // The casts drop fractions: a start of 12.7 becomes frame 12.
    AddAnimation(name, object, static_cast<int>(start), static_cast<int>(end));
    LuaCheckStackBeforeAfter(L, "ERROR: Function AnimationController:AddAnimation stack size error. \n",
                             expected);
    return 0;
}

int AnimationController::Start(lua_State* L)
{
    const int expected = lua_gettop(L) - 4;
    bool startChildren = false, resetOnEnd = false;
    float cycles = 0.0f;
    std::string name;
    if (!LuaPopBoolean(L, resetOnEnd) || !LuaPopBoolean(L, startChildren) || !LuaPopNumber(L, cycles) ||
        !LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Units Error: bad parameters at function AnimationController::Start\n");
        return 0;
    }
    // Scripts always start without an offset or a blend. The result is not handed back; a failure
    // shows only in the log, if at all.
    Start(0.0f, name, static_cast<int>(cycles), startChildren, resetOnEnd);
    LuaCheckStackBeforeAfter(L, "ERROR: Function AnimationController:Start stack size error. \n", expected);
    return 0;
}

int AnimationController::Stop(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    bool ignored = false;
    std::string name;
    // The boolean has no effect, but it lies above the name and must be popped before the name can
    // be read.
    if (!LuaPopBoolean(L, ignored) || !LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Units Error: bad parameters at function AnimationController::Stop\n");
        return 0;
    }
    Stop(name);
    LuaCheckStackBeforeAfter(L, "ERROR: Function AnimationController:Stop stack size error. \n", expected);
    return 0;
}

// Every path pushes one number, so the script can always calculate with the result; bad parameters
// and unknown names both give 0.
int AnimationController::GetAnimationLength(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Units Error: bad parameters at function AnimationController::GetAnimationLength\n");
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, GetAnimationLength(name));
    return 1;
}
