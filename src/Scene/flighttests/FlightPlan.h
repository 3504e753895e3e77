// A top-down plan of the shore with a flown track over it, for a person to look at:
// sea shaded by depth, sand, hill, objects as flat silhouettes, the track coloured by
// flight state and each path start marked.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <string>
#include <vector>

namespace FlightPlan
{

// World-space triangles, three corners each.
struct Layer
{
    std::vector<D3DXVECTOR3> corners;
    D3DXCOLOR colour;
    bool terrain; // drawn by height (the highest wins) instead of as a silhouette
};

struct TrackPoint
{
    D3DXVECTOR3 position;
    int state;
};

// Writes the plan as PNG through a system-memory surface of `device`; false when the
// surface cannot be made or saved.
bool Write(IDirect3DDevice9* device, const std::string& pngName, const std::vector<Layer>& layers,
           const std::vector<TrackPoint>& track, const std::vector<D3DXVECTOR3>& pathStarts);

} // namespace FlightPlan
