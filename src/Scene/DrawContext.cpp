/*
 * Builds the values one draw works with: matrices, eye, cameras and the state of the light slots.
 * A context starts from identity matrices, is filled from a scene view, and is then copied for
 * each item with that item's world matrix and some lights switched off. Switching off leaves gaps
 * instead of moving lights to other slots, so the queries at the end search the slots for those
 * still on.
 */
#include "Engine/Scene/DrawContext.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Utils/Log.h"

namespace
{

// The lights a list hands the device, slot by slot, as LightList::Apply does: the first
// eight enabled lights in list order.
std::vector<Light*> DeviceLightsOf(const LightList& list)
{
    // Null and disabled lights take no slot, so a later enabled light moves up. The pointers are
    // borrowed from the list.
    std::vector<Light*> lights;
    for (Light* light : list.GetLights())
    {
        if (lights.size() >= static_cast<std::size_t>(DrawContext::kLightSlots))
            break;
        if (light && light->IsEnabled())
            lights.push_back(light);
    }
    return lights;
}

} // namespace

DrawContext DrawContext::Unseen()
{
    DrawContext context;
    D3DXMatrixIdentity(&context.world);
    context.view = context.world;
    context.projection = context.world;
    return context;
}

// Without a camera there is no context at all, so the caller has to test the result before
// drawing.
std::optional<DrawContext> DrawContext::ForView(const SceneView& view)
{
    if (!view.camera)
    {
        LogPrint(&g_Log, "DrawContext: a view without a camera was handed to a draw; it draws nothing\n");
        return std::nullopt;
    }
    DrawContext context = Unseen();
    context.depthBias = view.depthBias;
    context.projector = view.projector;
    context.view = view.view;
    context.projection = view.projection;
    context.hasEye = true;
    context.eye = view.sortOrigin;
    context.environmentCamera = view.camera;
    context.projectionCamera = view.camera;
    if (view.lights)
    {
        // Set even when no light in the list is enabled, which keeps an empty list distinct from a
        // view without one.
        context.hasLightList = true;
        context.lights = DeviceLightsOf(*view.lights);
        for (std::size_t slot = 0; slot < context.lights.size(); ++slot)
        {
            context.slots[slot].on = true;
            context.slots[slot].light = context.lights[slot]->GetDeviceLight();
        }
    }
    return context;
}

DrawContext DrawContext::ForItem(const D3DXMATRIX& itemWorld, std::uint8_t lightsOff) const
{
    DrawContext context = *this;
    context.world = itemWorld;
    // Bit n stands for slot n: a lightsOff of 0x05 switches off slots 0 and 2. The copy alone
    // changes, and its `lights` list stays complete.
    for (int slot = 0; slot < kLightSlots; ++slot)
        if (lightsOff & (1u << slot))
            context.slots[static_cast<std::size_t>(slot)].on = false;
    return context;
}

// The pointer leads into this context and must not outlive it.
const D3DLIGHT9* DrawContext::FirstEnabledLight() const
{
    for (const LightSlot& slot : slots)
        if (slot.on)
            return &slot.light;
    return nullptr;
}

int DrawContext::EnabledSlotCount() const
{
    int count = 0;
    for (const LightSlot& slot : slots)
        count += slot.on ? 1 : 0;
    return count;
}

// Counts enabled slots from 0. With only slots 1 and 3 on, index 1 gives slot 3 and index 2 gives
// -1.
int DrawContext::NthEnabledSlot(int index) const
{
    int seen = 0;
    for (int slot = 0; slot < kLightSlots; ++slot)
        if (slots[static_cast<std::size_t>(slot)].on)
        {
            if (seen == index)
                return slot;
            ++seen;
        }
    return -1;
}
