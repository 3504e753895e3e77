/*
 * Plays a list of tracks by turning each request into a queue of small commands, which Update,
 * called once per frame, carries out. Perform runs one command and leaves m_State idle when it is
 * done at once; fades and waits stay in m_State and hold the queue back until Update sees them
 * finish. A barrier command discards older entries and cuts through such a wait, which is how
 * Start, Stop and NextTrack interrupt what is going on. m_PlaylistPosition is the track to play
 * next, while m_CurrentIndex is the one the volume and stop commands act on, or -1.
 */
#include "Engine/Sound/MusicPlayer.h"

#include "Engine/Sound/Playlist.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"

#include <cctype>

// A barrier drops the entries before the first barrier in the queue. With a fade-in and a
// full-volume command waiting, pushing a barrier leaves just the barrier; entries behind an
// earlier barrier stay.
void MusicCommandQueue::Push(MusicCommand command, bool barrier)
{
    m_Entries.emplace_back(command, barrier);
    if (barrier)
    {
        // The loop needs no test for an empty queue, because the barrier has just been added and
        // ends it.
        while (!m_Entries.front().second)
            m_Entries.erase(m_Entries.begin());
        m_bBarrierPending = true;
    }
}

// The queue must not be empty. The flag is worked out again from the new front, so two barriers in
// a row are both treated as urgent.
MusicCommand MusicCommandQueue::Take()
{
    const MusicCommand command = m_Entries.front().first;
    m_Entries.erase(m_Entries.begin());
    m_bBarrierPending = !m_Entries.empty() && m_Entries.front().second;
    return command;
}

std::vector<MusicCommand> MusicCommandQueue::Commands() const
{
    std::vector<MusicCommand> commands;
    for (const auto& entry : m_Entries)
        commands.push_back(entry.first);
    return commands;
}

// Compares the last three characters without regard to case, so "a.OGG" matches; shorter entries
// never do.
bool IsOggEntry(const std::string& entry)
{
    if (entry.size() < 3)
        return false;
    const char* tail = entry.c_str() + entry.size() - 3;
    // tolower is undefined for negative values, which a plain char above 127 can give, hence the
    // casts.
    return std::tolower(static_cast<unsigned char>(tail[0])) == 'o' &&
           std::tolower(static_cast<unsigned char>(tail[1])) == 'g' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 'g';
}

CMusicPlayer::CMusicPlayer(CTimer* clock, CTimer* wallClock, const std::string& bassFolder)
{
    CTimer* source = clock ? clock : GetGlobalTimer();
    m_pFadeInClock = std::make_unique<CAdjustableLocalTimer>(source);
    m_pFadeOutClock = std::make_unique<CAdjustableLocalTimer>(source);
    // The global clock stops while nothing is shown and runs slowly in testing mode:
    // how long a track played is measured on a clock of its own.
    if (!wallClock)
    {
        // Owned by the player only when the caller passes no clock; a clock that is passed in
        // stays the caller's and has to outlive the player.
        m_pOwnWallClock = std::make_unique<CMultimediaTimer>();
        wallClock = m_pOwnWallClock.get();
    }
    m_pWallClock = wallClock;
    m_Bass.Load(bassFolder);
}

CMusicPlayer::~CMusicPlayer()
{
    Stop(false);
    for (auto& track : m_Tracks)
        track->Release();
    // The library's streams are gone with the tracks; only now may it go.
    m_Bass.Unload();
}

bool CMusicPlayer::AddTrack(const MusicTrackInfo& info)
{
    if (IsFull())
    {
        LogPrint(&g_Log, "Music: %.200s not added, the player holds its most tracks (%u)\n",
                 info.name.c_str(), unsigned(kMaxTracks));
        return false;
    }
    std::unique_ptr<MusicTrack> track = MusicTrack::Open(info, &m_Bass);
    if (!track)
        return false;
    m_Tracks.push_back(std::move(track));
    return true;
}

// Takes ownership of a track that is already built; a null pointer is ignored.
void CMusicPlayer::AddTrack(std::unique_ptr<MusicTrack> track)
{
    if (track)
        m_Tracks.push_back(std::move(track));
}

// Adds the entries in order, and one that cannot be opened does not stop the rest. The result says
// whether the playlist had entries, not how many became tracks.
bool CMusicPlayer::AddPlaylist(const std::string& path, int minimumVolume, int maximumVolume)
{
    Playlist playlist;
    playlist.Load(path);
    for (int i = 0; i < playlist.GetCount(); ++i)
    {
        // Checked here as well as in AddTrack, so that a full player logs one line for the rest
        // instead of one per entry. With 10 entries and no room at i = 7, it reports 3.
        if (IsFull())
        {
            LogEntriesLeftOut(playlist.GetCount() - i);
            break;
        }
        MusicTrackInfo info;
        info.name = playlist.GetEntry(i);
        info.kind = IsOggEntry(info.name) ? MusicTrackOgg : MusicTrackDirectShow;
        info.minimumVolume = minimumVolume;
        info.maximumVolume = maximumVolume;
        AddTrack(info);
    }
    return playlist.GetCount() > 0;
}

void CMusicPlayer::LogEntriesLeftOut(int count)
{
    LogPrint(&g_Log,
             "Music: the player holds its most tracks (%u); the playlist's last %d entries are left out\n",
             unsigned(kMaxTracks), count);
}

MusicTrack* CMusicPlayer::Current()
{
    return m_CurrentIndex >= 0 && m_CurrentIndex < int(m_Tracks.size()) ? m_Tracks[m_CurrentIndex].get()
                                                                        : nullptr;
}

void CMusicPlayer::Start(bool loop, bool fade)
{
    // A new request from the caller lifts an earlier decision to give up, which would otherwise
    // make Update return at once.
    m_bGivenUp = false;
    m_ShortPlays = 0;
    if (!m_Tracks.empty())
        QueueStart(loop, fade);
    Update();
}

// Builds the whole command sequence for one track. Commands before the play step act on the
// outgoing track and those after it on the new one, since the play step changes m_CurrentIndex.
// The sequences without looping end in MusicNextTrack, which calls this again for the next track
// and so keeps the list going.
void CMusicPlayer::QueueStart(bool loop, bool fade)
{
    if (m_PlaylistPosition == -1)
        m_PlaylistPosition = 0;
    m_bLoop = loop;
    m_bFade = fade;
    // A track that is waited on is not stopped first: the play step below plays the
    // same track again from its start.
    const bool wasPlaying = m_State == MusicPlayOnce || m_State == MusicPlayLooped;
    // Clears what is left of the previous sequence, and sets m_State to idle when it is performed.
    m_Queue.Push(MusicIdle, true);
    auto queue = [this](std::initializer_list<MusicCommand> commands) {
        for (MusicCommand command : commands)
            m_Queue.Push(command, false);
    };
    if (fade)
        queue({MusicFadeOut, MusicFloorVolume});
    if (wasPlaying)
        queue({MusicStopTrack});
    if (!fade && loop)
        queue({MusicFloorVolume, MusicPlayLooped, MusicFullVolume});
    else if (!fade)
        queue({MusicFloorVolume, MusicPlayOnce, MusicFullVolume, MusicWaitForEnd, MusicStopTrack,
               MusicNextTrack});
    else if (loop)
        queue({MusicFloorVolume, MusicPlayLooped, MusicFadeIn, MusicFullVolume, MusicWaitForFadeOutPoint});
    else
        queue({MusicFloorVolume, MusicPlayOnce, MusicFadeIn, MusicFullVolume, MusicWaitForFadeOutPoint,
               MusicFadeOut, MusicFloorVolume, MusicStopTrack, MusicNextTrack});
}

void CMusicPlayer::Stop(bool fade)
{
    // Only the two waiting states are stopped; in any other state the call does nothing.
    if (m_State != MusicWaitForEnd && m_State != MusicWaitForFadeOutPoint)
        return;
    // The old sequence still holds MusicNextTrack; without the barrier the following track would
    // start after the stop.
    m_Queue.Push(MusicIdle, true);
    if (fade)
    {
        m_Queue.Push(MusicFadeOut, false);
        m_Queue.Push(MusicFloorVolume, false);
    }
    m_Queue.Push(MusicStopTrack, false);
    Update();
}

void CMusicPlayer::NextTrack(bool loop, bool fade)
{
    m_bGivenUp = false;
    m_ShortPlays = 0;
    if (m_Tracks.empty())
    {
        Update();
        return;
    }
    if (m_PlaylistPosition == -1)
        m_PlaylistPosition = 0;
    m_bLoop = loop;
    m_bFade = fade;
    m_Queue.Push(MusicIdle, true);
    MusicTrack* track = m_Tracks[m_PlaylistPosition].get();
    // Stop queues its own commands and runs Update, so the step to the next track is added after
    // them and waits for a fade-out to finish.
    if (track->IsPlaying())
        Stop(fade);
    m_Queue.Push(MusicNextTrack, false);
    Update();
}

void CMusicPlayer::StopNow()
{
    if (m_State == MusicWaitForEnd || m_State == MusicWaitForFadeOutPoint)
    {
        m_Queue.Push(MusicIdle, true);
        m_Queue.Push(MusicStopTrack, false);
        Update();
    }
    m_pFadeInClock->SetTime(0.0);
}

// Runs one command. The state is set to the command first and put back to idle by those that
// finish at once; fades and waits leave it standing for Update to end.
void CMusicPlayer::Perform(MusicCommand command)
{
    m_State = command;
    MusicTrack* current = Current();
    switch (command)
    {
    case MusicStopTrack:
        if (current)
            current->Stop();
        m_CurrentIndex = -1;
        m_State = MusicIdle;
        break;
    case MusicPlayOnce:
    case MusicPlayLooped:
        // From here on Current() is the new track, so it is fetched again below instead of using
        // the pointer read at the top.
        m_CurrentIndex = m_PlaylistPosition;
        m_PlayStartTime = m_pWallClock->GetTime();
        if (MusicTrack* track = Current())
        {
            LogPrint(&g_Log, "Music: playing %.200s\n", track->GetName().c_str());
            track->Play(command == MusicPlayLooped);
        }
        m_State = MusicIdle;
        break;
    case MusicFloorVolume:
        if (current)
            current->SetVolume(m_FadeFloor);
        m_State = MusicIdle;
        break;
    case MusicFullVolume:
        if (current)
            current->SetVolume(m_MusicVolume);
        m_State = MusicIdle;
        break;
    // A fade with no track to fade would wait for ever (nothing ends it): it ends at once.
    case MusicFadeOut:
        m_pFadeOutClock->SetTime(0.0);
        if (!current)
            m_State = MusicIdle;
        break;
    case MusicFadeIn:
        m_pFadeInClock->SetTime(0.0);
        if (!current)
            m_State = MusicIdle;
        break;
    case MusicNextTrack:
        // Wraps to the start of the list: with 3 tracks, position 2 is followed by 0. The list
        // cannot be empty here, as this command is queued only when there are tracks.
        m_PlaylistPosition = (m_PlaylistPosition + 1) % int(m_Tracks.size());
        // The caller's Update loop runs the new sequence (no recursion).
        if (m_Queue.Empty())
            QueueStart(m_bLoop, m_bFade);
        else
            m_State = MusicIdle;
        break;
    case MusicWaitForEnd:
    case MusicWaitForFadeOutPoint:
    case MusicIdle:
        break;
    }
}

// Lets the queue go on after a track has ended, and counts tracks that ended too soon. One play of
// normal length resets the count, so only an unbroken run of short ones makes the player give up.
void CMusicPlayer::OnTrackEnded()
{
    m_State = MusicIdle;
    if (m_pWallClock->GetTime() - m_PlayStartTime >= kShortestPlaySeconds)
    {
        m_ShortPlays = 0;
        return;
    }
    // The limit grows with the list: with 5 tracks it is five times kShortRoundsToGiveUp, so every
    // track gets its turns before the music stops.
    if (++m_ShortPlays < kShortRoundsToGiveUp * m_Tracks.size())
        return;
    LogPrint(&g_Log,
             "Music: every track of the list ended within %.0f s of its start %i times in a row; the music "
             "stops\n",
             kShortestPlaySeconds, kShortRoundsToGiveUp);
    m_bGivenUp = true;
    // The remaining commands would start the next track, so they go too.
    while (!m_Queue.Empty())
        m_Queue.Take();
    if (MusicTrack* current = Current())
        current->Stop();
    m_CurrentIndex = -1;
}

// Call once per frame. The loop runs commands until one has to wait, the queue is empty or the
// step limit is reached; the part after it moves a running fade or checks for the fade-out point.
void CMusicPlayer::Update()
{
    if (m_PlaylistPosition == -1 || m_bGivenUp)
        return;
    // Tracks that end at once (none of them can play) would otherwise restart the
    // list forever within one call; the rest waits for the next frame.
    for (int steps = 0; steps < kMaxStepsPerUpdate; ++steps)
    {
        // Tested before the state, so that a barrier gets through while a fade or a wait is still
        // holding the queue.
        if (m_Queue.BarrierPending())
        {
            Perform(m_Queue.Take());
            continue;
        }
        if (m_State != MusicIdle)
        {
            if (m_State == MusicWaitForEnd && (!Current() || !Current()->IsPlaying()))
            {
                OnTrackEnded();
                if (m_bGivenUp)
                    return;
            }
            else
                break;
        }
        if (m_Queue.Empty())
            break;
        Perform(m_Queue.Take());
    }
    MusicTrack* current = Current();
    if (m_State == MusicWaitForFadeOutPoint)
    {
        // Tested before the position, so a track that never played counts as a short play and not
        // as one that reached its fade-out point.
        if (!current || !current->IsPlaying())
            OnTrackEnded();
        else if (current->GetPosition() > current->GetDuration() - m_FadeOutTime)
        {
            m_ShortPlays = 0;
            m_State = MusicIdle;
        }
    }
    else if (m_State == MusicFadeIn && current)
    {
        const double t = m_pFadeInClock->GetTime();
        // Moves in a straight line from the floor to the music volume: with floor 10, volume 90
        // and a fade of 4 s, after 1 s it is 0.75 * 10 + 0.25 * 90 = 30. The exact end value comes
        // from the MusicFullVolume command queued behind the fade.
        const double f = t / m_FadeInTime;
        if (t < m_FadeInTime)
            current->SetVolume(static_cast<int>((1.0 - f) * m_FadeFloor + f * m_MusicVolume));
        else
            m_State = MusicIdle;
    }
    else if (m_State == MusicFadeOut && current)
    {
        const double t = m_pFadeOutClock->GetTime();
        // The same line downwards: with those numbers, 1 s into the fade-out gives 10 * 0.25 + 90
        // * 0.75 = 70.
        const double f = 1.0 - t / m_FadeOutTime;
        if (t < m_FadeOutTime)
            current->SetVolume(static_cast<int>(m_FadeFloor * (1.0 - f) + m_MusicVolume * f));
        else
            m_State = MusicIdle;
    }
}

void CMusicPlayer::SetVolume(int percent)
{
    // Kept for later tracks and used as the upper end of fades, so a running fade heads for the
    // new value from the next Update.
    m_MusicVolume = percent;
    if (MusicTrack* current = Current())
        current->SetVolume(percent);
}

void CMusicPlayer::ToggleMute()
{
    for (auto& track : m_Tracks)
        track->ToggleMute();
}

// All tracks give up the device or none does, so the caller never has to deal with a half-released
// list.
bool CMusicPlayer::ReleaseDevice()
{
    for (size_t i = 0; i < m_Tracks.size(); ++i)
    {
        if (m_Tracks[i]->ReleaseDevice())
            continue;
        // Takes back the tracks released so far, last one first: if track 2 refuses, tracks 1 and
        // 0 are restored.
        while (i-- > 0)
            m_Tracks[i]->RestoreDevice();
        return false;
    }
    // The outside library mixes on a device and thread of its own; its streams keep
    // their places while its output is paused.
    if (m_Bass.IsUsable() && m_Bass.PauseOutput())
        m_bBassPaused = true;
    return true;
}

bool CMusicPlayer::RestoreDevice()
{
    // The output is started only if ReleaseDevice paused it.
    if (m_bBassPaused && !m_Bass.StartOutput())
        LogPrint(&g_Log, "Music: the outside library's output could not be started again\n");
    m_bBassPaused = false;
    bool restored = true;
    // The call stands before the && so that one failure does not keep the remaining tracks from
    // being restored.
    for (auto& track : m_Tracks)
        restored = track->RestoreDevice() && restored;
    return restored;
}
