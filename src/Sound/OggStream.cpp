#include "Engine/Sound/OggStream.h"

#include "Engine/Utils/Log.h"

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
        if (IsPlaying())
        {
            m_pRing->Stop();
            ResetReader();
            m_State = OggStreamStopped;
        }
        m_pReader->Reset();
        FillOnce();
        FillOnce();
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
    return true;
}

bool COggStream::Pause()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_pRing)
        m_pRing->Stop();
    m_State = m_State == OggStreamPlayingLooped ? OggStreamPausedLooped : OggStreamPausedOnce;
    return true;
}

bool COggStream::Resume()
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_pRing)
            m_pRing->Play();
        m_State = m_State == OggStreamPausedLooped ? OggStreamPlayingLooped : OggStreamPlayingOnce;
    }
    CThreadImpl::Resume();
    return true;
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
    const int state = m_State.load();
    return state == OggStreamPlayingOnce || state == OggStreamDraining || state == OggStreamPlayingLooped;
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
        position = m_State == OggStreamPlayingLooped ? position + m_pReader->GetDuration() : 0.0f;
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
            while (failures < kMaxFailures && m_pRing->GetAvailableSize() > kRefillThreshold && IsPlaying() &&
                   m_State != OggStreamDraining)
            {
                std::lock_guard<std::mutex> guard(m_Lock);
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
        if (IsPlaying() && !m_pRing->IsPlaying() &&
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
}
