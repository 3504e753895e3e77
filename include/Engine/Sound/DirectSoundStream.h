// A looping DirectSound buffer of three seconds used as a ring: a producer writes
// PCM behind the write cursor, and a clock thread stops playback when the play
// position estimated from the time catches up with the data written.
//
// All shared state is behind one lock, so the producer, the clock thread and the
// main thread may call in any order. A paused ring keeps its samples and its play
// position, and its clock does not run.
#pragma once

#include "Engine/Sound/SoundDevice.h"
#include "Engine/Sound/SoundThread.h"

#include <atomic>
#include <mutex>
#include <vector>

// Cursor arithmetic of a ring whose fill count tells a full ring from an empty one
// (equal cursors are both). Pure: the stream feeds it the play cursor it reads.
struct RingCursor
{
    unsigned size = 0;
    unsigned write = 0;    // where the next byte goes
    unsigned lastPlay = 0; // play cursor at the last Consume
    unsigned filled = 0;   // bytes written and not yet passed by the play cursor

    // The play cursor moved to `play`: what it passed is free again.
    void Consume(unsigned play)
    {
        if (size == 0)
            return;
        const unsigned passed = (play + size - lastPlay % size) % size;
        filled -= passed < filled ? passed : filled;
        lastPlay = play % size;
    }
    unsigned Free() const { return size - filled; }
    // The first region starts at `write`; the second (when the data wraps) at 0.
    void Add(unsigned bytes)
    {
        filled += bytes;
        write = (write + bytes) % size;
    }
    void Reset()
    {
        write = 0;
        lastPlay = 0;
        filled = 0;
    }
};

class DirectSoundStream : public CThreadImpl<DirectSoundStream>
{
public:
    DirectSoundStream() = default;
    ~DirectSoundStream() override;

    bool Create(IDirectSound8* device, const WAVEFORMATEX& format);
    bool Play();
    bool Stop();
    // Stops a playing ring where it is, with what it holds; false when not playing.
    bool Pause();
    // Plays a paused ring on from where it stopped; any other ring starts as Play does.
    bool Resume();
    bool IsPaused();
    unsigned GetAvailableSize();
    bool AddSoundData(const BYTE* data, unsigned size);
    // 100 ms of silence.
    bool AddSilence();
    bool SetVolume(int percent);
    int GetVolume();
    void ToggleMute();
    unsigned GetBufferSize() const { return m_Ring.size; }
    unsigned GetQueuedSize();
    bool IsPlaying();
    bool IsPlayedOut();
    // The buffer's PCM format as DirectSound reports it. Without a buffer, or when the
    // query fails (logged), `out` is all zero and the answer false.
    bool GetFormat(WAVEFORMATEX* out);
    // A ring is always fed while it plays, never held whole.
    bool IsStreamed() const { return true; }
    IDirectSoundBuffer* GetBuffer() const { return m_pSoundBuffer; }
    // The device is about to close: a ring that is not playing keeps in memory what it
    // has not played yet and gives its buffer back; false (nothing done) while it plays.
    bool ReleaseBuffer();
    // A buffer made anew on `device`, holding what was kept at its start, with the
    // volume it had; the ring stays paused or stopped as it was. True when there was
    // nothing to restore.
    bool RestoreBuffer(IDirectSound8* device);

    DWORD Run();

private:
    bool CreateBufferLocked(IDirectSound8* device, unsigned bytes);
    bool StopLocked();
    int GetVolumeLocked();

    std::mutex m_Lock;
    IDirectSoundBuffer* m_pSoundBuffer = nullptr;
    WAVEFORMATEX m_Format = {};
    RingCursor m_Ring;
    int m_SavedVolume = 0;
    bool m_bMuted = false;
    bool m_bPlayedOut = false;
    unsigned m_Written = 0;
    DWORD m_PlayStart = 0;
    DWORD m_PauseStart = 0;
    int m_Status = 0; // 0 not created, 1 stopped, 2 playing, 3 paused
    // While the buffer is given back: the samples still to play and the volume.
    bool m_bReleased = false;
    std::vector<BYTE> m_Kept;
    LONG m_KeptVolume = 0;
};
