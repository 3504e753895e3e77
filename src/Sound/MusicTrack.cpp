/*
 * Gives the game's music one face, whatever plays it underneath. MusicTrack::Open picks a player
 * behind IMusicTrackPlayer: a stream of the outside library when that is usable, else one chosen
 * by the track's kind. The track owns that player and passes its calls on, adding its name and a
 * volume range through which requested percentages are mapped. Once Release has dropped the
 * player, the calls do nothing or return zero or false, so a released track can still be asked.
 */
#include "Engine/Sound/MusicTrack.h"

#include "Engine/Sound/BassLibrary.h"
#include "Engine/Sound/DirectShowObject.h"
#include "Engine/Sound/OggStream.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFile.h"

#include <algorithm>

namespace
{
// Plays a track from a SoundObject. It leaves ReleaseDevice and RestoreDevice to the interface's
// own versions, unlike the stream and graph players below.
class SoundObjectPlayer : public IMusicTrackPlayer
{
public:
    SoundObject sound;
    void Play(bool loop) override { sound.PlayBuffer(loop); }
    void Stop() override { sound.Stop(); }
    bool IsPlaying() override { return sound.IsPlaying(); }
    void SetVolume(int percent) override { sound.SetVolume(percent); }
    void ToggleMute() override { sound.ToggleMute(); }
    // There is no position to report here, so a caller that waits for a point near the end sees
    // zero throughout, even while the sound plays.
    float GetPosition() override { return 0.0f; }
    float GetDuration() override { return sound.GetDuration(); }
};

class OggStreamPlayer : public IMusicTrackPlayer
{
public:
    COggStream stream;
    void Play(bool loop) override { stream.Play(loop); }
    void Stop() override { stream.Stop(); }
    bool IsPlaying() override { return stream.IsPlaying(); }
    void SetVolume(int percent) override { stream.SetVolume(percent); }
    void ToggleMute() override { stream.ToggleMute(); }
    float GetPosition() override { return stream.GetPosition(); }
    float GetDuration() override { return stream.GetDuration(); }
    // COggStream refuses this while its state is a playing one; a muted stream is paused, so it
    // can let its buffer go.
    bool ReleaseDevice() override { return stream.ReleaseDevice(); }
    bool RestoreDevice() override { return stream.RestoreDevice(); }
};

class DirectShowPlayer : public IMusicTrackPlayer
{
public:
    DirectShowObject graph;
    void Play(bool loop) override { graph.Play(loop); }
    void Stop() override { graph.Stop(); }
    bool IsPlaying() override { return graph.IsPlaying(); }
    void SetVolume(int percent) override { graph.SetVolume(percent); }
    void ToggleMute() override { graph.ToggleMute(); }
    float GetPosition() override { return graph.GetPosition(); }
    float GetDuration() override { return graph.GetDuration(); }
    bool ReleaseDevice() override { return graph.ReleaseDevice(); }
    bool RestoreDevice() override { return graph.RestoreDevice(); }
};

// A stream of the outside audio library. Its volume is the library's one stream
// volume: muting one such track silences them all.
class BassStreamPlayer : public IMusicTrackPlayer
{
public:
    // Takes over the stream handle and frees it in the destructor, so one handle must not be given
    // to two players.
    BassStreamPlayer(const BassLibrary::Api& api, DWORD stream) : m_Api(api), m_Stream(stream) {}
    ~BassStreamPlayer() override { m_Api.streamFree(m_Stream); }
    void Play(bool loop) override
    {
        // The third argument is the mask: the loop bit alone is set or cleared and the stream's
        // other flags stay as they are. It is set before the start so that the first pass already
        // knows whether to loop.
        m_Api.channelFlags(m_Stream, loop ? BassLibrary::kSampleLoop : 0, BassLibrary::kSampleLoop);
        // TRUE restarts from the beginning, also when the stream had been stopped midway.
        m_Api.channelPlay(m_Stream, TRUE);
    }
    void Stop() override { m_Api.channelStop(m_Stream); }
    bool IsPlaying() override { return m_Api.channelIsActive(m_Stream) == BassLibrary::kActivePlaying; }
    void SetVolume(int percent) override
    {
        // The library counts its volume in hundredths of a percent: 75 becomes 7500. Negatives are
        // raised to 0 first, since the unsigned type would turn them into huge values.
        const DWORD volume = DWORD(std::max(percent, 0)) * 100;
        // While muted, a new volume is only remembered. Writing it to the library would make the
        // music audible before the unmute.
        if (m_bMuted)
            m_SavedVolume = volume;
        else
            m_Api.setConfig(BassLibrary::kConfigStreamVolume, volume);
    }
    void ToggleMute() override
    {
        if (m_bMuted)
        {
            m_Api.setConfig(BassLibrary::kConfigStreamVolume, m_SavedVolume);
            m_bMuted = false;
            return;
        }
        // Read from the library rather than from this track, because the setting is shared and may
        // have been changed elsewhere since.
        m_SavedVolume = m_Api.getConfig(BassLibrary::kConfigStreamVolume);
        m_Api.setConfig(BassLibrary::kConfigStreamVolume, 0);
        m_bMuted = true;
    }
    float GetPosition() override
    {
        return Seconds(m_Api.channelGetPosition(m_Stream, BassLibrary::kPositionBytes));
    }
    float GetDuration() override
    {
        return Seconds(m_Api.channelGetLength(m_Stream, BassLibrary::kPositionBytes));
    }
    // The library's output is paused by the player once every track lets it go.
    bool ReleaseDevice() override { return m_bMuted || !IsPlaying(); }

private:
    float Seconds(std::uint64_t bytes)
    {
        // kNoPosition is the library's failure value, not a length, and must not reach the
        // conversion.
        if (bytes == BassLibrary::kNoPosition || bytes == 0)
            return 0.0f;
        return static_cast<float>(m_Api.channelBytes2Seconds(m_Stream, bytes));
    }
    BassLibrary::Api m_Api;
    DWORD m_Stream;
    DWORD m_SavedVolume = 0;
    bool m_bMuted = false;
};

// The track's sound as a stream of the library: the program's resource first, else
// the file; null (logged) when the library cannot open it.
std::unique_ptr<IMusicTrackPlayer> OpenBassStream(const BassLibrary& bass, const MusicTrackInfo& info)
{
    const BassLibrary::Api& api = bass.Calls();
    DWORD stream = 0;
    const BYTE* data = nullptr;
    DWORD size = 0;
    bool unreadable = false;
    // A resource that is found but cannot be opened as a stream leaves the handle at 0, and the
    // file of that name is tried next.
    if (FindSoundResource(info.resourceId, info.name.c_str(), &data, &size, &unreadable))
        stream = api.streamCreateFile(TRUE, data, 0, size, 0);
    // A resource that exists but cannot be read ends the attempt without trying the file. Open
    // then still goes on to OpenByKind.
    if (unreadable)
    {
        LogPrint(&g_Log, "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
        return nullptr;
    }
    if (!stream && IsRegularUserFile(info.name, "MusicTrack"))
        stream = api.streamCreateFile(FALSE, info.name.c_str(), 0, 0, 0);
    if (!stream)
    {
        LogPrint(&g_Log, "BASS_StreamCreateFile FAILED with error: %d!\n", bass.ErrorCode());
        return nullptr;
    }
    return std::make_unique<BassStreamPlayer>(api, stream);
}
} // namespace

namespace
{
// The player of the track's kind, when the outside library is absent or cannot open it.
std::unique_ptr<IMusicTrackPlayer> OpenByKind(const MusicTrackInfo& info)
{
    switch (info.kind)
    {
    case MusicTrackDirectShow: {
        auto graph = std::make_unique<DirectShowPlayer>();
        // Init has to succeed before Open is tried. On failure the unique_ptr destroys the
        // half-built player.
        if (!graph->graph.Init() || !graph->graph.Open(info.name))
            return nullptr;
        return graph;
    }
    case MusicTrackOgg: {
        auto stream = std::make_unique<OggStreamPlayer>();
        // Init comes first because it sizes the chunk buffer, without which COggStream decodes
        // nothing into its ring.
        if (!stream->stream.Init() || !stream->stream.Open(info.resourceId, info.name))
            return nullptr;
        return stream;
    }
    default: {
        auto sound = std::make_unique<SoundObjectPlayer>();
        // Kinds other than DirectShow and Ogg end up here and are read as wave data, neither 3D
        // nor with frequency control.
        if (FAILED(sound->sound.Create(info.resourceId, info.name.c_str(), SoundFormatWave, false, false)))
            return nullptr;
        return sound;
    }
    }
}
} // namespace

std::unique_ptr<MusicTrack> MusicTrack::Open(const MusicTrackInfo& info, const BassLibrary* bass)
{
    std::unique_ptr<IMusicTrackPlayer> player;
    // The library is tried whatever the track's kind; the kind matters only when this yields no
    // player.
    if (bass && bass->IsUsable())
        player = OpenBassStream(*bass, info);
    if (!player)
        player = OpenByKind(info);
    if (!player)
        return nullptr;
    auto track = std::make_unique<MusicTrack>(std::move(player));
    track->m_Name = info.name;
    // The range must be in place before the volume, which is mapped through it. The track begins
    // at 0 percent and stays there until its owner raises it.
    track->SetRange(info.minimumVolume, info.maximumVolume);
    track->SetVolume(0);
    return track;
}

void MusicTrack::Play(bool loop)
{
    if (m_pPlayer)
        m_pPlayer->Play(loop);
}

void MusicTrack::Stop()
{
    if (m_pPlayer)
        m_pPlayer->Stop();
}

bool MusicTrack::IsPlaying()
{
    return m_pPlayer && m_pPlayer->IsPlaying();
}

void MusicTrack::SetVolume(int percent)
{
    // m_Volume holds the mapped value, not the percentage asked for.
    m_Volume = MapVolumeToRange(percent, m_Minimum, m_Maximum);
    if (m_pPlayer)
        m_pPlayer->SetVolume(m_Volume);
}

// Changes nothing audible by itself: the new range counts from the next SetVolume on.
void MusicTrack::SetRange(int minimum, int maximum)
{
    m_Minimum = minimum;
    m_Maximum = maximum;
}

void MusicTrack::ToggleMute()
{
    if (m_pPlayer)
        m_pPlayer->ToggleMute();
}

float MusicTrack::GetPosition()
{
    return m_pPlayer ? m_pPlayer->GetPosition() : 0.0f;
}

float MusicTrack::GetDuration()
{
    return m_pPlayer ? m_pPlayer->GetDuration() : 0.0f;
}

void MusicTrack::Release()
{
    // Playback ends before the player is destroyed; a second Release finds no player and does
    // nothing.
    Stop();
    m_pPlayer.reset();
}
