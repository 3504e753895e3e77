// The foam of the shore's two waves: clones of the scene's foam templates, drawn by
// their wave after the scene. The foam floats on the sea: the clones hang under a still
// object a hair above the water's plane rather than under the sand, which the surge
// lifts and lowers by tens of units (foam riding on it hovered over the water at the
// crest and sank into it at the trough). Where the sand has risen above the water (the
// surge running back), the foam lies on the sand instead of going under it.
#pragma once

#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Object;
class OceanWave;
class Scene;
struct CollisionTree;

class ShoreFoam
{
public:
    // How far above the water (or the sand) the foam lies: enough to win the depth test
    // against the surface under it at the distances the cameras see the shore from.
    static constexpr float kAboveWater = 1.0f;

    // Makes the foam's still parent at `waterHeight` + kAboveWater; the scene owns it.
    ShoreFoam(Scene* scene, float waterHeight);
    ~ShoreFoam();
    ShoreFoam(const ShoreFoam&) = delete;
    ShoreFoam& operator=(const ShoreFoam&) = delete;

    Object* GetSurface() const { return m_pSurface; }

    // A clone of `source` named with the suffix "_clone%02i" of `number`, floating on
    // the sea with depth writes off, hidden until its wave emits it; its wave draws it
    // with the material and fade of the moment, so the scene's own list does not.
    GeomObject* Clone(GeomObject* source, int number);

    // The ground the surge moves (null: the water only).
    void SetSand(GeomObject* sand);
    // The height the foam lies at over a point: the water's, or the sand's where the
    // sand is above it (where the sand stands now), plus kAboveWater.
    float HeightAt(float x, float y) const;
    // After the wave's update: every emitted piece of `wave` lies at HeightAt its place.
    void Settle(OceanWave& wave);

    static std::string CloneSuffix(int number);

private:
    Scene* m_pScene;
    Object* m_pSurface;
    float m_WaterHeight;
    GeomObject* m_pSand = nullptr;
    std::vector<std::unique_ptr<CollisionTree>> m_SandTrees;
};
