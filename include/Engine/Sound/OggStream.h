// One Ogg Vorbis track played without decoding it all: a feeder thread decodes
// 40960-byte chunks into a three-second DirectSoundStream ring, loops by rewinding
// the reader and pads the end with silence. Operations are called on the main thread.
//
// Muting holds the stream: nothing is decoded or mixed, the ring keeps its samples
// and its place, and the stream still counts as playing (the music player must not
// take a muted track for ended); unmuting plays on from there.
#pragma once

#include "Engine/Sound/DirectSoundStream.h"
#include "Engine/Sound/SoundRead.h"
#include "Engine/Sound/SoundThread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum OggStreamState
{
    OggStreamNone = 0,
    OggStreamStopped = 1,
    OggStreamPlayingOnce = 2,
    OggStreamDraining = 3,
    OggStreamPlayingLooped = 4,
    OggStreamPausedOnce = 5,
    OggStreamPausedLooped = 6,
};

class COggStream : public CThreadImpl<COggStream>
{
public:
    static constexpr unsigned kChunkBytes = 40960;
    // The feeder keeps the ring filled up to this many free bytes.
    static constexpr unsigned kRefillThreshold = 2 * kChunkBytes;
    static constexpr int kMaxFailures = 10;

    COggStream() = default;
    ~COggStream() override;

    bool Init();
    bool Open(int resourceId, const std::string& name);
    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool Resume();
    bool Rewind();
    bool IsPlaying() const;
    // Muted while playing: paused, and played on by the unmute.
    bool IsHeld() const { return m_bHeld.load(); }
    int GetState() const { return m_State.load(); }
    // True once the feeder gave up after repeated failures; the stream then plays no more.
    bool HasGivenUp() const { return m_bGaveUp.load(); }
    bool SetVolume(int percent) { return m_pRing ? m_pRing->SetVolume(percent) : false; }
    int GetVolume() { return m_pRing ? m_pRing->GetVolume() : 0; }
    void ToggleMute();
    float GetPosition();
    float GetDuration();
    DirectSoundStream* GetRing() const { return m_pRing.get(); }
    // Closing the device: a stream that is not playing (held, paused, stopped) gives
    // its ring's buffer back, keeping the samples decoded into it; false while it plays.
    bool ReleaseDevice();
    // The ring's buffer made anew on the open device; the stream's state is unchanged.
    bool RestoreDevice();
    void Close();

    DWORD Run();

private:
    bool FillOnce();
    void ResetReader();
    void PauseLocked();
    // True when the feeder is to be woken.
    bool ResumeLocked();

    std::unique_ptr<COggSoundRead> m_pReader;
    std::unique_ptr<DirectSoundStream> m_pRing;
    std::vector<BYTE> m_Chunk;
    std::mutex m_Lock;
    std::atomic<int> m_State{OggStreamNone};
    std::atomic<bool> m_bGaveUp{false};
    std::atomic<bool> m_bMuted{false};
    std::atomic<bool> m_bHeld{false};
};
