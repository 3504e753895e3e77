// One complete sound (a wave or Ogg Vorbis resource or file, decoded in full) in a
// static DirectSound buffer, optionally with a 3D interface. Volumes are 0-100
// percentages mapped into the sound's range. Main thread only.
//
// The decoded samples stay with the object, so that a buffer the system took away
// (DSERR_BUFFERLOST) is refilled on the next play. A muted sound is not mixed: its
// buffer stops and the clock keeps its place, as for a sound out of hearing.
#pragma once

#include "Engine/Sound/SoundDevice.h"
#include "Engine/Sound/SoundRead.h"

#include <memory>
#include <string>
#include <vector>

class Object;

enum SoundFormat
{
    SoundFormatWave = 0,
    SoundFormatOgg = 1,
};

class SoundObject
{
public:
    // Scales a 3D sound's volume by its distance to the listener; a factor at or
    // below FLT_MIN makes the sound virtual (stopped, its position kept by the clock).
    class CDistanceModel
    {
    public:
        virtual ~CDistanceModel() = default;
        virtual float VolumeFactor(float distance, float minimumDistance, float maximumDistance) = 0;
    };
    // Called after each decoded chunk while a sound loads (the loading screen).
    class CLoadingProgressHandler
    {
    public:
        virtual ~CLoadingProgressHandler() = default;
        virtual bool OnLoadingProgress(int, int) = 0;
    };

    // Larger decoded sounds are refused: a sound object holds its samples twice
    // (buffer and kept copy), and the size comes from the file.
    static constexpr unsigned kMaxSoundBytes = 64u * 1024u * 1024u;
    // Restore attempts of a lost buffer before the play gives up.
    static constexpr int kMaxRestoreAttempts = 50;

    SoundObject();
    ~SoundObject();
    SoundObject(const SoundObject&) = delete;
    SoundObject& operator=(const SoundObject&) = delete;

    HRESULT Create(int resourceId, const char* name, SoundFormat format, bool is3D, bool frequencyControl);
    // Samples decoded ahead (SoundDecode) for the next Create of this sound, which takes
    // them instead of decoding when they are as many bytes as its buffer; otherwise, and
    // after that Create, they are dropped.
    void UseDecodedSamples(std::vector<BYTE> samples);
    HRESULT CreateStaticBuffer(int resourceId, const char* name, SoundFormat format, bool is3D,
                               bool frequencyControl);
    HRESULT FillBuffer();
    HRESULT RestoreBuffers();

    HRESULT PlayBuffer(bool loop);
    HRESULT PlayCounted(int count);
    HRESULT Stop();
    bool IsPlaying();
    HRESULT SetPlayPosition(float seconds);
    float GetPlayPosition();
    float GetDuration() const { return m_Duration; }

    HRESULT SetVolume(int percent);
    int GetVolume();
    int GetRequestedVolume() const { return m_Volume; }
    void SetVolumeRange(int minimum, int maximum);
    void SetMaxVolume(int maximum);
    HRESULT ToggleMute();
    bool IsMuted() const { return m_bMuted; }
    // Playing by the clock while its buffer is stopped (muted or out of hearing).
    bool IsVirtual() const { return m_bVirtual; }
    static void ToggleMuteAll();

    // For closing the device while nothing is heard (see SuspendDirectSound): true
    // while a registered sound's buffer plays unmuted.
    static bool AnyHeard();
    // Every registered sound gives its buffers back; one still playing goes out of
    // hearing first, its place kept by the clock. The samples stay.
    static void ReleaseAllBuffers();
    // Buffers made anew on the open device from the kept samples, with the volume,
    // frequency and 3D parameters they had; a sound that is heard plays on from where
    // the clock says. False when a buffer could not be made (that sound stays silent).
    static bool RestoreAllBuffers();

    HRESULT SetObjectProperties(const D3DVECTOR& position, const D3DVECTOR& velocity, float minimumDistance,
                                float maximumDistance);
    // The distances alone; the buffer's current position and velocity are read back
    // first. The minimum is at least FLT_EPSILON; with a distance model DirectSound gets
    // FLT_MAX for both while the sound keeps the logical ones.
    HRESULT SetDistances(float minimumDistance, float maximumDistance);
    // Takes only the minimum and maximum distance of `parameters`.
    HRESULT SetDistancesFrom(const DS3DBUFFER& parameters);
    void GetDistances(float* minimumDistance, float* maximumDistance) const;
    HRESULT GetParameters(DS3DBUFFER* out);
    HRESULT SetPosition(const D3DVECTOR& position);
    // The 3D buffer's position in scene axes; (0, 0, 0) without a 3D interface.
    D3DVECTOR GetPosition();
    HRESULT SetVelocity(const D3DVECTOR& velocity);
    D3DVECTOR GetVelocity();
    HRESULT SetConeAngles(DWORD insideDegrees, DWORD outsideDegrees);
    void SetDistanceModel(CDistanceModel* model) { m_pDistanceModel = model; }

    // A scene object the sound follows (not owned); null is ignored. Its world
    // position reaches the 3D buffer at once and on every update.
    void AttachObject(Object* object);
    Object* GetAttachedObject() const { return m_pAttachedObject; }
    void DetachObject() { m_pAttachedObject = nullptr; }
    // The first registered sound attached to `object`, or null.
    static SoundObject* FindByAttachedObject(const Object* object);
    // Sends the attached object's position (or else the stored one) to the 3D buffer.
    HRESULT RefreshPosition();
    // The process-wide position scale: stored for callers that convert positions
    // (ScaledPosition), then every sound's position is sent again. Sounds never apply
    // it themselves.
    static void SetPositionScale(float scale);
    static float GetPositionScale();
    static D3DVECTOR ScaledPosition(const D3DVECTOR& position);

    DWORD GetFrequency();
    DWORD GetCreationFrequency() const { return m_CreationFrequency; }
    HRESULT SetFrequency(DWORD hz);
    // True when the buffer exists and is not mixed in hardware.
    bool IsInSoftware();
    HRESULT GetCaps(DSBCAPS* out);
    bool Is3D() const { return m_p3DBuffer != nullptr; }
    bool HasBuffer() const { return m_pDSBuffer != nullptr; }
    std::string GetName() const { return m_Name; }
    IDirectSoundBuffer* GetBuffer() const { return m_pDSBuffer; }
    // Puts another buffer in the sound's place and returns the old one with its
    // reference (lets a test stand in for a buffer the system takes away, which
    // never happens under Wine).
    IDirectSoundBuffer* ExchangeBuffer(IDirectSoundBuffer* other)
    {
        IDirectSoundBuffer* old = m_pDSBuffer;
        m_pDSBuffer = other;
        return old;
    }

    void Update();
    static void UpdateAll();
    static void SetLoadingProgressHandler(CLoadingProgressHandler* handler);
    // Tells the loading-progress handler, if any, that a sound's loading goes on.
    static void ReportLoadingProgress();

private:
    HRESULT SendVolume();
    bool IsHeard() const;
    bool IsBufferPlaying();
    void GoVirtual(DWORD now);
    void ResumeFromVirtual(DWORD now);
    void ReleaseBuffers();
    void ReleaseForDevice();
    HRESULT RestoreForDevice();
    HRESULT SendDistances(float minimumDistance, float maximumDistance);
    const D3DVECTOR& CurrentPosition();

    IDirectSoundBuffer* m_pDSBuffer = nullptr;
    IDirectSound3DBuffer* m_p3DBuffer = nullptr;
    DS3DBUFFER m_3DParameters = {};
    unsigned m_BufferSize = 0;
    float m_Duration = 0.0f;
    std::unique_ptr<CSoundRead> m_pReader;
    std::vector<BYTE> m_Samples;
    std::vector<BYTE> m_Decoded;
    bool m_bPlaying = false;
    std::string m_Name;
    int m_MinVolume = 0;
    int m_MaxVolume = 100;
    int m_Volume = 100;
    bool m_bMuted = false;
    int m_PlayCount = 0;
    D3DVECTOR m_Position = {};
    Object* m_pAttachedObject = nullptr;
    DWORD m_CreationFrequency = 0;
    bool m_bLooping = false;
    CDistanceModel* m_pDistanceModel = nullptr;
    float m_DistanceFactor = 1.0f;
    float m_MinDistance = 0.0f;
    float m_MaxDistance = 0.0f;
    bool m_bVirtual = false;
    float m_VirtualPosition = 0.0f;
    DWORD m_VirtualStart = 0;
    // What a buffer made again after the device was closed needs.
    DWORD m_BufferFlags = 0;
    WAVEFORMATEX m_BufferFormat = {};
    DWORD m_ReleasedFrequency = 0;
    bool m_bReleasedForDevice = false;
};

// The range mapping every sound and music volume goes through: percent when the range
// is 0-100, else trunc(percent × 0.01 × (maximum − minimum) + minimum).
int MapVolumeToRange(int percent, int minimum, int maximum);
