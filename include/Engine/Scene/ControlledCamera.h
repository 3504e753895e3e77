// The free camera the user steers, and its ten stored camera states.
//
// The camera keeps its position in control space: scene space with Y and Z exchanged,
// so that Y is up; its object world matrix is the translation (x, z, y) of it. There
// is at most one such camera in the process (GetControlledCamera); it writes its
// states to "ControlledCameraStates.bin" in the per-user folder when it is destroyed.
//
// The states file is ten 128-byte records, written and read field by field in
// little-endian order. A file of another size, or one whose records do not read as
// states, is refused with a log line, kept aside as "<name>.bad", and every slot
// stays empty.
#pragma once

#include "Engine/Scene/Camera.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

// One stored state; each camera kind fills only its own fields.
struct ControlledCameraState
{
    D3DXVECTOR3 position{0, 0, 0};
    D3DXVECTOR3 centre{0, 0, 0};
    D3DXVECTOR3 lookDirection{0, 0, 0};
    D3DXMATRIX rotation{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool valid = false;
    float farPlane = 0.0f;
    float nearPlane = 0.0f;
    float fov = 0.0f;
    float roll = 0.0f;

    static constexpr std::size_t kRecordSize = 128;
    // The ranges of a stored state: coordinates and clip planes far beyond any scene's
    // (the farthest plane the camera takes is 260,000), rotation entries of an
    // orientation (at most 1, with room for the rounding of many turns), a field of view
    // below a half turn (0: none stored).
    static constexpr float kMaxCoordinate = 1.0e7f;
    static constexpr float kMaxRotationEntry = 2.0f;
    static constexpr float kMaxFov = 3.14159265f;
    void Write(std::uint8_t (&record)[kRecordSize]) const;
    // False when the record is not a state (a valid flag other than 0 or 1, or a stored
    // state holding a number that is not finite or out of the ranges above); `why`
    // then says which.
    bool Read(const std::uint8_t (&record)[kRecordSize], const char** why = nullptr);
};

class CControlledCamera : public Camera
{
public:
    static constexpr int kStateCount = 10;
    static constexpr std::size_t kStatesFileSize = kStateCount * ControlledCameraState::kRecordSize;

    // The instance, created on first use (states read from the file, the start view
    // taken from the file's slot 1, else from `from`, else a wide default view).
    static CControlledCamera* LoadStates(Camera* from);

    CControlledCamera();
    ~CControlledCamera() override;

    const float* GetPosition() override;
    void Apply(void* context) override;
    void SetPosition(const D3DXVECTOR3* p) override;
    void UpdateViewMatrix() override;

    // One poll of the keyboard and the mouse (every 20 ms from the instance's timer):
    // turn, orbit, pan, move, and store or recall the numbered states.
    virtual void ProcessInput();
    virtual bool IsControlKey(int key);
    void GetAngles(float* yaw, float* pitch) const;
    void SetAngles(float yaw, float pitch);

    void SetRotation(const D3DXMATRIX& rotation);
    const D3DXMATRIX& GetRotation() const { return m_Rotation; }
    const D3DXVECTOR3& GetControlPosition() const { return m_ControlPosition; }
    void SetMoveSpeed(float speed) { m_MoveSpeed = speed; }
    float GetMoveSpeed() const { return m_MoveSpeed; }
    void SetInputSuspended(bool suspended);
    void SetWindow(HWND window) { m_Window = window; }
    HWND GetWindow() const { return m_Window; }
    void SetSaveStates(bool save) { m_bSaveStates = save; }
    void SetWasdLayout(bool on) { m_bWasdLayout = on; }

    void SaveState(int slot);
    void RestoreState(int slot);
    void InvalidateState(int slot);
    const ControlledCameraState& GetState(int slot) const;

    // The path of the states file in the per-user folder (empty when there is none).
    static std::string GetStatesFilePath();
    // True when written whole. Nothing is written when the file cannot be opened (a
    // log line says so).
    bool WriteStatesFile(const std::string& path) const;
    // True when read; a missing, unreadable, short, long or foreign file leaves every
    // slot empty (with a log line for a file that exists but is refused). A refused
    // file is moved aside to the path with ".bad" appended, so that writing the states
    // later does not destroy it.
    bool ReadStatesFile(const std::string& path);

protected:
    bool m_bSaveStates = true;
    D3DXVECTOR3 m_ControlPosition{0, 0, 0};
    D3DXMATRIX m_Rotation;
    float m_Yaw = 0.0f;
    float m_Pitch = 0.0f;
    float m_MoveSpeed = 40.0f;
    std::array<ControlledCameraState, kStateCount> m_States;
    bool m_bWasdLayout = false;
    std::int32_t m_LastMouse[4] = {0, 0, 0, 0};
    bool m_bInputSuspended = false;
    HWND m_Window = nullptr;

private:
    void StartFrom(Camera* from);
    float m_ReportedPosition[3] = {0, 0, 0};
};

// The camera that moves over a sphere round a centre point and looks along the sphere's
// surface; its position is in scene space.
class CRoundControlledCamera : public CControlledCamera
{
public:
    // The instance (an existing one of either kind is returned as it is), with the input
    // timer running.
    static CControlledCamera* Create(bool saveStates);

    explicit CRoundControlledCamera(bool saveStates);

    const float* GetPosition() override;
    void UpdateViewMatrix() override;
    void ProcessInput() override;
    bool IsControlKey(int key) override;

    const D3DXVECTOR3& GetLookDirection() const { return m_LookDirection; }
    const D3DXVECTOR3& GetCentre() const { return m_Centre; }
    void SetCentre(const D3DXVECTOR3& centre) { m_Centre = centre; }
    float GetRoll() const { return m_Roll; }
    void SetOptions(bool requireLeftButton, bool rollKeys, bool altitudeKeys, bool limitLookAngle);
    void SetLookAngleLimits(float minAngle, float maxAngle);
    void SetPositionAndDirection(const D3DXVECTOR3& position, const D3DXVECTOR3& direction);
    void SetDistance(float distance);

private:
    // The direction from the centre to the eye, turned about the look direction by roll.
    D3DXVECTOR3 RolledUp() const;
    void StoreState(int slot);
    void RecallState(int slot);

    D3DXVECTOR3 m_Centre{0, 0, 0};
    D3DXVECTOR3 m_LookDirection{0, 1, 0};
    float m_Roll = 0.0f;
    float m_MinLookAngle = 0.5235988f;
    float m_MaxLookAngle = 2.0943952f;
    bool m_bRequireLeftButton = true;
    bool m_bRollKeys = true;
    bool m_bLimitLookAngle = false;
    bool m_bAltitudeKeys = true;
};

// The view matrix of an eye at `eye` with the given axes as its columns.
D3DXMATRIX ViewMatrixFromAxes(const D3DXVECTOR3& forward, const D3DXVECTOR3& up, const D3DXVECTOR3& right,
                              const D3DXVECTOR3& eye);

// Starts the 20 ms thread timer that feeds the instance its input (once a process; the
// main message loop dispatches it).
void StartControlledCameraTimer();

// The process's user-controlled camera, or null.
CControlledCamera* GetControlledCamera();
// Installs `camera` (may be null) and deletes the previous one, which writes its states.
void SetControlledCamera(CControlledCamera* camera);
