// The real renderer heard through the sound server's null sink: the shore's surf at
// the user's sound volume, and nothing when the sounds are switched off or muted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "EntryLimit.h"
#include "RendererProcess.h"
#include "SinkRecording.h"
#include "TestSupport.h"

using namespace RendererProcess;

namespace
{
// Each recording: 5 s, of which the first second (the recorder settling) is not measured.
// The surf's wave sounds come and go: four seconds hold enough of them that two runs'
// levels compare by their volumes, not by where the waves fell.
constexpr double kRecordSeconds = 5.0;
constexpr double kSettleSeconds = 1.0;
// The loudest that counts as silence (RMS, full scale 1).
constexpr double kSilence = 0.0005;
// The renderer's line at the end of its fade-in: the sounds and music at full volume.
const char* const kFadedIn = "Sounds: fade-in over";
// How long a run with nothing to fade in is listened to after its first frame (a
// negative check, which a slower machine can only weaken), and what the device and the
// sink still hold after a mute: both pass in real time.
constexpr DWORD kFadeInMilliseconds = 3500;
constexpr DWORD kDrainMilliseconds = 500;
// The loading steps the shore's sounds add to the scene's when they are on.
constexpr unsigned kSoundLoadingSteps = 316;

// The loading steps a run's log reports: how many, the total they count against, and
// where the last one stands.
struct LoadingSteps
{
    unsigned reported = 0;
    unsigned total = 0;
    std::size_t last = std::string::npos;
};

LoadingSteps ReadLoadingSteps(const std::string& log)
{
    LoadingSteps steps;
    for (std::size_t at = log.find("Loading step "); at != std::string::npos;
         at = log.find("Loading step ", at + 1))
    {
        unsigned step = 0;
        if (std::sscanf(log.c_str() + at, "Loading step %u of %u", &step, &steps.total) != 2)
            continue;
        ++steps.reported;
        steps.last = at;
    }
    return steps;
}

class RendererSound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearSettings();
        DeleteLog();
        // Music off: what is measured is the surf alone.
        WriteSetting(kSettingsKey, "DisableMusic", "2: 1");
    }
    void TearDown() override { ClearSettings(); }

    // Starts the renderer and waits until its first frame and the fade-in are over. The
    // fade-in follows the frames, which a busy machine draws late: its end is the run's
    // own line. A run with neither sounds nor music (`fades` false) has none.
    std::unique_ptr<CRun> StartAndListen(bool fades = true)
    {
        // The lines of an earlier run must not be taken for this one's.
        DeleteLog();
        auto run = std::make_unique<CRun>("", m_Folder.Path());
        if (!run->WaitFirstFrame())
            return nullptr;
        if (!fades)
            Sleep(kFadeInMilliseconds);
        else if (!WaitForLog(kFadedIn))
            return nullptr;
        return run;
    }

    double Level(const char* name)
    {
        std::string error;
        const std::vector<double> mono =
            SinkRecording::Record(m_Folder.Path() + name + ".raw", kRecordSeconds, &error);
        EXPECT_EQ(error, "") << name;
        const double rms = SinkRecording::Rms(mono, kSettleSeconds);
        std::printf("[ level    ] %s: RMS %.5f\n", name, rms);
        return rms;
    }

    // The level of a run of its own with the settings as they are now, ended after.
    double LevelOfARun(const char* name)
    {
        auto run = StartAndListen();
        EXPECT_TRUE(run) << ReadLog();
        if (!run)
            return -1.0;
        const double level = Level(name);
        EXPECT_EQ(run->PressUntilExit('Q'), 0u);
        return level;
    }

    CScratchFolder m_Folder{"renderersound"};
};
} // namespace

TEST_F(RendererSound, TheSurfFollowsTheSoundVolumeAndTheMuteKey)
{
    // The shore's own default is below full volume: the first run sets it in full.
    WriteSetting(kSettingsKey, "SoundsVolumePercentage", "2: 100");
    double full = 0.0;
    {
        auto run = StartAndListen();
        ASSERT_TRUE(run) << ReadLog();
        full = Level("full");
        EXPECT_GT(full, 0.02) << "the surf is not heard";
        run->PressKey('M');
        ASSERT_TRUE(WaitForLog("Mute toggled"));
        // What was mixed before the mute has left the sound device and the sink by then:
        // they play in real time, whatever the machine's pace.
        Sleep(kDrainMilliseconds);
        EXPECT_LT(Level("muted"), kSilence) << "heard after the mute key";
        EXPECT_EQ(run->PressUntilExit('Q'), 0u);
    }
    const std::string log = ReadLog();
    EXPECT_NE(log.find("Loading sound ambient.ogg"), std::string::npos);
    EXPECT_NE(log.find("Init sounds"), std::string::npos);

    WriteSetting(kSettingsKey, "SoundsVolumePercentage", "2: 50");
    {
        auto run = StartAndListen();
        ASSERT_TRUE(run) << ReadLog();
        const double half = Level("half");
        // 50 % is -15 dB on the volume scale: 0.177 of the full amplitude.
        EXPECT_GT(half / full, 0.12);
        EXPECT_LT(half / full, 0.25);
        EXPECT_EQ(run->PressUntilExit('Q'), 0u);
    }
}

// The sounds have their own share of the loading screen: with the sounds on, the total
// is the scene's steps and the sounds' together, and the sounds' steps are counted at
// the sound step, between the cameras and the warm-up; with the sounds off, the total
// is the scene's alone. Each run reports every step of its total.
TEST_F(RendererSound, TheSoundsStepsJoinTheLoadingTotalAtTheSoundStep)
{
    const struct
    {
        const char* disableSound;
        bool soundsOn;
    } cases[] = {{"2: 1", false}, {"2: 0", true}};
    unsigned totals[2] = {};
    for (std::size_t i = 0; i < 2; ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.disableSound);
        WriteSetting(kSettingsKey, "DisableSound", c.disableSound);
        DeleteLog();
        {
            CRun run("", m_Folder.Path());
            ASSERT_TRUE(run.WaitFirstFrame(EntryLimit::Remaining())) << ReadLog();
            EXPECT_EQ(run.PressUntilExit('Q'), 0u);
        }
        const std::string log = ReadLog();
        const LoadingSteps steps = ReadLoadingSteps(log);
        ASSERT_GT(steps.total, 0u) << log;
        EXPECT_EQ(steps.reported, steps.total);
        EXPECT_EQ(log.find("Loading index:"), std::string::npos) << "steps reported and done differ";
        totals[i] = steps.total;

        std::vector<std::string> order = {"Init cameras", "Init sounds"};
        if (c.soundsOn)
            order.push_back("Loading sound ambient.ogg");
        order.push_back("Warm-up: ");
        std::string missing;
        EXPECT_TRUE(LogHasInOrder(log, order, &missing)) << missing;
        EXPECT_EQ(CountInLog("Init sounds"), 1);
        EXPECT_EQ(log.find("Sound initialization"), std::string::npos) << "the sounds were set up twice";
        const std::size_t soundStep = log.find("Init sounds");
        ASSERT_NE(steps.last, std::string::npos);
        EXPECT_EQ(steps.last > soundStep, c.soundsOn) << "where the loading's last step was counted";
    }
    EXPECT_EQ(totals[1], totals[0] + kSoundLoadingSteps);
    std::printf("[ figures  ] loading steps: %u with the sounds off, %u with them on\n", totals[0], totals[1]);
}

TEST_F(RendererSound, NothingIsHeardWhenTheSoundsAreSwitchedOff)
{
    WriteSetting(kSettingsKey, "DisableSound", "2: 1");
    auto run = StartAndListen(false);
    ASSERT_TRUE(run) << ReadLog();
    EXPECT_LT(Level("off"), kSilence);
    EXPECT_EQ(run->PressUntilExit('Q'), 0u);
    EXPECT_EQ(ReadLog().find("Loading sound"), std::string::npos);
}

// The built-in music with the shipped volumes: it plays (the log names it), it is heard
// on its own, and beside the surf it is soft: quieter than the surf, yet not lost
// under it.
TEST_F(RendererSound, TheBuiltInMusicIsHeardSoftlyAtTheShippedVolume)
{
    ClearSettings();
    WriteSetting(kSettingsKey, "DisableSound", "2: 1");
    const double music = LevelOfARun("music_alone");
    EXPECT_NE(ReadLog().find("Music: playing verdalmont.ogg"), std::string::npos) << ReadLog();

    ClearSettings();
    WriteSetting(kSettingsKey, "DisableMusic", "2: 1");
    const double surf = LevelOfARun("surf_alone");
    std::printf("[ figures  ] shipped volumes: music alone RMS %.5f, surf alone RMS %.5f (%.1f dB apart)\n",
                music, surf, 20.0 * std::log10(std::max(music, 1e-9) / std::max(surf, 1e-9)));
    EXPECT_GT(music, 0.1 * surf) << "the music is lost under the surf";
    EXPECT_LT(music, surf) << "the music is louder than the surf";
}
