#include "Engine/Scene/RenderQueue.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/RenderOverrides.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/ViewCulling.h"

#include <algorithm>
#include <cstring>

std::uint64_t MakeSortKey(int priority, float distanceKey)
{
    // Signed priority and float distance both mapped to unsigned numbers of the same
    // order: the sign bit flipped for the integer; for the float, negative values have
    // all bits flipped (their magnitude order reversed), the others the sign bit set.
    const std::uint32_t high = static_cast<std::uint32_t>(priority) ^ 0x80000000u;
    std::uint32_t bits;
    std::memcpy(&bits, &distanceKey, sizeof(bits));
    const std::uint32_t low = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// DrawItems with the view applied by the caller.
static void DrawPublishedItems(IDirect3DDevice9* device, const std::vector<DrawItem>& items,
                               const SceneView& view)
{
    CResourceManager* rm = CResourceManager::Instance();
    const std::optional<DrawContext> viewContext = DrawContext::ForView(view);
    if (!viewContext)
        return;
    for (const DrawItem& item : items)
    {
        // Set outside the state save, so they stay for the next item; the item's own
        // overrides go on top of them.
        if (item.transparent)
        {
            rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        }
        else
        {
            rm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            rm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        }
        rm->SetTransform(D3DTS_WORLD, &item.world);
        rm->PushStates();
        if (item.overrides)
            item.overrides->Apply(rm);
        for (DWORD slot = 0; slot < 8; ++slot)
            if (item.lightsOff & (1u << slot))
                rm->LightEnable(slot, FALSE);
        item.mesh->Render(device, item.material, viewContext->ForItem(item.world, item.lightsOff));
        // The light slots are not part of the saved states.
        for (DWORD slot = 0; slot < 8; ++slot)
            if (item.lightsOff & (1u << slot))
                rm->LightEnable(slot, TRUE);
        rm->PopStates();
    }
}

void DrawItems(IDirect3DDevice9* device, const std::vector<DrawItem>& items, const SceneView& view)
{
    const AppliedView applied(view);
    DrawPublishedItems(device, items, view);
}

void RenderQueueObject::CollectDrawItems(const SceneView& view, std::vector<const void*>& bufferGroups,
                                         std::vector<DrawItem>& out)
{
    ViewCulling culling(view);
    CollectDrawItems(view, culling, bufferGroups, out);
}

void RenderQueue::Add(RenderQueueObject* object)
{
    if (object)
        m_Objects.push_back(object);
}

void RenderQueue::Remove(RenderQueueObject* object)
{
    auto found = std::find(m_Objects.begin(), m_Objects.end(), object);
    if (found != m_Objects.end())
        m_Objects.erase(found);
}

std::size_t RenderQueue::GetPartCount() const
{
    std::size_t count = 0;
    for (RenderQueueObject* object : m_Objects)
        count += static_cast<std::size_t>(object->GetPartCount());
    return count;
}

void RenderQueue::Fill(const SceneView& view)
{
    ViewCulling culling(view);
    Fill(view, culling);
}

void RenderQueue::Fill(const SceneView& view, ViewCulling& culling)
{
    m_Items.clear();
    m_BufferGroups.clear();
    for (RenderQueueObject* object : m_Objects)
        object->CollectDrawItems(view, culling, m_BufferGroups, m_Items);
}

void RenderQueue::Sort()
{
    std::sort(m_Items.begin(), m_Items.end(), [](const DrawItem& a, const DrawItem& b) {
        return a.sortKey != b.sortKey ? a.sortKey < b.sortKey : a.sequence < b.sequence;
    });
}

void RenderQueue::Render(IDirect3DDevice9* device, const SceneView& view)
{
    Fill(view);
    Draw(device, view);
}

void RenderQueue::Draw(IDirect3DDevice9* device, const SceneView& view)
{
    // Applied once for the items and the debug displays, which draw with the view's
    // transforms too.
    const AppliedView applied(view);
    Sort();
    DrawPublishedItems(device, m_Items, view);
    for (RenderQueueObject* object : m_Objects)
        object->DrawDebugDisplays(view);
}
