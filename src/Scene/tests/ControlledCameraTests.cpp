// The user-controlled camera's stored states: the file round trip byte for byte, the
// files it refuses, and the start view it takes from the file, a scene camera or
// neither.
#include "Engine/Scene/ControlledCamera.h"

#include "Engine/Utils/Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Checks the stored camera states by writing the states file, patching its bytes and watching what
// a fresh camera accepts, logs and restores. The file is 1280 bytes, ten records of 128, and the
// tests address a field as 128 * slot + offset. Local cameras turn saving off so that their end
// leaves no file behind. Tests of the start view instead go through the shared instance, which
// LoadStates creates and SetControlledCamera(nullptr) releases; it must be released before the
// next LoadStates can read a file again. A missing file reads here as an empty vector, so callers
// check the size first.
std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb"))
    {
        std::uint8_t buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return bytes;
}

// The assertion leaves this helper alone, not the calling test, which goes on after the recorded
// failure.
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // An empty vector may have a null data pointer; opening with "wb" has already cut the file to
    // zero bytes.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Copies the bytes because a float at an arbitrary offset need not be aligned. The caller must
// make sure that at + 4 lies within the vector.
float FloatAt(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    float value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Reads the matrix as 16 consecutive floats through its own conversion; a single infinity or NaN
// makes the answer false.
bool Finite(const D3DXMATRIX& m)
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(static_cast<const float*>(m)[i]))
            return false;
    return true;
}

// The same angle gives the same matrix again, which lets the tests compare a stored rotation with
// == against a new call.
D3DXMATRIX Turn(float yaw)
{
    D3DXMATRIX m;
    D3DXMatrixRotationY(&m, yaw);
    return m;
}

} // namespace

// Looks at the raw bytes first and reads them back second, so a layout change made alike in writer
// and reader still fails here.
TEST(ControlledCameraStates, FileRoundTripHoldsEveryFieldAtItsOffset)
{
    const std::string path = "states-round-trip.bin";
    CControlledCamera camera;
    camera.SetSaveStates(false);
    camera.SetRotation(Turn(0.7f));
    const D3DXVECTOR3 position(100, 250, -40);
    camera.SetPosition(&position);
    camera.SetFov(0.9f);
    // Slot 3 starts at byte 384; the slots left alone must be written with a valid flag of 0.
    camera.SaveState(3);
    ASSERT_TRUE(camera.WriteStatesFile(path));

    const std::vector<std::uint8_t> bytes = ReadAll(path);
    // Fatal, because the offsets below index the vector without a check.
    ASSERT_EQ(bytes.size(), 1280u);
    // The valid flag is the byte at 108 of a record: byte 492 for slot 3 and byte 364 for the
    // unused slot 2.
    EXPECT_EQ(bytes[128 * 3 + 108], 1);
    EXPECT_EQ(bytes[128 * 2 + 108], 0);
    EXPECT_FLOAT_EQ(FloatAt(bytes, 128 * 3 + 112), 70000.0f); // far
    // Neither plane was set above, so 70000 and 2 are what a newly made camera stores.
    EXPECT_FLOAT_EQ(FloatAt(bytes, 128 * 3 + 116), 2.0f);     // near
    EXPECT_FLOAT_EQ(FloatAt(bytes, 128 * 3 + 120), 0.9f);     // field of view
    EXPECT_FLOAT_EQ(FloatAt(bytes, 128 * 3 + 4), 250.0f);     // position.y
    // The rotation follows three vectors of 12 bytes, hence offset 36.
    EXPECT_FLOAT_EQ(FloatAt(bytes, 128 * 3 + 36), Turn(0.7f)._11);

    // A second camera, so the values below can come from nowhere but the file.
    CControlledCamera other;
    other.SetSaveStates(false);
    ASSERT_TRUE(other.ReadStatesFile(path));
    const ControlledCameraState& state = other.GetState(3);
    EXPECT_TRUE(state.valid);
    // Exact comparison is right here: the floats must come back unchanged.
    EXPECT_EQ(state.position, position);
    EXPECT_EQ(state.rotation, Turn(0.7f));
    EXPECT_FLOAT_EQ(state.fov, 0.9f);
    other.RestoreState(3);
    EXPECT_EQ(other.GetControlPosition(), position);
    EXPECT_FLOAT_EQ(other.GetFov(), 0.9f);
    // An invalidated slot restores nothing; a stored field of view of 0 keeps the current one.
    other.InvalidateState(3);
    // Differs from the stored position, so a restore from the invalidated slot would show.
    const D3DXVECTOR3 elsewhere(1, 2, 3);
    other.SetPosition(&elsewhere);
    other.RestoreState(3);
    EXPECT_EQ(other.GetControlPosition(), elsewhere);
    std::remove(path.c_str());
}

// Damages one good file in five ways; each must be refused as a whole, with its own message.
TEST(ControlledCameraStates, ShortLongAndForeignFilesAreRefused)
{
    CControlledCamera source;
    source.SetSaveStates(false);
    // Slot 1 has to be a valid state, since the case with the NaN patches a number in that record.
    source.SaveState(1);
    const std::string path = "states-broken.bin";
    ASSERT_TRUE(source.WriteStatesFile(path));
    const std::vector<std::uint8_t> good = ReadAll(path);
    ASSERT_EQ(good.size(), 1280u);

    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* logged;
    };
    // 700 bytes hold five whole records and 60 bytes of the sixth, so the stored slot 1 is
    // complete and still must not be taken.
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 700);
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    std::vector<std::uint8_t> badFlag = good;
    // Byte 620, the flag of record 4. That slot was not stored, so the flag is checked in unused
    // records too.
    badFlag[128 * 4 + 108] = 7;
    std::vector<std::uint8_t> notANumber = good;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Byte 132, position.y of record 1.
    std::memcpy(notANumber.data() + 128 * 1 + 4, &nan, 4);
    const Case cases[] = {
        {"truncated", truncated, "the states file is short"},
        {"empty", {}, "the states file is short"},
        {"one byte too long", longer, "the states file is too long"},
        {"a valid flag that is not 0 or 1", badFlag, "record 4 of the states file is not a camera state"},
        {"a stored state holding a number that is not finite", notANumber,
         "record 1 of the states file is not a camera state"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteAll(path, c.bytes);
        CControlledCamera camera;
        camera.SetSaveStates(false);
        // Marked just before the read so that messages from earlier cases cannot satisfy the
        // search.
        const std::size_t mark = LogMark();
        EXPECT_FALSE(camera.ReadStatesFile(path));
        EXPECT_NE(LogSince(mark).find(c.logged), std::string::npos) << LogSince(mark);
        // Refusal is all or nothing: records ahead of the damaged one must not stay behind in the
        // camera.
        for (int i = 0; i < CControlledCamera::kStateCount; ++i)
            EXPECT_FALSE(camera.GetState(i).valid);
    }
    // A missing file is no fault: nothing is logged.
    std::remove(path.c_str());
    // The refused files were moved to this name, so it is cleaned up along with the original.
    std::remove((path + ".bad").c_str());
    CControlledCamera camera;
    camera.SetSaveStates(false);
    const std::size_t mark = LogMark();
    EXPECT_FALSE(camera.ReadStatesFile(path));
    EXPECT_EQ(LogSince(mark), "");
}

// A refused file holds what the user stored (perhaps nine good states beside one
// damaged record); the camera writes its own states over that path when it goes, so
// the refused file is moved aside first. Something that is no file in the file's
// place is reported both when reading and when writing.
TEST(ControlledCameraStates, RefusedFilesAreKeptAndUnwritablePlacesReported)
{
    CScratchFolder folder("camera-states");
    const std::string path = folder.Path() + "ControlledCameraStates.bin";
    CControlledCamera source;
    source.SetSaveStates(false);
    for (int slot = 0; slot < CControlledCamera::kStateCount; ++slot)
        source.SaveState(slot);
    ASSERT_TRUE(source.WriteStatesFile(path));
    std::vector<std::uint8_t> damaged = ReadAll(path);
    ASSERT_EQ(damaged.size(), 1280u);
    // Byte 876, the flag of record 6; the other nine records stay good.
    damaged[128 * 6 + 108] = 2;

    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"one damaged record", damaged},
        {"cut short", std::vector<std::uint8_t>(damaged.begin(), damaged.begin() + 1000)},
        {"longer", std::vector<std::uint8_t>(4096, 0x41)},
    };
    // The cases share one path, so a later refusal has to replace the .bad file that the previous
    // case left.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteAll(path, c.bytes);
        CControlledCamera camera;
        camera.SetSaveStates(false);
        const std::size_t mark = LogMark();
        EXPECT_FALSE(camera.ReadStatesFile(path));
        // Storing a state and writing it is what would overwrite the refused file, so the .bad
        // copy is compared after the write.
        camera.SaveState(2);
        EXPECT_TRUE(camera.WriteStatesFile(path));
        EXPECT_EQ(ReadAll(path + ".bad"), c.bytes);
        EXPECT_NE(LogSince(mark).find("the refused states file is kept as \"" + path + ".bad\""),
                  std::string::npos)
            << LogSince(mark);
        // Shows that the path now holds a good file with the new state and not the refused bytes.
        CControlledCamera reader;
        reader.SetSaveStates(false);
        EXPECT_TRUE(reader.ReadStatesFile(path));
        EXPECT_TRUE(reader.GetState(2).valid);
    }

    // A folder where the file belongs: neither read nor written, and both said.
    std::remove(path.c_str());
    // The file had to go first: a directory cannot be created under a name that is in use.
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    CControlledCamera camera;
    camera.SetSaveStates(false);
    camera.SaveState(1);
    // One mark covers both calls, since the two messages differ in their last word.
    const std::size_t mark = LogMark();
    EXPECT_FALSE(camera.ReadStatesFile(path));
    EXPECT_FALSE(camera.WriteStatesFile(path));
    EXPECT_NE(LogSince(mark).find("the states file \"" + path + "\" cannot be read"), std::string::npos)
        << LogSince(mark);
    EXPECT_NE(LogSince(mark).find("the states file \"" + path + "\" cannot be written"), std::string::npos)
        << LogSince(mark);
    RemoveDirectoryA(path.c_str());
}

// Goes through the three sources of a start view in turn, releasing the instance between them so
// that the next LoadStates chooses afresh.
TEST(ControlledCameraStates, StartViewFromFileSceneCameraOrDefaults)
{
    const std::string path = CControlledCamera::GetStatesFilePath();
    ASSERT_FALSE(path.empty());
    // This is the path the camera uses by itself; a file left there would replace the defaults
    // expected below.
    std::remove(path.c_str());

    // Neither a file nor a scene camera: a wide default view.
    CControlledCamera* camera = CControlledCamera::LoadStates(nullptr);
    ASSERT_NE(camera, nullptr);
    // While an instance exists, a further call returns it and does not load again.
    EXPECT_EQ(CControlledCamera::LoadStates(nullptr), camera);
    EXPECT_FLOAT_EQ(camera->GetNearPlane(), 100.0f);
    EXPECT_FLOAT_EQ(camera->GetFarPlane(), 260000.0f);
    // A third of pi, 60 degrees.
    EXPECT_FLOAT_EQ(camera->GetFov(), 1.0471976f);
    EXPECT_FLOAT_EQ(camera->GetMoveSpeed(), 40.0f);
    const D3DXVECTOR3 position(500, 300, 200);
    camera->SetRotation(Turn(0.4f));
    camera->SetPosition(&position);
    // Slot 1 is the one the start view is taken from.
    camera->SaveState(1);
    // Saving is still on for this instance, unlike the others in these tests, so releasing it
    // produces the file for the next step.
    SetControlledCamera(nullptr); // writes the states file
    EXPECT_EQ(ReadAll(path).size(), 1280u);

    // Slot 1 of the file.
    camera = CControlledCamera::LoadStates(nullptr);
    EXPECT_EQ(camera->GetRotation(), Turn(0.4f));
    EXPECT_EQ(camera->GetControlPosition(), position);
    // The speed and planes differ from the 40, 100 and 260000 of the default view, although the
    // camera that saved slot 1 started with those.
    EXPECT_FLOAT_EQ(camera->GetMoveSpeed(), 175.0f);
    EXPECT_FLOAT_EQ(camera->GetNearPlane(), 2.0f);
    EXPECT_FLOAT_EQ(camera->GetFarPlane(), 70000.0f);
    // Without this the release would write the file again.
    camera->SetSaveStates(false);
    SetControlledCamera(nullptr);

    // A scene camera at (10, 20, 30): control space exchanges Y and Z.
    std::remove(path.c_str());
    Camera scene("Camera01");
    D3DXMATRIX place;
    D3DXMatrixTranslation(&place, 10, 20, 30);
    scene.SetLocalMatrix(&place);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // With an identity parent the world matrix takes over the local translation, so the scene
    // camera stands at (10, 20, 30) in the world too.
    scene.UpdateWorldMatrix(&identity);
    camera = CControlledCamera::LoadStates(&scene);
    EXPECT_EQ(camera->GetControlPosition(), D3DXVECTOR3(10, 30, 20));
    // The way back: control position (10, 30, 20) must give the translation row (10, 20, 30) in
    // the world matrix.
    camera->UpdateViewMatrix();
    EXPECT_EQ(
        D3DXVECTOR3(camera->GetWorldMatrix()._41, camera->GetWorldMatrix()._42, camera->GetWorldMatrix()._43),
        D3DXVECTOR3(10, 20, 30));
    EXPECT_NEAR(camera->GetNearPlane(), scene.GetNearPlane(), 1e-2f);
    // The far plane's tolerance is relative, a tenth of a percent, because an absolute one would
    // not suit its size.
    EXPECT_NEAR(camera->GetFarPlane(), scene.GetFarPlane(), scene.GetFarPlane() * 1e-3f);
    // 0x26 is the up arrow and 0x10 is Shift; a new camera uses the arrow layout, so W is not one
    // of its keys.
    EXPECT_TRUE(camera->IsControlKey(0x26));
    EXPECT_TRUE(camera->IsControlKey(0x10));
    EXPECT_FALSE(camera->IsControlKey('W'));
    camera->SetSaveStates(false);
    SetControlledCamera(nullptr);
}

// Every number of a stored state goes into the view and projection matrices as it
// stands: finite numbers as large as 3e38 once gave matrices that were not. A record
// out of range refuses the file (logged); one at the edge of each range is taken and
// gives finite matrices as the start view and when restored.
TEST(ControlledCameraStates, StoredNumbersOutOfRangeAreRefused)
{
    CControlledCamera source;
    source.SetSaveStates(false);
    source.SetRotation(Turn(0.3f));
    // Slot 1 again, so that one patched record serves both the explicit restore and the start
    // view.
    source.SaveState(1);
    const std::string path = "states-ranges.bin";
    const std::string startPath = CControlledCamera::GetStatesFilePath();
    ASSERT_FALSE(startPath.empty());
    ASSERT_TRUE(source.WriteStatesFile(path));
    const std::vector<std::uint8_t> good = ReadAll(path);
    ASSERT_EQ(good.size(), 1280u);

    struct Case
    {
        const char* what;
        std::size_t at; // in record 1
        int floats;     // how many from there
        float value;
        const char* why; // null: taken
    };
    // Still finite, as the largest float is about 3.4e38, but squaring it or adding a few such
    // products overflows to infinity.
    const float huge = 3e38f;
    // The first case fills 25 floats, bytes 0 to 99, and so stops short of the flag at 108. It
    // also breaks the rotation, yet the position is the reason reported. The half turn literal
    // rounds to a float slightly above pi and is refused, while 3.14159 is below it and taken.
    const Case cases[] = {
        {"every number 3e38", 0, 25, huge, "a position or direction out of range"},
        {"position at the edge", 0, 3, 1.0e7f, nullptr},
        {"position just past the edge", 4, 1, 1.0001e7f, "a position or direction out of range"},
        {"centre -3e38", 12, 3, -huge, "a position or direction out of range"},
        {"look direction 3e38", 24, 3, huge, "a position or direction out of range"},
        {"rotation entries of 2", 36, 16, 2.0f, nullptr},
        {"rotation entry 2.001", 36, 1, 2.001f, "a rotation that is no rotation"},
        {"rotation of 3e38", 36, 16, huge, "a rotation that is no rotation"},
        {"far plane at the edge", 112, 1, 1.0e7f, nullptr},
        {"far plane 3e38", 112, 1, huge, "a clip plane out of range"},
        {"near plane -1", 116, 1, -1.0f, "a clip plane out of range"},
        {"no field of view", 120, 1, 0.0f, nullptr},
        {"field of view just below a half turn", 120, 1, 3.14159f, nullptr},
        {"field of view a half turn", 120, 1, 3.14159265f, "a field of view out of range"},
        {"field of view -0.1", 120, 1, -0.1f, "a field of view out of range"},
        {"field of view 3e38", 120, 1, huge, "a field of view out of range"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = good;
        // Record 1 starts at byte 128, so the 16 rotation entries at offset 36 cover bytes 164 to
        // 227.
        for (int i = 0; i < c.floats; ++i)
            std::memcpy(bytes.data() + 128 + c.at + 4 * std::size_t(i), &c.value, 4);
        // If a patch reached the flag, the file could be refused for that and the case would prove
        // nothing about its range.
        ASSERT_EQ(bytes[128 + 108], 1) << "the valid flag keeps its byte";
        WriteAll(path, bytes);
        {
            CControlledCamera camera;
            camera.SetSaveStates(false);
            const std::size_t mark = LogMark();
            EXPECT_EQ(camera.ReadStatesFile(path), c.why == nullptr) << LogSince(mark);
            EXPECT_EQ(camera.GetState(1).valid, c.why == nullptr);
            if (c.why)
                EXPECT_NE(
                    LogSince(mark).find(std::string("record 1 of the states file is not a camera state (") +
                                        c.why + "); its states are ignored"),
                    std::string::npos)
                    << LogSince(mark);
            else
                EXPECT_EQ(LogSince(mark), "");
            // After a refusal slot 1 is invalid, so this restores nothing and the matrices are the
            // new camera's own; for a taken record they are built from the edge values.
            camera.RestoreState(1);
            camera.UpdateViewMatrix();
            camera.UpdateProjection();
            EXPECT_TRUE(Finite(camera.GetViewMatrix())) << "restored";
            EXPECT_TRUE(Finite(camera.GetProjectionMatrix())) << "restored";
        }
        // The start view comes from slot 1 of the user's file.
        WriteAll(startPath, bytes);
        // For a refused file this has to fall back to a view that still gives finite matrices.
        CControlledCamera* camera = CControlledCamera::LoadStates(nullptr);
        ASSERT_NE(camera, nullptr);
        camera->SetSaveStates(false);
        camera->UpdateViewMatrix();
        camera->UpdateProjection();
        EXPECT_TRUE(Finite(camera->GetViewMatrix())) << "start view";
        EXPECT_TRUE(Finite(camera->GetProjectionMatrix())) << "start view";
        // Needed in each round: otherwise LoadStates would return this same instance and the next
        // case's file would go unread.
        SetControlledCamera(nullptr);
    }
    // Leaves no start view behind for other tests that use the same path.
    std::remove(startPath.c_str());
    std::remove((startPath + ".bad").c_str());
    std::remove(path.c_str());
    std::remove((path + ".bad").c_str());
}
