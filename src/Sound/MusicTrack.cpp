#include "Engine/Sound/MusicTrack.h"

#include "Engine/Sound/DirectShowObject.h"
#include "Engine/Sound/OggStream.h"
#include "Engine/Sound/SoundObject.h"

namespace
{
class SoundObjectPlayer : public IMusicTrackPlayer
{
public:
    SoundObject sound;
    void Play(bool loop) override { sound.PlayBuffer(loop); }
    void Stop() override { sound.Stop(); }
    bool IsPlaying() override { return sound.IsPlaying(); }
    void SetVolume(int percent) override { sound.SetVolume(percent); }
    void ToggleMute() override { sound.ToggleMute(); }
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
};
} // namespace

std::unique_ptr<MusicTrack> MusicTrack::Open(const MusicTrackInfo& info)
{
    std::unique_ptr<IMusicTrackPlayer> player;
    switch (info.kind)
    {
    case MusicTrackDirectShow: {
        auto graph = std::make_unique<DirectShowPlayer>();
        if (!graph->graph.Init() || !graph->graph.Open(info.name))
            return nullptr;
        player = std::move(graph);
        break;
    }
    case MusicTrackOgg: {
        auto stream = std::make_unique<OggStreamPlayer>();
        if (!stream->stream.Init() || !stream->stream.Open(info.resourceId, info.name))
            return nullptr;
        player = std::move(stream);
        break;
    }
    default: {
        auto sound = std::make_unique<SoundObjectPlayer>();
        if (FAILED(sound->sound.Create(info.resourceId, info.name.c_str(), SoundFormatWave, false, false)))
            return nullptr;
        player = std::move(sound);
        break;
    }
    }
    auto track = std::make_unique<MusicTrack>(std::move(player));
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
    m_Volume = MapVolumeToRange(percent, m_Minimum, m_Maximum);
    if (m_pPlayer)
        m_pPlayer->SetVolume(m_Volume);
}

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
    Stop();
    m_pPlayer.reset();
}
