// The route one unit follows: a curve, polyline, straight segment or arc in the world
// that gives, for a travelled distance, the point there and the direction in which
// the path runs. Built from a node path on the walkable surface, from points, as a
// segment, an arc, a round path about a centre, or a transition from one path onto
// another. Produced points of segments and arcs may be placed onto the surface.
//
// The surface is not owned and must outlive the path. A failed build leaves the kind
// at none, so that position queries fail.
#pragma once

#include "Engine/Navigation/Spline.h"

#include <d3dx9math.h>

#include <vector>

class CDebugInfo;
class CUnit;
class NetNode;
class Object;
class Surface;

// Whoever knows where units stand (the unit manager) answers whether a position is
// taken by a unit other than `unit`.
class IPositionOccupancy
{
public:
    virtual ~IPositionOccupancy() = default;
    virtual bool IsPositionOccupied(const D3DXVECTOR3& position, const CUnit* unit) = 0;
};

class CPath
{
public:
    enum Kind
    {
        kNone = 0,
        kCurve = 1,
        kPolyline = 2,
        kSegment = 3,
        kArc = 4,
    };

    CPath() = default;

    // ---- Building (each clears the loop flag first)
    bool BuildNodePath(NetNode* start, NetNode* goal);
    bool BuildPathFromPosition(const D3DXVECTOR3& position, NetNode* goal);
    bool BuildPathToPoint(const D3DXVECTOR3& position, float goalX, float goalY);
    bool BuildStraightPath(const D3DXVECTOR3& from, const D3DXVECTOR3& to);
    // side 1 runs with falling angles, side 2 with rising ones. True when the radius
    // is above 0.
    bool SetArc(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, int side, float arcAngle);
    bool BuildRoundPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& target);
    bool BuildRoundPathAroundObjects(const D3DXVECTOR3& start, Object* centreObject, Object* targetObject);
    bool BuildCustomPath(const std::vector<D3DXVECTOR3>& points);
    bool BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points);
    // A transition that leaves this path at `distance` and joins `newPath`, which the
    // unit then follows from *newDistance on.
    bool BuildIntermediatePath(float distance, CPath* newPath, float* newDistance, float transitionLength);
    bool BuildFromPath(CPath& other, int count);
    void Clear();

    // ---- Queries
    // False at or past the end; a looping path wraps `distance` (written back).
    bool GetPositionAtDistance(float& distance, D3DXVECTOR3* out);
    float GetLength();
    const D3DXVECTOR3& GetDirection() const { return m_vDirection; }
    const D3DXVECTOR3& GetPosition() const { return m_vPosition; }
    // The nearest of 31 evenly spaced samples (the last one the path's end point).
    bool FindNearestPosition(D3DXVECTOR3* out, float* outDistance, const D3DXVECTOR3& point);
    bool IsBlockedAhead(const CUnit* unit, IPositionOccupancy* occupancy, float maxDistance, int count);
    bool EndsWithin(float maxDistance, int count);
    void DrawDebug(CDebugInfo* debug);
    // A marker at p of size a on the overlay: a post of height a with a cross of arms
    // a / 4 on top (seven lines).
    static void DrawMarker(CDebugInfo* debug, const D3DXVECTOR3& p, float a, const D3DXCOLOR& colour);

    // ---- Accessors
    int GetKind() const { return m_iKind; }
    void SetSurface(Surface* surface) { m_pSurface = surface; }
    Surface* GetSurface() const { return m_pSurface; }
    bool GetCheckSurface() const { return m_bCheckSurface; }
    void SetCheckSurface(bool check) { m_bCheckSurface = check; }
    bool GetLoop() const { return m_bLoop; }
    void SetLoop(bool loop) { m_bLoop = loop; }
    void SetThinPath(bool thin) { m_bThinPath = thin; }
    const std::vector<NetNode*>& GetNodes() const { return m_Nodes; }
    const std::vector<SplinePoint>& GetPolyline() const { return m_Polyline; }
    CBezierCurve& GetCurve() { return m_curve; }
    float GetRadius() const { return m_fRadius; }

private:
    void PlacePoint(D3DXVECTOR3* point) const;
    void SetPolyline(const std::vector<D3DXVECTOR3>& points);
    bool GetEndPoint(D3DXVECTOR3* out);
    bool SurfaceValid() const;

    Surface* m_pSurface = nullptr;
    std::vector<NetNode*> m_Nodes;
    CBezierCurve m_curve;
    std::vector<SplinePoint> m_Polyline;
    D3DXVECTOR3 m_vLineEnd = {0, 0, 0}, m_vStart = {0, 0, 0};
    D3DXVECTOR3 m_vPosition = {0, 0, 0}, m_vDirection = {0, 0, 0};
    int m_iKind = kNone;
    D3DXVECTOR3 m_vCentre = {0, 0, 0};
    float m_fRadius = 0.0f;
    float m_fStartAngle = 0.0f;
    float m_fArcAngle = 0.0f;
    int m_iSide = 1;
    bool m_bCheckSurface = true;
    bool m_bLoop = false;
    bool m_bThinPath = true;
};
