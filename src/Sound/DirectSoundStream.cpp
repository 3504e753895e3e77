/*
 * Plays sound through a looping DirectSound buffer used as a ring: a feeder asks for the free
 * room, AddSoundData copies a block in behind the last one, and m_Ring tracks what is written but
 * not yet played. m_Status is 1 when stopped, 2 when playing and 3 when paused; while it is 2, a
 * worker thread estimates from the clock when the fed data has run out and then stops the stream.
 * ReleaseBuffer and RestoreBuffer give up and recreate the buffer, carrying unplayed bytes and
 * volume across. Create comes first, and methods ending in Locked expect m_Lock to be held
 * already.
 */
#include "Engine/Sound/DirectSoundStream.h"

#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cstring>
#include <vector>

DirectSoundStream::~DirectSoundStream()
{
    // The worker's loop can still stop the buffer, so the thread has to end before the buffer is
    // released.
    StopThread();
    if (m_pSoundBuffer)
        m_pSoundBuffer->Release();
}

bool DirectSoundStream::Create(IDirectSound8* device, const WAVEFORMATEX& format)
{
    if (!device)
        return false;
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Format = format;
    // Only the fixed part of the format is copied, so cbSize must not announce extra bytes behind
    // it.
    m_Format.cbSize = 0;
    // Room for three seconds: 44.1 kHz 16-bit stereo is 176400 bytes per second, so 529200 bytes
    // are asked for.
    if (!CreateBufferLocked(device, 3 * m_Format.nAvgBytesPerSec))
        return false;
    DSBCAPS caps = {};
    caps.dwSize = sizeof(caps);
    HRESULT hr = m_pSoundBuffer->GetCaps(&caps);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pSoundBuffer->GetCaps FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_Ring = RingCursor{};
    // The ring must wrap exactly where the buffer wraps, so its size is the one the buffer
    // reports, not the one requested.
    m_Ring.size = caps.dwBufferBytes;
    m_Status = 1;
    return true;
}

// Shared by Create and RestoreBuffer, both of which hold m_Lock. After a failure m_pSoundBuffer is
// null, which the other methods take as having no buffer.
bool DirectSoundStream::CreateBufferLocked(IDirectSound8* device, unsigned bytes)
{
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    // Without DSBCAPS_CTRLVOLUME the buffer refuses its volume calls, which SetVolume, ToggleMute
    // and ReleaseBuffer depend on.
    desc.dwFlags =
        DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &m_Format;
    desc.guid3DAlgorithm = GUID_NULL;
    HRESULT hr = device->CreateSoundBuffer(&desc, &m_pSoundBuffer, nullptr);
    if (FAILED(hr))
    {
        m_pSoundBuffer = nullptr;
        LogPrint(&g_Log, "pDirectSound->CreateSoundBuffer FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

// Copies the unplayed bytes and the volume out before letting the buffer go. A playing stream is
// refused, so the caller has to pause or stop it first; having no buffer counts as success.
// m_Status is left alone, so a paused stream is still paused after RestoreBuffer.
bool DirectSoundStream::ReleaseBuffer()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_pSoundBuffer)
        return true;
    if (m_Status == 2)
        return false;
    DWORD play = 0, write = 0;
    if (FAILED(m_pSoundBuffer->GetCurrentPosition(&play, &write)))
        return false;
    // Brings the ring up to the real play position first, so that only bytes not yet heard are
    // kept.
    m_Ring.Consume(play);
    std::vector<BYTE> kept(m_Ring.filled);
    if (!kept.empty())
    {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        // The unplayed bytes may run past the end of the buffer, and Lock then returns two pieces.
        // In a ring of 1000 bytes with lastPlay 800 and 500 filled, n1 is 200 and n2 is 300,
        // joined here in playing order.
        HRESULT hr = m_pSoundBuffer->Lock(m_Ring.lastPlay, m_Ring.filled, &p1, &n1, &p2, &n2, 0);
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "m_pSoundBuffer->Lock FAILED: %x\n", unsigned(hr));
            return false;
        }
        const DWORD first = std::min<DWORD>(n1, m_Ring.filled);
        std::memcpy(kept.data(), p1, first);
        if (p2 && n2)
            std::memcpy(kept.data() + first, p2, std::min<DWORD>(n2, m_Ring.filled - first));
        m_pSoundBuffer->Unlock(p1, n1, p2, n2);
    }
    m_pSoundBuffer->GetVolume(&m_KeptVolume);
    // Nothing kept is replaced until the copy has worked, so a failed Lock leaves the stream with
    // its buffer.
    m_Kept.swap(kept);
    m_pSoundBuffer->Release();
    m_pSoundBuffer = nullptr;
    m_bReleased = true;
    return true;
}

// Creates a buffer of the old size and puts the kept bytes at its start. If creation fails, m_Kept
// and m_bReleased stay as they are, so the call can be repeated. m_Written and m_PlayStart are not
// touched: the worker's estimate covers the whole stream, not one buffer.
bool DirectSoundStream::RestoreBuffer(IDirectSound8* device)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_bReleased)
        return true;
    if (!device || !CreateBufferLocked(device, m_Ring.size))
        return false;
    const unsigned kept = static_cast<unsigned>(std::min<size_t>(m_Kept.size(), m_Ring.size));
    m_Ring.Reset();
    if (kept)
    {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        HRESULT hr = m_pSoundBuffer->Lock(0, kept, &p1, &n1, &p2, &n2, 0);
        if (SUCCEEDED(hr))
        {
            // A lock that starts at 0 and is no longer than the buffer cannot wrap, so the first
            // piece holds everything.
            std::memcpy(p1, m_Kept.data(), std::min<DWORD>(n1, kept));
            m_pSoundBuffer->Unlock(p1, n1, p2, n2);
            m_Ring.Add(kept);
        }
        else
            LogPrint(&g_Log, "m_pSoundBuffer->Lock FAILED: %x\n", unsigned(hr));
    }
    // The kept bytes now begin at offset 0, so playing has to go on from there and not from the
    // old position.
    m_pSoundBuffer->SetCurrentPosition(0);
    m_pSoundBuffer->SetVolume(m_KeptVolume);
    std::vector<BYTE>().swap(m_Kept);
    m_bReleased = false;
    return true;
}

bool DirectSoundStream::Play()
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_pSoundBuffer)
        {
            LogPrint(&g_Log, "DirectSoundStream == Can't play!\n");
            return false;
        }
        // Looping keeps the buffer running past its end, which lets it serve as a ring. It would
        // also repeat old data for ever, so the worker has to stop it.
        HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "m_pSoundBuffer->Play FAILED: %x\n", unsigned(hr));
            return false;
        }
        m_bPlayedOut = false;
        m_PlayStart = timeGetTime();
        m_Status = 2;
    }
    // The worker parks whenever the status is not 2, so it is woken only after the status has been
    // set.
    CThreadImpl::Resume();
    return true;
}

bool DirectSoundStream::Pause()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_pSoundBuffer || m_Status != 2)
        return false;
    // A stopped buffer keeps its play position.
    HRESULT hr = m_pSoundBuffer->Stop();
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pSoundBuffer->Stop FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_PauseStart = timeGetTime();
    m_Status = 3;
    return true;
}

bool DirectSoundStream::Resume()
{
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        if (!m_pSoundBuffer || m_Status != 3)
        {
            // Play takes m_Lock itself and std::mutex is not recursive, so holding on to it here
            // would deadlock.
            guard.unlock();
            return Play();
        }
        HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "m_pSoundBuffer->Play FAILED: %x\n", unsigned(hr));
            return false;
        }
        // The clock's estimate of what has been played leaves the pause out.
        m_PlayStart += timeGetTime() - m_PauseStart;
        m_Status = 2;
    }
    CThreadImpl::Resume();
    return true;
}

bool DirectSoundStream::IsPaused()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Status == 3;
}

bool DirectSoundStream::Stop()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return StopLocked();
}

// Stops, rewinds and empties the ring, for Stop and for the worker, which both hold m_Lock. It
// returns false if the stream is neither playing nor paused.
bool DirectSoundStream::StopLocked()
{
    if (m_bReleased && (m_Status == 2 || m_Status == 3))
    {
        // Given back while paused: what was kept goes, and the restored ring starts empty.
        std::vector<BYTE>().swap(m_Kept);
        m_Ring.Reset();
        m_Written = 0;
        m_Status = 1;
        return true;
    }
    if (!m_pSoundBuffer || (m_Status != 2 && m_Status != 3))
        return false;
    HRESULT hr = m_pSoundBuffer->Stop();
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pSoundBuffer->Stop FAILED: %x\n", unsigned(hr));
        return false;
    }
    hr = m_pSoundBuffer->SetCurrentPosition(0);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", unsigned(hr));
        return false;
    }
    // The play position is 0 again, so the ring's cursors and the byte count must restart with it.
    m_Ring.Reset();
    m_Written = 0;
    m_Status = 1;
    return true;
}

// Also updates the ring: each call books the bytes played since the last one as free. A missing
// buffer or a failed query gives 0, which tells a feeder to add nothing.
unsigned DirectSoundStream::GetAvailableSize()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_pSoundBuffer)
        return 0;
    DWORD play = 0, write = 0;
    HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&play, &write);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", unsigned(hr));
        return 0;
    }
    m_Ring.Consume(play);
    return m_Ring.Free();
}

unsigned DirectSoundStream::GetQueuedSize()
{
    // GetAvailableSize locks m_Lock itself, so it has to finish before the lock is taken here.
    const unsigned available = GetAvailableSize();
    std::lock_guard<std::mutex> guard(m_Lock);
    // Given back, the ring has no room for a feeder but still holds what it kept.
    if (m_bReleased)
        return static_cast<unsigned>(m_Kept.size());
    return m_Ring.size - std::min(available, m_Ring.size);
}

// Takes a block whole or not at all: if it is larger than the free room, nothing is written.
bool DirectSoundStream::AddSoundData(const BYTE* data, unsigned size)
{
    if (!data || size == 0)
        return false;
    const unsigned available = GetAvailableSize();
    std::lock_guard<std::mutex> guard(m_Lock);
    // The lock was free for a moment after GetAvailableSize, and ReleaseBuffer may have run in
    // between.
    if (!m_pSoundBuffer)
        return false;
    if (available < size)
    {
        LogPrint(&g_Log, "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
        return false;
    }
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    HRESULT hr = m_pSoundBuffer->Lock(m_Ring.write, size, &p1, &n1, &p2, &n2, 0);
    if (hr == DSERR_BUFFERLOST)
    {
        m_pSoundBuffer->Restore();
        hr = m_pSoundBuffer->Lock(0, size, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR);
    }
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pSoundBuffer->Lock FAILED: %x\n", unsigned(hr));
        return false;
    }
    // A block that crosses the end of the ring is split. With 529200 bytes, a write position of
    // 500000 and a block of 50000, the first piece takes 29200 bytes and the second 20800.
    const DWORD first = std::min<DWORD>(n1, size);
    std::memcpy(p1, data, first);
    if (p2 && n2)
        std::memcpy(p2, data + first, std::min<DWORD>(n2, size - first));
    hr = m_pSoundBuffer->Unlock(p1, n1, p2, n2);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pSoundBuffer->Unlock FAILED: %x\n", unsigned(hr));
        return false;
    }
    // Counted only once the data is in the buffer, because the worker compares this total with its
    // estimate of the bytes played.
    m_Written += size;
    m_Ring.Add(size);
    return true;
}

bool DirectSoundStream::AddSilence()
{
    const unsigned bytes = static_cast<unsigned>(m_Format.nAvgBytesPerSec * 0.1);
    std::vector<BYTE> silence;
    try
    {
        // Rounded down to whole sample frames so that later data stays aligned: at 44100 bytes per
        // second and 4 bytes a frame, 4410 becomes 4408. The max avoids a division by zero when
        // nBlockAlign is 0.
        silence.assign(bytes - bytes % std::max<WORD>(m_Format.nBlockAlign, 1), 0);
    }
    catch (const std::bad_alloc&)
    {
        LogPrint(&g_Log, "AddSilence::malloc FAILED\n");
        return false;
    }
    AddSoundData(silence.data(), static_cast<unsigned>(silence.size()));
    return true;
}

bool DirectSoundStream::SetVolume(int percent)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // While muted the new volume is only remembered; ToggleMute applies it when the sound comes
    // back.
    if (m_bMuted)
    {
        m_SavedVolume = percent;
        return m_pSoundBuffer || m_bReleased;
    }
    if (m_bReleased)
    {
        // With the buffer given back, the value waits here until RestoreBuffer sets it on the new
        // one.
        m_KeptVolume = VolumeToDecibels(percent);
        return true;
    }
    if (!m_pSoundBuffer)
        return false;
    HRESULT hr = m_pSoundBuffer->SetVolume(VolumeToDecibels(percent));
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

int DirectSoundStream::GetVolume()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return GetVolumeLocked();
}

int DirectSoundStream::GetVolumeLocked()
{
    if (m_bReleased)
        return DecibelsToVolume(m_KeptVolume);
    if (!m_pSoundBuffer)
        return 0;
    LONG db = 0;
    HRESULT hr = m_pSoundBuffer->GetVolume(&db);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pSoundBuffer->GetVolume FAILED: %x\n", unsigned(hr));
        return 0;
    }
    return DecibelsToVolume(db);
}

void DirectSoundStream::ToggleMute()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    HRESULT hr = S_OK;
    if (m_bMuted)
    {
        m_bMuted = false;
        if (m_pSoundBuffer)
            hr = m_pSoundBuffer->SetVolume(VolumeToDecibels(m_SavedVolume));
        else if (m_bReleased)
            m_KeptVolume = VolumeToDecibels(m_SavedVolume);
    }
    else
    {
        // Has to be read before the volume drops to the minimum, or unmuting would bring back
        // silence. GetVolumeLocked is used because m_Lock is already held.
        m_SavedVolume = GetVolumeLocked();
        if (m_pSoundBuffer)
            hr = m_pSoundBuffer->SetVolume(DSBVOLUME_MIN);
        else if (m_bReleased)
            m_KeptVolume = DSBVOLUME_MIN;
        m_bMuted = true;
    }
    if (FAILED(hr))
        LogPrint(&g_Log, "m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
}

bool DirectSoundStream::IsPlaying()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_pSoundBuffer && m_Status == 2;
}

// Tells a stream that ran out from one that was stopped by a caller: the worker sets the flag just
// before it stops the stream, and Play clears it.
bool DirectSoundStream::IsPlayedOut()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_bPlayedOut && m_Status != 2;
}

bool DirectSoundStream::GetFormat(WAVEFORMATEX* out)
{
    if (!out)
        return false;
    std::memset(out, 0, sizeof(*out));
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_pSoundBuffer)
        return false;
    const HRESULT hr = m_pSoundBuffer->GetFormat(out, sizeof(*out), nullptr);
    if (FAILED(hr))
    {
        std::memset(out, 0, sizeof(*out));
        LogPrint(&g_Log, "m_pSoundBuffer->GetFormat FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

// Worker loop that looks about every 50 ms whether the fed data has run out, so the end is noticed
// slightly late. It returns 0 when Park or the sleep reports that the thread should end.
DWORD DirectSoundStream::Run()
{
    if (!m_pSoundBuffer)
        return 1;
    for (;;)
    {
        bool parked = false;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (m_Status == 2)
            {
                // The unsigned difference stays right when timeGetTime wraps around. At 176400
                // bytes per second, 352800 bytes written count as played after 2 seconds.
                const double elapsed = static_cast<double>(timeGetTime() - m_PlayStart) * 0.001;
                const double played = m_Format.nAvgBytesPerSec * elapsed;
                if (!m_bPlayedOut && played >= m_Written)
                {
                    m_bPlayedOut = true;
                    StopLocked();
                }
            }
            else
                parked = true;
        }
        // Parking happens outside the lock, so that Play and Resume can take it to change the
        // status.
        if (parked && !Park())
            return 0;
        if (!SleepUnlessStopped(50))
            return 0;
    }
}
