// Ray against a geometry object's meshes, placed by its world matrix.
#include "Engine/Navigation/Surface.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"

#include <cfloat>
#include <vector>

// Finds the closest point where a ray meets the object's triangles, by testing each mesh in world
// space and keeping the smallest distance. When nothing is met it returns false and leaves hit
// unwritten.
bool IntersectObjectRay(GeomObject* object, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                        D3DXVECTOR3* hit)
{
    if (!object)
        return false;
    const D3DXMATRIX& world = object->GetWorldMatrix();
    // FLT_MAX doubles as the mark for no hit, which the check after the loops relies on.
    float nearest = FLT_MAX;
    std::vector<D3DXVECTOR3> positions;
    for (int m = 0; m < object->GetMeshCount(); ++m)
    {
        Mesh* mesh = object->GetMesh(m);
        if (!mesh || !mesh->IsValid())
            continue;
        const int vertexCount = mesh->GetVertexCount();
        positions.resize(static_cast<std::size_t>(vertexCount));
        if (vertexCount == 0)
            continue;
        mesh->CopyVertices(positions.data(), static_cast<unsigned>(vertexCount * sizeof(D3DXVECTOR3)),
                           D3DFVF_XYZ);
        // Moving the vertices into world space lets distances from different meshes be compared
        // directly.
        for (D3DXVECTOR3& p : positions)
            D3DXVec3TransformCoord(&p, &p, &world);
        const int indexCount = mesh->GetIndexCount();
        for (int i = 0; i + 2 < indexCount; i += 3)
        {
            const unsigned a = mesh->GetIndex(i), b = mesh->GetIndex(i + 1), c = mesh->GetIndex(i + 2);
            // Triangles whose indices exceed the vertex buffer are skipped, since they would read
            // past its end.
            if (a >= positions.size() || b >= positions.size() || c >= positions.size())
                continue;
            float u, v, distance;
            // The distance counts in lengths of direction, which need not be normalised: with a
            // direction of length 2, a hit 10 away gives 5, and the multiplication below restores
            // the point.
            if (D3DXIntersectTri(&positions[a], &positions[b], &positions[c], &origin, &direction, &u, &v,
                                 &distance) &&
                distance >= 0.0f && distance < nearest)
                nearest = distance;
        }
    }
    if (nearest == FLT_MAX)
        return false;
    *hit = origin + direction * nearest;
    return true;
}
