// Owns the units of one scene: creates them from a dummy and a mesh object with their
// Lua object and first coroutine, keeps them ordered by priority (creation order),
// updates them once a frame, resolves pairs on a collision course while
// g_unitAvoidance is on, and holds the named custom paths units follow.
//
// Removing or deleting a unit detaches its Lua object and global first: a script that
// kept a reference meets a logged error, never freed memory. A unit deleted by a script
// during the update is taken out of the list at once and freed after the frame.
#pragma once

#include "Engine/Navigation/Path.h"
#include "Engine/Scripting/LuaClass.h"
#include "Engine/Utils/Timer.h"

#include <d3dx9math.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
class CUnit;
class GeomObject;
class Object;
class Scene;
class Surface;

struct UnitPair
{
    CUnit* pUnitA = nullptr;
    CUnit* pUnitB = nullptr;
    D3DXVECTOR3 vMeetingPoint = {0, 0, 0};
    int state = 0;
    float fStartTime = 0.0f;
    float fDuration = 0.0f;
};

class UnitManager : public IPositionOccupancy
{
public:
    static const char* const className;
    static const LuaMethodEntry<UnitManager> methods[];

    explicit UnitManager(lua_State* L);
    ~UnitManager() override;
    UnitManager(const UnitManager&) = delete;
    UnitManager& operator=(const UnitManager&) = delete;

    void SetScene(Scene* scene) { m_pScene = scene; }
    void SetSurface(Surface* surface) { m_pSurface = surface; }
    void SetCloneUnitMeshes(bool on) { m_bCloneUnitMeshes = on; }

    // Null (with a log line) when an object is missing, the name is taken, the manager
    // has no surface, or the script has no "Unit" class.
    CUnit* CreateUnit(const std::string& rootName, const std::string& geomName, const std::string& unitName,
                      const std::string& functionName, lua_State* L);
    CUnit* CreateUnit(const std::string& rootName, const std::string& geomName, const std::string& unitName);
    CUnit* FindUnit(const std::string& name) const;
    void RemoveUnit(const std::string& name);
    // The copy of unit `source` named source + postfix, with copies of its objects;
    // this form is a script's, whose budget pays for the copy. Null with a log line.
    CUnit* CloneUnit(const std::string& source, const std::string& postfix, const std::string& functionName,
                     lua_State* L);
    // The same for the engine: a unit without a Lua object or script.
    CUnit* CloneUnit(const std::string& source, const std::string& postfix);
    // Copies the objects of unit `source`'s hierarchy named name + postfix; false with
    // a log line when the unit is missing, the postfix is empty or the copy's unit name
    // or an object name is taken.
    bool CloneUnitHierarchy(const std::string& source, const std::string& postfix);
    // Copies the objects of `root`'s hierarchy named name + postfix; false (nothing
    // copied, a log line) when one of those names is taken, or when the script running
    // in `chargeTo` (null: the engine's own copy) cannot pay for it.
    bool CloneObjectHierarchy(Object* root, const std::string& postfix, lua_State* chargeTo = nullptr);

    void Update(lua_State* L);
    void FindPairs();
    bool ResolvePair(UnitPair& pair);
    bool PredictCollision(CUnit* a, CUnit* b, D3DXVECTOR3* meeting, bool cruise);
    bool HasPair(const CUnit* a, const CUnit* b) const;
    bool IsOverlappingOtherUnit(const CUnit* unit) const;
    bool IsPositionOccupied(const D3DXVECTOR3& position, const CUnit* unit) override;
    CUnit* GetNearestUnit(const CUnit* unit) const;
    D3DXVECTOR3 GetRandomCollectionPosition(const std::string& name) const;
    void SetUsageFrustumCulling(bool on);
    void SetBoundingBoxScale(float scale);
    void SetOutputDebugInfo(bool on);
    void DrawPairs();
    void DrawCustomPaths();

    // ---- Custom paths
    void AddCustomPathPoint(const D3DXVECTOR3& point) { m_customPathPoints.push_back(point); }
    void ReversePathPoints();
    void BuildCustomPath(const std::string& name, const std::string& type);
    void RebuildCustomPath(const std::string& name, const std::string& type);
    void SetPathLoop(const std::string& name, bool loop);
    CPath* GetCustomPath(const std::string& name) const;
    float GetCustomPathLength(const std::string& name) const;
    void ClearCustomPaths();
    std::size_t GetCustomPathPointCount() const { return m_customPathPoints.size(); }

    const std::vector<CUnit*>& GetUnits() const { return m_units; }
    const std::list<std::shared_ptr<UnitPair>>& GetPairs() const { return m_pairs; }
    int GetResumeRef() const { return m_resumeRef; }
    lua_State* GetLua() const { return m_pLua; }
    // Called by a unit's destructor.
    void ForgetUnit(CUnit* unit);

    // ---- Script methods
    int LuaAddUnit(lua_State* L);
    int LuaSetUsageFrustumCulling(lua_State* L);
    int LuaSetBoundingBoxScale(lua_State* L);
    int LuaOutputDebugInfo(lua_State* L);
    int LuaClone(lua_State* L);
    int LuaGetUnit(lua_State* L);
    int LuaAddCustomPathPoint(lua_State* L);
    int LuaBuildCustomPath(lua_State* L);
    int LuaRebuildCustomPath(lua_State* L);
    int LuaSetPathLoop(lua_State* L);
    int LuaGetCustomPathLength(lua_State* L);
    int LuaAddNodesToCollectionByPosition(lua_State* L);
    int LuaAddNodesToCollectionByBoundingBox(lua_State* L);
    int LuaReversePathPoints(lua_State* L);
    int LuaSetCloneUnitMeshes(lua_State* L);
    int LuaDeleteUnit(lua_State* L);

private:
    // The dummy and the mesh a new unit named unitName would move; false (with a log
    // line) when either is missing, the name is taken or there is no surface.
    bool FindNewUnitObjects(const std::string& rootName, const std::string& geomName,
                            const std::string& unitName, GeomObject** root, GeomObject** geom) const;
    // The checks CloneUnit and CloneUnitHierarchy share, logged with `function`'s name;
    // the source unit, or null.
    CUnit* CheckCloneSource(const std::string& source, const std::string& postfix,
                            const char* function) const;
    // True, with the log line of `function`, when a unit of the clone's name exists.
    bool CloneNameTaken(const std::string& source, const std::string& postfix, const char* function) const;
    // Gives a new unit its objects, name, surface and priority and lists it.
    void Enlist(CUnit* unit, GeomObject* root, GeomObject* geom, const std::string& unitName);
    bool BuildPoints(const std::string& name, bool rebuild, const char* failure, bool polyline);
    bool BuildPointsSurface(const std::string& name, bool rebuild);
    bool BuildFilletRect(const std::string& name, bool rebuild);
    bool BuildByType(const std::string& name, const std::string& type, bool rebuild);
    CPath* TakePathObject(const std::string& name, bool rebuild);
    void StorePath(const std::string& name, CPath* path, bool ok);
    bool ChargePathBuild(lua_State* L, const char* caller) const;
    void DeleteUnit(CUnit* unit);
    void DetachLuaObject(CUnit* unit);

    std::vector<CUnit*> m_units;
    Scene* m_pScene = nullptr;
    Surface* m_pSurface = nullptr;
    int m_nextId = 1;
    lua_State* m_pLua;
    int m_resumeRef = -1;
    std::list<std::shared_ptr<UnitPair>> m_pairs;
    CLocalTimer m_timer;
    std::map<std::string, CPath*> m_customPaths;
    std::vector<D3DXVECTOR3> m_customPathPoints;
    bool m_bOutputDebugInfo = false;
    bool m_bCloneUnitMeshes = true;
    bool m_bUpdating = false;
    std::vector<CUnit*> m_deleteAfterUpdate;
    std::map<std::string, int> m_addCounts;
    // The userdata of each unit made with a Lua object, while it owns the unit.
    std::map<CUnit*, LuaObjectHandle*> m_luaHandles;
};
