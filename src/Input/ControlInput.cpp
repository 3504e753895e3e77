// The system's input for the user-controlled cameras: user32 for keys and the cursor,
// DirectInput 8 for the relative mouse motion and the wheel.
#include "Engine/Input/ControlInput.h"

#include "Engine/Utils/Log.h"

#include <memory>

namespace
{

// Supplies camera input: key and cursor state from user32, and mouse motion added up from
// DirectInput. GetControlInput hands out the installed replacement or else the built-in object,
// whose PollMouse goes through CreateDirectInput to the single MouseReader. The DirectInput
// interface and the reader are created at first use and then kept. If creation fails, a reader
// without a device takes its place, so polling still works and returns unchanged totals.
struct DirectInputHolder
{
    IDirectInput8A* input = nullptr;
    bool tried = false;
    ~DirectInputHolder()
    {
        if (input)
            input->Release();
    }
};

DirectInputHolder& DirectInputInstance()
{
    static DirectInputHolder holder;
    return holder;
}

std::unique_ptr<MouseReader>& ReaderInstance()
{
    static std::unique_ptr<MouseReader> reader;
    return reader;
}

class SystemControlInput : public IControlInput
{
public:
    // The high bit of GetKeyState means down and the low bit toggled: 0x8001 & 0xF000 is non-zero,
    // and 0x8001 & 0x000F is 1.
    bool IsKeyHeld(int key) override { return (::GetKeyState(key) & 0xF000) != 0; }
    bool IsKeyToggled(int key) override { return (::GetKeyState(key) & 0x000F) != 0; }
    POINT GetCursor() override
    {
        POINT at = {0, 0};
        ::GetCursorPos(&at);
        return at;
    }
    void SetCursor(POINT at) override { ::SetCursorPos(at.x, at.y); }
    // user32 keeps a display counter, so calls must balance: two hides need two shows.
    void ShowCursor(bool show) override { ::ShowCursor(show ? TRUE : FALSE); }
    bool GetWindowRect(HWND window, RECT* rect) override
    {
        return window && ::GetWindowRect(window, rect) != FALSE;
    }
    const std::int32_t* PollMouse() override { return CreateDirectInput()->Poll(); }
};

// Not owned; null selects the built-in input.
IControlInput* g_pInstalledInput = nullptr;

} // namespace

// Takes over the caller's reference without AddRef; null is allowed.
MouseReader::MouseReader(IDirectInputDevice8A* device) : m_pDevice(device) {}

MouseReader::~MouseReader()
{
    if (m_pDevice)
    {
        m_pDevice->Unacquire();
        m_pDevice->Release();
    }
}

// Relative axes report motion since the last read, so deltas 3 and -1 bring a total from 0 to 2.
// The returned pointer is the member array, which later polls change in place.
const std::int32_t* MouseReader::Poll()
{
    DIMOUSESTATE state = {};
    if (m_pDevice && SUCCEEDED(m_pDevice->GetDeviceState(sizeof state, &state)))
    {
        m_Totals[0] += state.lX;
        m_Totals[1] += state.lY;
        m_Totals[2] += state.lZ;
    }
    return m_Totals;
}

// Motion read here is used up and never reaches the totals of Poll.
HRESULT MouseReader::GetState(DIMOUSESTATE* state)
{
    return m_pDevice ? m_pDevice->GetDeviceState(sizeof *state, state) : E_FAIL;
}

HRESULT MouseReader::Acquire()
{
    return m_pDevice ? m_pDevice->Acquire() : E_FAIL;
}

IDirectInput8A* GetDirectInput()
{
    DirectInputHolder& holder = DirectInputInstance();
    if (!holder.tried)
    {
        // Set before the attempt, so a failure is logged once and not retried at each poll.
        holder.tried = true;
        void* created = nullptr;
        if (FAILED(DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A,
                                      &created, nullptr)) ||
            !created)
            LogPrint(&g_Log, "Failed to create DirectInput8\n");
        else
            holder.input = static_cast<IDirectInput8A*>(created);
    }
    return holder.input;
}

MouseReader* CreateDirectInput()
{
    // The interface first, so that it outlives the reader's device at exit.
    IDirectInput8A* input = GetDirectInput();
    std::unique_ptr<MouseReader>& reader = ReaderInstance();
    if (!reader)
    {
        IDirectInputDevice8A* device = nullptr;
        if (input)
        {
            if (FAILED(input->CreateDevice(GUID_SysMouse, &device, nullptr)))
                device = nullptr;
            else if (FAILED(device->SetDataFormat(&c_dfDIMouse)))
            {
                // A device that does not report relative axes would be misread.
                LogPrint(&g_Log, "The mouse does not take the DirectInput mouse data format\n");
                device->Release();
                device = nullptr;
            }
        }
        reader = std::make_unique<MouseReader>(device);
    }
    return reader.get();
}

// Creates nothing: null until a reader exists.
MouseReader* GetMouseReader()
{
    return ReaderInstance().get();
}

// Takes ownership and deletes the previous reader. Passing the current one must do nothing, or it
// would be deleted while still installed. After null, CreateDirectInput builds a new reader.
void SetMouseReader(MouseReader* reader)
{
    if (reader != ReaderInstance().get())
        ReaderInstance().reset(reader);
}

IControlInput* GetControlInput()
{
    static SystemControlInput system;
    return g_pInstalledInput ? g_pInstalledInput : &system;
}

void SetControlInput(IControlInput* input)
{
    g_pInstalledInput = input;
}
