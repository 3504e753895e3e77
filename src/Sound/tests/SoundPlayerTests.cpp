// The streaming players on the real device: the Ogg stream, the DirectShow graph and
// the music player with real tracks. Waits are bounded and generous; nothing here
// measures speed.
#include "Engine/Sound/DirectShowObject.h"
#include "Engine/Sound/DirectSoundStream.h"
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/OggStream.h"
#include "Engine/Sound/ScreensaverSound.h"
#include "Engine/Sound/SoundDevice.h"

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

// The waits only query the stream. Nothing in the test feeds it, so the position can advance and
// the end can come only if the stream keeps its ring filled by itself.
TEST(OggStream, PlaysOnceThenStops)
{
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, "tone330.ogg"));
    EXPECT_NEAR(stream.GetDuration(), 2.5f, 0.01f);
    ASSERT_TRUE(stream.Play(false));
    EXPECT_TRUE(stream.IsPlaying());
    // This has to come before the wait for the end: it shows that the track really ran, so a
    // stream that stopped at once would not pass.
    EXPECT_TRUE(WaitFor([&] { return stream.GetPosition() > 0.5f; })) << "the feeder decodes on";
    EXPECT_TRUE(WaitFor([&] { return !stream.IsPlaying(); })) << "the end of a single play";
    EXPECT_EQ(stream.GetState(), OggStreamStopped);
    // The stream's state and the ring's buffer are checked apart, since a stopped state alone
    // would not show that the buffer had gone quiet.
    EXPECT_FALSE(stream.GetRing()->IsPlaying());
}

// The state carries the looping along: a pause during looped play gives PausedLooped, and the
// resume returns to PlayingLooped.
TEST(OggStream, LoopsPausesAndStops)
{
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, "tone330.ogg"));
    ASSERT_TRUE(stream.Play(true));
    // Past the end of the 2.5 s track the reader has been rewound and play goes on.
    EXPECT_TRUE(WaitFor([&] { return stream.GetPosition() < 1.0f && stream.GetRing()->IsPlaying(); }));
    // Longer than the whole track, so a single play would have ended by now and the state below
    // would be Stopped.
    Sleep(3500); // past the 2.5 s track's end, in real time
    EXPECT_EQ(stream.GetState(), OggStreamPlayingLooped);
    EXPECT_TRUE(stream.GetRing()->IsPlaying());
    stream.Pause();
    EXPECT_EQ(stream.GetState(), OggStreamPausedLooped);
    stream.Resume();
    EXPECT_EQ(stream.GetState(), OggStreamPlayingLooped);
    stream.Stop();
    EXPECT_EQ(stream.GetState(), OggStreamStopped);
    EXPECT_FALSE(stream.IsPlaying());
    // A pause after Stop gives PausedOnce, not PausedLooped: stopping has also dropped the
    // looping.
    stream.Pause();
    EXPECT_EQ(stream.GetState(), OggStreamPausedOnce);
    stream.Close();
}

TEST(OggStream, BrokenTrackIsRefused)
{
    // Remembers where the log stands, so that LogSince returns just the lines written from here on
    // and earlier tests cannot satisfy the search.
    const size_t mark = LogMark();
    COggStream stream;
    stream.Init();
    EXPECT_FALSE(stream.Open(0, WriteTestFile("stream-empty.ogg", {}).c_str()));
    // Play after a refused Open must fail as well, rather than start an empty ring.
    EXPECT_FALSE(stream.Play(false));
    EXPECT_NE(LogSince(mark).find("m_pOggStream->Open 0 "), std::string::npos);
}

TEST(MusicPlayer, RealOggTrackPlaysToItsEndAndMovesOn)
{
    CMusicPlayer music;
    MusicTrackInfo info;
    info.name = "tone330.ogg";
    ASSERT_TRUE(music.AddTrack(info));
    // The same info is reused with another name. The refused track must not be added, hence the
    // count of one below.
    info.name = "no-such-track.ogg";
    EXPECT_FALSE(music.AddTrack(info));
    ASSERT_EQ(music.GetTrackCount(), 1u);
    MusicTrack* track = music.GetFirstTrack();
    EXPECT_EQ(track->GetVolume(), 0) << "a new track starts at the bottom of its range";
    // Set before Start, and the track is expected to have taken it over once started: 0 before, 80
    // after.
    music.SetVolume(80);
    music.Start(false, false);
    EXPECT_TRUE(track->IsPlaying());
    EXPECT_EQ(track->GetVolume(), 80);
    // Playing once, the end of the only track starts it again from the beginning.
    EXPECT_TRUE(WaitFor([&] {
        // Update is called on each poll, because the player has to be driven while the test waits.
        music.Update();
        return music.GetState() == MusicWaitForEnd && track->GetPosition() > 2.0f;
    }));
    // The order of the two waits matters. A position under 1 s is also true just after Start, so
    // it proves a restart only once the track has been seen past 2 s.
    EXPECT_TRUE(WaitFor([&] {
        music.Update();
        return track->IsPlaying() && track->GetPosition() < 1.0f;
    }));
}

TEST(DirectShow, WaveFilePlaysToItsEndOrFailsWithItsLogLine)
{
    // The resource is written out first because the graph opens its sound by file path.
    const std::string wav = WriteTestFile("music-660.wav", ResourceBytes("TONE660.WAV"));
    const size_t mark = LogMark();
    DirectShowObject graph;
    ASSERT_TRUE(graph.Init()) << LogSince(mark);
    // A machine that cannot render the file skips the rest, but only after the log line for the
    // failure has been checked.
    if (!graph.Open(wav))
    {
        // Without the system's media plug-ins the graph cannot render the file.
        EXPECT_NE(LogSince(mark).find("m_pGraphBuilder->RenderFile FAILED"), std::string::npos);
        GTEST_SKIP() << "DirectShow cannot render a wave file here";
    }
    EXPECT_NEAR(graph.GetDuration(), 2.5f, 0.05f);
    ASSERT_TRUE(graph.Play(false));
    EXPECT_TRUE(graph.IsPlaying());
    EXPECT_TRUE(WaitFor([&] { return !graph.IsPlaying(); })) << "a single play stops at its end";
    EXPECT_EQ(graph.GetState(), DirectShowStopped);
    EXPECT_TRUE(graph.SetVolume(50));
    EXPECT_EQ(graph.GetVolume(), 50);
}

TEST(DirectShow, UnplayableFileIsRefused)
{
    // Not audio at all, whatever the extension says. The same graph is then given a path that does
    // not exist, so a refusal must leave it able to refuse again.
    const std::string junk = WriteTestFile("junk.mp3", std::vector<unsigned char>(4096, 0x11));
    const size_t mark = LogMark();
    DirectShowObject graph;
    ASSERT_TRUE(graph.Init());
    EXPECT_FALSE(graph.Open(junk));
    EXPECT_FALSE(graph.Open("C:\\no\\such\\file.mp3"));
    EXPECT_NE(LogSince(mark).find("m_pGraphBuilder->RenderFile FAILED"), std::string::npos);
    EXPECT_FALSE(graph.IsPlaying());
}

TEST(ShoreSounds, EachWaveTurnPlaysTheNextOfFiveDifferentSounds)
{
    // The device of this program is already open: the set-up uses it.
    ScreensaverSound sound;
    SoundSettings settings;
    settings.disableMusic = 1;
    sound.InitSounds(SoundTestWindow(), settings, 2.5f);
    ASSERT_TRUE(sound.AreSoundsReady());
    // The distance factor is the reciprocal of the 2.5 passed to InitSounds: 1 / 2.5 = 0.4.
    EXPECT_NEAR(GetDistanceFactor(), 0.4f, 1e-4f);
    sound.InitShoreSounds();
    ASSERT_NE(sound.GetAmbient(), nullptr);
    EXPECT_TRUE(sound.GetAmbient()->HasBuffer());
    // The fraction is cut off, not rounded: 35.9 has to come back as 35.
    sound.ApplyAmbientMaxVolume(35.9f);
    sound.UpdateShoreSounds(0);
    EXPECT_TRUE(sound.GetAmbient()->IsPlaying());
    EXPECT_EQ(sound.GetAmbient()->GetVolume(), 35);
    std::vector<int> played;
    for (int turn = 0; turn < 10; ++turn)
    {
        // One turn takes the state through 1, 2 and back to 0. The wave sound is read once at the
        // end of it, so `played` gets one index per turn.
        sound.UpdateShoreSounds(1);
        sound.UpdateShoreSounds(2);
        sound.UpdateShoreSounds(0);
        played.push_back(sound.GetLastWaveSound());
    }
    // Ten turns split into two rounds of five. Sorting makes the order irrelevant: 3, 0, 4, 1, 2
    // passes, while 0, 1, 1, 3, 4 has a repeat and fails.
    std::vector<int> first(played.begin(), played.begin() + 5), second(played.begin() + 5, played.end());
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3, 4})) << "five different sounds before any repeats";
    EXPECT_EQ(second, (std::vector<int>{0, 1, 2, 3, 4}));
    sound.StopSounds();
    // Other tests of this program use the same global device, so StopSounds must not release one
    // that was open before InitSounds.
    EXPECT_NE(g_pDS, nullptr) << "a shared device stays open";
}

TEST(ShoreSounds, FirstSecondsRampSoundsAndMusicIn)
{
    ScreensaverSound sound;
    SoundSettings settings;
    settings.soundsVolumePercentage = 80;
    sound.InitSounds(SoundTestWindow(), settings, 0.0f);
    sound.InitShoreSounds();
    ASSERT_TRUE(sound.IsMusicReady());
    CMusicPlayer* music = sound.GetMusicPlayer();
    ASSERT_EQ(music->GetTrackCount(), 1u);
    EXPECT_EQ(music->GetFirstTrack()->GetMaximum(), 100) << "the built-in music keeps the whole range";
    struct Moment
    {
        double t;
        int sounds;      // volume of the ambient (percent before its range)
        int musicVolume; // the player's music volume
    };
    // Sounds: t/3 of the user's 80 %; music: 60 % × sin(t/3 × 90°).
    const Moment moments[] = {{0.0, 0, 0}, {1.5, 40, 42}, {2.999, 79, 59}};
    // Both results are cut to whole numbers. At 1.5 s the sounds get 80 x 0.5 = 40 and the music
    // 60 x sin 45° = 42.4, so 42. At 2.999 s they come to 79.97 and just under 60, so 79 and 59.
    for (const Moment& m : moments)
    {
        sound.RampIn(m.t, 60);
        EXPECT_EQ(sound.GetAmbient()->GetRequestedVolume(), m.sounds) << "at " << m.t << " s";
        EXPECT_EQ(music->GetVolume(), m.musicVolume) << "at " << m.t << " s";
    }
    EXPECT_TRUE(music->GetFirstTrack()->IsPlaying()) << "the first frame started the music";
    // Idle although it plays: a looping track has no end for the player to wait for, unlike the
    // track played once in the MusicPlayer test.
    EXPECT_EQ(music->GetState(), MusicIdle) << "the built-in track loops";
    EXPECT_FLOAT_EQ(sound.RampIn(3.0, 60), 1.0f);
}

// Covers a first call that comes when the 3 s ramp is already over. The music must still be
// started, and at its full 60, though no call fell within the ramp.
TEST(ShoreSounds, AFirstFrameAfterTheFadeInTimeStillStartsTheMusic)
{
    ScreensaverSound sound;
    SoundSettings settings;
    settings.disableSound = 1;
    sound.InitSounds(SoundTestWindow(), settings, 0.0f);
    sound.InitShoreSounds();
    ASSERT_TRUE(sound.IsMusicReady());
    CMusicPlayer* music = sound.GetMusicPlayer();
    EXPECT_FLOAT_EQ(sound.RampIn(7.5, 60), 1.0f);
    EXPECT_TRUE(music->GetFirstTrack()->IsPlaying());
    EXPECT_EQ(music->GetVolume(), 60);
}

TEST(SoundRing, ReportsTheFormatItWasMadeWith)
{
    ASSERT_NE(g_pDS, nullptr);
    struct Case
    {
        WORD channels;
        DWORD rate;
        WORD bits;
    };
    const Case cases[] = {{2, 44100, 16}, {1, 22050, 8}, {1, 48000, 16}, {2, 11025, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.rate << " Hz x " << c.bits);
        WAVEFORMATEX format = {};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = c.channels;
        format.nSamplesPerSec = c.rate;
        format.wBitsPerSample = c.bits;
        // For 2 channels of 16 bits this gives 4 bytes a frame, and at 44100 Hz 176400 bytes a
        // second; 1 channel of 8 bits gives 1 byte a frame.
        format.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
        format.nAvgBytesPerSec = c.rate * format.nBlockAlign;
        DirectSoundStream ring;
        WAVEFORMATEX out;
        // Filled with a non-zero pattern, so the zeros expected below can come only from
        // GetFormat, which clears the structure even when it fails.
        std::memset(&out, 0xCD, sizeof(out));
        EXPECT_FALSE(ring.GetFormat(&out)) << "no buffer yet";
        EXPECT_EQ(out.nSamplesPerSec, 0u);
        EXPECT_EQ(out.wFormatTag, 0u);
        ASSERT_TRUE(ring.Create(g_pDS, format));
        // The ring holds three seconds in each format: 529200 bytes for the first case, 66150 for
        // the second.
        EXPECT_EQ(ring.GetBufferSize(), 3 * format.nAvgBytesPerSec);
        // Filled again so that the fields checked next, the zero cbSize among them, must have been
        // written by this call.
        std::memset(&out, 0xCD, sizeof(out));
        const size_t mark = LogMark();
        ASSERT_TRUE(ring.GetFormat(&out));
        EXPECT_EQ(out.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(out.nChannels, c.channels);
        EXPECT_EQ(out.nSamplesPerSec, c.rate);
        EXPECT_EQ(out.wBitsPerSample, c.bits);
        EXPECT_EQ(out.nBlockAlign, format.nBlockAlign);
        EXPECT_EQ(out.nAvgBytesPerSec, format.nAvgBytesPerSec);
        EXPECT_EQ(out.cbSize, 0u);
        EXPECT_EQ(LogSince(mark).find("GetFormat FAILED"), std::string::npos) << LogSince(mark);
        EXPECT_TRUE(ring.IsStreamed());

        // A ring that gave its buffer back while the device is closed has nothing to ask.
        ASSERT_TRUE(ring.ReleaseBuffer());
        EXPECT_FALSE(ring.GetFormat(&out));
        EXPECT_EQ(out.nSamplesPerSec, 0u);
        // Only the device is passed, so the ring has to remember its format across the release;
        // the rate read back shows that it did.
        ASSERT_TRUE(ring.RestoreBuffer(g_pDS));
        ASSERT_TRUE(ring.GetFormat(&out));
        EXPECT_EQ(out.nSamplesPerSec, c.rate);
    }
}
