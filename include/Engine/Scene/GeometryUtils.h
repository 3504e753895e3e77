// Geometry helpers shared by the scene graph: scene-file records to Direct3D values,
// intersection tests, direction/angle conversions, vertex layouts by FVF code and the
// CPU clipping of triangle lists at the view frustum.
//
// Vectors are D3DX vectors, planes (a, b, c, d) give a·x + b·y + c·z + d, matrices are
// row-vector matrices (a point times the matrix), angles are radians.
#pragma once

#include <cstdint>
#include <d3dx9math.h>

namespace ScenePack
{
class Color;
class Matrix;
} // namespace ScenePack

// ---- Scene-file records ----------------------------------------------------------

D3DXCOLOR ColorFromProto(const ScenePack::Color& color);

// A matrix record holds exactly 16 values, row by row. Anything else is refused
// (false) and `out` is left as it was, so a damaged record can never leave a matrix
// half written.
bool MatrixFromProto(const ScenePack::Matrix& matrix, D3DXMATRIX* out);

// ---- Scalars and vectors -----------------------------------------------------------

// |x| < 1e-5, strictly.
inline bool IsNearZero(float x)
{
    return x > 0.0f ? x < 1e-5f : x > -1e-5f;
}

bool IsNaN(float x);
bool IsNaN(double x);
// The C runtime's classification (FP_NAN, FP_INFINITE, FP_ZERO, FP_SUBNORMAL, FP_NORMAL).
int FloatClass(double x);

inline float PlaneDotCoord(const D3DXPLANE& plane, const D3DXVECTOR3& p)
{
    return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
}

// Scales all four components by the reciprocal length of (x, y, z), from the
// processor's reciprocal estimate refined by one Newton step.
void FastNormalize(D3DXVECTOR4* v);

inline D3DXVECTOR3 DivideVector(const D3DXVECTOR3& v, float s)
{
    return v * (1.0f / s);
}
inline D3DXVECTOR3 MultiplyVectors(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return D3DXVECTOR3(a.x * b.x, a.y * b.y, a.z * b.z);
}
inline D3DXVECTOR3 AddVectors(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    return a + b;
}
inline D3DXVECTOR3 CopyVector(const D3DXVECTOR3& v)
{
    return v;
}

// ---- Angles and directions ---------------------------------------------------------

// Yaw about z (0 along +x, π/2 along +y) and pitch (positive looking down). Either
// output may be null. Undefined angles (vertical directions) come out as 0.
void DirectionToAngles(const D3DXVECTOR3& dir, float* yaw, float* pitch);
D3DXVECTOR3 AnglesToDirection(float yaw, float pitch);
// Interpolates along the shorter arc.
float LerpAngle(float a, float b, float t);
D3DXVECTOR3 SlerpDirection(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t);

// ---- Intersection tests ------------------------------------------------------------

struct Box
{
    D3DXVECTOR3 min;
    D3DXVECTOR3 max;
};

struct Triangle
{
    D3DXVECTOR3 v[3];
};

// Slab test of the ray t ≥ 0.
bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax);
// One axis of the slab test on running limits.
bool RaySlab(float* tmin, float* tmax, float origin, float direction, float slabMin, float slabMax);

// Touching counts as intersecting.
bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                         const D3DXVECTOR3& centre);
bool SphereIntersectsTransformedBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                                    const D3DXMATRIX& boxMatrix, const D3DXVECTOR3& centre);

// A point on a plane is inside.
bool PointInFrustum(const D3DXPLANE planes[6], const D3DXVECTOR3& p);

enum TriangleCubeResult
{
    TRIANGLE_CUBE_INSIDE = 0,
    TRIANGLE_CUBE_OUTSIDE = 1
};

// Whether the triangle touches the cube [-0.5, 0.5]³ (Voorhies' test, revised form).
int TriangleCubeTest(const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3);
bool TriangleIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXVECTOR3& p1,
                           const D3DXVECTOR3& p2, const D3DXVECTOR3& p3);
bool TriangleIntersectsBox(const Box& box, const Triangle& triangle);

// ---- Frustum -----------------------------------------------------------------------

enum FrustumPlaneIndex
{
    FRUSTUM_LEFT,
    FRUSTUM_RIGHT,
    FRUSTUM_TOP,
    FRUSTUM_BOTTOM,
    FRUSTUM_NEAR,
    FRUSTUM_FAR,
    FRUSTUM_PLANE_COUNT
};

// The six planes (not normalised) of a view × projection matrix, or of
// world × view × projection, which puts them in object space.
void FrustumPlanesFromMatrix(const D3DXMATRIX& m, D3DXPLANE planes[6]);

// ---- Vertex layout -----------------------------------------------------------------

// Where the normal, diffuse colour and texture coordinates sit in a vertex whose
// position is three floats.
struct VertexLayout
{
    bool hasNormal = false;
    std::uint8_t normalOffset = 0;
    bool hasDiffuse = false;
    std::uint8_t diffuseOffset = 0;
    std::uint8_t texCoordCount = 0;
    std::uint8_t texCoordOffset = 0;

    static VertexLayout FromFvf(std::uint32_t fvf);
};
