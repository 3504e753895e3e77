// Light maps: second texture coordinates for each lit object and the baked
// light of the sun and the sky (with ambient occlusion) in those coordinates.
#pragma once

#include "Image.h"
#include "Mesh.h"
#include "RayTracer.h"

namespace scenegen
{

// Splits a mesh into charts of triangles facing one axis direction, projects
// each chart flat and packs the charts into a w x h atlas; writes uv1 and
// duplicates the vertices that charts share.
void UnwrapCharts(Mesh& mesh, int w, int h);
// Maps a grid's uv1 from [0, 1] to the atlas with a border of padding texels.
void InsetGridCoords(Mesh& mesh, int w, int h);

struct BakeSettings
{
    Vec3 sunDir, sunColor, skyColor, bounceColor;
    int aoRays = 8;
    float aoDistance = 1500.f;
    Vec3 sunStrength = {1, 1, 1};
    // Texels covered from above within this distance (where one piece of ground
    // dips under the next) take the light of the surface over them, so filtering
    // across the seam does not pick up the dark of the hidden part. 0 = off.
    float coveredLift = 0.f;
};

// `worldMesh` holds world positions and normals; its uv1 addresses the map. The
// map holds the light as a factor for the surface colour: 1 is a surface facing
// the full sun under the open sky.
Image BakeLightmap(const RayTracer& tracer, const Mesh& worldMesh, int w, int h, const BakeSettings& s);

} // namespace scenegen
