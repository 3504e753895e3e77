// The free user-controlled camera: its view in control space, its stored states and
// their file, and the process's one instance.
#include "Engine/Scene/ControlledCamera.h"

#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFolder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

constexpr float kHalfPi = 1.5707964f;
const char* const kStatesFileName = "ControlledCameraStates.bin";

// Byte offsets of a state record.
constexpr std::size_t kPositionAt = 0, kCentreAt = 12, kLookAt = 24, kRotationAt = 36, kReservedAt = 100,
                      kValidAt = 108, kFarAt = 112, kNearAt = 116, kFovAt = 120, kRollAt = 124;

// The bits are stored lowest byte first by shifting, so the file's byte order does not depend on
// the machine; GetFloat reverses it exactly.
void PutFloat(std::uint8_t* at, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

float GetFloat(const std::uint8_t* at)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void PutVector(std::uint8_t* at, const D3DXVECTOR3& v)
{
    PutFloat(at, v.x);
    PutFloat(at + 4, v.y);
    PutFloat(at + 8, v.z);
}

D3DXVECTOR3 GetVector(const std::uint8_t* at)
{
    return D3DXVECTOR3(GetFloat(at), GetFloat(at + 4), GetFloat(at + 8));
}

// A stored state is used as it is, and its numbers go into the view and projection
// matrices as they stand: one that is not finite, or so large that the products
// overflow (3e38 everywhere), would put the camera nowhere. Null when usable.
const char* CheckStoredState(const std::uint8_t* record, const ControlledCameraState& state)
{
    // Finiteness is tested before the ranges, because every comparison with a NaN is false and a
    // NaN would slip through the limits below. The two loops step over the reserved bytes and the
    // valid flag, which hold no floats.
    for (std::size_t at = 0; at < kReservedAt; at += 4)
        if (!std::isfinite(GetFloat(record + at)))
            return "a number that is not finite";
    for (std::size_t at = kFarAt; at < ControlledCameraState::kRecordSize; at += 4)
        if (!std::isfinite(GetFloat(record + at)))
            return "a number that is not finite";
    using Limits = ControlledCameraState;
    for (const D3DXVECTOR3* v : {&state.position, &state.centre, &state.lookDirection})
        if (std::fabs(v->x) > Limits::kMaxCoordinate || std::fabs(v->y) > Limits::kMaxCoordinate ||
            std::fabs(v->z) > Limits::kMaxCoordinate)
            return "a position or direction out of range";
    for (int i = 0; i < 16; ++i)
        if (std::fabs(static_cast<const float*>(state.rotation)[i]) > Limits::kMaxRotationEntry)
            return "a rotation that is no rotation";
    if (state.nearPlane < 0.0f || state.farPlane < 0.0f || state.nearPlane > Limits::kMaxCoordinate ||
        state.farPlane > Limits::kMaxCoordinate)
        return "a clip plane out of range";
    // Zero is let through: RestoreState and StartFrom take it as no stored field of view and keep
    // the current one. The roll has no range of its own and only has to be finite.
    if (state.fov < 0.0f || state.fov >= Limits::kMaxFov)
        return "a field of view out of range";
    return nullptr;
}

// A refused states file is what the user stored, perhaps damaged in one record: it is
// moved aside before the camera's own states replace it when the camera goes.
void KeepRefusedFile(const std::string& path)
{
    const std::string kept = path + ".bad";
    // An earlier kept file of the same name is replaced, so only the latest refused file survives.
    if (MoveFileExA(path.c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING))
        LogPrint(&g_Log, "Controlled camera: the refused states file is kept as \"%s\"\n", kept.c_str());
    else
        LogPrint(&g_Log, "Controlled camera: the refused states file cannot be kept as \"%s\" (error %lu)\n",
                 kept.c_str(), GetLastError());
}

// The static pointer owns the camera. One still held when the process ends normally is destroyed
// then, and its destructor may write the states file.
std::unique_ptr<CControlledCamera>& Instance()
{
    static std::unique_ptr<CControlledCamera> instance;
    return instance;
}

} // namespace

// ---- State records

void ControlledCameraState::Write(std::uint8_t (&record)[kRecordSize]) const
{
    // Clearing first gives the reserved bytes and the three bytes after the valid flag a fixed
    // value of 0, since no field below writes them.
    std::memset(record, 0, kRecordSize);
    PutVector(record + kPositionAt, position);
    PutVector(record + kCentreAt, centre);
    PutVector(record + kLookAt, lookDirection);
    for (int i = 0; i < 16; ++i)
        PutFloat(record + kRotationAt + 4 * i, static_cast<const float*>(rotation)[i]);
    record[kValidAt] = valid ? 1 : 0;
    PutFloat(record + kFarAt, farPlane);
    PutFloat(record + kNearAt, nearPlane);
    PutFloat(record + kFovAt, fov);
    PutFloat(record + kRollAt, roll);
}

// The record is decoded into a local state and assigned only at the end, so a refused record
// leaves this object unchanged. `why` may be null; otherwise it receives a string literal that the
// caller need not free.
bool ControlledCameraState::Read(const std::uint8_t (&record)[kRecordSize], const char** why)
{
    if (record[kValidAt] > 1)
    {
        if (why)
            *why = "a valid flag that is not 0 or 1";
        return false;
    }
    ControlledCameraState read;
    read.position = GetVector(record + kPositionAt);
    read.centre = GetVector(record + kCentreAt);
    read.lookDirection = GetVector(record + kLookAt);
    for (int i = 0; i < 16; ++i)
        static_cast<float*>(read.rotation)[i] = GetFloat(record + kRotationAt + 4 * i);
    read.valid = record[kValidAt] == 1;
    read.farPlane = GetFloat(record + kFarAt);
    read.nearPlane = GetFloat(record + kNearAt);
    read.fov = GetFloat(record + kFovAt);
    read.roll = GetFloat(record + kRollAt);
    // The numbers of a record marked not valid are not checked, so an unused slot cannot cause the
    // whole file to be refused.
    if (read.valid)
    {
        if (const char* fault = CheckStoredState(record, read))
        {
            if (why)
                *why = fault;
            return false;
        }
    }
    *this = read;
    return true;
}

// ---- Camera

CControlledCamera::CControlledCamera() : Camera("ControlledCamera")
{
    D3DXMatrixIdentity(&m_Rotation);
    m_Fov = 1.0471976f;
    m_NearPlane = 2.0f;
    m_FarPlane = 70000.0f;
    UpdateProjection();
}

// This is where stored states reach the disk, both when the camera is replaced and when the
// process ends. An empty path means that no user folder was found, and nothing is written.
CControlledCamera::~CControlledCamera()
{
    if (m_bSaveStates)
    {
        const std::string path = GetStatesFilePath();
        if (!path.empty())
            WriteStatesFile(path);
    }
}

std::string CControlledCamera::GetStatesFilePath()
{
    const std::string folder = GetUserDataFolder();
    // The name is appended as it is, with no separator put between it and the folder.
    return folder.empty() ? std::string() : folder + kStatesFileName;
}

// With m_bSwapYZ set, the result points to a buffer in the camera that the next call overwrites;
// otherwise it points to the live control position. Callers that need the value later must copy
// it.
const float* CControlledCamera::GetPosition()
{
    if (!m_bSwapYZ)
        return &m_ControlPosition.x;
    m_ReportedPosition[0] = m_ControlPosition.x;
    m_ReportedPosition[1] = m_ControlPosition.z;
    m_ReportedPosition[2] = m_ControlPosition.y;
    return m_ReportedPosition;
}

void CControlledCamera::Apply(void* context)
{
    Camera::Apply(context);
}

// Takes a control-space position and leaves the view matrix alone; the move shows after the next
// UpdateViewMatrix.
void CControlledCamera::SetPosition(const D3DXVECTOR3* p)
{
    m_ControlPosition = *p;
}

void CControlledCamera::UpdateViewMatrix()
{
    UpdateFovAnimation();
    // Control space to scene space: exchanges Y and Z.
    D3DXMATRIX swap;
    // The rotation by -90 degrees takes (x, y, z) to (x, z, -y), and negating the third column
    // turns that into (x, z, y).
    D3DXMatrixRotationX(&swap, -kHalfPi);
    swap._13 = -swap._13;
    swap._23 = -swap._23;
    swap._33 = -swap._33;
    swap._43 = -swap._43;
    D3DXMATRIX move;
    D3DXMatrixTranslation(&move, m_ControlPosition.x, m_ControlPosition.y, m_ControlPosition.z);
    // Vectors are rows here, so the factors act from left to right: turn, move to the control
    // position, then exchange the axes. The view is the inverse of this placement.
    const D3DXMATRIX eye = m_Rotation * move * swap;
    D3DXMATRIX inverse;
    // A placement that cannot be inverted leaves the previous view in m_View.
    if (D3DXMatrixInverse(&inverse, nullptr, &eye))
        m_View = inverse;
    if (m_bReflected)
        m_View = m_ReflectionMatrix * m_View * m_FlipMatrix;
    // The columns of a view matrix hold the camera's axes in scene space. They are read after the
    // reflection, so they belong to the view actually drawn.
    m_Up = D3DXVECTOR3(m_View._12, m_View._22, m_View._32);
    m_Right = D3DXVECTOR3(m_View._11, m_View._21, m_View._31);
    D3DXMatrixTranslation(&m_World, m_ControlPosition.x, m_ControlPosition.z, m_ControlPosition.y);
}

// The letters count as camera keys only in the WASD layout, while the digits always do, since they
// store and recall states.
bool CControlledCamera::IsControlKey(int key)
{
    switch (key)
    {
    case 0x01:
    case 0x02:
    case 0x04: // mouse buttons
    case 0x10:
    case 0x11:
    case 0x14: // Shift, Ctrl, Caps Lock
    case 0x23:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x2D: // End, arrows, Insert
    case 0xFF:
        return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
        return m_bWasdLayout;
    default:
        return key >= '0' && key <= '9';
    }
}

void CControlledCamera::GetAngles(float* yaw, float* pitch) const
{
    *yaw = m_Yaw;
    *pitch = m_Pitch;
}

void CControlledCamera::SetAngles(float yaw, float pitch)
{
    UpdateViewMatrix();
    m_Yaw = yaw;
    m_Pitch = pitch;
}

void CControlledCamera::SetRotation(const D3DXMATRIX& rotation)
{
    m_Rotation = rotation;
    UpdateViewMatrix();
}

// Dropping the capture keeps ProcessInput from moving the cursor back to its saved place once
// input resumes. While suspended it still takes in the mouse totals, so motion made meanwhile
// causes no jump.
void CControlledCamera::SetInputSuspended(bool suspended)
{
    m_bInputSuspended = suspended;
    m_bCursorCaptured = false;
}

// ---- States

const ControlledCameraState& CControlledCamera::GetState(int slot) const
{
    // A slot out of range is clamped to the nearest one, so the reference is always to a real
    // state; -3 gives slot 0. The three methods below ignore such a slot instead.
    return m_States[static_cast<std::size_t>(slot < 0 ? 0 : slot >= kStateCount ? kStateCount - 1 : slot)];
}

void CControlledCamera::SaveState(int slot)
{
    if (slot < 0 || slot >= kStateCount)
        return;
    ControlledCameraState& state = m_States[static_cast<std::size_t>(slot)];
    state.rotation = m_Rotation;
    state.nearPlane = m_NearPlane;
    state.farPlane = m_FarPlane;
    state.position = m_ControlPosition;
    state.fov = m_Fov;
    state.valid = true;
}

// Recalls rotation, position and field of view only; the stored clip planes are not applied. The
// view matrix is not rebuilt here.
void CControlledCamera::RestoreState(int slot)
{
    if (slot < 0 || slot >= kStateCount || !m_States[static_cast<std::size_t>(slot)].valid)
        return;
    const ControlledCameraState& state = m_States[static_cast<std::size_t>(slot)];
    m_Rotation = state.rotation;
    m_ControlPosition = state.position;
    if (state.fov > 0.0f)
        m_Fov = state.fov;
}

void CControlledCamera::InvalidateState(int slot)
{
    if (slot >= 0 && slot < kStateCount)
        m_States[static_cast<std::size_t>(slot)].valid = false;
}

bool CControlledCamera::WriteStatesFile(const std::string& path) const
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
    {
        // The states the user stored in this run are lost: say so.
        LogPrint(&g_Log,
                 "Controlled camera: the states file \"%s\" cannot be written; the states are not saved\n",
                 path.c_str());
        return false;
    }
    bool written = true;
    for (const ControlledCameraState& state : m_States)
    {
        std::uint8_t record[ControlledCameraState::kRecordSize];
        state.Write(record);
        // After the first failed write the remaining records are skipped, as `written` is tested
        // first.
        written = written && std::fwrite(record, sizeof record, 1, file) == 1;
    }
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, because buffered data may reach the disk only at this point.
    written = std::fclose(file) == 0 && written;
    if (!written)
        LogPrint(&g_Log, "Controlled camera: the states file could not be written whole\n");
    return written;
}

// All or nothing: the stored states are replaced only when every record has been accepted, so a
// refused file leaves m_States as it was.
bool CControlledCamera::ReadStatesFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        // A missing file is no fault; something else in its place (a folder, a locked
        // file) is worth a line.
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            LogPrint(&g_Log,
                     "Controlled camera: the states file \"%s\" cannot be read; its states are ignored\n",
                     path.c_str());
        return false;
    }
    // The extra byte reveals a file that is too long: reading then yields kStatesFileSize + 1
    // bytes instead of exactly kStatesFileSize.
    std::uint8_t bytes[kStatesFileSize + 1];
    const std::size_t size = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (size != kStatesFileSize)
    {
        LogPrint(&g_Log, "Controlled camera: the states file is %s; its states are ignored\n",
                 size < kStatesFileSize ? "short" : "too long");
        KeepRefusedFile(path);
        return false;
    }
    std::array<ControlledCameraState, kStateCount> read;
    for (int i = 0; i < kStateCount; ++i)
    {
        std::uint8_t record[ControlledCameraState::kRecordSize];
        std::memcpy(record, bytes + i * ControlledCameraState::kRecordSize, sizeof record);
        const char* why = "";
        if (!read[static_cast<std::size_t>(i)].Read(record, &why))
        {
            LogPrint(&g_Log,
                     "Controlled camera: record %d of the states file is not a camera state (%s); its states "
                     "are ignored\n",
                     i, why);
            KeepRefusedFile(path);
            return false;
        }
    }
    m_States = read;
    return true;
}

// ---- Start view and instance

void CControlledCamera::StartFrom(Camera* from)
{
    // Slot 1 serves as the start view and takes precedence over `from`, so the states file has to
    // be read before this call.
    const ControlledCameraState& first = m_States[1];
    if (first.valid)
    {
        m_Rotation = first.rotation;
        UpdateViewMatrix();
        SetPosition(&first.position);
        if (first.fov > 0.0f)
            m_Fov = first.fov;
        // The speed is the distance moved per input tick; with the constructor's far plane of
        // 70000 it is 175.
        m_MoveSpeed = m_FarPlane * 0.0025f;
        return;
    }
    if (from)
    {
        from->UpdateViewMatrix();
        m_Projection = from->GetProjectionMatrix();
        const D3DXMATRIX& w = from->GetWorldMatrix();
        // The translation of the world matrix is in scene space, so Y and Z are exchanged to give
        // the control position.
        m_ControlPosition = D3DXVECTOR3(w._41, w._43, w._42);
        float x, z;
        // At _13 = 1 or -1 a rotation matrix has zeros in _11, _12, _23 and _33, and the two
        // angles can no longer be told apart. The other branch then puts the whole turn into x and
        // sets z to 0.
        if (w._13 > -1.0f && w._13 < 1.0f)
        {
            x = std::atan2(-w._23, w._33);
            z = std::atan2(-w._12, w._11);
        }
        else
        {
            x = w._13 <= -1.0f ? -std::atan2(w._21, w._22) : std::atan2(w._21, w._22);
            z = 0.0f;
        }
        UpdateViewMatrix();
        m_Yaw = x + kHalfPi;
        m_Pitch = z;
        const D3DXMATRIX& p = m_Projection;
        // A projection without depth range (orthographic, or broken) keeps the defaults.
        if (p._33 != 0.0f && p._33 != 1.0f)
        {
            // Solves a left-handed perspective projection for its planes; the near plane comes
            // first because the far plane is computed from it. With _33 = 1.25 and _43 = -2.5,
            // near is 2.5 / 1.25 = 2 and far is 1.25 * 2 / 0.25 = 10.
            m_NearPlane = -p._43 / p._33;
            m_FarPlane = p._33 * m_NearPlane / (p._33 - 1.0f);
        }
        m_MoveSpeed = m_FarPlane * 0.005f;
        return;
    }
    SetNearPlane(100.0f);
    SetFarPlane(260000.0f);
}

// Creates the camera on the first call; while one exists it is returned as it is and `from` is
// ignored. The camera is complete before it becomes the instance that the input timer polls.
CControlledCamera* CControlledCamera::LoadStates(Camera* from)
{
    if (Instance())
        return Instance().get();
    auto camera = std::make_unique<CControlledCamera>();
    const std::string path = GetStatesFilePath();
    if (!path.empty())
        camera->ReadStatesFile(path);
    camera->StartFrom(from);
    Instance() = std::move(camera);
    StartControlledCameraTimer();
    return Instance().get();
}

CControlledCamera* GetControlledCamera()
{
    return Instance().get();
}

// Takes ownership of the camera; null leaves the process without one.
void SetControlledCamera(CControlledCamera* camera)
{
    // Setting the present camera again must do nothing, as the steps below would delete it while
    // it is still the instance.
    if (camera == Instance().get())
        return;
    // The old camera is destroyed last, so GetControlledCamera already returns the new one while
    // the old destructor runs.
    std::unique_ptr<CControlledCamera> previous = std::move(Instance());
    Instance().reset(camera);
    previous.reset();
}
