// The cove as the generator describes it before it becomes a scene file:
// images, materials, objects with meshes, cameras, the sun light.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Image.h"
#include "Mesh.h"

namespace scenegen
{

// Frames of the looping animations: the water's normal maps and the caustics.
constexpr int kWaterFrames = 32;
constexpr int kCausticFrames = 32;

struct MapDef
{
    std::string type; // "Diffuse", "DiffuseAlpha", "Bump", "Light", "EnvAlpha", "Alpha"
    int channel = 0;
    int addressModes = 0;
    std::vector<std::string> textures;
    int width = 0, height = 0;
};

struct MaterialDef
{
    std::string name;
    Vec3 diffuse{1, 1, 1}, ambient{1, 1, 1}, specular{0.15f, 0.15f, 0.15f}, emissive{0, 0, 0};
    float opacity = 1.f;
    float power = 20.f;
    bool twoSided = false;
    int alphaRef = -1; // absent when negative
    std::vector<MapDef> maps;
};

struct ObjectDef
{
    std::string name, parent;
    Mat4 local; // relative to the parent (or the world)
    std::vector<Mesh> meshes;
    // Light map baking: the object's single mesh gets uv1 and its material a Light map.
    bool lightmap = false;
    bool gridCoords = false; // uv1 already unique in [0, 1] (terrain grids)
    int lightmapW = 0, lightmapH = 0;
    // Terrain cut into square chunks of this side that views cull one by one; 0 keeps
    // the meshes whole.
    float chunkSize = 0;
    bool castsShadow = true;
    const Image* shadowAlpha = nullptr; // alpha-tested shadow (fronds, bushes)
    enum class Kind
    {
        Terrain,
        Water,
        Sky,
        Ruin,
        Rock,
        Plant,
        Foam,
        Small,
        Marker
    } kind = Kind::Small;
};

struct CameraDef
{
    std::string name;
    std::vector<Mat4> keys; // world matrices, one per second of path time
    float fov = 0.8f, aspect = 4.f / 3.f, nearPlane = 55.f, farPlane = 69000.f;
};

struct ImageDef
{
    std::string name;
    std::string bytes;
};

struct SceneContent
{
    std::vector<ImageDef> images;
    std::vector<MaterialDef> materials;
    std::vector<ObjectDef> objects;
    std::vector<CameraDef> cameras;
    Vec3 sunDir, sunColor;
    Vec3 ambient;
    // Working images kept for the shadow rays and the pictures.
    std::map<std::string, std::shared_ptr<Image>> keep;

    MaterialDef* FindMaterial(const std::string& name);
    ObjectDef* FindObject(const std::string& name);
    Mat4 WorldMatrix(const ObjectDef& o) const;
};

// Every texture and the environment cube; returns the cube's DDS bytes.
std::string MakeTextures(SceneContent& c);
void MakeMaterials(SceneContent& c);
void MakeObjects(SceneContent& c);
void MakeCameras(SceneContent& c);
// Gives each light-mapped object's mesh its light-map coordinates (uv1).
void UnwrapLightmaps(SceneContent& c);
// Unwraps and bakes the light maps, adding them to the images and materials.
void BakeLightmaps(SceneContent& c);

} // namespace scenegen
