// The user-controlled cameras' input: a scripted keyboard, mouse and cursor drive the
// free and the sphere camera tick by tick; the system source and DirectInput run as
// they do under this platform; the timer feeds the instance.
#include "Engine/Input/ControlInput.h"
#include "Engine/Scene/ControlledCamera.h"

#include "Engine/Utils/Log.h"
#include "EntryLimit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>

namespace
{

// Input as a test script sets it: held and toggled keys, the cursor, the window and
// the mouse totals.
class ScriptedInput : public IControlInput
{
public:
    ScriptedInput() { SetControlInput(this); }
    ~ScriptedInput() override { SetControlInput(nullptr); }

    bool IsKeyHeld(int key) override { return held.count(key) != 0; }
    bool IsKeyToggled(int key) override { return toggled.count(key) != 0; }
    POINT GetCursor() override { return cursor; }
    void SetCursor(POINT at) override
    {
        cursor = at;
        ++cursorMoves;
    }
    void ShowCursor(bool show) override { shown = show; }
    bool GetWindowRect(HWND window, RECT* out) override
    {
        if (!window)
            return false;
        *out = rect;
        return true;
    }
    const std::int32_t* PollMouse() override { return totals; }

    std::set<int> held, toggled;
    POINT cursor = {100, 100};
    RECT rect = {0, 0, 640, 480};
    std::int32_t totals[4] = {0, 0, 0, 0};
    int cursorMoves = 0;
    bool shown = true;
};

HWND FakeWindow()
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
}

// A free camera looking along control-space +z (scene +y), at the origin.
void Reset(CControlledCamera& camera)
{
    camera.SetSaveStates(false);
    camera.SetWindow(FakeWindow());
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.SetRotation(identity);
    const D3DXVECTOR3 origin(0, 0, 0);
    camera.SetPosition(&origin);
    camera.SetMoveSpeed(10.0f);
}

D3DXVECTOR3 ViewDirection(const CControlledCamera& camera)
{
    const D3DXVECTOR3 ahead(0, 0, 1);
    D3DXVECTOR3 f;
    D3DXVec3TransformCoord(&f, &ahead, &camera.GetRotation());
    return f;
}

void ExpectNear(const D3DXVECTOR3& got, const D3DXVECTOR3& want, float tolerance = 1e-4f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

} // namespace

TEST(ControlledCameraInput, MovementKeysWheelAndCapsLock)
{
    ScriptedInput input;
    CControlledCamera camera;
    struct Case
    {
        const char* what;
        std::set<int> held;
        bool wasd, caps;
        int wheel;
        D3DXVECTOR3 moved; // control space, move speed 10
    };
    const Case cases[] = {
        {"left", {VK_LEFT}, false, false, 0, {-10, 0, 0}},
        {"left and right: left wins", {VK_LEFT, VK_RIGHT}, false, false, 0, {-10, 0, 0}},
        {"up and down arrows: forward wins", {VK_UP, VK_DOWN}, false, false, 0, {0, 0, 10}},
        {"back", {VK_DOWN}, false, false, 0, {0, 0, -10}},
        {"a wheel notch replaces the keys", {VK_UP, VK_DOWN}, false, false, 120, {0, 0, 60}},
        {"End rises, Insert sinks, together nothing", {VK_END, VK_INSERT}, false, false, 0, {0, 0, 0}},
        {"End", {VK_END}, false, false, 0, {0, 10, 0}},
        {"Caps Lock slows to a fifth", {VK_RIGHT, VK_INSERT}, false, true, 0, {2, -2, 0}},
        {"letters in the letter layout", {'W', 'D', 'R'}, true, false, 0, {10, 10, 10}},
        {"arrows do nothing in the letter layout", {VK_UP, VK_LEFT}, true, false, 0, {0, 0, 0}},
        {"letters do nothing in the arrow layout", {'W', 'A'}, false, false, 0, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Reset(camera);
        camera.SetWasdLayout(c.wasd);
        input.held = c.held;
        input.toggled.clear();
        if (c.caps)
            input.toggled.insert(VK_CAPITAL);
        camera.ProcessInput(); // takes the mouse totals as they stand
        Reset(camera);
        input.totals[2] += c.wheel;
        camera.ProcessInput();
        ExpectNear(camera.GetControlPosition(), c.moved);
    }
}

TEST(ControlledCameraInput, MouseTurnsOrbitsAndPansButNeverFromOutsideTheWindow)
{
    ScriptedInput input;
    CControlledCamera camera;
    Reset(camera);
    camera.ProcessInput();

    // Left button: 100 counts right turn the view by 0.2 rad about control-space up.
    input.held = {VK_LBUTTON};
    input.cursor = {300, 200};
    input.totals[0] += 100;
    camera.ProcessInput();
    const D3DXVECTOR3 turned = ViewDirection(camera);
    EXPECT_NEAR(std::atan2(turned.x, turned.z), 0.2f, 1e-4f);
    EXPECT_NEAR(turned.y, 0.0f, 1e-5f);
    // The cursor is pinned where the drag began.
    input.cursor = {350, 260};
    camera.ProcessInput();
    EXPECT_EQ(input.cursor.x, 300);
    EXPECT_EQ(input.cursor.y, 200);

    // A pitch step that would bring the view within 0.01 rad of up is dropped; the yaw
    // step of the same tick stays.
    Reset(camera);
    camera.ProcessInput();
    input.totals[1] -= 790; // 1.58 rad up
    input.totals[0] += 50;
    camera.ProcessInput();
    const D3DXVECTOR3 f = ViewDirection(camera);
    EXPECT_NEAR(f.y, 0.0f, 1e-5f) << "no pitch";
    EXPECT_NEAR(std::atan2(f.x, f.z), 0.1f, 1e-4f) << "the yaw stays";

    // Releasing the button puts the cursor back.
    input.held.clear();
    input.cursor = {10, 10};
    camera.ProcessInput();
    EXPECT_EQ(input.cursor.x, 300);

    // Middle button: the camera orbits the origin (nothing is selected) by the same turn.
    Reset(camera);
    const D3DXVECTOR3 away(0, 0, -100);
    camera.SetPosition(&away);
    camera.ProcessInput();
    input.held = {VK_MBUTTON};
    input.totals[0] += 785; // about a quarter turn
    camera.ProcessInput();
    EXPECT_NEAR(D3DXVec3Length(&camera.GetControlPosition()), 100.0f, 1e-2f);
    EXPECT_NEAR(camera.GetControlPosition().x, -100.0f, 0.1f);

    // Right button pans along the view's right and up by 0.3 × speed per count.
    Reset(camera);
    input.held = {VK_RBUTTON};
    camera.ProcessInput();
    input.totals[0] += 2;
    input.totals[1] += 1;
    camera.ProcessInput();
    ExpectNear(camera.GetControlPosition(), D3DXVECTOR3(6, -3, 0));

    // Motion made outside the window is thrown away, keys too; coming back turns nothing.
    Reset(camera);
    input.held = {VK_LBUTTON, VK_UP};
    input.cursor = {700, 100};
    input.totals[0] += 400;
    camera.ProcessInput();
    input.held = {VK_LBUTTON};
    input.cursor = {640, 480}; // on the edge counts as inside
    camera.ProcessInput();
    ExpectNear(ViewDirection(camera), D3DXVECTOR3(0, 0, 1));
    ExpectNear(camera.GetControlPosition(), D3DXVECTOR3(0, 0, 0));

    // Suspended input reads the mouse but applies nothing.
    camera.SetInputSuspended(true);
    input.held = {VK_LBUTTON, VK_UP};
    input.totals[0] += 300;
    camera.ProcessInput();
    camera.SetInputSuspended(false);
    input.held.clear();
    camera.ProcessInput();
    ExpectNear(ViewDirection(camera), D3DXVECTOR3(0, 0, 1));
    ExpectNear(camera.GetControlPosition(), D3DXVECTOR3(0, 0, 0));
}

TEST(ControlledCameraInput, DigitKeysStoreRecallAndClearStates)
{
    ScriptedInput input;
    struct Camera : CControlledCamera
    {
        std::array<ControlledCameraState, kStateCount>& States() { return m_States; }
    } camera;
    Reset(camera);
    const D3DXVECTOR3 spot(5, 6, 7);
    camera.SetPosition(&spot);
    input.held = {VK_CONTROL, '5'};
    camera.ProcessInput();
    ASSERT_TRUE(camera.GetState(5).valid);
    ExpectNear(camera.GetState(5).position, spot);

    Reset(camera);
    input.held = {'5'};
    camera.ProcessInput();
    ExpectNear(camera.GetControlPosition(), spot);

    // A recalled field of view of 0 keeps the current one.
    camera.SaveState(2);
    camera.States()[2].fov = 0.0f;
    camera.SetFov(0.7f);
    input.held = {'2'};
    camera.ProcessInput();
    EXPECT_FLOAT_EQ(camera.GetFov(), 0.7f);

    input.held = {VK_SHIFT, '5'};
    camera.ProcessInput();
    EXPECT_FALSE(camera.GetState(5).valid);
}

TEST(ControlledCameraInput, ControlKeysOfBothCameras)
{
    CControlledCamera free;
    free.SetSaveStates(false);
    CRoundControlledCamera sphere(false);
    struct Case
    {
        int key;
        bool wasd;
        bool free, sphere;
    };
    const Case cases[] = {
        {0x26, false, true, true},  {0x26, true, true, false},  {0x10, false, true, false},
        {0x10, true, true, false},  {0x01, false, true, true},  {0x02, false, true, false},
        {'W', true, true, true},    {'W', false, false, false}, {0x2E, false, false, true},
        {0x22, true, false, false}, {'7', true, true, true},    {0x20, false, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        SCOPED_TRACE(c.wasd);
        free.SetWasdLayout(c.wasd);
        sphere.SetWasdLayout(c.wasd);
        EXPECT_EQ(free.IsControlKey(c.key), c.free);
        EXPECT_EQ(sphere.IsControlKey(c.key), c.sphere);
    }
}

TEST(ControlledCameraInput, TheSphereCameraMovesOverItsSphere)
{
    ScriptedInput input;
    CRoundControlledCamera camera(false);
    EXPECT_EQ(camera.GetPosition()[2], 20000.0f);
    camera.SetLookAngleLimits(0.5235988f, 2.0943952f);
    // Halfway between the limits from the direction to the centre.
    const D3DXVECTOR3 look = camera.GetLookDirection();
    EXPECT_NEAR(std::acos(-look.z), 1.3089969f, 1e-4f);
    EXPECT_NEAR(D3DXVec3Length(&look), 1.0f, 1e-5f);
    camera.UpdateViewMatrix();
    // The view looks along the look direction from the eye.
    const D3DXMATRIX& view = camera.GetViewMatrix();
    const D3DXVECTOR3 eye(camera.GetPosition()[0], camera.GetPosition()[1], camera.GetPosition()[2]);
    D3DXVECTOR3 inView;
    const D3DXVECTOR3 ahead = eye + look * 10.0f;
    D3DXVec3TransformCoord(&inView, &ahead, &view);
    ExpectNear(inView, D3DXVECTOR3(0, 0, 10), 1e-2f);

    struct Case
    {
        const char* what;
        std::set<int> held;
    };
    const Case moves[] = {
        {"forward", {VK_UP}}, {"right", {VK_RIGHT}}, {"back", {VK_DOWN}}, {"left", {VK_LEFT}}};
    camera.SetOptions(true, true, true, false);
    for (const Case& c : moves)
    {
        SCOPED_TRACE(c.what);
        const D3DXVECTOR3 before(camera.GetPosition()[0], camera.GetPosition()[1], camera.GetPosition()[2]);
        input.held = c.held;
        camera.ProcessInput();
        const D3DXVECTOR3 after(camera.GetPosition()[0], camera.GetPosition()[1], camera.GetPosition()[2]);
        EXPECT_NEAR(D3DXVec3Length(&after), 20000.0f, 0.5f) << "stays on the sphere";
        const D3DXVECTOR3 step = after - before;
        EXPECT_NEAR(D3DXVec3Length(&step), 200.0f, 2.0f) << "0.01 rad of a 20000 sphere";
        // The look direction turns with the eye: its angle to the centre stays.
        D3DXVECTOR3 u;
        D3DXVec3Normalize(&u, &after);
        EXPECT_NEAR(D3DXVec3Dot(&u, &camera.GetLookDirection()), look.z, 1e-3f);
    }

    // Altitude and roll keys.
    input.held = {VK_END};
    camera.ProcessInput();
    EXPECT_NEAR(D3DXVec3Length(reinterpret_cast<const D3DXVECTOR3*>(camera.GetPosition())), 20100.0f, 0.5f);
    input.held = {VK_DELETE, VK_NEXT};
    camera.ProcessInput();
    EXPECT_FLOAT_EQ(camera.GetRoll(), -0.01f);

    // Mouse look with the left button; the cursor is hidden while it is held and shown
    // where it was once released.
    input.held = {VK_LBUTTON};
    input.cursor = {150, 150};
    camera.ProcessInput();
    EXPECT_FALSE(input.shown);
    const D3DXVECTOR3 lookBefore = camera.GetLookDirection();
    input.cursor = {250, 150};
    camera.ProcessInput();
    const float turned = std::acos(std::min(1.0f, D3DXVec3Dot(&lookBefore, &camera.GetLookDirection())));
    // 0.2 rad about the (rolled) direction to the eye, which the look is not square to.
    EXPECT_GT(turned, 0.15f);
    EXPECT_LT(turned, 0.201f);
    input.held.clear();
    input.cursor = {300, 300};
    camera.ProcessInput();
    EXPECT_TRUE(input.shown);
    EXPECT_EQ(input.cursor.x, 150);

    // States: Ctrl+digit stores the sphere's fields, a digit recalls them.
    input.held = {VK_CONTROL, '4'};
    camera.ProcessInput();
    const D3DXVECTOR3 stored = camera.GetState(4).position;
    camera.SetDistance(5000.0f);
    input.held = {'4'};
    camera.ProcessInput();
    ExpectNear(D3DXVECTOR3(camera.GetPosition()[0], camera.GetPosition()[1], camera.GetPosition()[2]), stored,
               1e-2f);
    EXPECT_FLOAT_EQ(camera.GetRoll(), -0.01f);
}

TEST(ControlledCameraInput, SystemInputAndTheMouseReaderRunHere)
{
    // No scripted source: the system's answers without a window and without keys held.
    IControlInput* system = GetControlInput();
    RECT rect;
    EXPECT_FALSE(system->GetWindowRect(nullptr, &rect));
    system->IsKeyHeld(VK_LBUTTON);
    system->GetCursor();
    const std::size_t mark = LogMark();
    MouseReader* reader = CreateDirectInput();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader, GetMouseReader());
    EXPECT_EQ(reader, CreateDirectInput()) << "made once";
    const bool created = GetDirectInput() != nullptr;
    EXPECT_EQ(LogSince(mark).find("Failed to create DirectInput8") != std::string::npos, !created);
    // Unacquired or absent, a poll adds nothing.
    const std::int32_t* totals = system->PollMouse();
    EXPECT_EQ(totals[0], 0);
    EXPECT_EQ(totals[1], 0);
    DIMOUSESTATE state;
    if (!reader->GetDevice())
    {
        EXPECT_EQ(reader->GetState(&state), E_FAIL);
    }
}

TEST(ControlledCameraInput, TheTimerFeedsTheInstance)
{
    ScriptedInput input;
    CControlledCamera* camera = CControlledCamera::LoadStates(nullptr);
    ASSERT_NE(camera, nullptr);
    StartControlledCameraTimer(); // idempotent: the instance may have come another way
    camera->SetSaveStates(false);
    camera->SetWindow(nullptr);
    camera->SetMoveSpeed(1.0f);
    const D3DXVECTOR3 start = camera->GetControlPosition();
    input.held = {VK_END};
    // The main loop dispatches the 20 ms timer: a few ticks raise the camera.
    constexpr DWORD kLookMilliseconds = 5; // a quarter of the timer's period
    EntryLimit::WaitUntil(
        [&] {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&message);
            return camera->GetControlPosition().y >= start.y + 2.0f;
        },
        kLookMilliseconds);
    input.held.clear();
    EXPECT_GE(camera->GetControlPosition().y, start.y + 2.0f);
    SetControlledCamera(nullptr);
}
