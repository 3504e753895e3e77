/*
 * Owns the DirectSound device, its primary buffer and its 3D listener, and keeps a record of the
 * listener's state in ListenerState. InitDirectSound opens them in that order and
 * ReleaseDirectSound lets them go. Between the two, SuspendDirectSound can give the device up and
 * ResumeDirectSound open it again for the same window, with the listener record and the mute
 * carried across. The volume conversions at the top are shared with the sound objects, which also
 * read the device capabilities and the listener's scene position from here.
 */
#include "Engine/Sound/SoundDevice.h"

#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <cmath>

IDirectSound8* g_pDS = nullptr;
IDirectSoundBuffer* g_pDSBPrimary = nullptr;
IDirectSound3DListener* g_pDSListener = nullptr;
DSCAPS SoundDeviceCaps = {};
ListenerStateRecord ListenerState = {};

namespace
{
LONG g_SavedPrimaryVolume = 0;
bool g_bPrimaryMuted = false;
bool g_bComInitialised = false;
HWND g_hSoundWindow = nullptr;
bool g_bSuspended = false;
bool g_bMutedAtSuspend = false;

// Returning TRUE keeps the enumeration going to the next device.
BOOL CALLBACK LogSoundDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID)
{
    LogPrint(&g_Log, " Sound device: %s\n", description ? description : "");
    LogPrint(&g_Log, " Device module: %s\n", module ? module : "");
    return TRUE;
}

void LogCaps(const DSCAPS& caps)
{
    LogPrint(&g_Log, " Sound device parameters:\n");
    struct Flag
    {
        DWORD bit;
        const char* text;
    };
    static const Flag kFlags[] = {
        {DSCAPS_EMULDRIVER, "  is being emulated through the waveform-audio functions\n"},
        {DSCAPS_PRIMARY16BIT, "  supports primary sound buffers with 16-bit samples\n"},
        {DSCAPS_PRIMARYSTEREO, "  supports stereo primary buffers\n"},
        {DSCAPS_SECONDARY16BIT, "  supports hardware-mixed secondary sound buffers with 16-bit samples\n"},
        {DSCAPS_SECONDARYSTEREO, "  supports hardware-mixed stereo secondary buffers\n"},
    };
    for (const Flag& flag : kFlags)
        if (caps.dwFlags & flag.bit)
            LogPrint(&g_Log, "%s", flag.text);
    LogPrint(&g_Log, "  supports sample rates from %u Hz to %u Hz\n", unsigned(caps.dwMinSecondarySampleRate),
             unsigned(caps.dwMaxSecondarySampleRate));
    LogPrint(&g_Log, "  number of unallocated static buffers %u\n",
             unsigned(caps.dwFreeHwMixingStaticBuffers));
    LogPrint(&g_Log, "  maximum number of static buffers %u\n", unsigned(caps.dwMaxHwMixingStaticBuffers));
    LogPrint(&g_Log, "  number of unallocated 3-D buffers %u\n", unsigned(caps.dwFreeHw3DStaticBuffers));
    LogPrint(&g_Log, "  maximum number of static 3-D buffers %u\n", unsigned(caps.dwMaxHw3DStaticBuffers));
}

template <class T> void ReleaseAndClear(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}
} // namespace

// Converts a percentage to hundredths of a decibel, as 5000 * log10(percent / 100), rounded. 100
// gives 0, 50 gives -1505 and 10 gives -5000. Zero and below take the minimum directly, since the
// logarithm has no value there; anything above 100 is held at DSBVOLUME_MAX, which is 0.
int VolumeToDecibels(int percent)
{
    if (percent <= 0)
        return DSBVOLUME_MIN;
    const float fraction = static_cast<float>(percent) * 0.01f;
    const int db = static_cast<int>(std::floor(5000.0f * std::log10(fraction) + 0.5f));
    return db < DSBVOLUME_MIN ? DSBVOLUME_MIN : (db > DSBVOLUME_MAX ? DSBVOLUME_MAX : db);
}

// The inverse of VolumeToDecibels: -1505 gives 50 again. One percent does not survive the round
// trip, because it already maps to -10000, the minimum, and that reads back as 0.
int DecibelsToVolume(int hundredthsOfDecibel)
{
    if (hundredthsOfDecibel <= DSBVOLUME_MIN)
        return 0;
    return static_cast<int>(std::floor(100.0f * std::pow(10.0f, hundredthsOfDecibel * 0.0002f) + 0.5f));
}

std::string SpeakerConfigSentence(DWORD config)
{
    // The configuration and the speaker arc are packed into one DWORD, so each is picked out by
    // its own macro.
    switch (DSSPEAKER_CONFIG(config))
    {
    case DSSPEAKER_DIRECTOUT:
        return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
        return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
        return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
        return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
        std::string text = "The audio is played through stereo speakers.\n";
        const DWORD arc = DSSPEAKER_GEOMETRY(config);
        // Any other arc, zero included, adds no second sentence, and the text then ends with its
        // line break.
        if (arc == 5 || arc == 10 || arc == 20 || arc == 180)
            text += "The speakers are directed over an arc of " + std::to_string(arc) + " degrees.";
        return text;
    }
    case DSSPEAKER_SURROUND:
        return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
        return "The audio is played through a speaker arrangement of five surround speakers with a "
               "subwoofer.";
    case DSSPEAKER_7POINT1:
        return "The audio is played through a speaker arrangement of seven surround speakers with a "
               "subwoofer.";
    default:
        return "unknown speaker config";
    }
}

std::string GetSoundDeviceSpeakerConfig()
{
    if (!g_pDS)
        return "unknown speaker config";
    DWORD config = 0;
    HRESULT hr = g_pDS->GetSpeakerConfig(&config);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %s\n",
                 DXGetErrorString(hr));
        return "unknown speaker config";
    }
    return SpeakerConfigSentence(config);
}

DSCAPS* GetSoundDeviceBufferCaps(DSCAPS* out)
{
    // GetCaps fails unless the size is set first. Without a device this is the one field written,
    // so a caller that wants zeros must clear the structure itself.
    out->dwSize = sizeof(DSCAPS);
    if (g_pDS)
    {
        HRESULT hr = g_pDS->GetCaps(out);
        if (FAILED(hr))
            LogPrint(&g_Log, "  GetSoundDeviceBufferCaps error: GetCaps returned %s\n", DXGetErrorString(hr));
    }
    return out;
}

namespace
{
// Opens the device for `window`. With `describe` the devices, the capabilities and
// the speakers are logged: once a run is enough, a reopened device is the same one.
HRESULT OpenDevice(HWND window, bool describe)
{
    // A device opened again after a suspend still has the apartment.
    HRESULT hr = g_bComInitialised ? S_OK : CoInitialize(nullptr);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  InitDirectSound error: CoInitialize returned %s\n", DXGetErrorString(hr));
        return hr;
    }
    // Remembered so that reopening does not initialise COM a second time and ReleaseDirectSound
    // balances it exactly once.
    g_bComInitialised = true;
    // Kept for ResumeDirectSound, which gets no window from its caller.
    g_hSoundWindow = window;
    if (describe)
        DirectSoundEnumerateA(LogSoundDevice, nullptr);
    hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
    if (FAILED(hr))
    {
        g_pDS = nullptr;
        LogPrint(&g_Log, "  InitDirectSound error: DirectSoundCreate8 returned %s\n", DXGetErrorString(hr));
        return hr;
    }
    DSCAPS caps = {};
    GetSoundDeviceBufferCaps(&caps);
    // SoundObject::SetFrequency takes its lowest and highest rates from this copy.
    SoundDeviceCaps = caps;
    if (describe)
    {
        LogCaps(caps);
        LogPrint(&g_Log, "%s\n", GetSoundDeviceSpeakerConfig().c_str());
    }

    // SetFormat on the primary buffer further down needs at least the priority level.
    hr = g_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  InitDirectSound error: SetCooperativeLevel returned %s\n", DXGetErrorString(hr));
        return hr;
    }
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %s\n",
                 DXGetErrorString(hr));
        // The second try gives up volume control, so that a device that refuses it still gets the
        // 3D primary buffer the listener comes from.
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
        hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
        if (FAILED(hr))
        {
            g_pDSBPrimary = nullptr;
            LogPrint(&g_Log, "  InitDirectSound error: CreateSoundBuffer returned %s\n",
                     DXGetErrorString(hr));
            return hr;
        }
    }
    // The listener is an interface of the primary buffer, available because the buffer was made
    // with DSBCAPS_CTRL3D.
    hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&g_pDSListener));
    if (FAILED(hr))
    {
        g_pDSListener = nullptr;
        LogPrint(&g_Log,
                 "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %s\n",
                 DXGetErrorString(hr));
        return hr;
    }
    // DirectSound checks the size before it fills the structure. The record then starts from the
    // device's own defaults.
    ListenerState.listener.dwSize = sizeof(DS3DLISTENER);
    g_pDSListener->GetAllParameters(&ListenerState.listener);
    ListenerState.scenePosition = D3DVECTOR{0.0f, 0.0f, 0.0f};

    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    // Two channels of 16 bits make 4 bytes a frame, and 4 * 44100 frames make 176400 bytes a
    // second. These fields must agree with each other.
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    hr = g_pDSBPrimary->SetFormat(&format);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  InitDirectSound error: SetFormat returned %s\n", DXGetErrorString(hr));
        return hr;
    }
    // This is the level that unmuting goes back to, so it has to be read before anything mutes the
    // new buffer.
    g_pDSBPrimary->GetVolume(&g_SavedPrimaryVolume);
    return S_OK;
}
} // namespace

HRESULT InitDirectSound(HWND window)
{
    return OpenDevice(window, true);
}

namespace
{
// `logged`: the release at the end names each object; a suspend says it in one line
// of its caller's.
void ReleaseDeviceObjects(bool logged)
{
    if (g_bPrimaryMuted && g_pDSBPrimary)
        g_pDSBPrimary->SetVolume(g_SavedPrimaryVolume);
    // Cleared on each release, which is why SuspendDirectSound copies the flag before it calls
    // this.
    g_bPrimaryMuted = false;
    if (logged)
        LogPrint(&g_Log, " Release g_pDSBPrimary\n");
    ReleaseAndClear(g_pDSBPrimary);
    if (logged)
        LogPrint(&g_Log, " Release g_pDSListener\n");
    ReleaseAndClear(g_pDSListener);
    if (logged)
        LogPrint(&g_Log, " Release g_pDS\n");
    // The device goes last, after the two interfaces that were obtained through it.
    ReleaseAndClear(g_pDS);
}
} // namespace

int ReleaseDirectSound()
{
    ReleaseDeviceObjects(true);
    // COM is shut down only after the DirectSound interfaces have been released, and only if
    // OpenDevice had started it.
    if (g_bComInitialised)
        CoUninitialize();
    g_bComInitialised = false;
    g_bSuspended = false;
    return 0;
}

void SuspendDirectSound()
{
    // A second suspend must not overwrite the remembered mute with the cleared flag of a device
    // already released.
    if (g_bSuspended || !g_pDS)
        return;
    g_bMutedAtSuspend = g_bPrimaryMuted;
    const DS3DLISTENER listener = ListenerState.listener;
    const D3DVECTOR scenePosition = ListenerState.scenePosition;
    // The apartment stays: other COM objects of this thread (music graphs) live on.
    ReleaseDeviceObjects(false);
    ListenerState.listener = listener;
    ListenerState.scenePosition = scenePosition;
    g_bSuspended = true;
}

// Reopens the device after a suspend and does nothing otherwise. On failure the state stays
// suspended, so the call can be repeated later. Sound objects get their buffers back separately,
// through SoundObject::RestoreAllBuffers, which needs the device open.
HRESULT ResumeDirectSound()
{
    if (!g_bSuspended)
        return S_OK;
    // The open resets the listener record to the device's defaults.
    const DS3DLISTENER listener = ListenerState.listener;
    const D3DVECTOR scenePosition = ListenerState.scenePosition;
    HRESULT hr = OpenDevice(g_hSoundWindow, false);
    if (FAILED(hr))
    {
        // The open may have failed halfway, so whatever it did create is released and the listener
        // record, perhaps already reset, is put back for the next try.
        ReleaseDeviceObjects(false);
        ListenerState.listener = listener;
        ListenerState.scenePosition = scenePosition;
        g_bSuspended = true;
        return hr;
    }
    ListenerState.listener = listener;
    ListenerState.scenePosition = scenePosition;
    // The new listener has only the defaults until the whole record is sent to it.
    g_pDSListener->SetAllParameters(&ListenerState.listener, DS3D_IMMEDIATE);
    // One toggle is enough to mute: the release left the flag false, and the open has just read
    // the level to return to.
    if (g_bMutedAtSuspend)
        ToggleMutePrimary();
    g_bSuspended = false;
    return S_OK;
}

bool IsDirectSoundSuspended()
{
    return g_bSuspended;
}

HRESULT SetRolloffFactor(float factor)
{
    if (!g_pDSListener)
        return E_FAIL;
    HRESULT hr = g_pDSListener->SetRolloffFactor(factor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_Log, "  SetRolloffFactor error: SetRolloffFactor returned %s\n", DXGetErrorString(hr));
    // Recorded so that later whole-record sends, from UpdateListenerParameters or a resume, carry
    // this factor along.
    ListenerState.listener.flRolloffFactor = factor;
    return hr;
}

HRESULT SetListenerDistanceFactor(float factor)
{
    if (!g_pDSListener)
        return E_FAIL;
    HRESULT hr = g_pDSListener->SetDistanceFactor(factor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrint(&g_Log, "  SetDistanceFactor error: SetDistanceFactor returned %s\n", DXGetErrorString(hr));
    // As with the rolloff factor, the next send of the whole record would otherwise put the old
    // value back.
    ListenerState.listener.flDistanceFactor = factor;
    return hr;
}

// Zero stands both for a missing listener and for a failed query.
float GetDistanceFactor()
{
    if (!g_pDSListener)
        return 0.0f;
    float factor = 0.0f;
    HRESULT hr = g_pDSListener->GetDistanceFactor(&factor);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "  GetDistanceFactor error: GetDistanceFactor returned %s\n", DXGetErrorString(hr));
        return 0.0f;
    }
    return factor;
}

HRESULT UpdateListenerParameters(const D3DVECTOR& position, const D3DVECTOR& velocity, const D3DVECTOR& front,
                                 const D3DVECTOR& top, float dopplerFactor)
{
    // Kept in scene axes and stored even without a listener, because SoundObject::Update measures
    // its distances against it.
    ListenerState.scenePosition = position;
    if (!g_pDSListener)
        return E_FAIL;
    // Written in place, so the rolloff and distance factors already in the record go out unchanged
    // with the new vectors.
    DS3DLISTENER& record = ListenerState.listener;
    record.dwSize = sizeof(DS3DLISTENER);
    record.vPosition = ToSoundAxes(position);
    record.vVelocity = ToSoundAxes(velocity);
    record.vOrientFront = ToSoundAxes(front);
    record.vOrientTop = ToSoundAxes(top);
    record.flDopplerFactor = dopplerFactor;
    return g_pDSListener->SetAllParameters(&record, DS3D_IMMEDIATE);
}

// Switches the primary buffer between the minimum and the level read when the device was opened.
// It is separate from the mute of the single sound objects, and without a primary buffer the flag
// does not change.
void ToggleMutePrimary()
{
    if (!g_pDSBPrimary)
        return;
    if (!g_bPrimaryMuted)
    {
        g_pDSBPrimary->SetVolume(DSBVOLUME_MIN);
        g_bPrimaryMuted = true;
    }
    else
    {
        g_pDSBPrimary->SetVolume(g_SavedPrimaryVolume);
        g_bPrimaryMuted = false;
    }
}

bool IsPrimaryMuted()
{
    return g_bPrimaryMuted;
}
