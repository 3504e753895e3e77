// Shapes of the debug overlay, built of world lines and triangles.
#include "Engine/Text/DebugInfo.h"

#include <cmath>

namespace
{

// Each step times its loop count must make one full turn, so a changed step needs a matching
// change in the loop that uses it.
constexpr float kCircleStep = 0.15707964f;   // pi / 20: 40 segments
constexpr float kConeStep = 0.31415927f;     // pi / 10
constexpr float kCylinderStep = 0.07853982f; // pi / 40: 80 steps
// A shaft a hair thinner than a tenth, so that its edges never coincide with the head's.
constexpr float kShaftHalfWidth = 0.099999994f;

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 out;
    D3DXVec3Cross(&out, &a, &b);
    return out;
}

D3DXVECTOR3 Normalised(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

// The two (unnormalised) vectors spanning the plane of a circle around `axis`.
void CircleBasis(const D3DXVECTOR3& axis, D3DXVECTOR3* a, D3DXVECTOR3* b)
{
    *a = axis.z <= 0.9f ? Cross(axis, D3DXVECTOR3(0, 0, 1)) : Cross(axis, D3DXVECTOR3(0, 1, 0));
    *b = Cross(*a, axis);
}

} // namespace

// Approximates the circle by 40 chords. Each is a separate line of two vertices, so a circle takes
// 80 of the line buffer.
void CDebugInfo::AddCircle(const D3DXVECTOR3& centre, const D3DXVECTOR3& axis, float radius,
                           const D3DXCOLOR& colour)
{
    D3DXVECTOR3 a, b;
    CircleBasis(axis, &a, &b);
    // This is the point at angle 0, where the cosine is 1 and the sine 0, so the loop can start
    // with i = 1.
    D3DXVECTOR3 previous = centre + radius * a;
    // The last step, i = 40, comes back to the starting angle and closes the ring.
    for (int i = 1; i <= 40; ++i)
    {
        const float t = kCircleStep * static_cast<float>(i);
        const D3DXVECTOR3 point = centre + radius * (std::cos(t) * a + std::sin(t) * b);
        AddLine(previous, point, colour);
        previous = point;
    }
}

// Three circles around the coordinate axes stand for the sphere. For these axes CircleBasis yields
// unit vectors, such as (0, -1, 0) and (0, 0, 1) for the x axis, so the radius comes out as given.
void CDebugInfo::AddSphere(const D3DXVECTOR3& centre, float radius, const D3DXCOLOR& colour)
{
    AddCircle(centre, D3DXVECTOR3(1, 0, 0), radius, colour);
    AddCircle(centre, D3DXVECTOR3(0, 1, 0), radius, colour);
    AddCircle(centre, D3DXVECTOR3(0, 0, 1), radius, colour);
}

void CDebugInfo::AddBox(const D3DXVECTOR3& centre, float sizeX, float sizeY, float sizeZ,
                        const D3DXCOLOR& colour)
{
    const float x = sizeX * 0.5f, y = sizeY * 0.5f, z = sizeZ * 0.5f;
    // Corners 0 to 3 go round the face at +z, and 4 to 7 go round the one at -z in the same order.
    // AddBoxCorners relies on this numbering.
    const D3DXVECTOR3 corners[8] = {centre + D3DXVECTOR3(-x, -y, z),  centre + D3DXVECTOR3(-x, y, z),
                                    centre + D3DXVECTOR3(x, y, z),    centre + D3DXVECTOR3(x, -y, z),
                                    centre + D3DXVECTOR3(-x, -y, -z), centre + D3DXVECTOR3(-x, y, -z),
                                    centre + D3DXVECTOR3(x, y, -z),   centre + D3DXVECTOR3(x, -y, -z)};
    AddBoxCorners(corners, colour);
}

void CDebugInfo::AddBoxCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR& colour)
{
    // Four edges for the first face, four for the second, then four joining each corner to the one
    // numbered four lower.
    static const int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                      {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
    for (const auto& edge : kEdges)
        AddLine(corners[edge[0]], corners[edge[1]], colour);
}

// Builds the box around the origin, turns it and only then moves it, so that it rotates about its
// own centre. Sizes are full lengths, halved here.
void CDebugInfo::AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size,
                                const D3DXMATRIX& orientation, const D3DXCOLOR& colour)
{
    const D3DXVECTOR3 h = size * 0.5f;
    const D3DXVECTOR3 local[8] = {{-h.x, -h.y, h.z},  {-h.x, h.y, h.z},  {h.x, h.y, h.z},  {h.x, -h.y, h.z},
                                  {-h.x, -h.y, -h.z}, {-h.x, h.y, -h.z}, {h.x, h.y, -h.z}, {h.x, -h.y, -h.z}};
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i)
    {
        // Transforming as a normal ignores the matrix's translation, so the position comes from
        // centre alone. Any scale in the matrix still changes the box.
        D3DXVec3TransformNormal(&corners[i], &local[i], &orientation);
        corners[i] += centre;
    }
    AddBoxCorners(corners, colour);
}

// The grid lies flat at centre.z. Both borders are drawn, so 4 columns need 5 lines.
void CDebugInfo::AddGrid(const D3DXVECTOR3& centre, float width, float height, int columns, int rows,
                         const D3DXCOLOR& colour)
{
    // Also keeps the divisions below from dividing by zero.
    if (columns < 1 || rows < 1)
        return;
    const float left = centre.x - width * 0.5f, bottom = centre.y - height * 0.5f;
    for (int i = 0; i <= columns; ++i)
    {
        // Computed afresh from i rather than summed up, so rounding does not build up. Width 10
        // around 0 with 4 columns gives -5, -2.5, 0, 2.5 and 5.
        const float x = left + static_cast<float>(i) * width / static_cast<float>(columns);
        AddLine(D3DXVECTOR3(x, bottom, centre.z), D3DXVECTOR3(x, bottom + height, centre.z), colour);
    }
    for (int j = 0; j <= rows; ++j)
    {
        const float y = bottom + static_cast<float>(j) * height / static_cast<float>(rows);
        AddLine(D3DXVECTOR3(left, y, centre.z), D3DXVECTOR3(left + width, y, centre.z), colour);
    }
}

// Draws a flat square with a point above and a point below, 12 lines in all. The square has sides
// of size, and the points are 1.5 times size apart.
void CDebugInfo::AddMarker(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& colour)
{
    const float h = size * 0.5f;
    const D3DXVECTOR3 square[4] = {centre + D3DXVECTOR3(-h, -h, 0), centre + D3DXVECTOR3(h, -h, 0),
                                   centre + D3DXVECTOR3(h, h, 0), centre + D3DXVECTOR3(-h, h, 0)};
    const D3DXVECTOR3 top = centre + D3DXVECTOR3(0, 0, 0.75f * size);
    const D3DXVECTOR3 bottom = centre - D3DXVECTOR3(0, 0, 0.75f * size);
    for (int i = 0; i < 4; ++i)
        AddLine(square[i], square[(i + 1) % 4], colour);
    for (int i = 0; i < 4; ++i)
    {
        AddLine(top, square[i], colour);
        AddLine(bottom, square[i], colour);
    }
}

// Draws a ring of radius 0.1 around the point, with parallel upright lines one unit long.
void CDebugInfo::AddUpCone(const D3DXVECTOR3& point, const D3DXCOLOR& colour)
{
    const D3DXVECTOR3 up(0, 0, 1);
    const D3DXVECTOR3 s(1, 0, 0), t(0, 1, 0); // both perpendicular to up, unit length
    D3DXVECTOR3 previous;
    for (int i = 0; i <= 20; ++i)
    {
        const float angle = kConeStep * static_cast<float>(i);
        const D3DXVECTOR3 p = point + 0.1f * (std::cos(angle) * s + std::sin(angle) * t);
        AddLine(p, p + up, colour);
        // On the first pass there is no previous point to join to. The last pass, at i = 20,
        // repeats the first angle and closes the ring.
        if (i > 0)
            AddLine(previous, p, colour);
        previous = p;
    }
}

// Each step draws a piece of the base ring, a piece of the far ring and a line joining them.
// Spokes run from the base centre to the base ring, cone lines from it to the far ring. With both,
// a cylinder takes 80 * 5 * 2 = 800 line vertices.
void CDebugInfo::AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& axis, float radius, float length,
                             bool coneLines, bool spokes, const D3DXCOLOR& colour, float startAngle)
{
    D3DXVECTOR3 a, b;
    CircleBasis(axis, &a, &b);
    // The height is length times the axis's own length, so only a unit axis gives exactly length.
    const D3DXVECTOR3 lift = axis * length;
    // startAngle only turns the pattern of lines; the loop still makes a full turn.
    D3DXVECTOR3 previous = base + radius * (std::cos(startAngle) * a + std::sin(startAngle) * b);
    for (int i = 1; i <= 80; ++i)
    {
        const float t = startAngle + kCylinderStep * static_cast<float>(i);
        const D3DXVECTOR3 point = base + radius * (std::cos(t) * a + std::sin(t) * b);
        AddLine(previous, point, colour);
        if (spokes)
            AddLine(base, point, colour);
        AddLine(previous + lift, point + lift, colour);
        if (coneLines)
            AddLine(base, point + lift, colour);
        AddLine(point, point + lift, colour);
        previous = point;
    }
}

// Builds the arrow from two flat sheets crossed at right angles, so that it does not vanish when
// one is seen edge on. That takes 6 triangles, or 18 vertices.
void CDebugInfo::AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour)
{
    const D3DXVECTOR3 d = Normalised(to - from);
    // Close to the upward z direction the product with z would almost vanish and give no usable
    // side vector, so y is used there.
    const D3DXVECTOR3 s =
        d.z < 0.99f ? Normalised(Cross(d, D3DXVECTOR3(0, 0, 1))) : Normalised(Cross(d, D3DXVECTOR3(0, 1, 0)));
    const D3DXVECTOR3 t = Normalised(Cross(d, s));
    // The head starts at to and extends one unit beyond it. An arrow from (0, 0, 0) to (5, 0, 0)
    // has its tip at (6, 0, 0).
    const D3DXVECTOR3 tip = to + d;
    AddTriangle(to - 0.5f * s, to + 0.5f * s, tip, colour);
    AddTriangle(to - 0.5f * t, to + 0.5f * t, tip, colour);
    const float k = kShaftHalfWidth;
    // Two triangles form the shaft's rectangle in the plane of s; the next two repeat it in the
    // plane of t.
    AddTriangle(from - k * s, from + k * s, to + k * s, colour);
    AddTriangle(to + k * s, to - k * s, from - k * s, colour);
    AddTriangle(from - k * t, from + k * t, to + k * t, colour);
    AddTriangle(to + k * t, to - k * t, from - k * t, colour);
}
