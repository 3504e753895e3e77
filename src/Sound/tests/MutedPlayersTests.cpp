// Muted sounds and music on the real device: nothing muted is mixed or decoded (the
// buffer stops, the stream's feeder parks and its place stays), and unmuting brings
// each back where it belongs. Waits are bounded and generous; nothing here measures
// speed.
#include "Engine/Sound/DirectShowObject.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/OggStream.h"
#include "Engine/Sound/ScreensaverSound.h"
#include "Engine/Sound/SoundObject.h"

#include "SinkRecording.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

namespace
{
// The system's mixer may finish the block under way after a buffer stops.
constexpr DWORD kSettle = 100;
// The other fixed sleeps of these cases are the cases themselves: real time in which a
// sound plays or stays muted (a tone muted for 0.3 s or 3 s, a stream held for a
// second), after which what moved or stood still is read. What must come is waited
// for with WaitFor, until the entry's limit.

// What DirectSound itself says, not the sound's own bookkeeping.
bool BufferPlays(IDirectSoundBuffer* buffer)
{
    DWORD status = 0;
    return buffer && SUCCEEDED(buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

// The level the sound server's sink puts out over the next second or so.
double SinkLevel(const char* name)
{
    std::string error;
    const std::vector<double> heard = SinkRecording::Record(name, 1.5, &error);
    EXPECT_EQ("", error) << name;
    const double rms = SinkRecording::Rms(heard, 0.4);
    std::printf("[ level    ] %s: RMS %.5f\n", name, rms);
    return rms;
}

DWORD PlayCursor(IDirectSoundBuffer* buffer)
{
    DWORD play = 0, write = 0;
    buffer->GetCurrentPosition(&play, &write);
    return play;
}
} // namespace

TEST(MutedSounds, StopMixingAndComeBackWhereTheClockSays)
{
    // The 2.5 s tone: muted for 0.3 s it is still under way afterwards; muted for 3 s a
    // single play has ended meanwhile, a loop goes on.
    struct Case
    {
        const char* what;
        bool loop;
        bool startMuted; // played while already muted
        DWORD mutedMs;
        bool heardAfter;
    };
    const Case cases[] = {
        {"a loop muted briefly", true, false, 300, true},
        {"a loop muted past its length", true, false, 3000, true},
        {"a single play muted briefly", false, false, 300, true},
        {"a single play muted past its end", false, false, 3000, false},
        {"a loop started while muted", true, true, 300, true},
        {"a single play started while muted", false, true, 300, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SoundObject sound;
        ASSERT_EQ(sound.Create(0, "tone330.ogg", SoundFormatOgg, false, false), S_OK);
        sound.SetVolume(70);
        if (c.startMuted)
            sound.ToggleMute();
        ASSERT_EQ(sound.PlayBuffer(c.loop), S_OK);
        if (!c.startMuted)
        {
            EXPECT_TRUE(BufferPlays(sound.GetBuffer()));
            Sleep(100);
            sound.ToggleMute();
        }
        EXPECT_FALSE(BufferPlays(sound.GetBuffer())) << "a muted sound is not mixed";
        EXPECT_TRUE(sound.IsVirtual());
        EXPECT_TRUE(sound.IsPlaying()) << "still playing by the clock";
        Sleep(kSettle);
        const DWORD cursor = PlayCursor(sound.GetBuffer());
        Sleep(c.mutedMs);
        EXPECT_EQ(PlayCursor(sound.GetBuffer()), cursor) << "the buffer stood still";
        sound.SetVolume(60); // remembered while muted
        sound.ToggleMute();
        EXPECT_FALSE(sound.IsVirtual());
        EXPECT_EQ(BufferPlays(sound.GetBuffer()), c.heardAfter);
        EXPECT_EQ(sound.IsPlaying(), c.heardAfter);
        EXPECT_EQ(sound.GetVolume(), 60);
        // Played again, it is heard again (also when it ended out of hearing).
        ASSERT_EQ(sound.PlayBuffer(c.loop), S_OK);
        EXPECT_TRUE(WaitFor([&] { return BufferPlays(sound.GetBuffer()); })) << "played again";
        sound.Stop();
    }
}

TEST(MutedSounds, MuteAllHoldsEverySoundAndAStopWhileMutedStaysStopped)
{
    SoundObject loop, shot;
    ASSERT_EQ(loop.Create(0, "tone330.ogg", SoundFormatOgg, false, false), S_OK);
    ASSERT_EQ(shot.Create(0, "tone440.ogg", SoundFormatOgg, false, false), S_OK);
    loop.PlayBuffer(true);
    shot.PlayBuffer(false);
    SoundObject::ToggleMuteAll();
    EXPECT_FALSE(BufferPlays(loop.GetBuffer()));
    EXPECT_FALSE(BufferPlays(shot.GetBuffer()));
    shot.Stop();
    EXPECT_FALSE(shot.IsPlaying());
    SoundObject::ToggleMuteAll();
    EXPECT_TRUE(BufferPlays(loop.GetBuffer()));
    EXPECT_FALSE(BufferPlays(shot.GetBuffer())) << "stopped while muted, it stays stopped";
    loop.Stop();
}

TEST(MutedMusic, AMutedStreamHoldsItsPlaceAndPlaysOnFromThere)
{
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, "tone440.ogg"));
    ASSERT_TRUE(stream.Play(false));
    ASSERT_TRUE(WaitFor([&] { return stream.GetPosition() > 1.0f; }));
    DirectSoundStream* ring = stream.GetRing();

    stream.ToggleMute();
    EXPECT_TRUE(stream.IsHeld());
    EXPECT_TRUE(stream.IsPlaying()) << "a muted track is not an ended one";
    EXPECT_EQ(stream.GetState(), OggStreamPausedOnce);
    EXPECT_TRUE(ring->IsPaused());
    EXPECT_FALSE(BufferPlays(ring->GetBuffer()));
    Sleep(kSettle);
    const float held = stream.GetPosition();
    const unsigned queued = ring->GetQueuedSize();
    const DWORD cursor = PlayCursor(ring->GetBuffer());
    Sleep(1000);
    EXPECT_EQ(stream.GetPosition(), held) << "nothing decoded while muted";
    EXPECT_EQ(ring->GetQueuedSize(), queued) << "nothing fed or played while muted";
    EXPECT_EQ(PlayCursor(ring->GetBuffer()), cursor);
    EXPECT_EQ(ring->GetVolume(), 0);

    stream.ToggleMute();
    EXPECT_FALSE(stream.IsHeld());
    EXPECT_EQ(stream.GetState(), OggStreamPlayingOnce);
    EXPECT_TRUE(ring->IsPlaying());
    EXPECT_GE(stream.GetPosition(), held) << "on from where it stood, not from the start";
    EXPECT_TRUE(WaitFor([&] { return stream.GetPosition() > held + 0.5f; })) << "and on";
    EXPECT_GT(ring->GetVolume(), 0);
    // The rest of the 6 s track plays to its end, after which the stream stops.
    EXPECT_TRUE(WaitFor([&] { return stream.GetPosition() > 5.0f || !stream.IsPlaying(); }));
    EXPECT_TRUE(WaitFor([&] { return !stream.IsPlaying(); }));
    EXPECT_EQ(stream.GetState(), OggStreamStopped);
}

TEST(MutedMusic, PlaysStartedWhileMutedWaitAtTheStart)
{
    struct Case
    {
        bool loop;
        int held;
        int playing;
    };
    const Case cases[] = {{false, OggStreamPausedOnce, OggStreamPlayingOnce},
                          {true, OggStreamPausedLooped, OggStreamPlayingLooped}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.loop ? "looped" : "once");
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        ASSERT_TRUE(stream.Open(0, "tone440.ogg"));
        stream.ToggleMute();
        ASSERT_TRUE(stream.Play(c.loop));
        EXPECT_TRUE(stream.IsHeld());
        EXPECT_TRUE(stream.IsPlaying());
        EXPECT_EQ(stream.GetState(), c.held);
        EXPECT_FALSE(stream.GetRing()->IsPlaying());
        Sleep(500);
        EXPECT_EQ(stream.GetPosition(), 0.0f);
        // A new play while held starts over and is held again.
        ASSERT_TRUE(stream.Play(c.loop));
        EXPECT_TRUE(stream.IsHeld());
        stream.ToggleMute();
        EXPECT_EQ(stream.GetState(), c.playing);
        EXPECT_TRUE(WaitFor([&] { return stream.GetPosition() > 0.5f; }));
        stream.Stop();
        EXPECT_FALSE(stream.IsHeld());
        EXPECT_FALSE(stream.IsPlaying());
        stream.Close();
    }
}

TEST(MutedMusic, ThePlayerWaitsForAMutedTrackInsteadOfMovingOn)
{
    CMusicPlayer music;
    MusicTrackInfo info;
    info.name = "tone330.ogg";
    ASSERT_TRUE(music.AddTrack(info));
    MusicTrack* track = music.GetFirstTrack();
    music.SetVolume(80);
    music.Start(false, false);
    ASSERT_TRUE(WaitFor([&] {
        music.Update();
        return music.GetState() == MusicWaitForEnd && track->GetPosition() > 0.5f;
    }));
    music.ToggleMute();
    Sleep(kSettle);
    const float held = track->GetPosition();
    // Longer than the 2.5 s track: a track played on while muted would have ended.
    for (int i = 0; i < 150; ++i)
    {
        music.Update();
        Sleep(20);
    }
    EXPECT_EQ(music.GetState(), MusicWaitForEnd);
    EXPECT_EQ(music.GetCurrentIndex(), 0);
    EXPECT_TRUE(track->IsPlaying());
    EXPECT_EQ(track->GetPosition(), held);
    music.ToggleMute();
    EXPECT_TRUE(WaitFor([&] {
        music.Update();
        return track->GetPosition() > held + 0.3f;
    })) << "the track goes on from where it was";
}

TEST(MutedMusic, AMutedGraphPausesAndRunsOn)
{
    const std::string wav = WriteTestFile("muted-660.wav", ResourceBytes("TONE660.WAV"));
    DirectShowObject graph;
    ASSERT_TRUE(graph.Init());
    if (!graph.Open(wav))
        GTEST_SKIP() << "DirectShow cannot render a wave file here";
    ASSERT_TRUE(graph.Play(false));
    ASSERT_TRUE(WaitFor([&] { return graph.GetPosition() > 0.3f; }));
    graph.ToggleMute();
    EXPECT_EQ(graph.GetState(), DirectShowPaused);
    EXPECT_TRUE(graph.IsHeld());
    EXPECT_TRUE(graph.IsPlaying());
    const float held = graph.GetPosition();
    Sleep(500);
    EXPECT_NEAR(graph.GetPosition(), held, 0.05f);
    graph.ToggleMute();
    EXPECT_EQ(graph.GetState(), DirectShowPlaying);
    EXPECT_FALSE(graph.IsHeld());
    EXPECT_TRUE(WaitFor([&] { return !graph.IsPlaying(); })) << "and plays to its end";

    // Played while muted: cued, not run.
    graph.ToggleMute();
    ASSERT_TRUE(graph.Play(false));
    EXPECT_EQ(graph.GetState(), DirectShowPaused);
    EXPECT_TRUE(graph.IsPlaying());
    graph.Stop();
    EXPECT_FALSE(graph.IsPlaying());
}

TEST(ClosedDevice, AGraphNotHeardLetsItsOutputGoAndIsHeardAgainFromItsPlace)
{
    // Long enough to be heard after the held part.
    const std::string wav = WriteTestFile("released-550.wav", MakeWave(WaveFields{}, MonoSine(550.0, 8.0)));
    DirectShowObject graph;
    ASSERT_TRUE(graph.Init());
    if (!graph.Open(wav))
        GTEST_SKIP() << "DirectShow cannot render a wave file here";
    ASSERT_TRUE(graph.Play(false));
    ASSERT_TRUE(WaitFor([&] { return graph.GetPosition() > 0.5f; }));
    EXPECT_FALSE(graph.ReleaseDevice()) << "a graph that is heard keeps its output";
    EXPECT_FALSE(graph.IsDeviceReleased());

    graph.ToggleMute();
    const float held = graph.GetPosition();
    ASSERT_TRUE(graph.ReleaseDevice());
    EXPECT_TRUE(graph.IsDeviceReleased());
    EXPECT_TRUE(graph.IsPlaying()) << "the held track has not ended: the player waits for it";
    EXPECT_NEAR(graph.GetPosition(), held, 0.01f) << "its place is known without a graph";
    EXPECT_NEAR(graph.GetDuration(), 8.0f, 0.1f);
    EXPECT_LT(SinkLevel("released.raw"), 0.0005) << "nothing is heard";

    // A volume set meanwhile is what the unmute gives the graph built again.
    graph.SetVolume(100);
    ASSERT_TRUE(graph.RestoreDevice());
    EXPECT_FALSE(graph.IsDeviceReleased());
    EXPECT_EQ(graph.GetState(), DirectShowPaused);
    EXPECT_TRUE(graph.IsHeld());
    EXPECT_NEAR(graph.GetPosition(), held, 0.1f) << "cued where it was";
    graph.ToggleMute();
    EXPECT_EQ(graph.GetState(), DirectShowPlaying);
    EXPECT_GT(SinkLevel("restored.raw"), 0.01) << "heard again";
    EXPECT_GT(graph.GetPosition(), held + 0.5f) << "on from its place";
    EXPECT_TRUE(WaitFor([&] { return !graph.IsPlaying(); })) << "and to its end";

    // Stopped while released: built again at the start, not playing.
    ASSERT_TRUE(graph.Play(false));
    graph.ToggleMute();
    ASSERT_TRUE(graph.ReleaseDevice());
    graph.Stop();
    EXPECT_FALSE(graph.IsPlaying());
    ASSERT_TRUE(graph.RestoreDevice());
    EXPECT_EQ(graph.GetState(), DirectShowStopped);
    EXPECT_NEAR(graph.GetPosition(), 0.0f, 0.01f);
}

TEST(MutedSounds, AWallpaperWithSoundAndMusicOffPlaysNothing)
{
    ScreensaverSound sound;
    SoundSettings settings; // both wallpaper switches off
    sound.InitSounds(SoundTestWindow(), settings, 0.0f);
    sound.InitShoreSounds();
    ASSERT_TRUE(sound.AreSoundsReady());
    ASSERT_TRUE(sound.IsMusicReady());
    sound.ApplyWallpaperMutes();
    MusicTrack* music = sound.GetMusicPlayer()->GetFirstTrack();
    ASSERT_NE(music, nullptr);
    for (int frame = 0; frame < 25; ++frame)
    {
        sound.RampIn(frame * 0.02, 60);
        sound.UpdateShoreSounds(0);
        sound.UpdateMusic();
        Sleep(20);
    }
    SoundObject* ambient = sound.GetAmbient();
    EXPECT_TRUE(ambient->IsPlaying());
    EXPECT_FALSE(BufferPlays(ambient->GetBuffer())) << "the surf is not mixed";
    EXPECT_TRUE(music->IsPlaying());
    const float held = music->GetPosition();
    Sleep(300);
    EXPECT_EQ(music->GetPosition(), held) << "the music is not decoded";

    // The tray's switches on: both come back.
    SoundObject::ToggleMuteAll();
    sound.GetMusicPlayer()->ToggleMute();
    EXPECT_TRUE(BufferPlays(ambient->GetBuffer()));
    EXPECT_TRUE(WaitFor([&] {
        sound.UpdateMusic();
        return std::fabs(music->GetPosition() - held) > 0.3f;
    }));
    sound.StopSounds();
}

TEST(ClosedDevice, OnlyWhatIsNotHeardLetsTheDeviceGo)
{
    SoundObject sound;
    ASSERT_EQ(sound.Create(0, "tone330.ogg", SoundFormatOgg, false, false), S_OK);
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, "tone440.ogg"));
    ASSERT_TRUE(stream.Play(true));
    sound.PlayBuffer(true);
    EXPECT_TRUE(SoundObject::AnyHeard());
    EXPECT_FALSE(stream.ReleaseDevice()) << "a playing stream keeps its buffer";
    EXPECT_TRUE(stream.GetRing()->GetBuffer());
    sound.ToggleMute();
    stream.ToggleMute();
    EXPECT_FALSE(SoundObject::AnyHeard());
    EXPECT_TRUE(stream.ReleaseDevice());
    EXPECT_TRUE(stream.RestoreDevice());
    stream.ToggleMute();
    sound.ToggleMute();
    sound.Stop();
    stream.Stop();

    // A sound object that the application does not own: its device stays.
    ScreensaverSound shared;
    SoundSettings settings;
    shared.InitSounds(SoundTestWindow(), settings, 0.0f);
    EXPECT_FALSE(shared.SuspendDevice());
    EXPECT_NE(g_pDS, nullptr);
}

TEST(ClosedDevice, SoundsAndMusicComeBackWhereTheyBelongOnTheReopenedDevice)
{
    // A 3D sound takes a mono file.
    const std::string mono =
        WriteTestFile("closed-mono330.wav", MakeWave(WaveFields{}, MonoSine(330.0, 2.0)));
    SoundObject loop;
    ASSERT_EQ(loop.Create(0, mono.c_str(), SoundFormatWave, true, true), S_OK);
    loop.SetVolume(70);
    loop.SetFrequency(30000);
    loop.SetPosition(D3DVECTOR{1.0f, 2.0f, 3.0f});
    ASSERT_EQ(loop.PlayBuffer(true), S_OK);
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, "tone440.ogg"));
    ASSERT_TRUE(stream.Play(false));
    stream.SetVolume(80);
    ASSERT_TRUE(WaitFor([&] { return stream.GetPosition() > 1.0f; }));
    loop.ToggleMute();
    stream.ToggleMute();
    Sleep(kSettle);
    const float held = stream.GetPosition();

    ASSERT_TRUE(stream.ReleaseDevice());
    SoundObject::ReleaseAllBuffers();
    SuspendDirectSound();
    EXPECT_TRUE(IsDirectSoundSuspended());
    EXPECT_EQ(g_pDS, nullptr) << "the device is closed";
    EXPECT_FALSE(loop.HasBuffer());
    EXPECT_EQ(stream.GetRing()->GetBuffer(), nullptr);
    EXPECT_TRUE(loop.IsVirtual());
    EXPECT_TRUE(stream.IsPlaying()) << "the held track has not ended";
    EXPECT_NEAR(stream.GetPosition(), held, 0.01f) << "its place is known while the device is closed";
    Sleep(500);

    ASSERT_EQ(ResumeDirectSound(), S_OK);
    EXPECT_FALSE(IsDirectSoundSuspended());
    ASSERT_NE(g_pDS, nullptr);
    EXPECT_TRUE(SoundObject::RestoreAllBuffers());
    EXPECT_TRUE(stream.RestoreDevice());
    ASSERT_TRUE(loop.HasBuffer());
    EXPECT_FALSE(BufferPlays(loop.GetBuffer())) << "still muted, not mixed";
    EXPECT_EQ(loop.GetFrequency(), 30000u);
    const D3DVECTOR position = loop.GetPosition();
    EXPECT_FLOAT_EQ(position.x, 1.0f);
    EXPECT_FLOAT_EQ(position.y, 2.0f);
    EXPECT_FLOAT_EQ(position.z, 3.0f);
    EXPECT_NEAR(stream.GetPosition(), held, 0.01f) << "the samples decoded before the close are kept";

    loop.ToggleMute();
    stream.ToggleMute();
    EXPECT_TRUE(BufferPlays(loop.GetBuffer())) << "the loop plays on";
    // Wine reports a 3D buffer's volume with its distance in it: a twin made on the
    // new device is the measure.
    SoundObject twin;
    ASSERT_EQ(twin.Create(0, mono.c_str(), SoundFormatWave, true, true), S_OK);
    twin.SetVolume(70);
    twin.SetPosition(D3DVECTOR{1.0f, 2.0f, 3.0f});
    ASSERT_EQ(twin.PlayBuffer(true), S_OK);
    Sleep(kSettle);
    EXPECT_EQ(loop.GetVolume(), twin.GetVolume());
    twin.Stop();
    EXPECT_EQ(stream.GetVolume(), 80);
    EXPECT_TRUE(stream.GetRing()->IsPlaying());
    EXPECT_TRUE(WaitFor([&] { return stream.GetPosition() > held + 0.5f; })) << "the music plays on";
    EXPECT_TRUE(WaitFor([&] { return !stream.IsPlaying(); })) << "to the end of the track";
    loop.Stop();
}

namespace
{
// The retry clock, moved by the test.
class ManualClock : public CTimer
{
public:
    explicit ManualClock(double* now) : m_pNow(now) {}
    double GetTime() override { return *m_pNow; }

private:
    double* m_pNow;
};

int g_FailedOpens = 0;
HRESULT FailingOpen()
{
    ++g_FailedOpens;
    return DSERR_NODRIVER;
}

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}
} // namespace

TEST(ClosedDevice, ADeviceThatWillNotOpenIsTriedOnceASecondAndLoggedOnce)
{
    // The application's own device, suspended as a paused wallpaper suspends it.
    ReleaseDirectSound();
    double now = 100.0;
    {
        ScreensaverSound sound;
        SoundSettings settings;
        settings.disableMusic = 1;
        sound.InitSounds(SoundTestWindow(), settings, 0.0f);
        ASSERT_TRUE(sound.AreSoundsReady());
        sound.SetRetryClock(std::make_unique<ManualClock>(&now));
        ASSERT_TRUE(sound.SuspendDevice());

        // Frames of 20 ms over 2.5 s, each asking for the device as a frame does.
        g_FailedOpens = 0;
        sound.SetDeviceOpener(FailingOpen);
        const size_t mark = LogMark();
        for (int frame = 0; frame < 125; ++frame, now += 0.02)
            EXPECT_FALSE(sound.ResumeDeviceWhenDue());
        EXPECT_EQ(g_FailedOpens, 3) << "at 0, 1 and 2 s";
        EXPECT_EQ(CountOf(LogSince(mark), "could not be opened again"), 1) << LogSince(mark);
        // A resume the user asks for tries at once.
        EXPECT_FALSE(sound.ResumeDevice());
        EXPECT_EQ(g_FailedOpens, 4);

        // The real device comes back at the next due try, told in one line.
        sound.SetDeviceOpener(nullptr);
        const size_t reopened = LogMark();
        EXPECT_FALSE(sound.ResumeDeviceWhenDue()) << "not due yet";
        now += ScreensaverSound::kReopenRetrySeconds;
        EXPECT_TRUE(sound.ResumeDeviceWhenDue());
        EXPECT_FALSE(sound.IsDeviceSuspended());
        EXPECT_NE(g_pDS, nullptr);
        const std::string log = LogSince(reopened);
        EXPECT_EQ(CountOf(log, "Sound: device open again"), 1) << log;
        EXPECT_EQ(CountOf(log, "Sound device parameters"), 0) << "the device was described at its first open";
        EXPECT_EQ(CountOf(log, "could not be opened again"), 0) << log;

        // A later failure is news again.
        ASSERT_TRUE(sound.SuspendDevice());
        sound.SetDeviceOpener(FailingOpen);
        const size_t again = LogMark();
        EXPECT_FALSE(sound.ResumeDevice());
        EXPECT_EQ(CountOf(LogSince(again), "could not be opened again"), 1);
        sound.SetDeviceOpener(nullptr);
        EXPECT_TRUE(sound.ResumeDevice());
        sound.StopSounds();
    }
    ASSERT_EQ(InitDirectSound(SoundTestWindow()), S_OK) << "the other tests' device";
}
