// 3D sound objects on the real device: positions, velocities, distances, cones and
// queries, sounds that follow a scene object, and what the null sink puts out for a
// sound on one side of the listener.
#include "Engine/Scene/Object.h"
#include "Engine/Sound/SoundObject.h"

#include "SinkRecording.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <memory>

namespace
{
// Returns the same factor whatever distances it is given. The first test needs only a model to be
// set, since it checks the parameters the buffer then gets, not the loudness.
class FlatModel : public SoundObject::CDistanceModel
{
public:
    float VolumeFactor(float, float, float) override { return 1.0f; }
};

// The static local writes the file on the first call, and later calls return a copy of the same
// path. A caller's c_str() therefore points into a temporary that lives until the end of that full
// expression: long enough for a Create call, too short to store. The tone is mono because
// DirectSound takes no stereo source for a 3D buffer.
std::string MonoToneFile()
{
    static const std::string path =
        WriteTestFile("mono440.wav", MakeWave(WaveFields{}, MonoSine(440.0, 2.0)));
    return path;
}

// EXPECT rather than ASSERT, so one wrong component does not hide the other two. A failure is
// reported at these lines, not at the caller's, so the text in `what` has to tell which check it
// was.
void ExpectVector(const D3DVECTOR& v, float x, float y, float z, const char* what)
{
    EXPECT_FLOAT_EQ(v.x, x) << what;
    EXPECT_FLOAT_EQ(v.y, y) << what;
    EXPECT_FLOAT_EQ(v.z, z) << what;
}

// Changing the local position is not enough: the world matrix has to be rebuilt from it. The
// identity matrix adds no further transform, so a test can expect a sound to report the very
// numbers passed here.
void MoveTo(Object& object, float x, float y, float z)
{
    float* local = object.GetLocalPosition();
    local[0] = x;
    local[1] = y;
    local[2] = z;
    // The default constructor of D3DXMATRIX leaves its elements unset, hence the explicit call
    // that fills it.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    object.UpdateWorldMatrix(&identity);
}

// The caller owns the object; the tests hand sounds only the raw pointer.
std::unique_ptr<Object> ObjectAt(float x, float y, float z)
{
    auto object = std::make_unique<Object>("speaker");
    MoveTo(*object, x, y, z);
    return object;
}
} // namespace

// One sound is taken through the setters in turn and its state builds up: the position set first
// is read again after later changes, to show that they leave it alone. The sound's own getters
// answer in scene axes, GetParameters in DirectSound axes.
TEST(Sound3D, PositionsDistancesConesAndQueries)
{
    SoundObject sound;
    // The fourth argument asks for the 3D interface; `flat` below is made without it and its 3D
    // calls fail.
    ASSERT_EQ(sound.Create(0, MonoToneFile().c_str(), SoundFormatWave, true, true), S_OK);
    ASSERT_TRUE(sound.Is3D());
    EXPECT_EQ(sound.GetCreationFrequency(), 44100u);
    EXPECT_TRUE(sound.IsInSoftware()) << "the emulated device mixes in software";
    DSBCAPS caps = {};
    ASSERT_EQ(sound.GetCaps(&caps), S_OK);
    EXPECT_EQ(caps.dwSize, sizeof(DSBCAPS));
    EXPECT_TRUE(caps.dwFlags & DSBCAPS_CTRL3D);
    // Two seconds of 16-bit mono at 44100 Hz: 44100 x 2 = 88200 bytes a second, 176400 in all.
    EXPECT_EQ(caps.dwBufferBytes, 2u * 88200u);

    // Scene axes in, DirectSound axes (y and z exchanged) in the buffer.
    ASSERT_EQ(sound.SetPosition(D3DVECTOR{1, 2, 3}), S_OK);
    ExpectVector(sound.GetPosition(), 1, 2, 3, "position");
    DS3DBUFFER parameters = {};
    ASSERT_EQ(sound.GetParameters(&parameters), S_OK);
    ExpectVector(parameters.vPosition, 1, 3, 2, "position in DirectSound axes");
    ASSERT_EQ(sound.SetVelocity(D3DVECTOR{4, 5, 6}), S_OK);
    ExpectVector(sound.GetVelocity(), 4, 5, 6, "velocity");

    float minimum = 0, maximum = 0;
    ASSERT_EQ(sound.SetDistances(0.0f, 50.0f), S_OK);
    sound.GetDistances(&minimum, &maximum);
    EXPECT_EQ(minimum, FLT_EPSILON) << "the minimum distance never goes below FLT_EPSILON";
    EXPECT_EQ(maximum, 50.0f);
    // Reads the whole parameter block back, so a SetDistances that overwrote the other fields
    // would show. The velocity 4, 5, 6 appears here as 4, 6, 5.
    sound.GetParameters(&parameters);
    EXPECT_FLOAT_EQ(parameters.flMaxDistance, 50.0f);
    ExpectVector(parameters.vPosition, 1, 3, 2, "the position survives a change of distances");
    ExpectVector(parameters.vVelocity, 4, 6, 5, "and so does the velocity");

    FlatModel model;
    // With a model set, the object keeps 2 and 40 for its getters while the buffer gets FLT_MAX
    // for both distances. Any real distance then lies inside the minimum, where DirectSound does
    // not attenuate.
    sound.SetDistanceModel(&model);
    ASSERT_EQ(sound.SetDistances(2.0f, 40.0f), S_OK);
    sound.GetDistances(&minimum, &maximum);
    EXPECT_EQ(minimum, 2.0f);
    EXPECT_EQ(maximum, 40.0f);
    sound.GetParameters(&parameters);
    EXPECT_EQ(parameters.flMinDistance, FLT_MAX) << "DirectSound must not attenuate under a distance model";
    EXPECT_EQ(parameters.flMaxDistance, FLT_MAX);
    DS3DBUFFER from = {};
    from.flMinDistance = 3.0f;
    from.flMaxDistance = 30.0f;
    // A position unlike the sound's own: were the whole structure copied, GetPosition would return
    // 100, 100, 100 instead of 1, 2, 3.
    from.vPosition = D3DVECTOR{100, 100, 100};
    ASSERT_EQ(sound.SetDistancesFrom(from), S_OK);
    sound.GetDistances(&minimum, &maximum);
    EXPECT_EQ(minimum, 3.0f);
    EXPECT_EQ(maximum, 30.0f);
    ExpectVector(sound.GetPosition(), 1, 2, 3, "only the distances are taken");
    // The sound was given the model's address, and `model`, declared later, is destroyed before
    // `sound`. Clearing it here keeps the sound from outliving a model it still points to.
    sound.SetDistanceModel(nullptr);

    ASSERT_EQ(sound.SetConeAngles(90, 180), S_OK);
    sound.GetParameters(&parameters);
    EXPECT_EQ(parameters.dwInsideConeAngle, 90u);
    EXPECT_EQ(parameters.dwOutsideConeAngle, 180u);

    // Without a 3D interface, and without a buffer at all.
    SoundObject flat;
    ASSERT_EQ(flat.Create(0, MonoToneFile().c_str(), SoundFormatWave, false, false), S_OK);
    ExpectVector(flat.GetPosition(), 0, 0, 0, "no 3D interface");
    EXPECT_EQ(flat.SetDistances(1, 2), E_FAIL);
    EXPECT_EQ(flat.SetConeAngles(1, 2), E_FAIL);
    EXPECT_EQ(flat.SetVelocity(D3DVECTOR{1, 1, 1}), E_FAIL);
    EXPECT_EQ(flat.GetParameters(&parameters), E_FAIL);
    SoundObject none;
    EXPECT_FALSE(none.IsInSoftware());
    // Zeroed again so that the size check below proves that GetCaps fills in dwSize even when it
    // fails.
    caps = {};
    EXPECT_EQ(none.GetCaps(&caps), E_FAIL);
    EXPECT_EQ(caps.dwSize, sizeof(DSBCAPS));
    EXPECT_EQ(none.GetCreationFrequency(), 0u);
}

TEST(Sound3D, SoundsFollowTheObjectsTheyAreAttachedTo)
{
    SoundObject sound, other;
    ASSERT_EQ(sound.Create(0, MonoToneFile().c_str(), SoundFormatWave, true, false), S_OK);
    ASSERT_EQ(other.Create(0, MonoToneFile().c_str(), SoundFormatWave, true, false), S_OK);
    auto speaker = ObjectAt(7, 8, 9);
    auto elsewhere = ObjectAt(0, 0, 0);

    sound.AttachObject(speaker.get());
    EXPECT_EQ(sound.GetAttachedObject(), speaker.get());
    ExpectVector(sound.GetPosition(), 7, 8, 9, "attaching sends the object's position at once");
    // MoveTo touches only the object. The sound is expected to take the new position with the
    // Update that follows.
    MoveTo(*speaker, -4, 5, 6);
    sound.Update();
    ExpectVector(sound.GetPosition(), -4, 5, 6, "an update follows the object");
    MoveTo(*speaker, 1, 1, 1);
    SoundObject::UpdateAll();
    ExpectVector(sound.GetPosition(), 1, 1, 1, "so does the update of all sounds");

    EXPECT_EQ(SoundObject::FindByAttachedObject(speaker.get()), &sound);
    EXPECT_EQ(SoundObject::FindByAttachedObject(elsewhere.get()), nullptr);
    // `other` is attached to nothing at this point, yet a search for null must not return it.
    EXPECT_EQ(SoundObject::FindByAttachedObject(nullptr), nullptr);
    sound.AttachObject(nullptr);
    EXPECT_EQ(sound.GetAttachedObject(), speaker.get()) << "a null object is ignored";

    // Detached, the sound keeps the last position it had and no longer follows.
    sound.DetachObject();
    EXPECT_EQ(SoundObject::FindByAttachedObject(speaker.get()), nullptr);
    // Moved far from 9, 9, 9, so that a sound still following the object would give itself away
    // after Update.
    MoveTo(*speaker, 50, 50, 50);
    sound.SetPosition(D3DVECTOR{9, 9, 9});
    sound.Update();
    ExpectVector(sound.GetPosition(), 9, 9, 9, "no longer attached");
    // Three different positions tell the sources apart: 2, 3, 4 before attaching, 5, 5, 5 set by
    // hand while attached, and 0, 0, 0 from the object. The refresh must end with the last.
    other.SetPosition(D3DVECTOR{2, 3, 4});
    other.AttachObject(elsewhere.get());
    other.SetPosition(D3DVECTOR{5, 5, 5});
    ASSERT_EQ(other.RefreshPosition(), S_OK);
    ExpectVector(other.GetPosition(), 0, 0, 0, "a refresh takes the attached object's position");

    // The scale is kept for callers; the sounds send their positions again unscaled.
    SoundObject::SetPositionScale(2.0f);
    EXPECT_EQ(SoundObject::GetPositionScale(), 2.0f);
    ExpectVector(SoundObject::ScaledPosition(D3DVECTOR{1, 2, 3}), 2, 4, 6, "a scaled copy");
    ExpectVector(sound.GetPosition(), 9, 9, 9, "not applied by the sound itself");
    ExpectVector(other.GetPosition(), 0, 0, 0, "nor to the attached one");
    // The scale is static, shared by all sounds, so it is put back for the tests that run later.
    SoundObject::SetPositionScale(1.0f);
    // `elsewhere` is destroyed before `other`, so the sound lets go of it first.
    other.DetachObject();
}

TEST(Sound3D, AnAttachedSoundIsHeardLouderOnItsObjectsSide)
{
    // The listener at the origin looking along +y (scene axes, z up): +x is right.
    ASSERT_EQ(UpdateListenerParameters(D3DVECTOR{0, 0, 0}, D3DVECTOR{0, 0, 0}, D3DVECTOR{0, 1, 0},
                                       D3DVECTOR{0, 0, 1}, 0.0f),
              S_OK);
    SoundObject sound;
    ASSERT_EQ(sound.Create(0, MonoToneFile().c_str(), SoundFormatWave, true, false), S_OK);
    // Inside the minimum distance: no attenuation, only the direction tells.
    ASSERT_EQ(sound.SetDistances(50.0f, 1000.0f), S_OK);
    auto speaker = ObjectAt(6, 3, 0);
    sound.AttachObject(speaker.get());
    // Looped, because the two rounds of waiting and recording below outlast the 2 s tone.
    ASSERT_EQ(sound.PlayBuffer(true), S_OK);

    struct Side
    {
        const char* name;
        float x;
    };
    double ratios[2] = {};
    // Mirror images: y and z stay the same, so both places are about 6.7 from the listener and
    // well inside the minimum distance of 50. Only the side differs.
    const Side sides[] = {{"right", 6.0f}, {"left", -6.0f}};
    for (int i = 0; i < 2; ++i)
    {
        MoveTo(*speaker, sides[i].x, 3, 0);
        sound.Update();
        Sleep(300); // the moved sound's old samples leave the device and the sink (real time)
        std::string error;
        const SinkRecording::Stereo heard =
            SinkRecording::RecordStereo(std::string("attached-") + sides[i].name + ".raw", 1.6, &error);
        ASSERT_TRUE(error.empty()) << error;
        const double left = SinkRecording::Rms(heard.left, 0.4);
        const double right = SinkRecording::Rms(heard.right, 0.4);
        std::printf("object on the %s: RMS left %.4f, right %.4f\n", sides[i].name, left, right);
        // Without this check silence would pass as the left side: 0 / 1e-6 is 0, which is below 1
        // / 1.5.
        ASSERT_GT(left + right, 0.01) << "the sound is heard at all";
        // The floor avoids a division by zero when the left channel is silent.
        ratios[i] = right / std::max(left, 1e-6);
    }
    sound.Stop();
    // The two limits are reciprocal, so both sides must differ by the same factor. Right 0.30
    // against left 0.15 gives 2.0 and passes here; the mirrored case gives 0.5, below 0.67.
    EXPECT_GT(ratios[0], 1.5) << "an object on the right is louder in the right channel";
    EXPECT_LT(ratios[1], 1.0 / 1.5) << "an object on the left is louder in the left channel";
}
