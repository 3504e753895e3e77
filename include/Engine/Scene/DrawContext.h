// What one draw of a mesh needs to know about where it is seen from: the item's world
// transform and the view's camera, transforms and lights. Built once per view and
// item by the render queue and passed down to the material's shader values, so that
// nothing on the way reads what another view left behind.
//
// The fog, ambient, depth-bias and clip-plane values are not carried: they are render
// states the device draws with (the item's own overrides set them after its state
// save), and a shader value taken from anywhere else would disagree with the
// fixed-function fog and lighting of the same draw.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class Camera;
class Light;
class LightList;
struct SceneView;

struct DrawContext
{
    // Direct3D 9's fixed-function light slots.
    static constexpr int kLightSlots = 8;

    // One device light slot as the draw has it.
    struct LightSlot
    {
        bool on = false;
        D3DLIGHT9 light = {};
    };

    D3DXMATRIX world;
    D3DXMATRIX view;
    D3DXMATRIX projection;
    // Where the viewing camera reports itself (Camera::GetPosition); without a camera
    // the eye is the origin.
    bool hasEye = false;
    D3DXVECTOR3 eye{0, 0, 0};
    // The cameras the environment and the projected maps follow.
    Camera* environmentCamera = nullptr;
    Camera* projectionCamera = nullptr;
    // The camera a projected map is thrown from (the view's; none projects nothing).
    Camera* projector = nullptr;
    // The view has a light list: the enabled lights it hands the device, in slot order.
    bool hasLightList = false;
    std::vector<Light*> lights;
    // The device slots while the item draws: the list's lights less the ones the item
    // switches off.
    std::array<LightSlot, kLightSlots> slots{};
    // The view's depth bias for the passes after a multi-pass material's first.
    float depthBias = 0.001f;

    // The view without an item (world: identity), with the view's lights only (a view
    // without a light list draws with none). A view without a camera is the caller's
    // fault: it is logged ("DrawContext: a view without a camera was handed to a draw;
    // it draws nothing") and nothing is returned, so that the draw stops there instead
    // of drawing from whatever another view left on the device.
    static std::optional<DrawContext> ForView(const SceneView& view);
    // Seen from nowhere: identity transforms, no eye, cameras or lights. What a
    // material's setup writes its starting values with; every pass writes its own from
    // its draw's context before it draws.
    static DrawContext Unseen();
    // The same for one item: its world transform and the light slots it switches off.
    DrawContext ForItem(const D3DXMATRIX& itemWorld, std::uint8_t lightsOff) const;

    // The lowest slot that is on, or null.
    const D3DLIGHT9* FirstEnabledLight() const;
    // The slot of the `index`-th slot that is on, or -1.
    int NthEnabledSlot(int index) const;
    // The slots on: an all-lights material draws its light passes once for each.
    int EnabledSlotCount() const;
};
