// The sphere camera: it moves over a sphere round a centre point, looks along the
// sphere's surface, and is steered by mouse look, the movement keys, altitude and roll.
#include "Engine/Input/ControlInput.h"
#include "Engine/Scene/ControlledCamera.h"

#include "CameraKeys.h"

#include <algorithm>
#include <cmath>

namespace
{

// Works on its own copy, so the caller's vector is kept. A zero vector stays zero.
D3DXVECTOR3 Normalised(D3DXVECTOR3 v)
{
    D3DXVec3Normalize(&v, &v);
    return v;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return c;
}

// v turned about `axis` by `angle`; v unchanged when the axis has no direction (a
// rotation about nothing would scale the vector instead).
D3DXVECTOR3 Rotated(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float angle)
{
    // The negated test also catches a NaN axis. The limit is on the squared length, so it means a
    // length of about 1e-6.
    if (!(D3DXVec3LengthSq(&axis) > 1e-12f))
        return v;
    D3DXMATRIX m;
    D3DXMatrixRotationAxis(&m, &axis, angle);
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &v, &m);
    return out;
}

// The cursor values the sphere camera's input shares across the process.
struct SphereCursor
{
    // False until the first input pass, which then takes the current cursor as the previous one
    // and so sees no movement.
    bool known = false;
    POINT last = {0, 0};
    POINT hiddenAt = {0, 0};
    bool shown = true;
};

SphereCursor& Cursor()
{
    static SphereCursor cursor;
    return cursor;
}

} // namespace

// Builds a matrix for row vectors: the axes fill the columns and the last row moves the eye to the
// origin. The axes must be unit length and perpendicular. With the eye at (0, 0, 20000) and
// forward (0, 0, -1), the last depth term is 20000, which cancels the eye's own -20000.
D3DXMATRIX ViewMatrixFromAxes(const D3DXVECTOR3& forward, const D3DXVECTOR3& up, const D3DXVECTOR3& right,
                              const D3DXVECTOR3& eye)
{
    return D3DXMATRIX(right.x, up.x, forward.x, 0.0f, right.y, up.y, forward.y, 0.0f, right.z, up.z,
                      forward.z, 0.0f, -D3DXVec3Dot(&eye, &right), -D3DXVec3Dot(&eye, &up),
                      -D3DXVec3Dot(&eye, &forward), 1.0f);
}

// An existing controlled camera is returned as it is, whatever its kind, and saveStates is then
// ignored.
CControlledCamera* CRoundControlledCamera::Create(bool saveStates)
{
    if (CControlledCamera* existing = GetControlledCamera())
        return existing;
    SetControlledCamera(new CRoundControlledCamera(saveStates));
    StartControlledCameraTimer();
    return GetControlledCamera();
}

CRoundControlledCamera::CRoundControlledCamera(bool saveStates)
{
    m_ControlPosition = D3DXVECTOR3(0, 0, 20000);
    m_bSaveStates = saveStates;
    if (saveStates)
    {
        const std::string path = GetStatesFilePath();
        if (!path.empty())
            ReadStatesFile(path);
        if (m_States[1].valid)
            RecallState(1);
    }
    // Needed after the recall, because RecallState changes the position and direction but does not
    // rebuild the matrices.
    UpdateViewMatrix();
}

// Points at the live member, so the three floats change as the camera moves.
const float* CRoundControlledCamera::GetPosition()
{
    return &m_ControlPosition.x;
}

// Up on the sphere is the direction from the centre to the eye; roll then turns it about the line
// of sight.
D3DXVECTOR3 CRoundControlledCamera::RolledUp() const
{
    return Rotated(Normalised(m_ControlPosition - m_Centre), m_LookDirection, m_Roll);
}

void CRoundControlledCamera::UpdateViewMatrix()
{
    const D3DXVECTOR3 u = RolledUp();
    // The look direction is seldom perpendicular to the rolled up vector, so up is rebuilt from
    // right and look to get three perpendicular axes. Looking exactly along the up vector would
    // make both products zero.
    const D3DXVECTOR3 r = Normalised(Cross(m_LookDirection, u));
    const D3DXVECTOR3 v = Normalised(Cross(r, m_LookDirection));
    m_View = ViewMatrixFromAxes(m_LookDirection, v, r, m_ControlPosition);
    m_Up = v;
    // The world matrix carries the position only; the orientation is in the view matrix.
    D3DXMatrixTranslation(&m_World, m_ControlPosition.x, m_ControlPosition.y, m_ControlPosition.z);
}

// The digits and the first group count in both layouts; the letters and the second group exclude
// each other through m_bWasdLayout.
bool CRoundControlledCamera::IsControlKey(int key)
{
    switch (key)
    {
    case 0x01:
    case 0x11:
    case 0x14:
    case 0xFF:
        return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
        return m_bWasdLayout;
    case 0x22:
    case 0x23:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x2D:
    case 0x2E:
        return !m_bWasdLayout;
    default:
        return key >= '0' && key <= '9';
    }
}

// The angle limit is checked only when the mouse turns the view, so switching it on does not
// correct the current direction.
void CRoundControlledCamera::SetOptions(bool requireLeftButton, bool rollKeys, bool altitudeKeys,
                                        bool limitLookAngle)
{
    m_bRequireLeftButton = requireLeftButton;
    m_bRollKeys = rollKeys;
    m_bAltitudeKeys = altitudeKeys;
    m_bLimitLookAngle = limitLookAngle;
}

// The limits are radians measured from the line towards the centre: 0 looks straight at it, pi/2
// along the surface. The view is put at their midpoint, so 1.0 and 2.0 give 1.5.
void CRoundControlledCamera::SetLookAngleLimits(float minAngle, float maxAngle)
{
    m_MinLookAngle = minAngle;
    m_MaxLookAngle = maxAngle;
    const D3DXVECTOR3 u = Normalised(m_ControlPosition - m_Centre);
    m_LookDirection = Rotated(-u, Cross(u, m_LookDirection), (minAngle + maxAngle) / 2);
}

void CRoundControlledCamera::SetPositionAndDirection(const D3DXVECTOR3& position,
                                                     const D3DXVECTOR3& direction)
{
    m_ControlPosition = position;
    m_LookDirection = direction;
    const D3DXVECTOR3 u = Normalised(m_ControlPosition - m_Centre);
    // Only the heading of the given direction survives. The line to the centre is turned towards
    // it by the midpoint of the limits, so its own steepness is dropped. A direction along the
    // radius has no heading and leaves the view on the centre.
    m_LookDirection = Rotated(-u, Cross(direction, u), (m_MinLookAngle + m_MaxLookAngle) / 2);
}

void CRoundControlledCamera::SetDistance(float distance)
{
    m_ControlPosition = Normalised(m_ControlPosition - m_Centre) * distance;
}

// The slot is used as an index without a range check. Look limits and options are not part of a
// state.
void CRoundControlledCamera::StoreState(int slot)
{
    ControlledCameraState& state = m_States[static_cast<std::size_t>(slot)];
    state.nearPlane = m_NearPlane;
    state.farPlane = m_FarPlane;
    state.position = m_ControlPosition;
    state.lookDirection = m_LookDirection;
    state.centre = m_Centre;
    state.roll = m_Roll;
    state.fov = m_Fov;
    state.valid = true;
}

void CRoundControlledCamera::RecallState(int slot)
{
    const ControlledCameraState& state = m_States[static_cast<std::size_t>(slot)];
    // A slot the free camera stored has no look direction: the view would be undefined.
    if (!state.valid || !(D3DXVec3LengthSq(&state.lookDirection) > 0.0f))
        return;
    m_NearPlane = state.nearPlane;
    m_FarPlane = state.farPlane;
    m_ControlPosition = state.position;
    m_LookDirection = state.lookDirection;
    m_Centre = state.centre;
    m_Roll = state.roll;
    m_Fov = state.fov;
}

// Applies one step of input: look, movement, altitude, roll, then the state keys. Steps are fixed
// per call, not scaled by elapsed time, so the speed follows the call rate. The matrices keep
// their old values until UpdateViewMatrix runs.
void CRoundControlledCamera::ProcessInput()
{
    IControlInput* input = GetControlInput();
    SphereCursor& shared = Cursor();
    POINT at = input->GetCursor();
    if (!shared.known)
    {
        shared.known = true;
        shared.last = at;
    }
    const auto [left, right, forward, back, up, down] = ReadMoveKeys(input, m_bWasdLayout);
    const bool rollLeft = input->IsKeyHeld(VK_DELETE), rollRight = input->IsKeyHeld(VK_NEXT);

    if (!m_bRequireLeftButton || input->IsKeyHeld(VK_LBUTTON))
    {
        // Done once per look, before the cursor is moved, so hiddenAt is the place to return it
        // to.
        if (shared.shown)
        {
            input->ShowCursor(false);
            shared.hiddenAt = at;
            shared.shown = false;
        }
        // The cursor is kept inside a small field so that it never stops at a screen edge.
        if (at.x < 10 || at.x > 400)
        {
            // The previous position shifts by the same amount, so the jump adds no turn. With at.x
            // = 405 and last.x = 398, they become 200 and 193, and dx is still 7.
            shared.last.x += 200 - at.x;
            at.x = 200;
        }
        if (at.y < 10 || at.y > 400)
        {
            shared.last.y += 200 - at.y;
            at.y = 200;
        }
        input->SetCursor(at);
        const float dx = static_cast<float>(at.x - shared.last.x);
        const float dy = static_cast<float>(at.y - shared.last.y);
        if (dx != 0.0f || dy != 0.0f)
        {
            // Two up vectors are needed: the unrolled one for measuring the angle limit, the
            // rolled one so that the mouse turns the view relative to the tilted screen.
            const D3DXVECTOR3 u0 = Normalised(m_ControlPosition - m_Centre);
            const D3DXVECTOR3 u = Rotated(u0, m_LookDirection, m_Roll);
            m_LookDirection = Rotated(m_LookDirection, u, dx * -0.002f);
            const D3DXVECTOR3 afterYaw = m_LookDirection;
            // Pitch is much slower than yaw: 10 pixels give 0.003 radians here against 0.02 above.
            m_LookDirection = Rotated(m_LookDirection, Cross(m_LookDirection, u), dy * -0.0003f);
            if (m_bLimitLookAngle)
            {
                m_LookDirection = Normalised(m_LookDirection);
                // Rounding can push the dot product just past 1, for which acos returns NaN, so it
                // is clamped first.
                const float angle =
                    std::acos(std::min(1.0f, std::max(-1.0f, -D3DXVec3Dot(&u0, &m_LookDirection))));
                // Only the pitch is undone, so the view can still turn sideways while it rests
                // against a limit.
                if (angle < m_MinLookAngle || angle > m_MaxLookAngle)
                    m_LookDirection = afterYaw;
            }
        }
    }
    else if (!shared.shown)
    {
        input->SetCursor(shared.hiddenAt);
        input->ShowCursor(true);
        shared.shown = true;
    }
    // Updated even when looking is off, so that cursor travel in between does not become a sudden
    // turn at the next press.
    shared.last = at;

    if (left || right || forward || back)
    {
        const D3DXVECTOR3 u = Normalised(m_ControlPosition - m_Centre);
        const D3DXVECTOR3 side = Cross(m_LookDirection, u);
        // Moving over the sphere turns the eye and a point ahead of it together.
        const auto move = [this](const D3DXVECTOR3& axis, float angle) {
            // The distance ahead cancels out when the difference is normalised; turning both
            // points keeps the view at the same angle to the surface.
            const D3DXVECTOR3 ahead = m_ControlPosition + m_LookDirection * 1000.0f;
            const D3DXVECTOR3 eye = Rotated(m_ControlPosition, axis, angle);
            const D3DXVECTOR3 target = Rotated(ahead, axis, angle);
            m_ControlPosition = eye;
            m_LookDirection = Normalised(target - eye);
        };
        // The axis is the part of the look direction that lies along the surface. Left wins when
        // both keys are held. A sideways and a forward step can happen in one call, both using
        // axes taken before either move.
        if (left || right)
            move(Normalised(Cross(u, side)), left ? -0.01f : 0.01f);
        if (forward || back)
            move(Normalised(side), forward ? -0.01f : 0.01f);
    }
    // Moves along the radius by 100 units and leaves the look direction alone; up wins over down.
    if (m_bAltitudeKeys && (up || down))
        m_ControlPosition += Normalised(m_ControlPosition - m_Centre) * (up ? 100.0f : -100.0f);
    if (m_bRollKeys)
    {
        // The roll adds up without being wrapped to one turn.
        if (rollLeft)
            m_Roll -= 0.01f;
        else if (rollRight)
            m_Roll += 0.01f;
    }

    // Last, so a stored state includes this call's movement and a recalled one is not altered by
    // it.
    ApplyStateKeys(input, this, &CRoundControlledCamera::StoreState, &CRoundControlledCamera::RecallState);
}
