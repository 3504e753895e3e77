/*
 * Reads the held state of six movement keys in one of two layouts; both brace lists must keep
 * HeldMoveKeys' order: left, right, forward, back, up, down.
 */
#include "CameraKeys.h"

HeldMoveKeys ReadMoveKeys(IControlInput* input, bool wasdLayout)
{
    struct Codes
    {
        int left, right, forward, back, up, down;
    };
    const Codes keys = wasdLayout ? Codes{'A', 'D', 'W', 'S', 'R', 'F'}
                                  : Codes{VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN, VK_END, VK_INSERT};
    return {input->IsKeyHeld(keys.left), input->IsKeyHeld(keys.right), input->IsKeyHeld(keys.forward),
            input->IsKeyHeld(keys.back), input->IsKeyHeld(keys.up),    input->IsKeyHeld(keys.down)};
}
