// The application's side of sound: whether sounds and music start at all, the
// listener's metre from two scene markers, sounds loaded with the user's volume, the
// wallpaper mute switches, and the shore's ambient, wave sounds and music. The
// application holds one and calls it from its device set-up, frame move and clean-up.
#pragma once

#include "Engine/Sound/MusicPlayer.h"
#include "Engine/Sound/SoundDecode.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Utils/RandomPool.h"
#include "Engine/Utils/Timer.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// The user's settings that decide the sound (read by the application from its
// settings tree; "any other or missing value counts as 0").
struct SoundSettings
{
    int disableSound = 0;
    int disableMusic = 0;
    int soundsVolumePercentage = 100;
    int usePlaylist = 0;
    std::string playList; // the "PlayList" registry text
    int soundsInWallpaper = 0;
    int musicInWallpaper = 0;
};

class ScreensaverSound
{
public:
    static constexpr int kWaveSoundCount = 5;

    ScreensaverSound() = default;
    ~ScreensaverSound()
    {
        StopSounds();
        ReleaseDevice();
    }
    ScreensaverSound(const ScreensaverSound&) = delete;
    ScreensaverSound& operator=(const ScreensaverSound&) = delete;

    // Opens the device and creates the music player as the settings allow; the
    // "Disable..." fields are set to 1 when DirectSound cannot be opened. `metre` is
    // the scene distance of the two markers one metre apart (0 when missing).
    void InitSounds(HWND window, SoundSettings& settings, float metre);
    // Whether InitSounds is still to come: a second call changes nothing.
    bool IsWanted() const { return m_bSoundsWanted || m_bMusicWanted; }
    // Never null; a sound that failed to load has no buffer and stays silent. The
    // first sound loaded is played once at silence, so that the mixer is running
    // before anything is meant to be heard.
    SoundObject* LoadSound(const std::string& name, bool is3D, bool frequencyControl);
    void SetSoundsVolume(int percent, bool only3D);
    // Stops and deletes the sounds and the music player; the device stays open.
    void StopSounds();
    // Closes the device when this object opened it.
    void ReleaseDevice();
    // Closes this object's device while nothing is heard (a paused wallpaper): Wine
    // mixes silence for as long as a device is open. Sounds and music keep their
    // samples and their place. False, the device left open, while something is heard
    // or when the device is not this object's.
    bool SuspendDevice();
    // Opens it again and gives every sound and music track its buffer back. True when
    // the device is open (or was not suspended); false leaves it closed for a later try.
    // A failure is logged once until the device is open again.
    bool ResumeDevice();
    // The same for a caller that asks every frame: a try is made only when the last
    // one failed at least kReopenRetrySeconds ago on the retry clock.
    bool ResumeDeviceWhenDue();
    static constexpr double kReopenRetrySeconds = 1.0;
    // The clock of those retries (the multimedia timer unless set).
    void SetRetryClock(std::unique_ptr<CTimer> clock);
    // What opens the device again (ResumeDirectSound unless set; null restores it).
    using DeviceOpener = HRESULT (*)();
    void SetDeviceOpener(DeviceOpener opener);
    bool IsDeviceSuspended() const { return m_bDeviceSuspended; }

    // Starts decoding the shore's sounds on a worker, to be taken by InitShoreSounds;
    // called while the scene loads, before InitSounds. Stopped and joined by
    // InitShoreSounds and StopSounds, whichever comes first.
    void DecodeShoreSoundsAhead();
    // The shore: ambient loop, five wave sounds, built-in music or the playlist.
    void InitShoreSounds();
    // Once a frame, with the coast wave's state (2 holds at the top, 0 falls back).
    void UpdateShoreSounds(int coastWaveState);
    void UpdateMusic();
    // The first three seconds of a run (t in seconds of the application clock): the
    // sounds rise linearly, the music along a quarter sine to `musicVolumePercentage`;
    // the first such frame starts the music (the built-in track looping, a playlist
    // in turn). Returns the music fade factor.
    float RampIn(double t, int musicVolumePercentage);
    // "Sounds.Ambient.MaxVolume": the ambient's range becomes 0..trunc(value).
    void ApplyAmbientMaxVolume(float maxVolume);
    // Wallpaper start: mutes what the user's switches keep silent there.
    void ApplyWallpaperMutes();

    bool AreSoundsReady() const { return m_bSoundsReady; }
    bool IsMusicReady() const { return m_bMusicReady; }
    CMusicPlayer* GetMusicPlayer() { return m_pMusicPlayer.get(); }
    SoundObject* GetAmbient() { return m_pAmbient; }
    int GetLastWaveSound() const { return m_LastWave; }

private:
    static void WarmUp(SoundObject& sound);
    static std::vector<std::string> ShoreSoundNames();

    SoundSettings m_Settings;
    bool m_bSoundsWanted = true;
    bool m_bMusicWanted = true;
    bool m_bSoundsReady = false;
    bool m_bMusicReady = false;
    bool m_bOwnDevice = false;
    bool m_bDeviceSuspended = false;
    DeviceOpener m_pfnOpenDevice = nullptr;
    std::unique_ptr<CTimer> m_pRetryClock;
    bool m_bReopenFailed = false;
    double m_fLastReopenTry = 0.0;
    std::vector<std::unique_ptr<SoundObject>> m_Sounds;
    std::unique_ptr<SoundDecode> m_pDecodeAhead;
    std::unique_ptr<CMusicPlayer> m_pMusicPlayer;
    SoundObject* m_pAmbient = nullptr;
    RandomPool<SoundObject*> m_WaveSounds;
    SoundObject* m_pLastWaveSound = nullptr;
    int m_LastWave = -1; // index of the last wave sound played, -1 before the first
    bool m_bFirstUpdate = true;
    bool m_bMusicStarted = false;
    int m_LastWaveState = 0;
};
