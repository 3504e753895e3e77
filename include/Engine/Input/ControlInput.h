// What the user-controlled cameras read of the keyboard, the mouse and the cursor,
// behind one interface: the system's (user32 key and cursor state, the mouse through
// DirectInput 8) unless another source is installed.
#pragma once

#define DIRECTINPUT_VERSION 0x0800
#include <dinput.h>
#include <windows.h>

#include <cstdint>

// The system mouse read in relative mode: the first three totals add up the motion in
// x, y and the wheel over every successful poll.
class MouseReader
{
public:
    explicit MouseReader(IDirectInputDevice8A* device);
    MouseReader(const MouseReader&) = delete;
    MouseReader& operator=(const MouseReader&) = delete;
    ~MouseReader();

    const std::int32_t* Poll();
    HRESULT GetState(DIMOUSESTATE* state);
    // Takes the device for reading; the application calls it once its window exists.
    HRESULT Acquire();
    IDirectInputDevice8A* GetDevice() const { return m_pDevice; }

private:
    IDirectInputDevice8A* m_pDevice;
    std::int32_t m_Totals[4] = {0, 0, 0, 0};
};

// The process's DirectInput interface, made on first use; null (with one log line) when
// it cannot be made.
IDirectInput8A* GetDirectInput();
// The mouse reader, made on first use over the system mouse (a reader without a device
// when there is no DirectInput: its totals then never move).
MouseReader* CreateDirectInput();
MouseReader* GetMouseReader();
// Installs `reader` (may be null) and deletes the previous one.
void SetMouseReader(MouseReader* reader);

class IControlInput
{
public:
    virtual ~IControlInput() = default;
    // Held: GetKeyState has any of the bits 0xF000 set. Toggled: any of 0x000F.
    virtual bool IsKeyHeld(int key) = 0;
    virtual bool IsKeyToggled(int key) = 0;
    virtual POINT GetCursor() = 0;
    virtual void SetCursor(POINT at) = 0;
    virtual void ShowCursor(bool show) = 0;
    // False when the window has no rectangle (no window, or one that is gone).
    virtual bool GetWindowRect(HWND window, RECT* rect) = 0;
    // Polls the mouse once; the four running totals.
    virtual const std::int32_t* PollMouse() = 0;
};

// The installed source (the system's when none is).
IControlInput* GetControlInput();
// Installs `input` (not owned; null goes back to the system's).
void SetControlInput(IControlInput* input);
