// The user's playlist full of files that cannot be played: each is skipped with a log
// line, the one good track after them still plays, and nothing hangs on the way.
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/ScreensaverSound.h"

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<unsigned char> Head(const std::vector<unsigned char>& bytes, size_t n)
{
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
}

// A stream whose pages after the headers are overwritten: it opens, then its data is
// noise to the decoder.
std::vector<unsigned char> Scrambled(std::vector<unsigned char> bytes)
{
    unsigned seed = 12345;
    for (size_t i = bytes.size() * 3 / 4; i < bytes.size(); ++i)
    {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<unsigned char>(seed >> 16);
    }
    return bytes;
}

std::vector<unsigned char> Noise(size_t size)
{
    std::vector<unsigned char> bytes(size);
    unsigned seed = 777;
    for (unsigned char& b : bytes)
    {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    return bytes;
}

// Noise in which no MPEG audio frame can start (no byte 0xFF). Wine's MPEG audio
// graph, fed noise with chance frame heads, can deadlock in its own Stop (its decoder
// frees its sample queue while the parser's stream thread still writes to it); a
// Windows system never meets that, and a test must not hang on it.
std::vector<unsigned char> NoiseWithoutFrameHeads(size_t size)
{
    std::vector<unsigned char> bytes = Noise(size);
    for (unsigned char& b : bytes)
        if (b == 0xFF)
            b = 0x7F;
    return bytes;
}
} // namespace

TEST(BrokenMusic, BrokenEntriesAreSkippedAndTheMusicGoesOnOrStopsWithALogLine)
{
    const std::vector<unsigned char> ogg = ResourceBytes("TONE330.OGG");
    const std::vector<unsigned char> wav = ResourceBytes("TONE660.WAV");
    ASSERT_FALSE(ogg.empty());
    ASSERT_FALSE(wav.empty());
    CreateDirectoryA("folder.ogg", nullptr);
    CreateDirectoryA("folder.mp3", nullptr);
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    const std::string here = std::string(current) + "\\";

    // Whether the file opens as a track: the Ogg reader decides for itself, DirectShow
    // depends on the system's decoders (here, Wine's accept some noise and cut files).
    enum Opens
    {
        kNo,
        kYes,
        kMaybe
    };
    struct Case
    {
        const char* what;
        std::string entry; // as the playlist names it
        Opens opens;
    };
    const Case cases[] = {
        {"zero-length ogg", WriteTestFile("broken-empty.ogg", {}), kNo},
        {"random-byte ogg", WriteTestFile("broken-noise.ogg", Noise(20000)), kNo},
        {"ogg cut after its headers", WriteTestFile("broken-head.ogg", Head(ogg, 7000)), kYes},
        {"ogg with scrambled pages", WriteTestFile("broken-scrambled.ogg", Scrambled(ogg)), kYes},
        {"zero-length mp3", WriteTestFile("broken-empty.mp3", {}), kNo},
        {"random-byte mp3", WriteTestFile("broken-noise.mp3", NoiseWithoutFrameHeads(20000)), kMaybe},
        {"random-byte wma", WriteTestFile("broken-noise.wma", NoiseWithoutFrameHeads(20000)), kMaybe},
        {"truncated wav", WriteTestFile("broken-cut.wav", Head(wav, 300)), kMaybe},
        {"a folder named .ogg", here + "folder.ogg", kNo},
        {"a folder named .mp3", here + "folder.mp3", kNo},
        {"a missing file", here + "no-such-track.ogg", kNo},
        {"a very long path", here + std::string(5000, 'a') + ".ogg", kNo},
    };
    std::string broken;
    size_t fewest = 0, most = 0;
    for (const Case& c : cases)
    {
        broken += c.entry + "\n";
        fewest += c.opens == kYes ? 1 : 0;
        most += c.opens == kNo ? 0 : 1;
    }
    const std::string good = WriteTestFile("good-\xe9t\xe9.ogg", ogg); // a name outside ASCII

    struct Run
    {
        const char* what;
        std::string list;
        bool goodLast;
    };
    for (const Run& run : {Run{"broken files, then a good one", broken + good + "\n", true},
                           Run{"only broken files", broken, false}})
    {
        const size_t mark = LogMark();
        ScreensaverSound sound;
        SoundSettings settings;
        settings.disableSound = 1;
        settings.usePlaylist = 1;
        settings.playList = run.list;
        sound.InitSounds(SoundTestWindow(), settings, 0.0f);
        ASSERT_TRUE(sound.IsMusicReady());
        sound.InitShoreSounds();
        CMusicPlayer* music = sound.GetMusicPlayer();
        const std::string log = LogSince(mark);
        for (const Case& c : cases)
        {
            const std::string named = c.entry.substr(c.entry.rfind('\\') + 1).substr(0, 40);
            if (c.opens == kNo)
            {
                EXPECT_NE(log.find(named), std::string::npos) << c.what << " is named in the log:\n" << log;
            }
        }
        const size_t extra = run.goodLast ? 1 : 0;
        EXPECT_GE(music->GetTrackCount(), fewest + extra) << run.what;
        ASSERT_LE(music->GetTrackCount(), most + extra) << run.what;

        // Played once through: the broken tracks end at once or soon. The good one, last
        // in the list, is reached and heard; without it the music stops, logged, instead
        // of restarting the broken ones every frame.
        sound.RampIn(5.0, 100);
        const size_t last = music->GetTrackCount() - 1;
        EXPECT_TRUE(WaitFor([&] {
            sound.UpdateMusic();
            if (!run.goodLast)
                return music->HasGivenUp();
            MusicTrack* track = music->GetTrack(last);
            return music->GetCurrentIndex() == int(last) && track->IsPlaying() && track->GetPosition() > 0.3f;
        })) << run.what
            << ":\n"
            << LogSince(mark);
        EXPECT_EQ(LogSince(mark).find("the music stops") != std::string::npos, !run.goodLast) << run.what;
        sound.StopSounds();
    }
}
