// The free camera's input, polled every 20 ms: mouse turn, orbit and pan, the movement
// keys, the wheel, and the digit keys that store and recall camera states.
#include "Engine/Input/ControlInput.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Text/ObjectInformation.h"

#include "CameraKeys.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr float kPi = 3.14159265f;

D3DXVECTOR3 Normalised(D3DXVECTOR3 v)
{
    D3DXVec3Normalize(&v, &v);
    return v;
}

// The horizontal direction to the right of a control-space view direction; zero when
// the view looks straight up or down.
D3DXVECTOR3 HorizontalRight(const D3DXVECTOR3& f)
{
    return Normalised(D3DXVECTOR3(f.z, 0.0f, -f.x));
}

// The position of the object selected in the object information display, in control
// space; the origin when nothing is selected.
D3DXVECTOR3 SelectedPivot()
{
    CObjectInformation* selected = ObjectInformationDisplay::Instance()->GetSelected();
    if (!selected)
        return D3DXVECTOR3(0, 0, 0);
    const float* p = selected->GetObjectPosition();
    return D3DXVECTOR3(p[0], p[2], p[1]);
}

void CALLBACK ControlledCameraTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    if (CControlledCamera* camera = GetControlledCamera())
        camera->ProcessInput();
}

} // namespace

void StartControlledCameraTimer()
{
    // One timer a process: a camera made again after its predecessor was replaced must
    // not be polled twice as often.
    static bool started = false;
    if (started)
        return;
    started = SetTimer(nullptr, 0, 20, ControlledCameraTimerProc) != 0;
}

void CControlledCamera::ProcessInput()
{
    IControlInput* input = GetControlInput();
    const D3DXVECTOR3 ahead(0, 0, 1);
    D3DXVECTOR3 F;
    D3DXVec3TransformCoord(&F, &ahead, &m_Rotation);

    // Mouse motion made outside the window is thrown away, and no key is read.
    const POINT cursor = input->GetCursor();
    RECT rect;
    if (input->GetWindowRect(m_Window, &rect) &&
        (cursor.x < rect.left || cursor.x > rect.right || cursor.y < rect.top || cursor.y > rect.bottom))
    {
        const std::int32_t* totals = input->PollMouse();
        std::copy(totals, totals + 4, m_LastMouse);
        return;
    }

    const float s = input->IsKeyToggled(VK_CAPITAL) ? m_MoveSpeed * 0.2f : m_MoveSpeed;
    const auto [left, right, forward, back, up, down] = ReadMoveKeys(input, m_bWasdLayout);

    const std::int32_t* totals = input->PollMouse();
    const float dx = static_cast<float>(totals[0] - m_LastMouse[0]);
    const float dy = static_cast<float>(totals[1] - m_LastMouse[1]);
    const float dz = static_cast<float>(totals[2] - m_LastMouse[2]);
    std::copy(totals, totals + 4, m_LastMouse);
    if (m_bInputSuspended)
        return;

    const bool leftButton = input->IsKeyHeld(VK_LBUTTON), middleButton = input->IsKeyHeld(VK_MBUTTON);
    if (leftButton || middleButton)
    {
        const D3DXVECTOR3 f = Normalised(F);
        const float a = dx * 0.002f;
        float b = dy * 0.002f;
        const float elevation = std::acos(std::min(1.0f, std::max(-1.0f, f.y)));
        if (elevation + b < 0.01f || elevation + b > kPi - 0.01f)
            b = 0.0f;
        const D3DXVECTOR3 axis = HorizontalRight(f);
        D3DXMATRIX pitch, yaw;
        // Without a horizontal right direction there is no axis to pitch about.
        if (D3DXVec3LengthSq(&axis) > 0.0f)
            D3DXMatrixRotationAxis(&pitch, &axis, b);
        else
            D3DXMatrixIdentity(&pitch);
        D3DXMatrixRotationY(&yaw, a);
        const D3DXMATRIX m = pitch * yaw;
        m_Rotation = m_Rotation * m;
        if (middleButton)
        {
            const D3DXVECTOR3 pivot = SelectedPivot();
            const D3DXVECTOR3 relative = m_ControlPosition - pivot;
            D3DXVECTOR3 turned;
            D3DXVec3TransformCoord(&turned, &relative, &m);
            m_ControlPosition = turned + pivot;
        }
        if (!m_bCursorCaptured)
        {
            m_bCursorCaptured = true;
            m_SavedCursor[0] = cursor.x;
            m_SavedCursor[1] = cursor.y;
        }
        input->SetCursor(POINT{m_SavedCursor[0], m_SavedCursor[1]});
    }
    else if (m_bCursorCaptured)
    {
        m_bCursorCaptured = false;
        input->SetCursor(POINT{m_SavedCursor[0], m_SavedCursor[1]});
    }

    if (input->IsKeyHeld(VK_RBUTTON))
    {
        const D3DXVECTOR3 r = HorizontalRight(F);
        D3DXVECTOR3 u;
        D3DXVec3Cross(&u, &r, &F);
        u = Normalised(u);
        m_ControlPosition += r * s * dx * 0.3f + u * s * dy * 0.3f;
    }
    if (left || right)
        m_ControlPosition += HorizontalRight(F) * s * (left ? -1.0f : 1.0f);
    if (forward || back || dz != 0.0f)
    {
        const D3DXVECTOR3 f = Normalised(F);
        // The wheel replaces the keys in its tick.
        if (dz != 0.0f)
            m_ControlPosition += f * s * dz * 0.05f;
        else
            m_ControlPosition += f * s * (forward ? 1.0f : -1.0f);
    }
    if (up)
        m_ControlPosition.y += s;
    if (down)
        m_ControlPosition.y -= s;

    ApplyStateKeys(input, this, &CControlledCamera::SaveState, &CControlledCamera::RestoreState);
}
