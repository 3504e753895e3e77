// The walkable ground of one geometry object: a node net whose nodes sit where
// downward rays (along -z) hit the object, minus the nodes under excluded objects.
// Units walk on it, paths are built on it and grass grows on it. Casting the rays is
// slow, so a finished surface can be saved to a surface file and loaded back; the
// file carries an identity (a hash of the object's vertex positions) so that a file
// made from other geometry is refused.
//
// Surface file, little-endian, no padding: int32 format (0), int32 version (1),
// 3 x uint32 identity, floats width, height, cellX, cellY, originX, originY, int32
// column cells, int32 row cells (52 bytes); then one 20-byte record per node:
// int32 row, int32 column, floats x, y, z, column by column and by ascending row.
#pragma once

#include "Engine/Navigation/RegularNet.h"

#include <cstdint>
#include <string>
#include <vector>

class CDebugInfo;
class CSpline;
class GeomObject;

struct SurfaceIdentity
{
    // The start values every writer and reader of surface files shares.
    static constexpr std::uint32_t kStart0 = 0x9E3779B9u;
    static constexpr std::uint32_t kStart1 = 0x85EBCA6Bu;
    static constexpr std::uint32_t kStart2 = 0xC2B2AE35u;

    SurfaceIdentity() = default;
    SurfaceIdentity(std::uint32_t a, std::uint32_t b, std::uint32_t c) : id0(a), id1(b), id2(c) {}
    bool operator==(const SurfaceIdentity& o) const { return id0 == o.id0 && id1 == o.id1 && id2 == o.id2; }
    bool operator!=(const SurfaceIdentity& o) const { return !(*this == o); }

    std::uint32_t id0 = kStart0, id1 = kStart1, id2 = kStart2;
};

// A hash of the vertex positions of mesh `index` of the object (with the vertex
// count); the start value when the object or mesh is missing.
SurfaceIdentity MeshIdentity(GeomObject* object, int index);
// A hash over every mesh of the object in order; the start value for a null object
// or one without meshes. Different geometry gives a different identity, whatever the
// number of meshes.
SurfaceIdentity ObjectIdentity(GeomObject* object);

class Surface
{
public:
    static constexpr int kHeaderBytes = 52;
    static constexpr int kRecordBytes = 20;
    // Grid cells per axis: generation and loading refuse more, so no count read
    // from a file or a setting can ask for an unbounded grid.
    static constexpr int kMaxCells = 2048;

    Surface() = default;
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // Casts one ray per grid point over the object's world box; columns =
    // widthCells + 1, rows = heightCells + 1. False (with a log line) for a null
    // object, cell counts outside 1 ... kMaxCells, or an object without extent in x
    // or y. A fresh surface is expected.
    bool GenerateSurface(GeomObject* object, int widthCells, int heightCells);
    // Reads the surface file `name`: through the main storage first, then from the
    // per-user folder where SaveSurfaceForObject writes. A cell count of 0 accepts
    // any stored size. A missing file answers false without a log line; a short,
    // foreign or malformed one with its log line.
    bool LoadSurfaceForObject(const std::string& name, GeomObject* object, int widthCells, int heightCells);
    // Writes the file at a disk path.
    bool SaveSurface(const std::string& path);
    // Writes the file of the source object into the per-user folder under
    // GetSurfaceFileName(object name); the path written in *writtenPath when given.
    bool SaveSurfaceForObject(std::string* writtenPath = nullptr);
    // The object's name with ".bin", every character that is not a letter, digit,
    // '-', '_' or '.' replaced by '_', leading dots dropped, at most 120 characters:
    // a plain file name that cannot leave the folder it is joined to.
    static std::string GetSurfaceFileName(const std::string& objectName);
    // The same rule for any file name.
    static std::string SanitizeFileName(const std::string& text);

    void AddExcludedObject(GeomObject* object);
    void RemoveNodesUnderExcludedObjects();

    bool GetHeightAt(float x, float y, D3DXVECTOR3* out) const;
    bool IsWalkable(float x, float y, D3DXVECTOR3* point) const;

    NetNode* GetNodeAt(int row, int col) const;
    NetNode* FindNodeNear(float x, float y) const;
    NetNode* GetRandomNode();
    NetNode* GetRandomNodeInRange(const D3DXVECTOR3& position, float d1, float d2) const;

    bool FindPath(NetNode* startNode, NetNode* goalNode, std::vector<NetNode*>& path, bool thin);
    bool FindPathFromPosition(const D3DXVECTOR3& position, NetNode* goalNode, std::vector<NetNode*>& path,
                              bool thin);
    bool FindPathToSpline(NetNode* startNode, NetNode* goalNode, CSpline* spline, bool thin);

    float GetOriginX() const { return m_Net.GetOriginX(); }
    float GetOriginY() const { return m_Net.GetOriginY(); }
    float GetMaxX() const { return m_Net.GetMaxX(); }
    float GetMaxY() const { return m_Net.GetMaxY(); }
    float GetWidth() const { return m_Net.GetWidth(); }
    float GetHeight() const { return m_Net.GetHeight(); }
    float GetMinHeight() const { return m_bValid ? m_Net.GetMinHeight() : 0.0f; }
    float GetMaxHeight() const { return m_bValid ? m_Net.GetMaxHeight() : 0.0f; }

    bool IsValid() const { return m_bValid; }
    GeomObject* GetSourceObject() const { return m_pSource; }
    RegularNet& GetNet() { return m_Net; }
    const RegularNet& GetNet() const { return m_Net; }

    void DrawDebug(CDebugInfo* debug) const;

private:
    bool ReadSurfaceBytes(const std::string& name, std::vector<std::uint8_t>& bytes) const;
    bool ParseSurface(const std::vector<std::uint8_t>& bytes, GeomObject* object, int widthCells,
                      int heightCells);

    GeomObject* m_pSource = nullptr;
    bool m_bValid = false;
    std::vector<GeomObject*> m_Excluded;
    RegularNet m_Net;
};

// The nearest hit of a world-space ray with the object's triangles (without its
// children), both faces counted.
bool IntersectObjectRay(GeomObject* object, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                        D3DXVECTOR3* hit);
