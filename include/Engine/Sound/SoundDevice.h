// The one DirectSound device of the process, its primary buffer and 3D listener,
// and the volume scale every sound class shares. Main thread only.
#pragma once

#include <windows.h>

#include <mmsystem.h>

#include <dsound.h>

#include <string>

// Null until InitDirectSound succeeds and after ReleaseDirectSound; a null device
// means that there is no sound and every sound object or stream fails with E_FAIL.
extern IDirectSound8* g_pDS;
extern IDirectSoundBuffer* g_pDSBPrimary;
extern IDirectSound3DListener* g_pDSListener;

// Capabilities taken at open; the sample-rate bounds clamp SoundObject::SetFrequency.
extern DSCAPS SoundDeviceCaps;

// The record last sent to the listener (DirectSound axes) and the listener position
// in scene axes, which sound objects measure their distance from.
struct ListenerStateRecord
{
    DS3DLISTENER listener;
    D3DVECTOR scenePosition;
};
extern ListenerStateRecord ListenerState;

// Opens the device for `window`, sets the 44.1 kHz 16-bit stereo primary format and
// the listener. S_OK, else the failing call's result (logged); what was created
// before the failure stays for ReleaseDirectSound.
HRESULT InitDirectSound(HWND window);
// Undoes a primary mute, then releases primary, listener and device. Returns 0.
int ReleaseDirectSound();

// Wine mixes (silence too) for as long as a device is open, playing or not. Suspend
// releases primary, listener and device like ReleaseDirectSound, keeping the window,
// the listener record, the primary mute and the thread's COM apartment; every buffer
// of the device must be gone before. Resume opens the device again for that window and restores the listener
// and the mute (S_OK, or the failing call's result with the device left closed).
// Resume without a suspend before is S_OK and does nothing.
void SuspendDirectSound();
HRESULT ResumeDirectSound();
bool IsDirectSoundSuspended();

DSCAPS* GetSoundDeviceBufferCaps(DSCAPS* out);
std::string GetSoundDeviceSpeakerConfig();
// The sentence for a GetSpeakerConfig value.
std::string SpeakerConfigSentence(DWORD config);

HRESULT SetRolloffFactor(float factor);
HRESULT SetListenerDistanceFactor(float factor);
float GetDistanceFactor();
// Positions and vectors in scene axes (z up); sent as (x, z, y).
HRESULT UpdateListenerParameters(const D3DVECTOR& position, const D3DVECTOR& velocity, const D3DVECTOR& front,
                                 const D3DVECTOR& top, float dopplerFactor);
// Holds the primary buffer at silence, or gives it back its saved volume.
void ToggleMutePrimary();
bool IsPrimaryMuted();

// 0-100 percent to hundredths of a decibel, 50 dB per decade of the percentage:
// 0 and 1 give -10000, 10 gives -5000, 50 gives -1505, 100 gives 0.
int VolumeToDecibels(int percent);
// The inverse: -10000 gives 0, -5000 gives 10, 0 gives 100.
int DecibelsToVolume(int hundredthsOfDecibel);

// Scene axes (z up) to DirectSound axes: y and z exchanged.
inline D3DVECTOR ToSoundAxes(const D3DVECTOR& v)
{
    return D3DVECTOR{v.x, v.z, v.y};
}
