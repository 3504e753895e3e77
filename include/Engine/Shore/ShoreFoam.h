// The foam of the shore's two waves: clones of the scene's foam templates, drawn by
// their wave after the scene. The foam floats on the sea: the clones hang under a still
// object a hair above the water's plane rather than under the sand, which the surge
// lifts and lowers by tens of units (foam riding on it hovered over the water at the
// crest and sank into it at the trough). Where the sand rises above the water the
// foam goes under it, so it ends at the water's edge wherever the surge has put it.
#pragma once

#include <string>

class GeomObject;
class Object;
class Scene;

class ShoreFoam
{
public:
    // How far above the water's plane the foam floats: enough to win the depth test
    // against the sea's surface at the distances the cameras see the shore from.
    static constexpr float kAboveWater = 1.0f;

    // Makes the foam's still parent at `waterHeight` + kAboveWater; the scene owns it.
    ShoreFoam(Scene* scene, float waterHeight);
    ShoreFoam(const ShoreFoam&) = delete;
    ShoreFoam& operator=(const ShoreFoam&) = delete;

    Object* GetSurface() const { return m_pSurface; }

    // A clone of `source` named with the suffix "_clone%02i" of `number`, floating on
    // the sea with depth writes off, hidden until its wave emits it; its wave draws it
    // with the material and fade of the moment, so the scene's own list does not.
    GeomObject* Clone(GeomObject* source, int number);

    static std::string CloneSuffix(int number);

private:
    Scene* m_pScene;
    Object* m_pSurface;
};
