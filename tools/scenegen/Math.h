// Small vector and matrix types for authoring the scene. Matrices follow the
// Direct3D row-vector convention the renderer reads: translation in the fourth
// row, a point p maps to p * M.
#pragma once

#include <algorithm>
#include <cmath>

namespace scenegen
{

// Single precision, so sin(kPi) comes out as a tiny non-zero value, not exactly 0.
constexpr float kPi = 3.14159265358979f;

struct Vec2
{
    float x = 0, y = 0;
    Vec2() = default;
    Vec2(float x_, float y_) : x(x_), y(y_) {}
    Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    Vec2 operator*(float s) const { return {x * s, y * s}; }
};

struct Vec3
{
    float x = 0, y = 0, z = 0;
    Vec3() = default;
    Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vec3& operator+=(const Vec3& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    // Index 0 is x and 1 is y; whatever else is passed yields z, so an out-of-range index goes
    // unnoticed.
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

inline Vec3 operator*(float s, const Vec3& v)
{
    return v * s;
}
inline Vec3 Mul(const Vec3& a, const Vec3& b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
inline float Dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Cross of +X and +Y gives +Z. The result is as long as twice the area of the triangle spanned by
// a and b, and swapping the arguments flips its sign.
inline Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Vec3& v)
{
    return std::sqrt(Dot(v, v));
}
// A vector no longer than 1e-20, or one whose length is NaN, yields +Z, so degenerate input still
// gives a unit vector instead of a division by zero.
inline Vec3 Normalize(const Vec3& v)
{
    float l = Length(v);
    return l > 1e-20f ? v / l : Vec3(0, 0, 1);
}
// t is not clamped; values outside 0 to 1 extrapolate past a or b.
inline Vec3 Lerp(const Vec3& a, const Vec3& b, float t)
{
    return a + (b - a) * t;
}
inline float Lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}
// Expects lo <= hi. If they are reversed the result is hi, because the min is applied last.
inline float Clamp(float v, float lo, float hi)
{
    return std::min(hi, std::max(lo, v));
}
inline float Saturate(float v)
{
    return Clamp(v, 0.f, 1.f);
}
// The edges must differ, as their distance is the divisor. SmoothStep(0, 10, 2.5) has t = 0.25 and
// returns 0.0625 * 2.5 = 0.15625. With e0 above e1 the curve falls instead of rising.
inline float SmoothStep(float e0, float e1, float x)
{
    float t = Saturate((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
inline Vec3 MinV(const Vec3& a, const Vec3& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
inline Vec3 MaxV(const Vec3& a, const Vec3& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}

// Row-major 4x4 matrix, m[row][col].
struct Mat4
{
    // Starts as identity. Translation, Scaling and the rotations rely on this and write just the
    // cells that differ.
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static Mat4 Identity() { return Mat4(); }
    static Mat4 Translation(const Vec3& t)
    {
        Mat4 r;
        r.m[3][0] = t.x;
        r.m[3][1] = t.y;
        r.m[3][2] = t.z;
        return r;
    }
    static Mat4 Scaling(const Vec3& s)
    {
        Mat4 r;
        r.m[0][0] = s.x;
        r.m[1][1] = s.y;
        r.m[2][2] = s.z;
        return r;
    }
    // A positive angle turns +X toward +Y: for a = pi/2 the first row becomes (0, 1, 0), apart
    // from rounding.
    static Mat4 RotationZ(float a)
    {
        Mat4 r;
        float c = std::cos(a), s = std::sin(a);
        r.m[0][0] = c;
        r.m[0][1] = s;
        r.m[1][0] = -s;
        r.m[1][1] = c;
        return r;
    }
    // A positive angle turns +Y toward +Z.
    static Mat4 RotationX(float a)
    {
        Mat4 r;
        float c = std::cos(a), s = std::sin(a);
        r.m[1][1] = c;
        r.m[1][2] = s;
        r.m[2][1] = -s;
        r.m[2][2] = c;
        return r;
    }
    // A positive angle turns +Z toward +X, which is why the minus sign sits above the diagonal
    // here and below it in the other two rotations.
    static Mat4 RotationY(float a)
    {
        Mat4 r;
        float c = std::cos(a), s = std::sin(a);
        r.m[0][0] = c;
        r.m[0][2] = -s;
        r.m[2][0] = s;
        r.m[2][2] = c;
        return r;
    }
    // Rows are the local axes and the origin in world space.
    static Mat4 FromAxes(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& origin)
    {
        Mat4 r;
        const Vec3* rows[4] = {&x, &y, &z, &origin};
        for (int i = 0; i < 4; ++i)
        {
            r.m[i][0] = rows[i]->x;
            r.m[i][1] = rows[i]->y;
            r.m[i][2] = rows[i]->z;
            // The last column stays (0, 0, 0, 1), which keeps the matrix affine. The axes are
            // stored as given, so their lengths act as scale.
            r.m[i][3] = i == 3 ? 1.f : 0.f;
        }
        return r;
    }
    // With row vectors the left factor applies first: Scaling(s) * Translation(t) scales and then
    // moves, while the reverse order would scale the offset as well.
    Mat4 operator*(const Mat4& o) const
    {
        Mat4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                float s = 0;
                for (int k = 0; k < 4; ++k)
                    s += m[i][k] * o.m[k][j];
                r.m[i][j] = s;
            }
        return r;
    }
    // Treats w as 1 and ignores the fourth column, so there is no perspective divide.
    Vec3 TransformPoint(const Vec3& p) const
    {
        return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
                p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
                p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2]};
    }
    // Leaves out the translation row. Scale remains in the result, so unit directions may need
    // normalizing again.
    Vec3 TransformDir(const Vec3& p) const
    {
        return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0], p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1],
                p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2]};
    }
    Vec3 Row(int i) const { return {m[i][0], m[i][1], m[i][2]}; }
};

} // namespace scenegen
