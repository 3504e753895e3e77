// The music player's command sequences on tracks that only record what they are
// told, with a clock the test moves.
#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Utils/Timer.h"

#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
// Time stands still until a test sets `now`, so fades can be checked at exact moments without
// waiting.
class FakeClock : public CTimer
{
public:
    double GetTime() override { return now; }
    double now = 0.0;
};

// One journal is shared by all players of a test, which keeps the order of commands across tracks,
// such as the stop of one before the play of the next.
struct Journal
{
    std::vector<std::string> lines;
};

// Nothing here moves by itself: a track "ends" when the test clears `playing`, and its position
// changes when the test sets it or Play resets it. The journal is held by reference and must
// outlive the player.
class RecordingPlayer : public IMusicTrackPlayer
{
public:
    RecordingPlayer(int id, Journal& journal) : m_Id(id), m_Journal(journal) {}
    void Play(bool loop) override
    {
        playing = true;
        position = 0.0f;
        Note(loop ? "play looped" : "play");
    }
    void Stop() override
    {
        playing = false;
        Note("stop");
    }
    bool IsPlaying() override { return playing; }
    void SetVolume(int percent) override
    {
        volume = percent;
        Note("volume " + std::to_string(percent));
    }
    void ToggleMute() override { Note("mute"); }
    float GetPosition() override { return position; }
    float GetDuration() override { return duration; }

    bool playing = false;
    // Starts at -1, a value outside the percent range, so a volume that was never set cannot pass
    // for silence.
    int volume = -1;
    float position = 0.0f;
    float duration = 60.0f;

private:
    void Note(const std::string& what) { m_Journal.lines.push_back(std::to_string(m_Id) + ": " + what); }
    int m_Id;
    Journal& m_Journal;
};

class MusicPlayerTest : public ::testing::Test
{
protected:
    // The player passes into the track and the track into `music`; the raw pointer kept in
    // `players` stays usable only while `music` holds that track. The id is the count before the
    // insertion, so it equals the index in `players`.
    RecordingPlayer* AddTrack()
    {
        auto player = std::make_unique<RecordingPlayer>(int(players.size()), journal);
        players.push_back(player.get());
        auto track = std::make_unique<MusicTrack>(std::move(player));
        track->SetVolume(0);
        music.AddTrack(std::move(track));
        return players.back();
    }
    // Empties the journal by the swap, so each call returns what was noted since the one before.
    // Tests call it after adding tracks to drop the lines of the set-up.
    std::vector<std::string> Take()
    {
        std::vector<std::string> lines;
        lines.swap(journal.lines);
        return lines;
    }
    FakeClock clock;
    Journal journal;
    std::vector<RecordingPlayer*> players;
    // Declared last and so destroyed first: the tracks it owns refer to `journal`, and it holds a
    // pointer to `clock`.
    CMusicPlayer music{&clock};
};

using Lines = std::vector<std::string>;
} // namespace

TEST_F(MusicPlayerTest, NeverStartedPlayerDoesNothing)
{
    AddTrack();
    Take();
    music.Update();
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(music.GetPlaylistPosition(), -1);
}

TEST_F(MusicPlayerTest, PlaysTracksInTurnFromTheStart)
{
    for (int i = 0; i < 3; ++i)
        AddTrack();
    Take();
    music.Start(false, false);
    EXPECT_EQ(Take(), (Lines{"0: play", "0: volume 100"}));
    EXPECT_EQ(music.GetState(), MusicWaitForEnd);
    // The track before `expected` is (expected + 2) % 3: for 1 that is 0, and for 0 it is 2, where
    // the list wraps round. An update while a track plays sends nothing; once it has ended, a
    // single update stops it and starts the next.
    for (int expected : {1, 2, 0, 1})
    {
        music.Update();
        EXPECT_TRUE(Take().empty()) << "still playing";
        players[(expected + 2) % 3]->playing = false;
        music.Update();
        const std::string id = std::to_string(expected);
        const std::string previous = std::to_string((expected + 2) % 3);
        EXPECT_EQ(Take(), (Lines{previous + ": stop", id + ": play", id + ": volume 100"}));
    }
}

TEST_F(MusicPlayerTest, LoopWithoutFadePlaysOnceAndGoesIdle)
{
    AddTrack();
    Take();
    // A looped start without a fade queues no wait for the end, so the player is idle with an
    // empty queue while the track goes on sounding.
    music.Start(true, false);
    EXPECT_EQ(Take(), (Lines{"0: play looped", "0: volume 100"}));
    EXPECT_EQ(music.GetState(), MusicIdle);
    EXPECT_TRUE(music.GetQueue().Empty());
    music.Stop(false); // only acts while a track is waited on
    EXPECT_TRUE(Take().empty());
}

TEST_F(MusicPlayerTest, FadesInAndOutAtTheirTimes)
{
    RecordingPlayer* track = AddTrack();
    AddTrack();
    music.SetFadeInTime(1.0f);
    music.SetFadeOutTime(2.0f);
    Take();
    music.Start(false, true);
    EXPECT_EQ(Take(), (Lines{"0: play", "0: volume 0"}));
    EXPECT_EQ(music.GetState(), MusicFadeIn);
    struct Moment
    {
        double time;
        float position;
        int volume;
        int state;
    };
    // Linear in percent over the fade's time; the step after a fade runs on the next
    // update: full volume until the fade-out point (duration − 2 s), then down to the
    // floor over 2 s, stop, and the next track starts.
    const Moment moments[] = {
        {0.25, 0.25f, 25, MusicFadeIn},  {0.5, 0.5f, 50, MusicFadeIn},
        {1.0, 1.0f, 50, MusicIdle},      {30.0, 30.0f, 100, MusicWaitForFadeOutPoint},
        {58.5, 58.5f, 100, MusicIdle},   {59.0, 59.0f, 100, MusicFadeOut},
        {59.5, 59.5f, 75, MusicFadeOut}, {60.0, 60.0f, 50, MusicFadeOut},
        {60.5, 60.5f, 25, MusicFadeOut}, {61.0, 61.0f, 25, MusicIdle},
    };
    // Fading in takes 1 s, so 0.25 s gives 25 percent. The fade-out point is 60 - 2 = 58 s, first
    // seen at 58.5; the fade is counted from the update at 59.0, so 59.5 is a quarter of the way
    // and gives 75. The update that finds a fade over leaves the volume as it was, and the next
    // one sets the final value.
    for (const Moment& m : moments)
    {
        clock.now = m.time;
        // The recorder's position does not follow the clock, so both are moved together to imitate
        // a playing track.
        track->position = m.position;
        music.Update();
        EXPECT_EQ(track->volume, m.volume) << "at " << m.time << " s";
        EXPECT_EQ(music.GetState(), m.state) << "at " << m.time << " s";
    }
    Take();
    clock.now = 61.1;
    music.Update();
    EXPECT_EQ(Take(), (Lines{"0: volume 0", "0: stop", "1: play", "1: volume 0"}));
    EXPECT_EQ(music.GetCurrentIndex(), 1);
}

TEST_F(MusicPlayerTest, NewStartCutsARunningFade)
{
    AddTrack();
    Take();
    music.Start(false, true);
    clock.now = 0.5;
    music.Update();
    ASSERT_EQ(music.GetState(), MusicFadeIn);
    Take();
    // No stop is expected in the journal: the half-finished fade is cut by dropping to volume 0
    // before the track is played again.
    music.Start(true, false);
    // The barrier drops the old sequence; the new one runs within the same call.
    EXPECT_EQ(Take(), (Lines{"0: volume 0", "0: play looped", "0: volume 100"}));
    EXPECT_EQ(music.GetState(), MusicIdle);
}

// A start while a track plays and is waited on (for its end, or for its fade-out
// point) queues no stop: its play step plays the same track again from the start.
TEST(MusicPlayerRestart, StartWhileATrackIsWaitedOnPlaysItAgainWithoutAStop)
{
    struct Case
    {
        const char* what;
        bool fade;
        MusicCommand waitedIn; // the state the first start leaves the player in
        Lines afterStart;      // the second start's own call
        Lines afterFadeOut;    // once the fade-out time has passed (fades only)
    };
    const Case cases[] = {
        {"waited on for its end", false, MusicWaitForEnd, {"0: volume 0", "0: play", "0: volume 100"}, {}},
        {"waited on for its fade-out point",
         true,
         MusicWaitForFadeOutPoint,
         {"0: volume 100"},
         {"0: volume 0", "0: volume 0", "0: play", "0: volume 0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeClock clock;
        Journal journal;
        CMusicPlayer music(&clock);
        music.SetFadeInTime(1.0f);
        music.SetFadeOutTime(2.0f);
        auto first = std::make_unique<RecordingPlayer>(0, journal);
        RecordingPlayer* track = first.get();
        music.AddTrack(std::make_unique<MusicTrack>(std::move(first)));
        music.AddTrack(std::make_unique<MusicTrack>(std::make_unique<RecordingPlayer>(1, journal)));
        music.Start(false, c.fade);
        // A fade-in ends at the update after its time; the next one reaches the wait.
        clock.now = 1.0;
        // Two updates are needed with fades: at 1.0 s the first ends the fade-in and the second
        // goes on to wait for the fade-out point. Without fades both find the track still playing
        // and change nothing.
        music.Update();
        music.Update();
        ASSERT_EQ(music.GetState(), c.waitedIn);
        ASSERT_TRUE(track->playing);
        journal.lines.clear();

        music.Start(false, c.fade);
        EXPECT_EQ(journal.lines, c.afterStart);
        journal.lines.clear();
        if (c.fade)
        {
            // The second start came at 1.0 s and the fade-out lasts 2 s, so it is over at 3.0. One
            // update notices that, and the next runs the floor volume and the new play.
            clock.now = 3.0;
            music.Update();
            music.Update();
            EXPECT_EQ(journal.lines, c.afterFadeOut);
        }
        EXPECT_TRUE(track->playing);
        EXPECT_EQ(music.GetCurrentIndex(), 0);
        EXPECT_EQ(music.GetState(), c.fade ? MusicFadeIn : MusicWaitForEnd);
    }
}

TEST_F(MusicPlayerTest, StopWithFadeThenNextTrack)
{
    AddTrack();
    AddTrack();
    Take();
    music.Start(false, false);
    Take();
    // The change happens inside this call, without an update: with no fade asked for, the current
    // track is stopped at once and the next one starts.
    music.NextTrack(false, false);
    EXPECT_EQ(Take(), (Lines{"0: stop", "1: play", "1: volume 100"}));
}

TEST_F(MusicPlayerTest, TracksThatNeverPlayDoNotHangAnUpdate)
{
    // Players that stop at once (a track that cannot play): each Update runs a
    // bounded number of steps and returns.
    class DeadPlayer : public RecordingPlayer
    {
    public:
        using RecordingPlayer::RecordingPlayer;
        // Play still sets the `playing` flag, but the answer here stays false, so each track looks
        // finished as soon as it is started.
        bool IsPlaying() override { return false; }
    };
    for (int i = 0; i < 3; ++i)
        music.AddTrack(std::make_unique<MusicTrack>(std::make_unique<DeadPlayer>(i, journal)));
    music.Start(false, false);
    music.Update();
    EXPECT_FALSE(Take().empty());
}

TEST(MusicPlayerRounds, TracksThatEndAtOnceStopTheMusicInsteadOfRestartingEveryFrame)
{
    // A track that plays for `life` seconds of the test's clock and then ends by itself.
    class TimedPlayer : public IMusicTrackPlayer
    {
    public:
        TimedPlayer(FakeClock& clock, double life, int& plays) : m_Clock(clock), m_Life(life), m_Plays(plays)
        {
        }
        void Play(bool) override
        {
            m_Started = m_Clock.now;
            m_bPlaying = true;
            ++m_Plays;
        }
        void Stop() override { m_bPlaying = false; }
        // A life of 0 is never playing, since 0 < 0 is false even at the moment of the start.
        bool IsPlaying() override { return m_bPlaying && m_Clock.now - m_Started < m_Life; }
        void SetVolume(int) override {}
        void ToggleMute() override {}
        float GetPosition() override { return float(m_Clock.now - m_Started); }
        float GetDuration() override { return float(m_Life); }

    private:
        FakeClock& m_Clock;
        double m_Life;
        int& m_Plays;
        double m_Started = 0.0;
        bool m_bPlaying = false;
    };
    struct Case
    {
        const char* what;
        std::vector<double> lives;
        bool fade;
        // Giving up comes after two full rounds: three dead files make 2 * 3 = 6 starts, and the
        // single half-second file makes 2.
        int plays; // starts seen over 20 s of updates; -1: more than two rounds
        bool givenUp;
    };
    const Case cases[] = {
        {"three files that end at once", {0.0, 0.0, 0.0}, false, 6, true},
        {"the same with fades", {0.0, 0.0, 0.0}, true, 6, true},
        {"one file of half a second", {0.5}, false, 2, true},
        {"two dead files beside a real one", {0.0, 0.0, 2.0}, false, -1, false},
        {"one real file", {3.0}, false, -1, false},
    };
    for (const Case& c : cases)
    {
        FakeClock clock;
        // Both clock arguments get the same fake, so all the times the player reads advance
        // together.
        CMusicPlayer music(&clock, &clock);
        music.SetFadeInTime(0.1f);
        music.SetFadeOutTime(0.1f);
        int plays = 0;
        for (double life : c.lives)
            music.AddTrack(std::make_unique<MusicTrack>(std::make_unique<TimedPlayer>(clock, life, plays)));
        const size_t mark = LogMark();
        music.Start(false, c.fade);
        // 400 steps of 0.05 s make the 20 s, far more than two rounds of the longest list need.
        for (int frame = 0; frame < 400; ++frame)
        {
            clock.now += 0.05;
            music.Update();
        }
        if (c.plays >= 0)
            EXPECT_EQ(plays, c.plays) << c.what;
        else
            EXPECT_GT(plays, int(2 * c.lives.size())) << c.what;
        EXPECT_EQ(music.HasGivenUp(), c.givenUp) << c.what;
        const std::string logged = LogSince(mark);
        EXPECT_EQ(logged.find("the music stops") != std::string::npos, c.givenUp) << c.what << logged;
        if (!c.givenUp)
            continue;
        // A new start tries the list again (and gives up again after as many plays).
        const int before = plays;
        music.Start(false, c.fade);
        for (int frame = 0; frame < 400; ++frame)
        {
            clock.now += 0.05;
            music.Update();
        }
        // The same number of plays again shows that a new start clears the earlier verdict and
        // counts its rounds from zero.
        EXPECT_EQ(plays, 2 * before) << c.what;
    }
}

TEST_F(MusicPlayerTest, NoTracksNothingHappens)
{
    music.Start(false, true);
    music.Update();
    EXPECT_EQ(music.GetCurrentIndex(), -1);
    EXPECT_TRUE(Take().empty());
}

TEST(MusicCommandQueue, BarrierDropsWhatCameBefore)
{
    MusicCommandQueue queue;
    queue.Push(MusicFloorVolume, false);
    queue.Push(MusicPlayOnce, false);
    EXPECT_FALSE(queue.BarrierPending());
    // The second argument makes this command a barrier: the two pushed before it are dropped,
    // while the barrier itself and what follows stay in order.
    queue.Push(MusicIdle, true);
    queue.Push(MusicStopTrack, false);
    EXPECT_TRUE(queue.BarrierPending());
    EXPECT_EQ(queue.Commands(), (std::vector<MusicCommand>{MusicIdle, MusicStopTrack}));
    EXPECT_EQ(queue.Take(), MusicIdle);
    // The barrier is pending only until it is taken; the command behind it is then an ordinary
    // one.
    EXPECT_FALSE(queue.BarrierPending());
    EXPECT_EQ(queue.Take(), MusicStopTrack);
    EXPECT_TRUE(queue.Empty());
}
