/*
 * Keeps the scene tree and carries transforms down it. Update runs an object's modifiers on its
 * world matrix and then, for each child, animates it, multiplies its local matrix by that world
 * matrix and recurses. The object's own world matrix must therefore be current before Update is
 * called on it. Static objects keep their world matrix until MakeDynamic or a setter releases
 * them. The tree holds plain pointers and does not own the children.
 */
#include "Engine/Scene/Object.h"

#include "Engine/Graphics/FastSqrt.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/ObjectModifier.h"
#include "Engine/Utils/Log.h"
#include "KeyframeMatrices.h"

#include <algorithm>
#include <cmath>
#include <malloc.h>

namespace
{
// Published by the scene once per frame; null while no camera is set.
const BillboardView* g_pBillboardView = nullptr;
// Holds a copy, so the view passed to SetBillboardView need not outlive the call.
BillboardView g_BillboardViewStorage;

D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}
} // namespace

KeyframeAnimationState::KeyframeAnimationState() : blendStart(Identity()), clock(1.0f, 0.0, GetGlobalTimer())
{
}

void* Object::operator new(std::size_t size)
{
    // The 16-byte alignment goes beyond what plain new promises on 32-bit Windows. Memory from
    // _aligned_malloc must go back through _aligned_free, hence the matching operator delete.
    void* p = _aligned_malloc(size, 16);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void Object::operator delete(void* p)
{
    _aligned_free(p);
}

Object::Object(const char* name)
    : m_Local(Identity()), m_World(Identity()), m_Name(name ? name : ""),
      m_KeyframeMatrices(std::make_shared<KeyframeMatrices>()),
      m_KeyframeTimes(std::make_shared<std::vector<float>>())
{
}

// The copy becomes a sibling of the source under the same parent, without children or active
// modifiers. The parent link is null until AddChild sets it, so that AddChild does not try to
// detach the copy first.
Object::Object(const Object& source, const std::string& name) : Object("")
{
    *this = source;
    m_Name = name;
    m_Children.clear();
    m_bHasChildren = false;
    m_Modifiers.clear();
    Object* parent = source.m_pParent;
    m_pParent = nullptr;
    if (parent)
        parent->AddChild(this);
}

// Keyframe matrices and times are held by shared pointers, so both objects use the same tables
// afterwards. The modifier lists are copied as pointers: the modifiers themselves are not
// duplicated.
Object& Object::operator=(const Object& source)
{
    if (this == &source)
        return *this;
    m_Local = source.m_Local;
    m_World = source.m_World;
    m_Animation = source.m_Animation;
    // The tree links (parent, children) stay this object's own: copying them would
    // leave pointers the other side does not know about.
    m_bStatic = source.m_bStatic;
    m_Name = source.m_Name;
    m_Modifiers = source.m_Modifiers;
    m_PendingModifiers = source.m_PendingModifiers;
    m_ParentName = source.m_ParentName;
    m_AnimationStart = source.m_AnimationStart;
    m_AnimationEnd = source.m_AnimationEnd;
    m_KeyframeMatrices = source.m_KeyframeMatrices;
    m_KeyframeTimes = source.m_KeyframeTimes;
    m_SlotDuration = source.m_SlotDuration;
    m_SlotTable = source.m_SlotTable;
    m_FrameCallbacks = source.m_FrameCallbacks;
    m_bBillboard = source.m_bBillboard;
    m_bBillboardAboutZ = source.m_bBillboardAboutZ;
    m_bBillboardRoll = source.m_bBillboardRoll;
    m_FramePeriod = source.m_FramePeriod;
    m_PreviousTrackPosition = source.m_PreviousTrackPosition;
    m_AnimationEvents = source.m_AnimationEvents;
    m_bReversed = source.m_bReversed;
    m_bShowDebugInfo = source.m_bShowDebugInfo;
    m_Metadata = source.m_Metadata;
    return *this;
}

Object::~Object()
{
    // Neither the parent nor the children may keep a pointer to a dead object.
    if (m_pParent)
        m_pParent->RemoveChild(this);
    // The children are not deleted; they live on as roots.
    for (Object* child : m_Children)
        if (child->m_pParent == this)
            child->m_pParent = nullptr;
}

// ---- Hierarchy -------------------------------------------------------------------

void Object::AddChild(Object* child)
{
    // An object has at most one parent, so the old one lets go first. Adding a child again to the
    // same parent moves it to the end of the list. The child must not be this object or one of its
    // ancestors, as Update and the other walks recurse down the tree without a cycle check.
    if (child->m_pParent)
        child->m_pParent->RemoveChild(child);
    m_bHasChildren = true;
    child->m_pParent = this;
    child->m_ParentName = m_Name;
    m_Children.push_back(child);
}

void Object::RemoveChild(Object* child)
{
    auto it = std::find(m_Children.begin(), m_Children.end(), child);
    if (it == m_Children.end())
        return;
    m_Children.erase(it);
    m_bHasChildren = !m_Children.empty();
    if (child->m_pParent == this)
        child->m_pParent = nullptr;
}

bool Object::HasChild(Object* child) const
{
    return std::find(m_Children.begin(), m_Children.end(), child) != m_Children.end();
}

void Object::Update()
{
    if (m_bShowDebugInfo)
        DrawDebugInfo();

    // The pass covers the modifiers present when it began; one that removes itself
    // or another during the pass shortens it rather than reading past the list.
    const std::size_t count = m_Modifiers.size();
    for (std::size_t i = 0; i < count && i < m_Modifiers.size(); ++i)
        m_Modifiers[i]->Apply(this);
    if (!m_PendingModifiers.empty())
    {
        // Pending modifiers join after the pass, so they are first applied at the next Update.
        m_Modifiers.insert(m_Modifiers.end(), m_PendingModifiers.begin(), m_PendingModifiers.end());
        m_PendingModifiers.clear();
    }

    if (m_bHasChildren)
    {
        // Walked by index with the size read anew at each turn, because a child's update may
        // change the list and would invalidate an iterator.
        for (std::size_t i = 0; i < m_Children.size(); ++i)
        {
            Object* child = m_Children[i];
            child->Animate();
            // m_World already includes this object's modifiers here, so the child inherits their
            // effect; the child's own modifiers follow in its Update.
            child->UpdateWorldMatrix(&m_World);
            child->Update();
        }
    }
}

// Visits all direct children before going deeper, and not the object itself. With children B and
// C, where D is under B and E under C, the order is B, C, D, E. The callback must not add or
// remove children of the objects being walked, as that would invalidate the loops.
void Object::ForEachDescendant(const std::function<void(Object*)>& f)
{
    for (Object* child : m_Children)
        f(child);
    for (Object* child : m_Children)
        child->ForEachDescendant(f);
}

void Object::PrintHierarchy(const std::string& indent)
{
    LogPrint(&g_Log, "%s%s\n", indent.c_str(), m_Name.c_str());
    for (Object* child : m_Children)
        child->PrintHierarchy(indent + "\t");
}

// Releases the whole subtree: a descendant left static would keep its old world matrix while its
// ancestor moves.
void Object::MakeDynamic()
{
    m_bStatic = false;
    for (Object* child : m_Children)
        child->MakeDynamic();
}

// ---- Transform -------------------------------------------------------------------

void Object::SetPosition(const D3DXVECTOR3* p)
{
    m_Local._41 = p->x;
    m_Local._42 = p->y;
    m_Local._43 = p->z;
    m_bStatic = false;
}

void Object::SetLocalMatrix(const D3DXMATRIX* m)
{
    m_Local = *m;
    // The subtree is walked only when this object was static, which spares moving objects the
    // recursion at each call.
    if (m_bStatic)
        MakeDynamic();
}

float Object::GetDistanceTo(float x, float y, float z) const
{
    const float dx = x - m_World._41, dy = y - m_World._42, dz = z - m_World._43;
    return FastSqrt(dx * dx + dy * dy + dz * dz);
}

float Object::GetLocalDistanceTo(float x, float y, float z) const
{
    const float dx = x - m_Local._41, dy = y - m_Local._42, dz = z - m_Local._43;
    return FastSqrt(dx * dx + dy * dy + dz * dz);
}

void Object::UpdateWorldMatrix(const D3DXMATRIX* parentWorld)
{
    // Skips the animation as well as the matrix.
    if (m_bStatic)
        return;
    UpdateAnimation();
    // Vectors are rows here, so the local matrix stands on the left and is applied before the
    // parent's.
    D3DXMatrixMultiply(&m_World, &m_Local, parentWorld);
    if (m_bBillboard && g_pBillboardView)
    {
        // Roll wins over AboutZ when both flags are set; with neither, the billboard faces the
        // view.
        const BillboardKind kind = m_bBillboardRoll     ? BillboardKind::Roll
                                   : m_bBillboardAboutZ ? BillboardKind::AboutZ
                                                        : BillboardKind::Facing;
        m_World = BillboardWorldMatrix(kind, m_World, *g_pBillboardView);
    }
}

void Object::SetBillboardView(const BillboardView* view)
{
    if (view)
    {
        g_BillboardViewStorage = *view;
        g_pBillboardView = &g_BillboardViewStorage;
    }
    else
    {
        g_pBillboardView = nullptr;
    }
}

// ---- Modifiers -------------------------------------------------------------------

void Object::RemoveModifier(ObjectModifier* m)
{
    // Takes out the first matching entry without deleting the modifier. A modifier not in the list
    // changes nothing.
    auto it = std::find(m_Modifiers.begin(), m_Modifiers.end(), m);
    if (it != m_Modifiers.end())
        m_Modifiers.erase(it);
}

ObjectModifier* Object::GetModifier(int i) const
{
    if (i < 0 || i >= static_cast<int>(m_Modifiers.size()))
        return nullptr;
    return m_Modifiers[i];
}

// Finds the n-th modifier of that name, counted from 0: n = 1 returns the second match, or null if
// there is only one.
ObjectModifier* Object::FindModifier(const std::string& name, int n) const
{
    if (n < 0)
        return nullptr;
    for (ObjectModifier* m : m_Modifiers)
    {
        // n is decremented only on a name match, as && skips its right side otherwise.
        if (m->GetName() == name && n-- == 0)
            return m;
    }
    return nullptr;
}

// ---- Matrix helpers --------------------------------------------------------------

void LerpMatrix(const D3DXMATRIX* a, const D3DXMATRIX* b, float t, D3DXMATRIX* out)
{
    const float* pa = *a;
    const float* pb = *b;
    float* po = *out;
    // Each element is blended on its own, so rotations do not stay rotations: halfway between 0
    // and 180 degrees about Z the X and Y axes shrink to zero. The output may be one of the
    // inputs, since each element is read before it is written.
    for (int i = 0; i < 16; ++i)
        po[i] = pa[i] * (1.0f - t) + pb[i] * t;
}

void PrintMatrix(const D3DXMATRIX& m)
{
    for (int row = 0; row < 4; ++row)
        LogPrint(&g_Log, "%f %f %f %f\n", m.m[row][0], m.m[row][1], m.m[row][2], m.m[row][3]);
}

// Splits a matrix into parts that multiply back as rotation x scale x translation. The scale is
// taken from the lengths of the columns, which fits a scale applied after the rotation. Lengths
// are never negative, so a mirroring stays in the rotation part. Neither scale nor rotation may be
// the input matrix, which is still read after they are written.
void DecomposeMatrix(const D3DXMATRIX* m, D3DXMATRIX* translation, D3DXMATRIX* scale, D3DXMATRIX* rotation)
{
    D3DXVECTOR3 columns[3];
    for (int c = 0; c < 3; ++c)
        columns[c] = D3DXVECTOR3(m->m[0][c], m->m[1][c], m->m[2][c]);
    D3DXMatrixScaling(scale, D3DXVec3Length(&columns[0]), D3DXVec3Length(&columns[1]),
                      D3DXVec3Length(&columns[2]));
    D3DXMatrixIdentity(rotation);
    for (int c = 0; c < 3; ++c)
    {
        D3DXVECTOR3 unit;
        D3DXVec3Normalize(&unit, &columns[c]);
        rotation->m[0][c] = unit.x;
        rotation->m[1][c] = unit.y;
        rotation->m[2][c] = unit.z;
    }
    D3DXMatrixTranslation(translation, m->_41, m->_42, m->_43);
}

// Appends the subtree breadth first, with the list serving as its own queue. Entries already in
// the list are not expanded but do count in the result. A root with children A and B, and C under
// A, gives root, A, B, C, and 4 for a list that was empty.
int CollectSubtree(Object* root, std::vector<Object*>& list)
{
    std::size_t next = list.size();
    if (root)
        list.push_back(root);
    // An index is used because the insertion may reallocate the list.
    for (; next < list.size(); ++next)
    {
        const std::vector<Object*>& children = list[next]->GetChildren();
        list.insert(list.end(), children.begin(), children.end());
    }
    return static_cast<int>(list.size());
}
