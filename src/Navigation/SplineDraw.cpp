// Splines drawn with the device itself rather than through the debug overlay: for
// looking at one segment or one tangent while the overlay is busy with everything else.
#include "Engine/Navigation/Spline.h"

#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"

namespace
{

// The clamp precedes the scaling because D3DCOLOR_ARGB keeps just the low byte of each channel:
// 1.2 would become 306 and wrap to 50. Rounding is to nearest, so 0.5 gives 128, and a NaN ends up
// as 0.
DWORD ChannelByte(float value)
{
    return static_cast<DWORD>(std::lround(std::min(1.0f, std::max(0.0f, value)) * 255.0f));
}

D3DCOLOR ToDeviceColour(const D3DXCOLOR& colour)
{
    return D3DCOLOR_ARGB(ChannelByte(colour.a), ChannelByte(colour.r), ChannelByte(colour.g),
                         ChannelByte(colour.b));
}

// Draws `points` as a line list (pairs) in one colour: the texture factor through
// stage 0, no blending, no texture, identity world; the states come back afterwards.
void DrawColouredLines(const std::vector<D3DXVECTOR3>& points, const D3DXCOLOR& colour)
{
    CResourceManager* manager = CResourceManager::Instance();
    IDirect3DDevice9* device = manager ? manager->GetDevice() : nullptr;
    if (!device)
    {
        LogPrint(&g_Log, "Error: spline lines drawn without a device\n");
        return;
    }
    // Tested before PushStates, as is the device, so that no early return leaves a push without
    // its pop.
    if (points.size() < 2)
        return;
    manager->PushStates();
    manager->SetRenderState(D3DRS_TEXTUREFACTOR, ToDeviceColour(colour));
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    // Selecting the first argument passes the texture factor through unchanged, so vertices need
    // no colour of their own. Disabling stage 1 ends the stage chain there.
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    manager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(0, nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    manager->SetTransform(D3DTS_WORLD, &identity);
    // Position-only vertices match the three packed floats of D3DXVECTOR3, which is also the
    // stride given to the draw.
    device->SetFVF(D3DFVF_XYZ);
    device->SetVertexShader(nullptr);
    // Flushed after the last state set through the manager and ahead of the draw that relies on
    // them.
    manager->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    // Two points make one line, so an odd last point is dropped: 5 points draw 2 lines.
    device->DrawPrimitiveUP(D3DPT_LINELIST, static_cast<UINT>(points.size() / 2), points.data(),
                            sizeof(D3DXVECTOR3));
    manager->PopStates();
}

} // namespace

// Approximates the segment by n chords at even steps of the curve parameter, not of arc length.
// With n = 4 the samples are at 0.25, 0.5, 0.75 and 1, giving 8 points for 4 lines. An n of 0 or
// less draws nothing.
void CSpline::DrawSegment(const TSplineSegment& segment, const D3DXCOLOR& colour, int n)
{
    if (n <= 0)
        return;
    std::vector<D3DXVECTOR3> points;
    points.reserve(static_cast<std::size_t>(n) * 2);
    // The curve at parameter 0 is vP1, so the first chord starts there without an evaluation.
    D3DXVECTOR3 previous = segment.vP1;
    for (int i = 1; i <= n; ++i)
    {
        D3DXVECTOR3 next;
        D3DXVec3CatmullRom(&next, &segment.vP0, &segment.vP1, &segment.vP2, &segment.vP3,
                           static_cast<float>(i) / static_cast<float>(n));
        points.push_back(previous);
        points.push_back(next);
        previous = next;
    }
    DrawColouredLines(points, colour);
}

void CSpline::DrawTangent(float d, float length, const D3DXCOLOR& colour)
{
    D3DXVECTOR3 from;
    // This call must come first: besides the start point it sets m_vTangent, which is read below.
    // A distance off the spline draws nothing.
    if (!GetPointAtDistance(d, &from))
        return;
    D3DXVECTOR3 direction;
    D3DXVec3Normalize(&direction, &m_vTangent);
    DrawColouredLines({from, from + direction * length}, colour);
}

// Sets no colour, blending or world transform, unlike DrawColouredLines: the line takes whatever
// states are current when it is called.
void CSpline::DrawLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to)
{
    CResourceManager* manager = CResourceManager::Instance();
    IDirect3DDevice9* device = manager ? manager->GetDevice() : nullptr;
    if (!device)
        return;
    const D3DXVECTOR3 points[2] = {from, to};
    device->SetFVF(D3DFVF_XYZ);
    device->SetVertexShader(nullptr);
    CResourceManager::Instance()->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    device->DrawPrimitiveUP(D3DPT_LINELIST, 1, points, sizeof(D3DXVECTOR3));
}
