// Plane helpers of picking and screen rectangles.
#pragma once

#include <d3dx9math.h>

// Where the segment a–b crosses the plane; false when it runs parallel to it (within
// float resolution) or crosses beyond either end.
bool IntersectSegmentPlane(const D3DXVECTOR3* a, const D3DXVECTOR3* b, const D3DXPLANE* plane,
                           D3DXVECTOR3* out);
// -1 behind the plane, +1 in front, 0 on it.
int ClassifyPointPlane(const D3DXPLANE* plane, const D3DXVECTOR3* p);
