/*
 * Keeps the waves' foam lying on whichever is higher, the sea or the sand. Clones hang under one
 * surface object at water level, and each settling pass casts a ray down through the sand for
 * every active piece. The sand must be set first, since without its trees settling leaves the
 * pieces where they are.
 */
#include "Engine/Shore/ShoreFoam.h"

#include <algorithm>
#include <cstdio>

#include "Engine/Scene/CollisionTree.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Water/OceanWave.h"

namespace
{
// The sand is looked for straight down from well above anything on the shore.
constexpr float kRayStart = 1.0e5f;
} // namespace

ShoreFoam::ShoreFoam(Scene* scene, float waterHeight)
    : m_pScene(scene), m_pSurface(new Object("Foam_surface")), m_WaterHeight(waterHeight)
{
    const D3DXVECTOR3 at(0.0f, 0.0f, waterHeight + kAboveWater);
    m_pSurface->SetPosition(&at);
    m_pScene->GetRoot()->AddChild(m_pSurface);
    m_pScene->AddObject(m_pSurface);
}

ShoreFoam::~ShoreFoam() = default;

// Pads to two digits: 7 gives "_clone07", 123 gives "_clone123".
std::string ShoreFoam::CloneSuffix(int number)
{
    char text[24];
    std::snprintf(text, sizeof text, "_clone%02i", number);
    return text;
}

GeomObject* ShoreFoam::Clone(GeomObject* source, int number)
{
    if (!source)
        return nullptr;
    GeomObject* clone = source->Clone(CloneSuffix(number), m_pScene, m_pSurface, true, false, true, true);
    if (!clone)
        return nullptr;
    clone->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    // Out of the scene's queue and hidden, since the wave draws its foam itself after the scene.
    m_pScene->GetRenderQueue()->Remove(clone);
    clone->SetVisible(false, true);
    return clone;
}

void ShoreFoam::SetSand(GeomObject* sand)
{
    m_pSand = sand;
    m_SandTrees.clear();
    if (!sand)
        return;
    // One tree per mesh; the sand's world matrix is applied at each query, so its motion needs no
    // rebuild.
    for (int i = 0; i < sand->GetMeshCount(); ++i)
    {
        m_SandTrees.emplace_back(new CollisionTree());
        m_SandTrees.back()->Build(*sand->GetMesh(i));
    }
}

float ShoreFoam::HeightAt(float x, float y) const
{
    // Starting from the water makes it the floor: sand below it, or a ray that misses, changes
    // nothing.
    float ground = m_WaterHeight;
    const D3DXVECTOR3 origin(x, y, kRayStart), down(0.0f, 0.0f, -1.0f);
    for (const auto& tree : m_SandTrees)
    {
        D3DXVECTOR3 hit;
        if (tree->IntersectRay(&hit, &origin, &down, &m_pSand->GetWorldMatrix()))
            ground = std::max(ground, hit.z);
    }
    return ground + kAboveWater;
}

void ShoreFoam::Settle(OceanWave& wave)
{
    if (m_SandTrees.empty())
        return;
    const float* surface = m_pSurface->GetLocalPosition();
    for (FoamParticle* particle : wave.GetActive())
        for (GeomObject* piece : {particle->GetObjectA(), particle->GetObjectB()})
        {
            if (!piece)
                continue;
            const float* local = piece->GetLocalPosition();
            // Heights come back in world space, so the surface's own is taken off: water at 2 and
            // sand at 5 give a local z of 3.
            const D3DXVECTOR3 at(local[0], local[1],
                                 HeightAt(local[0] + surface[0], local[1] + surface[1]) - surface[2]);
            piece->SetPosition(&at);
        }
}
