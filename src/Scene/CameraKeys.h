// The keys both controlled cameras read alike: the six movement keys in either layout
// and the digit keys of the stored camera states.
#pragma once

#include "Engine/Input/ControlInput.h"

struct HeldMoveKeys
{
    bool left, right, forward, back, up, down;
};

// The arrows with End / Insert for up / down, or W A S D with R / F.
HeldMoveKeys ReadMoveKeys(IControlInput* input, bool wasdLayout);

// Every held digit key acts on its state slot: with Ctrl it stores the view there, with
// Shift it forgets the slot, alone it recalls the view.
template <typename Camera>
void ApplyStateKeys(IControlInput* input, Camera* camera, void (Camera::*store)(int),
                    void (Camera::*recall)(int))
{
    const bool ctrl = input->IsKeyHeld(VK_CONTROL), shift = input->IsKeyHeld(VK_SHIFT);
    for (int slot = 0; slot < Camera::kStateCount; ++slot)
    {
        if (!input->IsKeyHeld('0' + slot))
            continue;
        if (ctrl)
            (camera->*store)(slot);
        else if (shift)
            camera->InvalidateState(slot);
        else
            (camera->*recall)(slot);
    }
}
