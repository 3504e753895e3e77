/*
 * Plays sounds from DirectSound buffers that are filled once with all their samples, with optional
 * 3D placement, counted repeats and a distance model. Create opens a reader, makes a buffer of its
 * size and format and fills it; the samples are kept, so a lost or released buffer can be filled
 * again without the reader. A sound that is muted or too far away goes virtual: its buffer stops
 * and a start time and position stand in for it until it is heard again. Live objects are listed
 * in a registry, which the static calls walk for muting, updating and giving up or restoring
 * buffers around a device suspend. Update is meant to be called repeatedly, as it drives the
 * repeats, the attached object's position and the distance volume.
 */
#include "Engine/Sound/SoundObject.h"

#include "Engine/Scene/Object.h"
#include "Engine/Sound/SoundDecode.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
// Every live sound object, in creation order (mute-all and update-all walk it).
std::vector<SoundObject*>& Registry()
{
    // A local static is built at its first use, so a sound object constructed during static
    // initialisation can already register itself.
    static std::vector<SoundObject*> sounds;
    return sounds;
}
SoundObject::CLoadingProgressHandler* g_pProgress = nullptr;
float g_PositionScale = 1.0f;

D3DVECTOR WorldPosition(Object* object)
{
    const float* p = object->GetPosition();
    return D3DVECTOR{p[0], p[1], p[2]};
}
} // namespace

// Maps 0 to 100 percent linearly onto the range and cuts off the fraction: 50 in the range 20 to
// 60 gives 0.5 * 40 + 20 = 40. The full range returns early, which spares it the rounding of the
// float path. Percentages outside 0 to 100 are not clamped.
int MapVolumeToRange(int percent, int minimum, int maximum)
{
    if (minimum == 0 && maximum == 100)
        return percent;
    return static_cast<int>(static_cast<float>(percent) * 0.01f * static_cast<float>(maximum - minimum) +
                            static_cast<float>(minimum));
}

SoundObject::SoundObject()
{
    m_3DParameters.dwSize = sizeof(DS3DBUFFER);
    Registry().push_back(this);
}

SoundObject::~SoundObject()
{
    ReleaseBuffers();
    auto& sounds = Registry();
    // Without this the static walks over the registry would reach a destroyed object.
    sounds.erase(std::remove(sounds.begin(), sounds.end(), this), sounds.end());
}

void SoundObject::ReleaseBuffers()
{
    if (m_p3DBuffer)
        m_p3DBuffer->Release();
    m_p3DBuffer = nullptr;
    if (m_pDSBuffer)
        m_pDSBuffer->Release();
    m_pDSBuffer = nullptr;
}

void SoundObject::SetLoadingProgressHandler(CLoadingProgressHandler* handler)
{
    g_pProgress = handler;
}

void SoundObject::ReportLoadingProgress()
{
    if (g_pProgress)
        g_pProgress->OnLoadingProgress(0, 0);
}

// Hands over samples decoded ahead, to be called before Create. Create uses them only if their
// size equals the buffer's, and drops them at its end whatever the outcome, so they never reach a
// later sound.
void SoundObject::UseDecodedSamples(std::vector<BYTE> samples)
{
    m_Decoded = std::move(samples);
}

HRESULT SoundObject::Create(int resourceId, const char* name, SoundFormat format, bool is3D,
                            bool frequencyControl)
{
    if (!g_pDS)
    {
        std::vector<BYTE>().swap(m_Decoded);
        LogPrint(&g_Log, "  SoundObject error: No DirectSound interface\n");
        return E_FAIL;
    }
    HRESULT hr = CreateStaticBuffer(resourceId, name, format, is3D, frequencyControl);
    if (SUCCEEDED(hr))
        FillBuffer();
    // After a fill that used them this is already empty; otherwise it frees samples that were of
    // no use.
    std::vector<BYTE>().swap(m_Decoded);
    if (m_pReader)
        m_pReader->Close();
    // A sound without a name is logged by its resource number, for example "Sound id 12".
    m_Name = (name && *name) ? std::string(name) : "Sound id " + std::to_string(unsigned(resourceId));
    return hr;
}

HRESULT SoundObject::CreateStaticBuffer(int resourceId, const char* name, SoundFormat format, bool is3D,
                                        bool frequencyControl)
{
    if (!g_pDS || !g_pDSListener)
    {
        LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
        return E_FAIL;
    }
    // Samples of an earlier sound must go, or FillBuffer would take them for this one's and skip
    // the decode.
    m_pReader.reset();
    m_Samples.clear();
    if (m_pDSBuffer)
        m_pDSBuffer->Release();
    m_pDSBuffer = nullptr;
    if (format == SoundFormatWave)
        m_pReader = std::make_unique<CWaveSoundRead>();
    else if (format == SoundFormatOgg)
        m_pReader = std::make_unique<COggSoundRead>();
    else
        return E_FAIL;
    HRESULT hr = m_pReader->Open(resourceId, name);
    if (FAILED(hr))
        return hr;
    const std::string shownName = name ? name : "";
    const unsigned size = m_pReader->GetSize();
    // Checked before anything is allocated, since this size sets both the buffer and the sample
    // block.
    if (size == 0 || size > kMaxSoundBytes)
    {
        LogPrint(&g_Log,
                 "  SoundObject::CreateStaticBuffer error: %s holds %u bytes of samples (1 to %u allowed)\n",
                 shownName.c_str(), size, kMaxSoundBytes);
        return E_FAIL;
    }
    WAVEFORMATEX format16 = {};
    m_pReader->GetFormat(&format16);
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    // Global focus keeps the sound audible while another application is in front. The position
    // flag asks for the more accurate play cursor, which GetPlayPosition relies on.
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    if (is3D)
        desc.dwFlags |= DSBCAPS_CTRL3D;
    if (frequencyControl)
        desc.dwFlags |= DSBCAPS_CTRLFREQUENCY;
    desc.dwBufferBytes = size;
    desc.lpwfxFormat = &format16;
    desc.guid3DAlgorithm = GUID_NULL;
    hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
    if (FAILED(hr))
    {
        m_pDSBuffer = nullptr;
        LogPrint(&g_Log,
                 "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer for %s returned %s\n",
                 shownName.c_str(), DXGetErrorString(hr));
        return hr;
    }
    // Size, flags and format are all RestoreForDevice has to rebuild the buffer from, as the
    // reader is closed by then.
    m_BufferSize = size;
    m_BufferFlags = desc.dwFlags;
    m_BufferFormat = format16;
    m_bReleasedForDevice = false;
    // In seconds: 441000 bytes at 176400 bytes a second last 2.5.
    m_Duration = static_cast<float>(size) / static_cast<float>(format16.nAvgBytesPerSec);
    m_pDSBuffer->GetFrequency(&m_CreationFrequency);
    if (is3D)
    {
        // hr still holds the result of CreateSoundBuffer here; this value is a success code and so
        // passed the check above.
        if (hr == DS_NO_VIRTUALIZATION)
            LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer warning: CreateSoundBuffer returned "
                             "DS_NO_VIRTUALIZATION\n");
        if (m_p3DBuffer)
            m_p3DBuffer->Release();
        m_p3DBuffer = nullptr;
        hr = m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_p3DBuffer));
        if (FAILED(hr))
        {
            m_p3DBuffer = nullptr;
            LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer error: QueryInterface for %s returned %s\n",
                     shownName.c_str(), DXGetErrorString(hr));
            return hr;
        }
        m_3DParameters.dwSize = sizeof(DS3DBUFFER);
        hr = m_p3DBuffer->GetAllParameters(&m_3DParameters);
        if (FAILED(hr))
            LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer error: GetAllParameters for %s returned %s\n",
                     shownName.c_str(), DXGetErrorString(hr));
        // Normal mode places the sound in world coordinates rather than relative to the listener.
        m_3DParameters.dwMode = DS3DMODE_NORMAL;
        hr = m_p3DBuffer->SetAllParameters(&m_3DParameters, DS3D_IMMEDIATE);
        if (FAILED(hr))
            LogPrint(&g_Log, "  SoundObject::CreateStaticBuffer error: SetAllParameters for %s returned %s\n",
                     shownName.c_str(), DXGetErrorString(hr));
    }
    return S_OK;
}

HRESULT SoundObject::FillBuffer()
{
    if (!m_pDSBuffer)
        return E_FAIL;
    // The first fill decodes, or takes the samples decoded ahead; later fills (after a
    // lost buffer) copy the kept samples.
    if (m_Samples.empty() && !m_Decoded.empty() && m_Decoded.size() == m_BufferSize)
        m_Samples.swap(m_Decoded);
    if (m_Samples.empty())
    {
        if (!m_pReader)
            return E_FAIL;
        // Decoded into a local block, so a failure does not leave partial samples in m_Samples,
        // which the next fill would copy as complete.
        std::vector<BYTE> block;
        // The callback reports progress after each block and always returns true, so a decode in
        // place is never cancelled by it.
        const HRESULT hr = DecodeSound(*m_pReader, m_BufferSize, block, [] {
            ReportLoadingProgress();
            return true;
        });
        if (FAILED(hr))
            return hr;
        m_pReader->Reset();
        m_Samples.swap(block);
    }
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // DirectSound may return the locked range in two pieces, so the copy continues in the second
    // where the first ended.
    HRESULT hr = m_pDSBuffer->Lock(0, m_BufferSize, &p1, &n1, &p2, &n2, 0);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  SoundObject::FillBuffer error: m_pDSBuffer->Lock for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
        return hr;
    }
    const DWORD first = std::min<DWORD>(n1, static_cast<DWORD>(m_Samples.size()));
    std::memcpy(p1, m_Samples.data(), first);
    if (p2 && n2)
        std::memcpy(p2, m_Samples.data() + first, std::min<DWORD>(n2, m_Samples.size() - first));
    m_pDSBuffer->Unlock(p1, n1, p2, n2);
    return S_OK;
}

// Brings back a buffer whose memory DirectSound has taken away. No buffer, or one that is not
// lost, counts as success.
HRESULT SoundObject::RestoreBuffers()
{
    if (!m_pDSBuffer)
        return S_OK;
    DWORD status = 0;
    HRESULT hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
        return hr;
    }
    if (!(status & DSBSTATUS_BUFFERLOST))
        return S_OK;
    // The application may not have the focus back yet; waiting for it is bounded so
    // that a play never blocks the frame for long.
    for (int attempt = 0;; ++attempt)
    {
        hr = m_pDSBuffer->Restore();
        if (SUCCEEDED(hr))
            break;
        if (attempt + 1 >= kMaxRestoreAttempts)
        {
            LogPrint(&g_Log, "  SoundObject::RestoreBuffers error: Restore for %s returned %s\n",
                     m_Name.c_str(), DXGetErrorString(hr));
            return hr;
        }
        // Only a buffer that is still lost is worth a pause; after other errors the next try
        // follows at once. The last failed try returns above without sleeping.
        if (hr == DSERR_BUFFERLOST)
            Sleep(10);
    }
    // Restore returns the memory but not its contents, so the kept samples are copied in again.
    return FillBuffer();
}

// Starts the sound, or starts it over if it is already playing or virtual. A virtual sound stays
// virtual: only its clock and position go back to zero, and Update or an unmute makes it audible
// later.
HRESULT SoundObject::PlayBuffer(bool loop)
{
    if (!m_pDSBuffer)
        return E_FAIL;
    // Comes first, because a lost buffer cannot be played and its refill needs it back.
    HRESULT hr = RestoreBuffers();
    if (FAILED(hr))
        return hr;
    DWORD status = 0;
    hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
        return hr;
    }
    if (m_bVirtual || (status & DSBSTATUS_PLAYING))
    {
        // A replay starts over, with or without a 3D interface.
        if (m_bVirtual)
            SetPlayPosition(0.0f);
        else
            m_pDSBuffer->SetCurrentPosition(0);
    }
    else if (m_bMuted)
    {
        // A muted sound is not mixed: it starts out of hearing, its place kept by the
        // clock, and is heard from there once unmuted.
        m_VirtualPosition = std::max(GetPlayPosition(), 0.0f);
        // The place of a virtual sound is its stored position plus the time since this moment.
        m_VirtualStart = timeGetTime();
        m_bVirtual = true;
    }
    else
    {
        hr = m_pDSBuffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0);
        if (FAILED(hr))
            return hr;
    }
    // One play, unless PlayCounted replaces the count after this returns.
    m_PlayCount = 1;
    m_bLooping = loop;
    m_bPlaying = true;
    return S_OK;
}

// Plays the sound count times: this call starts the first play, and Update starts the next
// whenever it finds the last one ended. Without calls to Update only the first is heard. The count
// is set after PlayBuffer because that sets it to 1.
HRESULT SoundObject::PlayCounted(int count)
{
    HRESULT hr = PlayBuffer(false);
    if (FAILED(hr))
        return hr;
    m_PlayCount = count;
    return S_OK;
}

HRESULT SoundObject::Stop()
{
    if (!m_pDSBuffer)
        return E_FAIL;
    // The buffer of a virtual sound is stopped already.
    if (!m_bVirtual)
    {
        HRESULT hr = m_pDSBuffer->Stop();
        if (FAILED(hr))
            return hr;
    }
    m_bPlaying = false;
    m_bVirtual = false;
    // With a count left, the next Update would take the stop for the end of a play and start the
    // sound again.
    m_PlayCount = 0;
    m_pDSBuffer->SetCurrentPosition(0);
    return S_OK;
}

bool SoundObject::IsPlaying()
{
    if (!m_pDSBuffer)
        return false;
    // A virtual sound counts as playing even if its time has run out meanwhile; that is settled
    // only in ResumeFromVirtual. Counted repeats therefore wait while the sound is out of hearing.
    if (m_bPlaying && m_bVirtual)
        return true;
    DWORD status = 0;
    return SUCCEEDED(m_pDSBuffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

HRESULT SoundObject::SetPlayPosition(float seconds)
{
    // Written as a negated comparison so that NaN is refused as well. The end itself is out of
    // range: a sound of 2.5 seconds takes positions from 0 up to but not including 2.5.
    if (!m_pDSBuffer || !(seconds >= 0.0f) || seconds >= m_Duration)
        return E_FAIL;
    // One second into 2.5 seconds held in 441000 bytes is byte 176400.
    const DWORD bytes = static_cast<DWORD>(seconds / m_Duration * m_BufferSize);
    // The clock has to restart with the new position, or the time already elapsed would be added
    // to it on resuming.
    if (m_bVirtual)
    {
        m_VirtualPosition = seconds;
        m_VirtualStart = timeGetTime();
    }
    return m_pDSBuffer->SetCurrentPosition(bytes);
}

// Gives the buffer's own cursor in seconds, or -1 if it cannot be read. For a virtual sound that
// is where the buffer stopped, not where the clock has got to.
float SoundObject::GetPlayPosition()
{
    DWORD play = 0, write = 0;
    if (!m_pDSBuffer || m_BufferSize == 0 || FAILED(m_pDSBuffer->GetCurrentPosition(&play, &write)))
        return -1.0f;
    return static_cast<float>(play) / static_cast<float>(m_BufferSize) * m_Duration;
}

HRESULT SoundObject::SetVolume(int percent)
{
    // Remembered before the buffer check, so a volume set while the buffers are released is
    // applied when they are restored.
    m_Volume = percent;
    if (!m_pDSBuffer)
        return E_FAIL;
    return SendVolume();
}

// Sends the wanted volume through the range, then the distance factor, then the decibel
// conversion. Volume 50 in the range 0 to 80 gives 40, a distance factor of 0.5 makes it 20, and
// the buffer gets -3495. The caller must have checked that there is a buffer.
HRESULT SoundObject::SendVolume()
{
    int v = MapVolumeToRange(m_Volume, m_MinVolume, m_MaxVolume);
    if (m_pDistanceModel)
        v = static_cast<int>(static_cast<float>(v) * m_DistanceFactor);
    // Nothing is sent while muted, as that would lift the buffer from the minimum; the E_FAIL
    // reaches callers of SetVolume although the new volume is remembered.
    if (m_bMuted)
        return E_FAIL;
    HRESULT hr = m_pDSBuffer->SetVolume(VolumeToDecibels(v));
    if (FAILED(hr))
        LogPrint(&g_Log, "  SoundObject::SetVolume error: SetVolume for %s returned %s\n", m_Name.c_str(),
                 DXGetErrorString(hr));
    return hr;
}

// Reads the level back from the buffer, so it includes the range and the distance and can differ
// from what SetVolume was given. A muted sound gives 0.
int SoundObject::GetVolume()
{
    if (!m_pDSBuffer)
        return 0;
    LONG db = 0;
    HRESULT hr = m_pDSBuffer->GetVolume(&db);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  SoundObject::GetVolume error: GetVolume for %s returned %s\n", m_Name.c_str(),
                 DXGetErrorString(hr));
        return 0;
    }
    return DecibelsToVolume(db);
}

// Stores the range only; it is heard from the next time the volume is sent.
void SoundObject::SetVolumeRange(int minimum, int maximum)
{
    m_MinVolume = minimum;
    m_MaxVolume = maximum;
}

void SoundObject::SetMaxVolume(int maximum)
{
    // This also puts the minimum back to 0.
    SetVolumeRange(0, maximum);
    SetVolume(m_Volume);
}

// Muting also stops the buffer: a muted sound would otherwise still be mixed (at
// -100 dB) for as long as it plays, and a paused wallpaper keeps its sounds muted for
// hours. The sound goes out of hearing as with a distance model, so unmuting finds it
// where it would have been: a loop goes on, a short sound that has ended stays silent.
HRESULT SoundObject::ToggleMute()
{
    const DWORD now = timeGetTime();
    if (m_bMuted)
    {
        // Cleared first, because both IsHeard and SendVolume refuse while it is set.
        m_bMuted = false;
        // A sound still out of range of its distance model stays virtual, and Update resumes it
        // once it is near enough.
        if (m_bVirtual && m_pDSBuffer && IsHeard())
            ResumeFromVirtual(now);
        return SetVolume(m_Volume);
    }
    if (m_pDSBuffer)
    {
        m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
        if (!m_bVirtual && IsBufferPlaying())
        {
            // ResumeFromVirtual starts the buffer again only if this is set.
            m_bPlaying = true;
            GoVirtual(now);
        }
    }
    m_bMuted = true;
    return S_OK;
}

void SoundObject::ToggleMuteAll()
{
    // Each sound flips its own state, so sounds muted one by one beforehand become audible here.
    for (SoundObject* sound : Registry())
        sound->ToggleMute();
}

// Tells whether a buffer is really running for an unmuted sound. The volume is not looked at, so a
// sound playing at volume 0 counts.
bool SoundObject::AnyHeard()
{
    for (SoundObject* sound : Registry())
        if (!sound->m_bMuted && !sound->m_bVirtual && sound->IsBufferPlaying())
            return true;
    return false;
}

void SoundObject::ReleaseAllBuffers()
{
    for (SoundObject* sound : Registry())
        sound->ReleaseForDevice();
}

bool SoundObject::RestoreAllBuffers()
{
    bool restored = true;
    // The call stands left of the && so that a failure does not keep the remaining sounds from
    // being restored.
    for (SoundObject* sound : Registry())
        restored = SUCCEEDED(sound->RestoreForDevice()) && restored;
    return restored;
}

void SoundObject::ReleaseForDevice()
{
    if (!m_pDSBuffer)
        return;
    // Done while the buffer still exists, since its play position cannot be asked for later. The
    // clock then runs on through the suspend.
    if (!m_bVirtual && IsBufferPlaying())
    {
        m_bPlaying = true;
        GoVirtual(timeGetTime());
    }
    // Frequency and 3D parameters are read from the buffer itself, because SetFrequency,
    // SetPosition and SetVelocity change it without updating the record here.
    m_pDSBuffer->GetFrequency(&m_ReleasedFrequency);
    if (m_p3DBuffer)
    {
        m_3DParameters.dwSize = sizeof(DS3DBUFFER);
        m_p3DBuffer->GetAllParameters(&m_3DParameters);
    }
    ReleaseBuffers();
    m_bReleasedForDevice = true;
}

// Rebuilds a buffer given up by ReleaseForDevice, with its samples, 3D parameters, frequency,
// volume and place in time. Sounds that were not released return at once. If creating the buffer
// fails the released flag stays set, so a later call tries again.
HRESULT SoundObject::RestoreForDevice()
{
    if (!m_bReleasedForDevice)
        return S_OK;
    if (!g_pDS)
        return E_FAIL;
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = m_BufferFlags;
    desc.dwBufferBytes = m_BufferSize;
    desc.lpwfxFormat = &m_BufferFormat;
    desc.guid3DAlgorithm = GUID_NULL;
    HRESULT hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
    if (FAILED(hr))
    {
        m_pDSBuffer = nullptr;
        LogPrint(&g_Log, "  SoundObject::RestoreForDevice error: CreateSoundBuffer for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
        return hr;
    }
    m_bReleasedForDevice = false;
    if ((m_BufferFlags & DSBCAPS_CTRL3D) &&
        SUCCEEDED(
            m_pDSBuffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_p3DBuffer))))
        m_p3DBuffer->SetAllParameters(&m_3DParameters, DS3D_IMMEDIATE);
    // The samples must be in place before the sound can resume below.
    hr = FillBuffer();
    // A buffer made without frequency control would refuse the call, and zero means that no
    // frequency was read.
    if ((m_BufferFlags & DSBCAPS_CTRLFREQUENCY) && m_ReleasedFrequency)
        m_pDSBuffer->SetFrequency(m_ReleasedFrequency);
    if (m_bMuted)
        m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
    else
    {
        // Resuming starts the buffer at the minimum level, and SendVolume then raises it, so the
        // order matters.
        if (m_bVirtual && IsHeard())
            ResumeFromVirtual(timeGetTime());
        SendVolume();
    }
    return hr;
}

HRESULT SoundObject::SendDistances(float minimumDistance, float maximumDistance)
{
    // Keeps the minimum distance above zero. The real distances are remembered for the distance
    // model and GetDistances, whatever is sent to DirectSound below.
    minimumDistance = std::max(minimumDistance, FLT_EPSILON);
    m_MinDistance = minimumDistance;
    m_MaxDistance = maximumDistance;
    m_3DParameters.dwSize = sizeof(DS3DBUFFER);
    // With a distance model of our own DirectSound must not attenuate as well.
    m_3DParameters.flMinDistance = m_pDistanceModel ? FLT_MAX : minimumDistance;
    m_3DParameters.flMaxDistance = m_pDistanceModel ? FLT_MAX : maximumDistance;
    return m_p3DBuffer->SetAllParameters(&m_3DParameters, DS3D_IMMEDIATE);
}

HRESULT SoundObject::SetObjectProperties(const D3DVECTOR& position, const D3DVECTOR& velocity,
                                         float minimumDistance, float maximumDistance)
{
    if (!m_p3DBuffer)
        return E_FAIL;
    // The member stays in scene axes, as Update compares it with the listener's scene position;
    // only the record for DirectSound is converted.
    m_Position = position;
    m_3DParameters.vPosition = ToSoundAxes(position);
    m_3DParameters.vVelocity = ToSoundAxes(velocity);
    HRESULT hr = SendDistances(minimumDistance, maximumDistance);
    if (FAILED(hr))
        LogPrint(&g_Log, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
    return hr;
}

HRESULT SoundObject::SetDistances(float minimumDistance, float maximumDistance)
{
    if (!m_p3DBuffer)
        return E_FAIL;
    // The record may be older than the buffer's position (SetPosition sends only that).
    m_p3DBuffer->GetPosition(&m_3DParameters.vPosition);
    m_p3DBuffer->GetVelocity(&m_3DParameters.vVelocity);
    HRESULT hr = SendDistances(minimumDistance, maximumDistance);
    if (FAILED(hr))
        LogPrint(&g_Log, "  SoundObject::SetObjectProperties error: SetAllParameters for %s returned %s\n",
                 m_Name.c_str(), DXGetErrorString(hr));
    return hr;
}

HRESULT SoundObject::SetDistancesFrom(const DS3DBUFFER& parameters)
{
    if (!m_p3DBuffer)
        return E_FAIL;
    return SendDistances(parameters.flMinDistance, parameters.flMaxDistance);
}

void SoundObject::GetDistances(float* minimumDistance, float* maximumDistance) const
{
    *minimumDistance = m_MinDistance;
    *maximumDistance = m_MaxDistance;
}

HRESULT SoundObject::GetParameters(DS3DBUFFER* out)
{
    if (!m_p3DBuffer)
        return E_FAIL;
    out->dwSize = sizeof(DS3DBUFFER);
    return m_p3DBuffer->GetAllParameters(out);
}

HRESULT SoundObject::SetPosition(const D3DVECTOR& position)
{
    // Stored even for a sound without a 3D buffer, because the distance model works from it and
    // needs no 3D interface.
    m_Position = position;
    if (!m_p3DBuffer)
        return E_FAIL;
    const D3DVECTOR v = ToSoundAxes(position);
    return m_p3DBuffer->SetPosition(v.x, v.y, v.z, DS3D_IMMEDIATE);
}

D3DVECTOR SoundObject::GetPosition()
{
    D3DVECTOR v = {};
    if (!m_p3DBuffer || FAILED(m_p3DBuffer->GetPosition(&v)))
        return D3DVECTOR{};
    return ToSoundAxes(v); // the exchange of y and z is its own inverse
}

HRESULT SoundObject::SetVelocity(const D3DVECTOR& velocity)
{
    if (!m_p3DBuffer)
        return E_FAIL;
    const D3DVECTOR v = ToSoundAxes(velocity);
    return m_p3DBuffer->SetVelocity(v.x, v.y, v.z, DS3D_IMMEDIATE);
}

D3DVECTOR SoundObject::GetVelocity()
{
    D3DVECTOR v = {};
    if (!m_p3DBuffer || FAILED(m_p3DBuffer->GetVelocity(&v)))
        return D3DVECTOR{};
    return ToSoundAxes(v);
}

HRESULT SoundObject::SetConeAngles(DWORD insideDegrees, DWORD outsideDegrees)
{
    if (!m_p3DBuffer)
        return E_FAIL;
    return m_p3DBuffer->SetConeAngles(insideDegrees, outsideDegrees, DS3D_IMMEDIATE);
}

// Makes the sound follow an object, starting at once. Null is ignored and so does not detach. The
// pointer is not owned and is read at every update, so the object must stay alive while it is
// attached.
void SoundObject::AttachObject(Object* object)
{
    if (!object)
        return;
    m_pAttachedObject = object;
    Update();
}

SoundObject* SoundObject::FindByAttachedObject(const Object* object)
{
    if (!object)
        return nullptr;
    // If several sounds share the object, the one created first is returned.
    for (SoundObject* sound : Registry())
        if (sound->m_pAttachedObject == object)
            return sound;
    return nullptr;
}

// Reads the attached object's position anew and stores it; without one the last position set
// stands.
const D3DVECTOR& SoundObject::CurrentPosition()
{
    if (m_pAttachedObject)
        m_Position = WorldPosition(m_pAttachedObject);
    return m_Position;
}

HRESULT SoundObject::RefreshPosition()
{
    return SetPosition(CurrentPosition());
}

void SoundObject::SetPositionScale(float scale)
{
    g_PositionScale = scale;
    for (SoundObject* sound : Registry())
        sound->RefreshPosition();
}

float SoundObject::GetPositionScale()
{
    return g_PositionScale;
}

D3DVECTOR SoundObject::ScaledPosition(const D3DVECTOR& position)
{
    return D3DVECTOR{position.x * g_PositionScale, position.y * g_PositionScale,
                     position.z * g_PositionScale};
}

// A missing buffer or a failed query also gives false, so false does not prove that the sound is
// in hardware.
bool SoundObject::IsInSoftware()
{
    DSBCAPS caps = {};
    return m_pDSBuffer && SUCCEEDED(GetCaps(&caps)) && !(caps.dwFlags & DSBCAPS_LOCHARDWARE);
}

HRESULT SoundObject::GetCaps(DSBCAPS* out)
{
    out->dwSize = sizeof(DSBCAPS);
    if (!m_pDSBuffer)
        return E_FAIL;
    return m_pDSBuffer->GetCaps(out);
}

DWORD SoundObject::GetFrequency()
{
    DWORD hz = 0;
    if (m_pDSBuffer)
        m_pDSBuffer->GetFrequency(&hz);
    return hz;
}

HRESULT SoundObject::SetFrequency(DWORD hz)
{
    if (!m_pDSBuffer)
        return E_FAIL;
    hz = std::max<DWORD>(hz, SoundDeviceCaps.dwMinSecondarySampleRate);
    // A highest rate of zero means no capabilities have been read, and using it as a limit would
    // force every frequency to zero.
    if (SoundDeviceCaps.dwMaxSecondarySampleRate)
        hz = std::min<DWORD>(hz, SoundDeviceCaps.dwMaxSecondarySampleRate);
    return m_pDSBuffer->SetFrequency(hz);
}

bool SoundObject::IsHeard() const
{
    // Uses the factor from the last Update and does not measure the distance again.
    return !m_bMuted && (!m_pDistanceModel || m_DistanceFactor > FLT_MIN);
}

// Asks the buffer alone, so unlike IsPlaying it gives false for a virtual sound.
bool SoundObject::IsBufferPlaying()
{
    DWORD status = 0;
    return m_pDSBuffer && SUCCEEDED(m_pDSBuffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

// Stops the buffer and keeps its place on the clock.
void SoundObject::GoVirtual(DWORD now)
{
    // Both callers make sure that the buffer exists and is meant to be playing.
    m_VirtualPosition = GetPlayPosition();
    m_VirtualStart = now;
    m_bVirtual = true;
    m_pDSBuffer->Stop();
}

// Plays a virtual sound again from where it would be now (silently: the caller sets
// the volume); a short sound whose time ran out meanwhile has ended.
void SoundObject::ResumeFromVirtual(DWORD now)
{
    // Cleared before the position is set, so that SetPlayPosition moves only the buffer and leaves
    // the clock alone.
    m_bVirtual = false;
    // The unsigned difference stays right when the millisecond counter wraps around to zero.
    const float elapsed = static_cast<float>(now - m_VirtualStart) * 0.001f;
    // With a duration of 2.5 seconds, a position of 2.0 and 4.0 elapsed, a loop goes on at
    // fmod(6.0, 2.5) = 1.0, while a single play had only 0.5 left and has ended.
    if (m_bLooping)
        SetPlayPosition(std::fmod(m_VirtualPosition + elapsed, m_Duration));
    else if (elapsed > m_Duration - m_VirtualPosition)
    {
        // Ended meanwhile. Rewound, not left at its last byte: the next play starts
        // where a stopped buffer does, and would otherwise end at once, unheard.
        m_bPlaying = false;
        m_pDSBuffer->SetCurrentPosition(0);
    }
    else
        SetPlayPosition(m_VirtualPosition + elapsed);
    if (m_bPlaying)
    {
        // Silenced before it starts, so that nothing is heard at the old level until the caller
        // sends the new one.
        m_pDSBuffer->SetVolume(DSBVOLUME_MIN);
        m_pDSBuffer->Play(0, 0, m_bLooping ? DSBPLAY_LOOPING : 0);
    }
}

void SoundObject::Update()
{
    // The distance further down is measured from m_Position, so that is refreshed first.
    if (m_pAttachedObject)
        RefreshPosition();
    if (m_PlayCount != 0 && !IsPlaying())
    {
        // A count of 3 drops to 2 when the first play ends and starts another, then to 1 for the
        // third; at 0 nothing is started.
        --m_PlayCount;
        if (m_PlayCount != 0)
        {
            const int left = m_PlayCount;
            PlayCounted(left);
        }
    }
    // A muted sound stays out of hearing whatever its distance; unmuting measures again.
    if (!m_pDistanceModel || !m_pDSBuffer || m_bMuted)
        return;
    // Both positions are in scene axes, which makes the plain difference valid.
    const D3DVECTOR& listener = ListenerState.scenePosition;
    const float dx = m_Position.x - listener.x, dy = m_Position.y - listener.y,
                dz = m_Position.z - listener.z;
    m_DistanceFactor =
        m_pDistanceModel->VolumeFactor(std::sqrt(dx * dx + dy * dy + dz * dz), m_MinDistance, m_MaxDistance);
    const DWORD now = timeGetTime();
    // Crossing this threshold is what moves a sound in and out of the virtual state; IsHeard
    // applies the same one.
    if (m_DistanceFactor > FLT_MIN)
    {
        if (m_bVirtual)
            ResumeFromVirtual(now);
    }
    else if (!m_bVirtual && m_bPlaying)
        GoVirtual(now);
    // Sent on every update because the factor changes with the distance, and after a resume
    // because the buffer was started at the minimum.
    SetVolume(m_Volume);
}

void SoundObject::UpdateAll()
{
    // Nothing called from an update may create or destroy a sound object, since both change the
    // list while it is being walked.
    for (SoundObject* sound : Registry())
        sound->Update();
}
