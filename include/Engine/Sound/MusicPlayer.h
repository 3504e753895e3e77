// The music player: a list of tracks played one after another or one looped, with
// fade-in and fade-out, a master music volume and a mute switch. Driven from the
// main thread: Start, Stop and NextTrack queue steps, Update (once a frame) runs
// them until one has to wait for a fade or the end of a track.
#pragma once

#include "Engine/Sound/BassLibrary.h"
#include "Engine/Sound/MusicTrack.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CTimer;
class CAdjustableLocalTimer;

enum MusicCommand
{
    MusicStopTrack = 0,
    MusicPlayOnce = 1,
    MusicPlayLooped = 2,
    MusicFloorVolume = 4,
    MusicFullVolume = 5,
    MusicFadeOut = 6,
    MusicFadeIn = 7,
    MusicNextTrack = 8,
    MusicWaitForEnd = 9,
    MusicWaitForFadeOutPoint = 10,
    MusicIdle = 11,
};

// First in, first out; queuing a barrier drops every entry before it that is not a barrier.
class MusicCommandQueue
{
public:
    void Push(MusicCommand command, bool barrier);
    // The front entry; the queue must not be empty.
    MusicCommand Take();
    bool Empty() const { return m_Entries.empty(); }
    bool BarrierPending() const { return m_bBarrierPending; }
    std::vector<MusicCommand> Commands() const;

private:
    std::vector<std::pair<MusicCommand, bool>> m_Entries;
    bool m_bBarrierPending = false;
};

// True when `entry` ends in "ogg" in any case (the Ogg stream plays it, everything
// else goes to DirectShow).
bool IsOggEntry(const std::string& entry);

class CMusicPlayer
{
public:
    // `clock` drives the fades (the global clock unless a test gives its own);
    // `wallClock` measures how long tracks really played (the multimedia timer unless
    // a test gives its own); the outside audio library is looked for in `bassFolder`
    // (the program's folder when empty).
    explicit CMusicPlayer(CTimer* clock = nullptr, CTimer* wallClock = nullptr,
                          const std::string& bassFolder = std::string());
    ~CMusicPlayer();
    CMusicPlayer(const CMusicPlayer&) = delete;
    CMusicPlayer& operator=(const CMusicPlayer&) = delete;

    // Every track holds its file (or decoder graph) and a sound buffer open while the
    // player lives: a list of thousands would use up the C runtime's 512 open files and
    // fail on the rest. A quarter of those leaves the rest of the program its room.
    static constexpr size_t kMaxTracks = 128;
    bool IsFull() const { return m_Tracks.size() >= kMaxTracks; }
    // False (logged) when the track cannot be opened or the player is full.
    bool AddTrack(const MusicTrackInfo& info);
    // Takes a track made elsewhere (tests, other players).
    void AddTrack(std::unique_ptr<MusicTrack> track);
    // The list file's entries up to kMaxTracks tracks in all; one log line counts the
    // entries left out.
    bool AddPlaylist(const std::string& path, int minimumVolume, int maximumVolume);
    // The log line for the `count` entries of a list that a full player leaves out.
    static void LogEntriesLeftOut(int count);
    void Start(bool loop, bool fade);
    void Stop(bool fade);
    void NextTrack(bool loop, bool fade);
    void StopNow();
    void Update();
    void SetVolume(int percent);
    int GetVolume() const { return m_MusicVolume; }
    void SetFadeInTime(float seconds) { m_FadeInTime = seconds; }
    void SetFadeOutTime(float seconds) { m_FadeOutTime = seconds; }
    void ToggleMute();
    // Every track lets the sound device go, or none does (false); the outside
    // library's output is then paused too.
    bool ReleaseDevice();
    // Every track takes the open device again; false when one could not.
    bool RestoreDevice();
    MusicTrack* GetFirstTrack() { return m_Tracks.empty() ? nullptr : m_Tracks.front().get(); }
    MusicTrack* GetTrack(size_t index) { return index < m_Tracks.size() ? m_Tracks[index].get() : nullptr; }
    size_t GetTrackCount() const { return m_Tracks.size(); }
    int GetState() const { return m_State; }
    const BassLibrary& GetBass() const { return m_Bass; }
    int GetCurrentIndex() const { return m_CurrentIndex; }
    int GetPlaylistPosition() const { return m_PlaylistPosition; }
    const MusicCommandQueue& GetQueue() const { return m_Queue; }

    static constexpr int kMaxStepsPerUpdate = 64;
    // Files that open but end at once (broken or empty music) would be restarted in
    // turn every frame for good: after this many rounds of the list in which every
    // track ended within kShortestPlaySeconds of its start, the music stops (logged)
    // until the next Start or NextTrack.
    static constexpr int kShortRoundsToGiveUp = 2;
    static constexpr double kShortestPlaySeconds = 1.0;
    bool HasGivenUp() const { return m_bGivenUp; }

private:
    void QueueStart(bool loop, bool fade);
    MusicTrack* Current();
    void Perform(MusicCommand command);
    // A track came to its end by itself: counts short plays and gives up after enough.
    void OnTrackEnded();

    BassLibrary m_Bass;
    MusicCommandQueue m_Queue;
    int m_State = 0;
    std::vector<std::unique_ptr<MusicTrack>> m_Tracks;
    int m_PlaylistPosition = -1;
    int m_CurrentIndex = -1;
    bool m_bLoop = false;
    bool m_bFade = false;
    std::unique_ptr<CAdjustableLocalTimer> m_pFadeInClock;
    std::unique_ptr<CAdjustableLocalTimer> m_pFadeOutClock;
    float m_FadeInTime = 1.0f;
    float m_FadeOutTime = 2.0f;
    int m_MusicVolume = 100;
    int m_FadeFloor = 0;
    std::unique_ptr<CTimer> m_pOwnWallClock;
    CTimer* m_pWallClock = nullptr;
    double m_PlayStartTime = 0.0;
    size_t m_ShortPlays = 0;
    bool m_bGivenUp = false;
    bool m_bBassPaused = false;
};
