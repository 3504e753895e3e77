// Named custom paths: points collected one by one, built into a path by type and kept
// under a name for units to follow.
#include "Engine/Units/UnitManager.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kPi = 3.1415927f;
} // namespace

// Works on the pending list, so it must come before the build that consumes it. In a FilletRect
// list it would move the radius entry to the front.
void UnitManager::ReversePathPoints()
{
    std::reverse(m_customPathPoints.begin(), m_customPathPoints.end());
}

// The map keeps ownership, so callers must not delete the result. The pointer is no longer valid
// after ClearCustomPaths or a failed rebuild of that name.
CPath* UnitManager::GetCustomPath(const std::string& name) const
{
    auto found = m_customPaths.find(name);
    return found == m_customPaths.end() ? nullptr : found->second;
}

float UnitManager::GetCustomPathLength(const std::string& name) const
{
    CPath* path = GetCustomPath(name);
    if (!path)
    {
        LogPrint(&g_Log, "Error at function UnitManager::GetCustomPathLength no path with name %s\n",
                 name.c_str());
        return 0.0f;
    }
    return path->GetLength();
}

void UnitManager::SetPathLoop(const std::string& name, bool loop)
{
    if (CPath* path = GetCustomPath(name))
        path->SetLoop(loop);
}

void UnitManager::ClearCustomPaths()
{
    for (auto& entry : m_customPaths)
        delete entry.second;
    m_customPaths.clear();
}

// A rebuild gets the stored object; a new path, or a rebuild of an unknown name, gets a fresh one.
// Nothing else owns a fresh object until StorePath takes it.
CPath* UnitManager::TakePathObject(const std::string& name, bool rebuild)
{
    CPath* path = rebuild ? GetCustomPath(name) : nullptr;
    if (!path)
        path = new CPath();
    path->SetSurface(m_pSurface);
    return path;
}

// A failed build destroys the path object and removes its map entry, so no entry
// ever refers to a destroyed path.
void UnitManager::StorePath(const std::string& name, CPath* path, bool ok)
{
    auto found = m_customPaths.find(name);
    if (ok)
    {
        // On a rebuild the stored pointer is the path just built, and deleting it here would leave
        // the map with a destroyed object.
        if (found != m_customPaths.end() && found->second != path)
            delete found->second;
        m_customPaths[name] = path;
        return;
    }
    if (found != m_customPaths.end() && found->second == path)
        m_customPaths.erase(found);
    delete path;
}

// Consumes the pending points whether or not the build succeeds. A rebuild works on the stored
// object itself, so a failure also removes the earlier path of that name.
bool UnitManager::BuildPoints(const std::string& name, bool rebuild, const char* failure, bool polyline)
{
    CPath* path = TakePathObject(name, rebuild);
    const bool ok = polyline ? path->BuildCustomPathPolyline(m_customPathPoints)
                             : path->BuildCustomPath(m_customPathPoints);
    if (!ok)
        LogPrint(&g_Log, "%s", failure);
    StorePath(name, path, ok);
    m_customPathPoints.clear();
    return ok;
}

// Replaces the pending points by a route over the surface net, then builds it like a Points path.
// Points A, B, C, A give three legs.
bool UnitManager::BuildPointsSurface(const std::string& name, bool rebuild)
{
    // Too few points return before the list is cleared, so they stay pending and more can be
    // added.
    if (m_customPathPoints.size() <= 1)
    {
        LogPrint(&g_Log, "Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n");
        return false;
    }
    if (!m_pSurface)
    {
        m_customPathPoints.clear();
        return false;
    }
    RegularNet& net = m_pSurface->GetNet();
    std::vector<D3DXVECTOR3> route;
    for (std::size_t i = 0; i + 1 < m_customPathPoints.size(); ++i)
    {
        const D3DXVECTOR3& current = m_customPathPoints[i];
        const D3DXVECTOR3& next = m_customPathPoints[i + 1];
        NetNode* goal = m_pSurface->FindNodeNear(next.x, next.y);
        if (!goal)
        {
            LogPrint(
                &g_Log,
                "Warning at function UnitManager::BuildCustomPathPointsSurface destination node not found\n");
            continue;
        }
        NetNode* start = net.GetNextNode(current, goal->GetPosition());
        std::vector<NetNode*> nodes;
        // FindPath is skipped when both ends fall on one node. A leg with no route abandons the
        // whole build.
        if (!start || (start != goal && !net.FindPath(start, goal, nodes, true)))
        {
            LogPrint(&g_Log, "Error at function UnitManager::BuildCustomPathPointsSurface failed to build "
                             "one of paths.\n");
            m_customPathPoints.clear();
            return false;
        }
        if (start == goal)
            nodes = {goal};
        for (NetNode* node : nodes)
            route.push_back(node->GetPosition());
    }
    // Snapping to nodes can part the ends of a closed list, so the route is closed again by
    // repeating its first node.
    if (m_customPathPoints.front() == m_customPathPoints.back() && !route.empty() &&
        route.front() != route.back())
        route.push_back(route.front());
    m_customPathPoints = route;
    return BuildPoints(
        name, rebuild,
        "Error at function UnitManager::BuildCustomPathPointsSurface failed to build new path.\n", false);
}

// Builds a closed outline with rounded ends around the line from the first to the second point.
// The third point carries parameters: x is the radius, y the segment count. Further points are
// ignored.
bool UnitManager::BuildFilletRect(const std::string& name, bool rebuild)
{
    if (m_customPathPoints.size() < 3)
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::BuildCustomPathFilletRect, failed to build path, number of "
                 "points for fillet rect path must be 3.\n");
        return false;
    }
    // Copied by value because the list is cleared and then refilled with the outline.
    const D3DXVECTOR3 p0 = m_customPathPoints[0], p1 = m_customPathPoints[1];
    const float radius = m_customPathPoints[2].x;
    // The segment count is bounded so that a script cannot ask for a huge point list.
    const float wanted = m_customPathPoints[2].y;
    // Clamping before the cast keeps the value within int range. 12.9 gives 12, 10000 gives 4096,
    // and 3 or a value that isn't finite ends up as 5.
    int n = std::isfinite(wanted) ? static_cast<int>(std::max(-1.0f, std::min(wanted, 4096.0f))) : 5;
    if (n < 5)
        n = 5;
    m_customPathPoints.clear();
    D3DXVECTOR3 d = p1 - p0;
    const float length = D3DXVec3Length(&d);
    D3DXVec3Normalize(&d, &d);
    const D3DXVECTOR3 side(d.y, -d.x, 0);
    const D3DXVECTOR3 middle = (p0 + p1) * 0.5f;
    const int h = n / 2;
    std::vector<D3DXVECTOR3>& out = m_customPathPoints;
    // The outline starts halfway along one long edge. With p0 = (0, 0), p1 = (8, 0), radius 1 and
    // n = 5, h is 2 and the points are (4, 1), (6, 1) and (8, 1).
    for (int i = 0; i <= h; ++i)
        out.push_back(middle - side * radius + d * (length / 2 / h) * static_cast<float>(i));
    float a = 0, pitch = 0;
    DirectionToAngles(-side, &a, &pitch);
    const float step = kPi / (n + 2);
    // Half circle around p1 without its two ends, which the straight edges supply. For n = 5 that
    // is 6 points, pi / 7 apart.
    for (int j = 1; j <= n + 1; ++j)
        out.push_back(D3DXVECTOR3(p1.x + radius * std::cos(a - j * step),
                                  p1.y + radius * std::sin(a - j * step), p1.z));
    for (int j = 0; j <= n; ++j)
        out.push_back(side * radius + middle + d * (length / 2) - d * (length / n) * static_cast<float>(j));
    DirectionToAngles(side, &a, &pitch);
    // This arc includes its far end, at k = n + 2, so the last edge starts at k = 1.
    for (int k = 1; k <= n + 2; ++k)
        out.push_back(D3DXVECTOR3(p0.x + radius * std::cos(a - k * step),
                                  p0.y + radius * std::sin(a - k * step), p0.z));
    if (h != 1)
        for (int k = 1; k <= h - 1; ++k)
            out.push_back(p0 - side * radius + d * (length / 2 / h) * static_cast<float>(k));
    // Repeating the first point closes the outline; n = 5 gives 24 points in total.
    out.push_back(out.front());
    return BuildPoints(name, rebuild,
                       "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n",
                       false);
}

// The type names are also listed in BuildCustomPath and RebuildCustomPath, so a new type has to be
// added in all three places.
bool UnitManager::BuildByType(const std::string& name, const std::string& type, bool rebuild)
{
    if (type == "Points")
        return BuildPoints(name, rebuild,
                           "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n",
                           false);
    if (type == "Polyline")
        return BuildPoints(
            name, rebuild,
            "Error at function UnitManager::BuildCustomPathPolyline failed to build new path.\n", true);
    if (type == "PointsSurface")
        return BuildPointsSurface(name, rebuild);
    if (type == "FilletRect")
        return BuildFilletRect(name, rebuild);
    return false;
}

// Creates a path under an unused name. The build result isn't returned; after a failure
// GetCustomPath gives null for the name.
void UnitManager::BuildCustomPath(const std::string& name, const std::string& type)
{
    if (name.empty())
    {
        LogPrint(
            &g_Log,
            "Error at function UnitManager::BuildCustomPath failed to build new path, path name is empty "
            "string.\n");
        m_customPathPoints.clear();
        return;
    }
    if (m_customPaths.count(name))
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::BuildCustomPath failed to build new path, path with name %s "
                 "already exist.\n",
                 name.c_str());
        m_customPathPoints.clear();
        return;
    }
    if (m_customPathPoints.empty())
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::BuildCustomPath failed to build new path, no added path "
                 "points.\n");
        return;
    }
    // A bad type leaves the points pending, so the call can be repeated with a valid type, while
    // the name errors above discard them.
    if (type != "Points" && type != "Polyline" && type != "PointsSurface" && type != "FilletRect")
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n");
        return;
    }
    BuildByType(name, type, false);
}

// Unlike BuildCustomPath this accepts a name in use, and an unknown name simply creates a path.
void UnitManager::RebuildCustomPath(const std::string& name, const std::string& type)
{
    if (name.empty())
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::RebuildCustomPath failed to build new path, path name is "
                 "empty string.\n");
        m_customPathPoints.clear();
        return;
    }
    if (m_customPathPoints.empty())
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::RebuildCustomPath failed to build new path, no added path "
                 "points.\n");
        return;
    }
    if (type != "Points" && type != "Polyline" && type != "PointsSurface" && type != "FilletRect")
    {
        LogPrint(
            &g_Log,
            "Error at function UnitManager::RebuildCustomPath failed to build new path, bad path type.\n");
        return;
    }
    // Units that copied the old path keep their own copy; nothing refers to the
    // stored object but the map.
    BuildByType(name, type, true);
}
