/*
 * Provides stateless geometry helpers: conversion between directions and angles, ray, sphere and
 * frustum tests, and the decoding of vertex formats. SlerpDirection runs through
 * DirectionToAngles, LerpAngle and AnglesToDirection, which must agree on their angle convention
 * (radians, yaw about Z, pitch about Y). RayIntersectsBox narrows one interval through three
 * RaySlab calls, and SphereIntersectsTransformedBox moves the sphere into box space for
 * SphereIntersectsBox. Planes from FrustumPlanesFromMatrix face inwards, as PointInFrustum
 * expects.
 */
#include "Engine/Scene/GeometryUtils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <xmmintrin.h>

namespace
{
const float kPi = 3.1415927f;
const float kTwoPi = 6.2831855f;
} // namespace

bool IsNaN(float x)
{
    return std::isnan(x);
}

bool IsNaN(double x)
{
    return std::isnan(x);
}

int FloatClass(double x)
{
    return std::fpclassify(x);
}

void FastNormalize(D3DXVECTOR4* v)
{
    const float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    const float estimate = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(length)));
    // One Newton step sharpens the coarse reciprocal: for length 2 and estimate 0.499 it gives
    // 0.499998. The length must not be zero, and w is scaled along with x, y and z although it
    // does not count towards the length.
    const float r = 2.0f * estimate - estimate * estimate * length;
    *v *= r;
}

void DirectionToAngles(const D3DXVECTOR3& dir, float* yaw, float* pitch)
{
    if (yaw)
    {
        // The arcsine covers the half with x >= 0; the other half is mirrored, so (-1, 0, 0) gives
        // pi. A direction along Z divides 0 by 0, and the NaN becomes yaw 0.
        float y = std::asin(dir.y / std::sqrt(dir.x * dir.x + dir.y * dir.y));
        if (std::isnan(y))
            y = 0.0f;
        else if (dir.x < 0.0f)
            y = static_cast<float>(static_cast<double>(kPi) - static_cast<double>(y));
        *yaw = y;
    }
    if (pitch)
    {
        // Needs a direction of unit length, unlike the yaw, which divides by its own length.
        const float p = -std::asin(dir.z);
        *pitch = std::isnan(p) ? 0.0f : p;
    }
}

D3DXVECTOR3 AnglesToDirection(float yaw, float pitch)
{
    D3DXMATRIX rotationY, rotationZ, m;
    D3DXMatrixRotationY(&rotationY, pitch);
    D3DXMatrixRotationZ(&rotationZ, yaw);
    // Pitch must be applied before yaw. The X axis becomes (cos p cos y, cos p sin y, -sin p),
    // which matches the negated arcsine in DirectionToAngles.
    D3DXMatrixMultiply(&m, &rotationY, &rotationZ);
    const D3DXVECTOR3 axis(1.0f, 0.0f, 0.0f);
    D3DXVECTOR3 result;
    D3DXVec3TransformNormal(&result, &axis, &m);
    return result;
}

float LerpAngle(float a, float b, float t)
{
    float d = b - a;
    // Takes the short way round: from 3.0 to -3.0, d = -6 becomes about 0.283, and t = 0.5 gives
    // about 3.14. The result is not wrapped back into a fixed range.
    if (std::fabs(d) > kPi)
        d = (d < 0.0f ? 1.0f : -1.0f) * (kTwoPi - std::fabs(d));
    return a + d * t;
}

D3DXVECTOR3 SlerpDirection(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float t)
{
    D3DXVECTOR3 a, b;
    D3DXVec3Normalize(&a, &from);
    D3DXVec3Normalize(&b, &to);
    float yawA = 0.0f, pitchA = 0.0f, yawB = 0.0f, pitchB = 0.0f;
    DirectionToAngles(a, &yawA, &pitchA);
    DirectionToAngles(b, &yawB, &pitchB);
    return AnglesToDirection(LerpAngle(yawA, yawB, t), LerpAngle(pitchA, pitchB, t));
}

bool RaySlab(float* tmin, float* tmax, float origin, float direction, float slabMin, float slabMax)
{
    // A ray nearly parallel to the slab would divide by almost zero. It passes if it starts
    // between the planes, and the interval stays as it was.
    if (std::fabs(direction) < 1e-5f)
        return slabMin <= origin && origin <= slabMax;
    if ((origin < slabMin && direction < 0.0f) || (origin > slabMax && direction > 0.0f))
        return false;
    const float inv = 1.0f / direction;
    float t1 = (slabMin - origin) * inv;
    float t2 = (slabMax - origin) * inv;
    // A negative direction meets the upper plane first: origin 5, direction -1 and slab 0 to 2
    // give t1 = 5 and t2 = 3, which are swapped.
    if (t1 > t2)
        std::swap(t1, t2);
    *tmin = std::max(*tmin, t1);
    *tmax = std::min(*tmax, t2);
    // tmax >= 0 rejects boxes behind the origin, while an origin inside the box, with a negative
    // tmin, still counts.
    return *tmin <= *tmax && *tmax >= 0.0f;
}

bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax)
{
    float tmin = -FLT_MAX;
    float tmax = FLT_MAX;
    const float* o = origin;
    const float* d = direction;
    const float* lo = boxMin;
    const float* hi = boxMax;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!RaySlab(&tmin, &tmax, o[axis], d[axis], lo[axis], hi[axis]))
            return false;
    }
    return true;
}

bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                         const D3DXVECTOR3& centre)
{
    const float* c = centre;
    const float* lo = boxMin;
    const float* hi = boxMax;
    float distanceSquared = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (c[axis] < lo[axis])
            distanceSquared += (c[axis] - lo[axis]) * (c[axis] - lo[axis]);
        else if (c[axis] > hi[axis])
            distanceSquared += (c[axis] - hi[axis]) * (c[axis] - hi[axis]);
    }
    return distanceSquared <= radius * radius;
}

bool SphereIntersectsTransformedBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                                    const D3DXMATRIX& boxMatrix, const D3DXVECTOR3& centre)
{
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &boxMatrix);
    D3DXVECTOR3 localCentre, localEdge;
    D3DXVec3TransformCoord(&localCentre, &centre, &inverse);
    // The radius is rescaled by measuring a transformed offset along world Z, which suits matrices
    // with equal scale on all axes. A scale of 2 turns radius 3 into 1.5.
    const D3DXVECTOR3 edge = centre + radius * D3DXVECTOR3(0.0f, 0.0f, 1.0f);
    D3DXVec3TransformCoord(&localEdge, &edge, &inverse);
    const D3DXVECTOR3 offset = localEdge - localCentre;
    return SphereIntersectsBox(boxMin, boxMax, D3DXVec3Length(&offset), localCentre);
}

bool PointInFrustum(const D3DXPLANE planes[6], const D3DXVECTOR3& p)
{
    for (int i = 0; i < 6; ++i)
    {
        if (PlaneDotCoord(planes[i], p) < 0.0f)
            return false;
    }
    return true;
}

void FrustumPlanesFromMatrix(const D3DXMATRIX& m, D3DXPLANE planes[6])
{
    // Each plane is a sum or difference of matrix columns, for row vectors: -w <= x becomes column
    // 4 + column 1 >= 0. The near plane is column 3 alone because Direct3D depth starts at 0. The
    // planes are not normalized, so the sign of a result counts, not its size.
    planes[FRUSTUM_LEFT] = D3DXPLANE(m._14 + m._11, m._24 + m._21, m._34 + m._31, m._44 + m._41);
    planes[FRUSTUM_RIGHT] = D3DXPLANE(m._14 - m._11, m._24 - m._21, m._34 - m._31, m._44 - m._41);
    planes[FRUSTUM_TOP] = D3DXPLANE(m._14 - m._12, m._24 - m._22, m._34 - m._32, m._44 - m._42);
    planes[FRUSTUM_BOTTOM] = D3DXPLANE(m._14 + m._12, m._24 + m._22, m._34 + m._32, m._44 + m._42);
    planes[FRUSTUM_NEAR] = D3DXPLANE(m._13, m._23, m._33, m._43);
    planes[FRUSTUM_FAR] = D3DXPLANE(m._14 - m._13, m._24 - m._23, m._34 - m._33, m._44 - m._43);
}

VertexLayout VertexLayout::FromFvf(std::uint32_t fvf)
{
    VertexLayout layout;
    // Offsets are in bytes and assume a position of three floats. Normal, diffuse and one
    // coordinate set give 12, 24 and 28.
    layout.normalOffset = 12;
    layout.diffuseOffset = 12;
    layout.texCoordOffset = 12;
    if (fvf & D3DFVF_NORMAL)
    {
        layout.hasNormal = true;
        layout.diffuseOffset = 24;
        layout.texCoordOffset = 24;
    }
    layout.texCoordCount = static_cast<std::uint8_t>((fvf >> 8) & 0xF);
    if (layout.texCoordCount == 0)
        return layout;
    if (fvf & D3DFVF_DIFFUSE)
    {
        layout.hasDiffuse = true;
        layout.texCoordOffset += 4;
    }
    if (fvf & D3DFVF_SPECULAR)
        layout.texCoordOffset += 4;
    return layout;
}
