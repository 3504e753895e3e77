// Deforms the meshes of a skinned geometry object every frame from the world matrices
// of its bone objects: the vertices are blended on the CPU, four floats at a time, into
// the mesh's vertex data in world space (the object's world matrix becomes identity).
//
// A mesh whose material needs tangent frames gets them at set-up, and they are turned
// with the vertices, so bump-mapped skin is lit as posed.
//
// Bone slots are bytes 0 ... 254; the value 255 in vertex data means "no bone" and is
// never used as a palette index. A vertex whose slots name no bone keeps its bind pose.
#pragma once

#include "Engine/Scene/ObjectModifier.h"
#include "Engine/Utils/Timer.h"

#include <d3dx9math.h>

#include <cstdint>
#include <string>
#include <vector>

class GeomObject;
class Mesh;
class Object;
class Scene;

class SkeletalAnimationModifierSSE : public ObjectModifier
{
public:
    static constexpr int kBoneSlots = 255;
    static constexpr std::uint8_t kNoBone = 255;

    explicit SkeletalAnimationModifierSSE(Scene* scene);
    ~SkeletalAnimationModifierSSE() override;

    void Apply(Object* object) override;
    std::string GetName() override { return "SkeletalAnimationModifierSSE"; }

    void SetUp(GeomObject* object);
    void AddBone(Object* bone, int index);
    void RemoveBone(int index);
    void SetEnabled(bool enabled) { m_bEnabled = enabled; }
    static void SetGlobalEnabled(bool enabled);

    int GetBoneCount() const { return m_iBoneCount; }
    Object* GetBone(int index) const;
    bool IsSetUp() const { return m_bSetUp; }
    // Times the per-frame blend ran (a test sees skipped frames).
    int GetSkinCount() const { return m_skinCount; }

private:
    struct alignas(16) SkinRecord
    {
        float position[4];
        float normal[4];
        float weights[4];
        float uv0[2];
        std::int32_t influences;
        std::uint8_t bones[4];
        float uv12[4]; // texture sets 1 and 2 (when the source has them)
    };
    // The tangent frame of one vertex in the bind pose: tangent (x, y, z, 1) and
    // binormal (x, y, z, w), as the mesh's tangent stream holds them.
    struct alignas(16) TangentRecord
    {
        float tangent[4];
        float binormal[4];
    };
    struct MeshSkinData
    {
        std::vector<SkinRecord> records;
        // Per tangent-frame set of the mesh (plain, smoothed); empty for a set the
        // mesh does not have.
        std::vector<TangentRecord> tangents[2];
        int meshIndex = 0;
        int stride = 0;
        bool extraSets = false;
    };
    struct BoneEntry
    {
        D3DXMATRIX inverseBind;
        Object* bone = nullptr;
    };

    static void CopyBindTangents(Mesh* mesh, const D3DXMATRIX& normalMatrix, MeshSkinData& data);
    bool NeedsSetUp(GeomObject* object) const;
    void Skin(GeomObject* object);

    std::vector<MeshSkinData> m_meshes;
    std::vector<BoneEntry> m_bones;
    std::vector<D3DXMATRIX> m_palette;
    int m_iBoneCount = 0;
    bool m_bSetUp = false;
    Scene* m_pScene;
    bool m_bEnabled = true;
    CLocalTimer m_timer;
    double m_lastTime = -1.0;
    int m_skinCount = 0;
};
