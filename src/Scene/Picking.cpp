// Where a line hits a geometry object, and the screen rectangle its box covers.
#include "Engine/Scene/Picking.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/CollisionTree.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/Mesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// Solves for the parameter t of the point a - (a - b) * t that lies on the plane, so t = 0 is a
// and t = 1 is b. With the plane z = 0, a at z = 3 and b at z = -1, m is 4, t is 3/4 and the hit
// is at z = 0. On false, out is left untouched.
bool IntersectSegmentPlane(const D3DXVECTOR3* a, const D3DXVECTOR3* b, const D3DXPLANE* plane,
                           D3DXVECTOR3* out)
{
    const D3DXVECTOR3 n(plane->a, plane->b, plane->c);
    const D3DXVECTOR3 ab = *a - *b;
    const float m = D3DXVec3Dot(&n, &ab);
    // A segment parallel to the plane has m near zero, and the division below would blow up.
    if (std::fabs(m) <= 1.1920929e-7f)
        return false;
    const float t = (D3DXVec3Dot(&n, a) + plane->d) / m;
    // Written as a negated range test so that a NaN t is rejected too.
    if (!(t >= 0.0f && t <= 1.0f))
        return false;
    *out = *a - ab * t;
    return true;
}

// Returns the side of the plane as a sign; 0 needs an exact zero, as there is no tolerance band.
int ClassifyPointPlane(const D3DXPLANE* plane, const D3DXVECTOR3* p)
{
    const float v = plane->a * p->x + plane->b * p->y + plane->c * p->z + plane->d;
    return v < 0.0f ? -1 : v > 0.0f ? 1 : 0;
}

// Asks each mesh for its own hit and keeps the one nearest to the origin. When nothing is hit, the
// result is false and hit keeps its old contents.
bool GeomObject::IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction)
{
    float best = FLT_MAX;
    bool found = false;
    for (int i = 0; i < GetMeshCount(); ++i)
    {
        D3DXVECTOR3 point;
        int face = -1;
        if (!GetMesh(i)->IntersectRay(&point, &face, origin, direction, &m_World))
            continue;
        const D3DXVECTOR3 d = point - *origin;
        const float distance = D3DXVec3Length(&d);
        // The strict comparison lets the earlier mesh win when two hits are equally far away.
        if (distance < best)
        {
            best = distance;
            *hit = point;
            found = true;
        }
    }
    return found;
}

void GeomObject::GetProjectedBounds(const Camera* camera, float* minX, float* minY, float* maxX, float* maxY)
{
    D3DVIEWPORT9 viewport = {};
    if (IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice())
        device->GetViewport(&viewport);
    GetProjectedBounds(camera, viewport, minX, minY, maxX, maxY);
}

// Projects the box corners that are in view, then adds the points where the remaining edges cross
// the side planes, so a partly visible box is bounded by its visible part. If no point is taken,
// minX and minY stay at FLT_MAX.
void GeomObject::GetProjectedBounds(const Camera* camera, const D3DVIEWPORT9& viewport, float* minX,
                                    float* minY, float* maxX, float* maxY)
{
    *minX = *minY = FLT_MAX;
    *maxX = *maxY = FLT_MIN;
    const float width = static_cast<float>(viewport.Width), height = static_cast<float>(viewport.Height);
    const D3DXMATRIX m = camera->GetViewMatrix() * camera->GetProjectionMatrix();
    D3DXVECTOR3 b0, b1;
    GetBoundingBoxMin(&b0, false);
    GetBoundingBoxMax(&b1, false);
    D3DXPLANE planes[6];
    FrustumPlanesFromMatrix(m, planes);
    // The order matters: kEdges indexes this array, and each of its pairs differs in one
    // coordinate only.
    const D3DXVECTOR3 corners[8] = {{b0.x, b0.y, b0.z}, {b0.x, b1.y, b0.z}, {b1.x, b1.y, b0.z},
                                    {b1.x, b0.y, b0.z}, {b0.x, b0.y, b1.z}, {b0.x, b1.y, b1.z},
                                    {b1.x, b1.y, b1.z}, {b1.x, b0.y, b1.z}};
    static const int kEdges[12][2] = {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3},
                                      {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}};
    auto take = [&](const D3DXVECTOR3& q, bool clamp) {
        D3DXVECTOR4 v;
        D3DXVec3Transform(&v, &q, &m);
        // Maps -1..1 to pixels, with y flipped because screen rows grow downwards. For a width of
        // 800, x/w = 0.5 gives 600; for a height of 600, y/w = 0.5 gives 150.
        float sx = (v.x / v.w * 0.5f + 0.5f) * width;
        float sy = (0.5f - v.y / v.w * 0.5f) * height;
        if (clamp)
        {
            sx = std::min(std::max(sx, static_cast<float>(viewport.X)),
                          static_cast<float>(viewport.X) + width);
            sy = std::min(std::max(sy, static_cast<float>(viewport.Y)),
                          static_cast<float>(viewport.Y) + height);
        }
        *minX = std::min(*minX, sx);
        *maxX = std::max(*maxX, sx);
        *minY = std::min(*minY, sy);
        *maxY = std::max(*maxY, sy);
    };
    bool inside[8];
    bool anyOutside = false;
    for (int i = 0; i < 8; ++i)
    {
        inside[i] = true;
        for (int p = FRUSTUM_LEFT; p <= FRUSTUM_NEAR; ++p)
        {
            const D3DXPLANE& q = planes[p];
            inside[i] =
                inside[i] && q.a * corners[i].x + q.b * corners[i].y + q.c * corners[i].z + q.d >= 0.0f;
        }
        if (inside[i])
            take(corners[i], false);
        anyOutside = anyOutside || !inside[i];
    }
    if (!anyOutside)
        return;
    for (const auto& edge : kEdges)
    {
        // Both ends were already taken as corners, so this edge cannot widen the rectangle.
        if (inside[edge[0]] && inside[edge[1]])
            continue;
        for (int p = FRUSTUM_LEFT; p <= FRUSTUM_BOTTOM; ++p)
        {
            D3DXVECTOR3 cut;
            // A cut behind the near plane must be dropped, since dividing by its w could mirror it
            // across the screen. The other side planes are not tested, hence the clamp.
            if (IntersectSegmentPlane(&corners[edge[0]], &corners[edge[1]], &planes[p], &cut) &&
                ClassifyPointPlane(&planes[FRUSTUM_NEAR], &cut) > 0)
                take(cut, true);
        }
    }
}
