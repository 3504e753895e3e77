// The free camera the user steers, and its ten stored camera states.
//
// The camera keeps its position in control space: scene space with Y and Z exchanged,
// so that Y is up; its object world matrix is the translation (x, z, y) of it. There
// is at most one such camera in the process (GetControlledCamera); it writes its
// states to "ControlledCameraStates.bin" in the per-user folder when it is destroyed.
//
// The states file is ten 128-byte records, written and read field by field in
// little-endian order. A file of another size, or one whose records do not read as
// states, is refused with a log line and every slot stays empty.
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
    void Write(std::uint8_t (&record)[kRecordSize]) const;
    // False when the record is not a state (a valid flag other than 0 or 1, or a stored
    // state holding a number that is not finite).
    bool Read(const std::uint8_t (&record)[kRecordSize]);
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
    void SetSaveStates(bool save) { m_bSaveStates = save; }
    void SetWasdLayout(bool on) { m_bWasdLayout = on; }

    void SaveState(int slot);
    void RestoreState(int slot);
    void InvalidateState(int slot);
    const ControlledCameraState& GetState(int slot) const;

    // The path of the states file in the per-user folder (empty when there is none).
    static std::string GetStatesFilePath();
    // True when written whole. Nothing is written when the file cannot be opened.
    bool WriteStatesFile(const std::string& path) const;
    // True when read; a missing, short, long or foreign file leaves every slot empty
    // (with a log line for a file that exists but is refused).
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

// The process's user-controlled camera, or null.
CControlledCamera* GetControlledCamera();
// Installs `camera` (may be null) and deletes the previous one, which writes its states.
void SetControlledCamera(CControlledCamera* camera);
