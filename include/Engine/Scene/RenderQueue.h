// The render queue: the drawable objects of a scene, turned each frame into plain
// draw items for one view (culled first), sorted by one 64-bit key and drawn by one
// function. Nothing in the draw calls back into the objects or reads a global: each
// item's mesh draws with a DrawContext made of the view and the item. What the
// culling finds (octree, occluders) belongs to the fill of one view; a pass that
// draws the items otherwise (another material) changes its own items, never the
// objects or their meshes.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <vector>

class GeomObject;
class Material;
class Mesh;
struct RenderOverrides;
struct SceneView;
class ViewCulling;

// Opaque draws come first, grouped by vertex buffer and nearest first in a group;
// transparent ones last, farthest first.
constexpr int kOpaquePriority = 100000;
constexpr int kTransparentPriority = 200000;

// Everything one draw needs.
struct DrawItem
{
    // Priority in the high half, the distance key in the low half (see MakeSortKey).
    std::uint64_t sortKey = 0;
    // The index range and vertex buffer: the mesh's ranges of the shared buffers.
    Mesh* mesh = nullptr;
    Material* material = nullptr;
    D3DXMATRIX world;
    // The owner's states for its own draw; they live as long as the owner.
    const RenderOverrides* overrides = nullptr;
    // Device light slots switched off while this item draws (excluded and range-culled
    // lights), switched on again right after.
    std::uint8_t lightsOff = 0;
    bool transparent = false;
    // Published as the current rendered object while the item draws; never called.
    GeomObject* object = nullptr;
    // Filling order, for ties.
    std::uint32_t sequence = 0;
};

// The 64-bit key that orders (priority, distance key) ascending as the pair does.
std::uint64_t MakeSortKey(int priority, float distanceKey);

// Draws the items, seen from `view`, in their order: per item the alpha states of its
// kind (kept for the next item), then, between a state save and restore, its world
// transform, its overrides, its lights and the passes of its mesh. The view is
// applied to the device while the items draw (AppliedView) and what was there before
// is again afterwards.
void DrawItems(IDirect3DDevice9* device, const std::vector<DrawItem>& items, const SceneView& view);

// What the queue asks of a drawable: its parts (one per mesh) and, for a view, the
// draw items of those of them that can be seen.
class RenderQueueObjectPart
{
public:
    int priority = 0;
    float sortKey = 0.0f;
};

class RenderQueueObject
{
public:
    virtual int GetPartCount() = 0;
    virtual RenderQueueObjectPart* GetPart(int i) = 0;
    // Appends the draw items of the parts the view sees (frustum, octree, occluders),
    // with their sort keys; `culling` is this view's and is asked, never another's.
    // `bufferGroups` numbers the vertex buffers in the order this view's items first
    // meet them.
    virtual void CollectDrawItems(const SceneView& view, ViewCulling& culling,
                                  std::vector<const void*>& bufferGroups, std::vector<DrawItem>& out) = 0;
    // The same with culling of its own for the view.
    void CollectDrawItems(const SceneView& view, std::vector<const void*>& bufferGroups,
                          std::vector<DrawItem>& out);
    // Debug displays (axes, boxes, names, normals) after the view's items are drawn;
    // nothing by default.
    virtual void DrawDebugDisplays(const SceneView& /*view*/) {}

protected:
    ~RenderQueueObject() = default;
};

class RenderQueue
{
public:
    void Add(RenderQueueObject* object);
    void Remove(RenderQueueObject* object);
    // Fill, then Draw.
    void Render(IDirect3DDevice9* device, const SceneView& view);
    // The draw items of every object for the view, culled for it alone, with their keys.
    void Fill(const SceneView& view);
    // The same with the view's culling held by the caller, who may draw more with it.
    void Fill(const SceneView& view, ViewCulling& culling);
    void Sort();
    // Sort, DrawItems, then the objects' debug displays as a pass of their own; the
    // view is applied to the device meanwhile and what was before is put back at the end.
    void Draw(IDirect3DDevice9* device, const SceneView& view);
    const std::vector<DrawItem>& GetItems() const { return m_Items; }
    // The last fill's items, for a pass that changes them before it draws them.
    std::vector<DrawItem>& GetItems() { return m_Items; }
    const std::vector<RenderQueueObject*>& GetObjects() const { return m_Objects; }
    // The parts of every object in the queue.
    std::size_t GetPartCount() const;

private:
    std::vector<RenderQueueObject*> m_Objects;
    std::vector<DrawItem> m_Items;
    std::vector<const void*> m_BufferGroups;
};
