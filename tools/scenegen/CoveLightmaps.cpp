/*
 * Gives objects marked for light mapping their second texture coordinates, traces light onto them
 * and binds the resulting images to materials. The materials and objects must exist first, since
 * baking looks materials up by the names the meshes carry. Baking unwraps, collects the shadow
 * casters' world-space triangles in one tracer, then renders an image per marked object against
 * it. At the end it rewrites the material list, so material pointers taken earlier no longer hold.
 */
#include <set>

#include "Content.h"
#include "ImageFiles.h"
#include "Lightmap.h"

namespace scenegen
{

void UnwrapLightmaps(SceneContent& c)
{
    for (ObjectDef& o : c.objects)
    {
        // BakeLightmaps repeats this test, so exactly the objects unwrapped here are baked. An
        // object with no mesh or several is skipped even when marked.
        if (!o.lightmap || o.meshes.size() != 1)
            continue;
        Mesh& m = o.meshes[0];
        if (o.gridCoords)
            InsetGridCoords(m, o.lightmapW, o.lightmapH);
        else
            UnwrapCharts(m, o.lightmapW, o.lightmapH);
        m.uvSets = 2;
    }
}

void BakeLightmaps(SceneContent& c)
{
    // Unwrap first: the tracer must see the meshes as they will be written.
    UnwrapLightmaps(c);
    RayTracer tracer;
    for (const ObjectDef& o : c.objects)
    {
        using K = ObjectDef::Kind;
        if (!o.castsShadow || o.kind == K::Water || o.kind == K::Sky || o.kind == K::Foam ||
            o.kind == K::Marker)
            continue;
        Mat4 w = c.WorldMatrix(o);
        for (const Mesh& m : o.meshes)
        {
            // Only an object's first mesh is the alpha-tested one (fronds, foliage).
            const Image* alpha = &m == &o.meshes[0] ? o.shadowAlpha : nullptr;
            for (size_t t = 0; t < m.TriangleCount(); ++t)
            {
                const Vertex &a = m.vertices[m.indices[3 * t]], &b = m.vertices[m.indices[3 * t + 1]],
                             &d = m.vertices[m.indices[3 * t + 2]];
                tracer.AddTriangle(w.TransformPoint(a.p), w.TransformPoint(b.p), w.TransformPoint(d.p), alpha,
                                   a.uv0, b.uv0, d.uv0);
            }
        }
    }
    tracer.Build();

    BakeSettings s;
    s.sunDir = c.sunDir;
    s.sunColor = c.sunColor * 0.85f;
    s.skyColor = Vec3(0.55f, 0.63f, 0.75f) * 0.72f;
    s.bounceColor = Vec3(0.85f, 0.78f, 0.62f) * 0.28f;
    s.aoRays = 8;
    std::set<std::string> templates;
    std::vector<MaterialDef> added;
    for (ObjectDef& o : c.objects)
    {
        if (!o.lightmap || o.meshes.size() != 1)
            continue;
        // A world-space copy matches the tracer's triangles; the object's own mesh stays local.
        Mesh world = o.meshes[0];
        world.Transform(c.WorldMatrix(o));
        BakeSettings settings = s;
        settings.coveredLift = o.gridCoords ? 100.f : 0.f;
        Image lm = BakeLightmap(tracer, world, o.lightmapW, o.lightmapH, settings);
        std::string image = "lm_" + o.name + ".dds";
        c.images.push_back({image, EncodeDds(lm, PixelFormat::Dxt1)});
        c.keep[image] = std::make_shared<Image>(lm);
        MapDef light;
        light.type = "Light";
        light.channel = 1;
        light.textures = {image};
        std::string base = o.meshes[0].material;
        MaterialDef* mat = c.FindMaterial(base);
        // Other base materials each serve one light-mapped object, so they take the map in place.
        if (base.compare(0, 5, "Bump_") == 0)
        {
            // Shared look, own light map: "Bump_Stone 01 Temple01".
            MaterialDef copy = *mat;
            copy.name = base + " " + o.name;
            // Index 2 puts Light after Diffuse and Bump and before EnvAlpha.
            copy.maps.insert(copy.maps.begin() + std::min<size_t>(2, copy.maps.size()), light);
            added.push_back(copy);
            o.meshes[0].material = copy.name;
            templates.insert(base);
        }
        else
            mat->maps.push_back(light);
    }
    // Templates go only now, because later objects with the same base still had to find them.
    std::vector<MaterialDef> kept;
    for (const MaterialDef& m : c.materials)
        if (!templates.count(m.name))
            kept.push_back(m);
    kept.insert(kept.end(), added.begin(), added.end());
    c.materials = kept;
}

} // namespace scenegen
