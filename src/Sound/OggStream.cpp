#include "Engine/Sound/OggStream.h"

#include "Engine/Utils/Log.h"

namespace
{
// Playing once, draining or looping: the feeder's own test, which a held stream fails.
bool IsPlayingState(int state)
{
    return state == OggStreamPlayingOnce || state == OggStreamDraining || state == OggStreamPlayingLooped;
}
bool IsPausedState(int state)
{
    return state == OggStreamPausedOnce || state == OggStreamPausedLooped;
}
} // namespace

COggStream::~COggStream()
{
    Close();
}

bool COggStream::Init()
{
    if (m_Chunk.size() != kChunkBytes)
        m_Chunk.assign(kChunkBytes, 0);
    m_State = OggStreamStopped;
    return true;
}

bool COggStream::Open(int resourceId, const std::string& name)
{
    auto reader = std::make_unique<COggSoundRead>();
    HRESULT hr = reader->Open(resourceId, name.c_str());
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pOggStream->Open %u %s FAILED: %x\n", unsigned(resourceId), name.c_str(),
                 unsigned(hr));
        return false;
    }
    WAVEFORMATEX format = {};
    reader->GetFormat(&format);
    auto ring = std::make_unique<DirectSoundStream>();
    if (!g_pDS || !ring->Create(g_pDS, format))
        return false;
    std::lock_guard<std::mutex> guard(m_Lock);
    m_pReader = std::move(reader);
    m_pRing = std::move(ring);
    return true;
}

void COggStream::ResetReader()
{
    if (!m_pReader)
        return;
    HRESULT hr = m_pReader->Reset();
    if (FAILED(hr))
        LogPrint(&g_Log, "m_pOggStream->Reset FAILED: %x\n", unsigned(hr));
}

bool COggStream::Play(bool loop)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_pReader || !m_pRing)
            return false;
        // A feeder that gave up is gone: without it the ring would play two chunks
        // while the state claimed playing for good.
        if (m_bGaveUp)
            return false;
        // A paused ring still holds the samples of the old play: they go too.
        if (IsPlayingState(m_State) || IsPausedState(m_State))
        {
            m_pRing->Stop();
            ResetReader();
            m_State = OggStreamStopped;
        }
        m_bHeld = false;
        m_pReader->Reset();
        FillOnce();
        FillOnce();
        if (m_bMuted)
        {
            // The first chunks wait in the ring for the unmute.
            m_State = loop ? OggStreamPausedLooped : OggStreamPausedOnce;
            m_bHeld = true;
            return true;
        }
        m_State = loop ? OggStreamPlayingLooped : OggStreamPlayingOnce;
        m_pRing->Play();
    }
    CThreadImpl::Resume();
    return true;
}

bool COggStream::Stop()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_pRing)
        m_pRing->Stop();
    ResetReader();
    if (m_State != OggStreamNone)
        m_State = OggStreamStopped;
    m_bHeld = false;
    return true;
}

bool COggStream::Pause()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    PauseLocked();
    // Paused on purpose: the unmute does not play it on.
    m_bHeld = false;
    return true;
}

// The ring keeps what it holds, so that play goes on where it stopped (stopping the
// ring would drop the seconds already decoded into it).
void COggStream::PauseLocked()
{
    if (m_pRing)
        m_pRing->Pause();
    m_State = m_State == OggStreamPlayingLooped ? OggStreamPausedLooped : OggStreamPausedOnce;
}

bool COggStream::Resume()
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_bMuted)
        {
            // Held instead: played on by the unmute.
            if (!IsPlayingState(m_State))
            {
                if (!IsPausedState(m_State))
                    m_State = OggStreamPausedOnce;
                m_bHeld = true;
            }
        }
        else
            wake = ResumeLocked();
    }
    if (wake)
        CThreadImpl::Resume();
    return true;
}

bool COggStream::ResumeLocked()
{
    if (m_pRing)
        m_pRing->Resume();
    m_State = m_State == OggStreamPausedLooped ? OggStreamPlayingLooped : OggStreamPlayingOnce;
    m_bHeld = false;
    return true;
}

void COggStream::ToggleMute()
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_pRing)
            m_pRing->ToggleMute();
        m_bMuted = !m_bMuted;
        const int state = m_State.load();
        if (m_bMuted && IsPlayingState(state))
        {
            // Muted music is neither decoded nor mixed. A stream draining its end
            // pauses as well: resumed, it plays the rest and drains again.
            PauseLocked();
            m_bHeld = true;
        }
        else if (!m_bMuted && m_bHeld)
            wake = ResumeLocked();
    }
    if (wake)
        CThreadImpl::Resume();
}

bool COggStream::ReleaseDevice()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_pRing)
        return true;
    if (IsPlayingState(m_State))
        return false;
    return m_pRing->ReleaseBuffer();
}

bool COggStream::RestoreDevice()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return !m_pRing || m_pRing->RestoreBuffer(g_pDS);
}

bool COggStream::Rewind()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_pReader)
        return false;
    ResetReader();
    return true;
}

bool COggStream::IsPlaying() const
{
    return IsPlayingState(m_State.load()) || m_bHeld.load();
}

float COggStream::GetPosition()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_pReader || !m_pRing)
        return 0.0f;
    // The decoder runs up to a ring ahead of what is heard; the music player's
    // fade-out point is about what is heard.
    WAVEFORMATEX format = {};
    m_pReader->GetFormat(&format);
    const float queued =
        format.nAvgBytesPerSec ? float(m_pRing->GetQueuedSize()) / float(format.nAvgBytesPerSec) : 0.0f;
    float position = m_pReader->GetPosition() - queued;
    if (position < 0.0f)
    {
        const bool looped = m_State == OggStreamPlayingLooped || m_State == OggStreamPausedLooped;
        position = looped ? position + m_pReader->GetDuration() : 0.0f;
    }
    return position < 0.0f ? 0.0f : position;
}

float COggStream::GetDuration()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_pReader ? m_pReader->GetDuration() : 0.0f;
}

// Caller holds m_Lock.
bool COggStream::FillOnce()
{
    if (!m_pReader || !m_pRing || m_Chunk.size() != kChunkBytes)
        return false;
    if (m_pRing->GetAvailableSize() < kChunkBytes)
        return false;
    if (m_pReader->GetSamplesLeft() == 0)
    {
        if (m_State != OggStreamPlayingLooped)
        {
            m_pRing->AddSilence();
            m_State = OggStreamDraining;
            return true;
        }
        m_pReader->Reset();
    }
    unsigned got = 0;
    HRESULT hr = m_pReader->Read(kChunkBytes, m_Chunk.data(), &got);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "m_pOggStream->Read FAILED: %x\n", unsigned(hr));
        return false;
    }
    if (got == 0)
        return false;
    return m_pRing->AddSoundData(m_Chunk.data(), got);
}

DWORD COggStream::Run()
{
    int failures = 0;
    while (failures < kMaxFailures)
    {
        const int state = m_State.load();
        if (state == OggStreamStopped || state == OggStreamPausedOnce || state == OggStreamPausedLooped ||
            state == OggStreamNone)
        {
            if (!Park())
                return 0;
            continue;
        }
        if (state == OggStreamDraining)
        {
            if (!SleepUnlessStopped(10))
                return 0;
        }
        else if (m_pRing->GetAvailableSize() > kRefillThreshold)
        {
            while (failures < kMaxFailures && m_pRing->GetAvailableSize() > kRefillThreshold &&
                   IsPlayingState(m_State) && m_State != OggStreamDraining)
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                // Muted or paused since the test above: the ring stays as it is.
                if (!IsPlayingState(m_State))
                    break;
                if (!FillOnce())
                    ++failures;
                if (m_pRing->IsPlayedOut() && !m_pRing->IsPlaying() &&
                    m_pRing->GetBufferSize() - m_pRing->GetAvailableSize() > kRefillThreshold)
                    m_pRing->Play();
            }
        }
        else if (!SleepUnlessStopped(10))
            return 0;

        std::lock_guard<std::mutex> guard(m_Lock);
        if (IsPlayingState(m_State) && !m_pRing->IsPlaying() &&
            (m_pReader->GetSamplesLeft() == 0 || !m_pRing->IsPlayedOut() || m_State == OggStreamDraining))
            m_State = OggStreamStopped;
    }
    LogPrint(&g_Log, "OggStream::Run NumFails >= 10\n");
    std::lock_guard<std::mutex> guard(m_Lock);
    m_pRing->Stop();
    ResetReader();
    m_State = OggStreamStopped;
    m_bGaveUp = true;
    return 0;
}

void COggStream::Close()
{
    // The feeder ends at its next wait and is joined; it is never stopped while it
    // holds the lock.
    StopThread();
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_pRing)
        m_pRing->Stop();
    ResetReader();
    if (m_pReader)
        m_pReader->Close();
    m_pReader.reset();
    m_pRing.reset();
    m_Chunk.clear();
    m_State = OggStreamStopped;
    m_bHeld = false;
}
