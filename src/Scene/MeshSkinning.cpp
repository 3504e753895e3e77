// Skinning of a mesh by scene objects used as bones: the "BoneInfo" stream of blend
// weights and bone slots, and three constant rows a bone slot.
#include "Engine/Effects/Effect.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/Log.h"

#include <algorithm>

namespace
{

constexpr DWORD kBoneInfoFormat = D3DFVF_XYZ | D3DFVF_DIFFUSE; // three floats, four bytes
constexpr UINT kBoneInfoStride = 16;
constexpr std::uint8_t kNoBone = 255;

struct BoneInfo
{
    float weight[3];
    std::uint8_t bone[4];
};
static_assert(sizeof(BoneInfo) == kBoneInfoStride, "one bone-info record is 16 bytes");

// The object's local matrices of animation frame 0, multiplied up to the root: where it
// stood when the mesh was bound to its bones.
D3DXMATRIX BindPose(const Object* object)
{
    D3DXMATRIX pose;
    D3DXMatrixIdentity(&pose);
    for (const Object* o = object; o; o = o->GetParent())
    {
        const D3DXMATRIX& local = o->GetKeyframeCount() > 0 ? o->GetKeyframe(0)->matrix : o->GetLocalMatrix();
        pose *= local;
    }
    return pose;
}

} // namespace

void Mesh::SetSkinning(bool on)
{
    m_bSkinning = on;
    if (!on)
        return;
    if (!m_BlendWeights.empty() && !m_BoneInfoBuffer)
    {
        CreateBoneInfoBuffer();
        m_bBonesBound = false;
    }
    m_bFrustumTest = false;
}

void Mesh::CreateBoneInfoBuffer()
{
    m_BoneInfoBuffer =
        CVertexBufferManager::Instance()->Allocate(static_cast<UINT>(m_BlendWeights.size()) * kBoneInfoStride,
                                                   kBoneInfoFormat, 0, D3DPOOL_DEFAULT, false, "BoneInfo");
    auto* records = static_cast<BoneInfo*>(m_BoneInfoBuffer->GetData(true));
    if (!records)
        return;
    const std::size_t bones = m_Bones.size();
    unsigned dropped = 0;
    for (std::size_t i = 0; i < m_BlendWeights.size(); ++i)
    {
        const BlendWeight& from = m_BlendWeights[i];
        BoneInfo& to = records[i];
        for (int k = 0; k < 4; ++k)
        {
            std::uint8_t bone = from.boneIndex[k];
            // A slot past the bone table would make the shader read constants that
            // belong to nothing: the reference and its weight are dropped.
            if (bone != kNoBone && bone >= bones)
            {
                ++dropped;
                bone = kNoBone;
            }
            to.bone[k] = bone == kNoBone ? 0 : bone;
            if (k < 3)
                to.weight[k] = bone == kNoBone ? 0.0f : from.weight[k];
        }
    }
    if (dropped > 0)
        LogPrint(&g_Log, "ERROR: Object %s[%u]: %u bone references past the %u bones are dropped\n",
                 OwnerName().c_str(), static_cast<unsigned>(m_MeshIndex), dropped,
                 static_cast<unsigned>(bones));
}

void Mesh::BindBones()
{
    const std::size_t slots = m_Bones.size();
    m_BoneObjects.assign(slots, nullptr);
    const D3DXMATRIX zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    m_BoneOffsets.assign(slots, zero);
    const D3DXMATRIX ownerPose = BindPose(m_pOwner);
    for (const MeshBone& bone : m_Bones)
    {
        if (bone.index >= slots)
        {
            LogPrint(&g_Log, "ERROR: Object %s[%u]: bone \"%s\" names slot %u of %u bones and is left out\n",
                     OwnerName().c_str(), static_cast<unsigned>(m_MeshIndex), bone.name.c_str(),
                     static_cast<unsigned>(bone.index), static_cast<unsigned>(slots));
            continue;
        }
        Object* object = m_pScene ? m_pScene->FindObject(bone.name, ObjectKind::Any) : nullptr;
        m_BoneObjects[bone.index] = object;
        const D3DXMATRIX bonePose = BindPose(object);
        D3DXMATRIX inverse;
        if (!D3DXMatrixInverse(&inverse, nullptr, &bonePose))
        {
            LogPrint(&g_Log, "ERROR: Object %s[%u]: bone \"%s\" has a rest pose without inverse\n",
                     OwnerName().c_str(), static_cast<unsigned>(m_MeshIndex), bone.name.c_str());
            D3DXMatrixIdentity(&inverse);
        }
        m_BoneOffsets[bone.index] = ownerPose * inverse;
    }
    m_bBonesBound = true;
}

void Mesh::UpdateBoneConstants()
{
    const std::size_t slots = m_BoneOffsets.size();
    m_BoneConstants.resize(slots * 3);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (std::size_t i = 0; i < slots; ++i)
    {
        // A bone that names no scene object follows the mesh's owner: its vertices stay
        // where the owner puts them.
        const D3DXMATRIX& world = m_BoneObjects[i] ? m_BoneObjects[i]->GetWorldMatrix()
                                  : m_pOwner       ? m_pOwner->GetWorldMatrix()
                                                   : identity;
        const D3DXMATRIX m = m_BoneObjects[i] ? m_BoneOffsets[i] * world : world;
        for (int c = 0; c < 3; ++c)
            m_BoneConstants[i * 3 + c] = D3DXVECTOR4(m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]);
    }
}

int Mesh::SetBoneStream(IDirect3DDevice9* device, int stream)
{
    if (!m_BoneInfoBuffer)
        return stream;
    if (!m_bBonesBound)
        BindBones();
    if (m_pMaterial && m_pMaterial->IsDirty())
        m_pMaterial->Update();
    Technique* technique = m_pMaterial ? m_pMaterial->GetTechnique() : nullptr;
    // A technique chosen anew holds variables of its own, as does another material.
    if (m_pMaterial != m_pBoneMaterial || technique != m_pBoneTechnique || m_BoneVariable.expired())
    {
        m_pBoneMaterial = m_pMaterial;
        m_pBoneTechnique = technique;
        m_BoneVariable.reset();
        if (technique)
            m_BoneVariable = technique->GetVariable("BoneMatrices");
    }
    UpdateBoneConstants();
    // A material without an effect has no shader to read the rows; the stream is bound
    // all the same, as nothing reads it either.
    if (const EffectVariablePtr variable = m_BoneVariable.lock())
        variable->SetVectorArray(m_BoneConstants.data(), static_cast<unsigned>(m_BoneConstants.size()));
    m_BoneInfoBuffer->Update();
    device->SetStreamSource(static_cast<UINT>(stream), m_BoneInfoBuffer->GetPlacedBuffer(),
                            m_BoneInfoBuffer->GetPlacedOffset(), kBoneInfoStride);
    return stream + 1;
}

void Mesh::ReleaseBoneVariable()
{
    // The variable keeps a pointer to the constants: it must not outlive them.
    const EffectVariablePtr variable = m_BoneVariable.lock();
    if (variable && variable->GetVectorArray() == m_BoneConstants.data())
        variable->SetVectorArray(nullptr, 0);
    m_BoneVariable.reset();
}

void Mesh::DrawBoneBoxes()
{
    if (m_BoneObjects.empty())
        return;
    const D3DXVECTOR3 extent = m_BoxMax - m_BoxMin;
    const float s = 0.1f * std::min({extent.x, extent.y, extent.z});
    CDebugInfo* overlay = CDebugInfo::Instance();
    for (Object* bone : m_BoneObjects)
    {
        if (!bone)
            continue;
        D3DXVECTOR3 lo(-s / 2, -s / 2, -s / 2), hi(s / 2, s / 2, s / 2);
        for (const Object* child : bone->GetChildren())
        {
            const D3DXMATRIX& local = child->GetLocalMatrix();
            const D3DXVECTOR3 at(local._41, local._42, local._43);
            D3DXVec3Minimize(&lo, &lo, &at);
            D3DXVec3Maximize(&hi, &hi, &at);
        }
        const D3DXMATRIX& world = bone->GetWorldMatrix();
        D3DXMATRIX turn = world;
        turn._41 = turn._42 = turn._43 = 0.0f;
        // The box's own centre, turned with the bone, so that it encloses the cube round
        // the bone and the children it reaches to.
        const D3DXVECTOR3 middle = (lo + hi) * 0.5f;
        D3DXVECTOR3 offset;
        D3DXVec3TransformNormal(&offset, &middle, &turn);
        const D3DXVECTOR3 centre(world._41 + offset.x, world._42 + offset.y, world._43 + offset.z);
        overlay->AddOrientedBox(centre, hi - lo, turn, D3DXCOLOR(1, 1, 1, 1));
    }
}
