// Triangle against the cube [-0.5, 0.5]³ after Voorhies (Graphics Gems III), revised
// form: cheap outcodes first, then the edges against the faces, then the cube's
// diagonals against the triangle's interior.
#include "Engine/Scene/GeometryUtils.h"

#include <cmath>

namespace
{
// Absolute tolerance in cube units, used for the signs of cross product components and for
// diagonals that run almost parallel to the triangle's plane.
const double kEpsilon = 1e-4;

// Sets one bit for each face plane that p lies beyond. The comparisons are strict, so a point
// exactly on a face gets 0 and counts as inside. The masks in EdgeMeetsFaces depend on this bit
// layout.
unsigned FaceCode(const D3DXVECTOR3& p)
{
    unsigned code = 0;
    if (p.x > 0.5f)
        code |= 0x01;
    if (p.x < -0.5f)
        code |= 0x02;
    if (p.y > 0.5f)
        code |= 0x04;
    if (p.y < -0.5f)
        code |= 0x08;
    if (p.z > 0.5f)
        code |= 0x10;
    if (p.z < -0.5f)
        code |= 0x20;
    return code;
}

// Tests the twelve planes that bevel the cube's edges. The plane x + y = 1 touches the cube only
// along the edge x = y = 0.5, so (0.6, 0.6, 0) sets 0x001 while (0.6, 0.3, 0) does not.
unsigned EdgeCode(const D3DXVECTOR3& p)
{
    unsigned code = 0;
    if (p.x + p.y > 1.0f)
        code |= 0x001;
    if (p.x - p.y > 1.0f)
        code |= 0x002;
    if (-p.x + p.y > 1.0f)
        code |= 0x004;
    if (-p.x - p.y > 1.0f)
        code |= 0x008;
    if (p.x + p.z > 1.0f)
        code |= 0x010;
    if (p.x - p.z > 1.0f)
        code |= 0x020;
    if (-p.x + p.z > 1.0f)
        code |= 0x040;
    if (-p.x - p.z > 1.0f)
        code |= 0x080;
    if (p.y + p.z > 1.0f)
        code |= 0x100;
    if (p.y - p.z > 1.0f)
        code |= 0x200;
    if (-p.y + p.z > 1.0f)
        code |= 0x400;
    if (-p.y - p.z > 1.0f)
        code |= 0x800;
    return code;
}

// Tests the eight planes that touch the cube at one corner each, square to the diagonals; at the
// corner (0.5, 0.5, 0.5) the sum is exactly 1.5.
unsigned CornerCode(const D3DXVECTOR3& p)
{
    unsigned code = 0;
    if (p.x + p.y + p.z > 1.5f)
        code |= 0x01;
    if (p.x + p.y - p.z > 1.5f)
        code |= 0x02;
    if (p.x - p.y + p.z > 1.5f)
        code |= 0x04;
    if (p.x - p.y - p.z > 1.5f)
        code |= 0x08;
    if (-p.x + p.y + p.z > 1.5f)
        code |= 0x10;
    if (-p.x + p.y - p.z > 1.5f)
        code |= 0x20;
    if (-p.x - p.y + p.z > 1.5f)
        code |= 0x40;
    if (-p.x - p.y - p.z > 1.5f)
        code |= 0x80;
    return code;
}

D3DXVECTOR3 Lerp(float alpha, const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return a + (b - a) * alpha;
}

// Whether the edge a → b meets one of the faces that its outcodes name.
bool EdgeMeetsFaces(const D3DXVECTOR3& a, const D3DXVECTOR3& b, unsigned codes)
{
    // One row per face: its FaceCode bit, the axis it is square to, its position on that axis, and
    // the bits that still count for a point on it.
    struct FaceTest
    {
        unsigned bit;
        int axis;
        float value;
        // All six face bits except the row's own. The crossing point lies on that plane, and
        // rounding may push it slightly beyond.
        unsigned mask;
    };
    static const FaceTest kFaces[] = {
        {0x01, 0, 0.5f, 0x3E},  {0x02, 0, -0.5f, 0x3D}, {0x04, 1, 0.5f, 0x3B},
        {0x08, 1, -0.5f, 0x37}, {0x10, 2, 0.5f, 0x2F},  {0x20, 2, -0.5f, 0x1F},
    };
    const float* pa = a;
    const float* pb = b;
    for (const FaceTest& face : kFaces)
    {
        if ((codes & face.bit) == 0)
            continue;
        // The caller makes sure that a and b share no outside bit, so a face bit in the combined
        // codes means exactly one end is beyond that plane and the divisor is not zero. From
        // (1,0,0) to (-1,0,0), face 0x01 gives alpha = -0.5 / -2 = 0.25 and the point (0.5,0,0), a
        // hit.
        const float alpha = (face.value - pa[face.axis]) / (pb[face.axis] - pa[face.axis]);
        if ((FaceCode(Lerp(alpha, a, b)) & face.mask) == 0)
            return true;
    }
    return false;
}

// Gives each component two bits, one for below epsilon and one for above minus epsilon. A value
// near zero sets both and so agrees with either sign: (1, 0, -1) gives 32 + 18 + 1 = 51.
unsigned SignCode(const D3DXVECTOR3& v)
{
    unsigned code = 0;
    if (v.x < kEpsilon)
        code |= 4;
    if (v.x > -kEpsilon)
        code |= 32;
    if (v.y < kEpsilon)
        code |= 2;
    if (v.y > -kEpsilon)
        code |= 16;
    if (v.z < kEpsilon)
        code |= 1;
    if (v.z > -kEpsilon)
        code |= 8;
    return code;
}

// Expects q to lie in the triangle's plane already. The bounding box rejects far points cheaply
// before the cross products are needed.
bool PointInTriangle(const D3DXVECTOR3& q, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                     const D3DXVECTOR3& p3)
{
    const float* pq = q;
    const float* v1 = p1;
    const float* v2 = p2;
    const float* v3 = p3;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float high = std::fmax(v1[axis], std::fmax(v2[axis], v3[axis]));
        const float low = std::fmin(v1[axis], std::fmin(v2[axis], v3[axis]));
        if (pq[axis] > high || pq[axis] < low)
            return false;
    }
    D3DXVECTOR3 cross12, cross23, cross31;
    const D3DXVECTOR3 side12 = p1 - p2, side23 = p2 - p3, side31 = p3 - p1;
    const D3DXVECTOR3 to1 = p1 - q, to2 = p2 - q, to3 = p3 - q;
    D3DXVec3Cross(&cross12, &side12, &to1);
    D3DXVec3Cross(&cross23, &side23, &to2);
    D3DXVec3Cross(&cross31, &side31, &to3);
    return (SignCode(cross12) & SignCode(cross23) & SignCode(cross31)) != 0;
}
} // namespace

// TRIANGLE_CUBE_INSIDE means that the triangle touches or enters the cube, not that the cube
// contains it, so a single vertex with code 0 settles the matter.
int TriangleCubeTest(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3)
{
    unsigned c1 = FaceCode(p1);
    if (c1 == 0)
        return TRIANGLE_CUBE_INSIDE;
    unsigned c2 = FaceCode(p2);
    if (c2 == 0)
        return TRIANGLE_CUBE_INSIDE;
    unsigned c3 = FaceCode(p3);
    if (c3 == 0)
        return TRIANGLE_CUBE_INSIDE;
    // A common bit puts all three vertices beyond the same plane, and then the whole triangle,
    // being convex, is beyond it too.
    if (c1 & c2 & c3)
        return TRIANGLE_CUBE_OUTSIDE;

    // Face codes use bits 0 to 5, edge codes 8 to 19 and corner codes 24 to 31, so one AND tests
    // all planes gathered so far without the groups colliding.
    c1 |= EdgeCode(p1) << 8;
    c2 |= EdgeCode(p2) << 8;
    c3 |= EdgeCode(p3) << 8;
    if (c1 & c2 & c3)
        return TRIANGLE_CUBE_OUTSIDE;

    c1 |= CornerCode(p1) << 24;
    c2 |= CornerCode(p2) << 24;
    c3 |= CornerCode(p3) << 24;
    if (c1 & c2 & c3)
        return TRIANGLE_CUBE_OUTSIDE;

    // Two ends beyond one common plane cannot have an edge that reaches the cube. The guard also
    // protects the division in EdgeMeetsFaces, which looks only at the low six bits.
    if ((c1 & c2) == 0 && EdgeMeetsFaces(p1, p2, c1 | c2))
        return TRIANGLE_CUBE_INSIDE;
    if ((c1 & c3) == 0 && EdgeMeetsFaces(p1, p3, c1 | c3))
        return TRIANGLE_CUBE_INSIDE;
    if ((c2 & c3) == 0 && EdgeMeetsFaces(p2, p3, c2 | c3))
        return TRIANGLE_CUBE_INSIDE;

    // No edge touches the cube, so only a cube that pokes through the triangle's interior is left.
    // The normal stays unnormalised because its length cancels in d / denominator.
    D3DXVECTOR3 normal;
    const D3DXVECTOR3 side12 = p1 - p2, side13 = p1 - p3;
    D3DXVec3Cross(&normal, &side12, &side13);
    const float d = D3DXVec3Dot(&normal, &p1);

    // The four diagonals through the centre: (1,1,1), (1,1,-1), (1,-1,1), (1,-1,-1).
    static const float kSigns[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    for (const auto& sign : kSigns)
    {
        // Putting the diagonal point (h, s0·h, s1·h) into the plane equation gives h · denominator
        // = d. For the plane z = 0.2 with normal (0,0,n), h is 0.2n / n = 0.2.
        const float denominator = normal.x + sign[0] * normal.y + sign[1] * normal.z;
        // The diagonal is nearly parallel to the plane. A triangle of zero area has a zero normal
        // and skips all four diagonals here.
        if (std::fabs(static_cast<double>(denominator)) <= kEpsilon)
            continue;
        const float h = d / denominator;
        // The cube's part of a diagonal ends at its corners, where h is ±0.5.
        if (std::fabs(h) <= 0.5f && PointInTriangle(D3DXVECTOR3(h, sign[0] * h, sign[1] * h), p1, p2, p3))
            return TRIANGLE_CUBE_INSIDE;
    }
    return TRIANGLE_CUBE_OUTSIDE;
}

// Moves the box's centre to the origin and scales each axis by its size, which turns the box into
// the unit cube without changing whether the two meet. For a box from 0 to 4 on x, x = 3 becomes
// (3 - 2) / 4 = 0.25. Each axis needs a nonzero extent because of the division.
bool TriangleIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXVECTOR3& p1,
                           const D3DXVECTOR3& p2, const D3DXVECTOR3& p3)
{
    const D3DXVECTOR3 offset = -0.5f * (boxMin + boxMax);
    const D3DXVECTOR3 size = boxMax - boxMin;
    const D3DXVECTOR3 scale(1.0f / size.x, 1.0f / size.y, 1.0f / size.z);
    auto toCube = [&](const D3DXVECTOR3& p) {
        const D3DXVECTOR3 q = p + offset;
        return D3DXVECTOR3(q.x * scale.x, q.y * scale.y, q.z * scale.z);
    };
    return TriangleCubeTest(toCube(p1), toCube(p2), toCube(p3)) == TRIANGLE_CUBE_INSIDE;
}

bool TriangleIntersectsBox(const Box& box, const Triangle& triangle)
{
    return TriangleIntersectsBox(box.min, box.max, triangle.v[0], triangle.v[1], triangle.v[2]);
}
