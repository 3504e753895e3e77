/*
 * Runs all the sound of the screensaver: the surf effects, the music, and the DirectSound device
 * beneath both. InitSounds opens or shares the device, DecodeShoreSoundsAhead may start decoding
 * early, and InitShoreSounds then loads the effects and the music tracks. From there RampIn,
 * UpdateShoreSounds and UpdateMusic are driven by the caller as time passes, while SuspendDevice
 * and ResumeDevice close and reopen the device during silence. m_bSoundsReady and m_bMusicReady
 * gate the two halves separately, so one can work without the other. StopSounds drops sounds and
 * music, and ReleaseDevice then closes the device.
 */
#include "Engine/Sound/ScreensaverSound.h"

#include "Engine/Sound/Playlist.h"
#include "Engine/Utils/Log.h"

#include <cmath>
#include <cstdio>

// The settings are changed as well as read: when the device cannot be opened, disableSound or
// disableMusic is set to 1 for the caller to see.
void ScreensaverSound::InitSounds(HWND window, SoundSettings& settings, float metre)
{
    // Copied here too because the return for disabled music leaves before the copy at the end.
    m_Settings = settings;
    if (m_bSoundsWanted)
    {
        // Each request is used up by the first call, so calling again does not open the device a
        // second time.
        m_bSoundsWanted = false;
        if (settings.disableSound == 0)
        {
            // One device a process: one that is open already is shared, not reopened.
            const bool shared = g_pDS && g_pDSListener;
            if (shared || SUCCEEDED(InitDirectSound(window)))
            {
                m_bSoundsReady = true;
                // A shared device belongs to someone else. SuspendDevice and ReleaseDevice close
                // the device only when this is set.
                m_bOwnDevice = !shared;
                if (metre > 0.0f)
                {
                    // A metre of 4 gives a factor of 0.25. Zero or negative values were ruled out
                    // above and leave the listener's factor alone.
                    const float factor = 1.0f / metre;
                    if (SUCCEEDED(SetListenerDistanceFactor(factor)))
                        LogPrint(&g_Log, " SetDistanceFactor: %f\n", factor);
                    else
                        LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
                }
            }
            else
            {
                LogPrint(&g_Log, "Warning: DirectSound init failed!\n");
                settings.disableSound = 1;
            }
        }
    }
    if (m_bMusicWanted)
    {
        m_bMusicWanted = false;
        // The player exists even when music is disabled; m_bMusicReady then stays unset and keeps
        // it from being used.
        m_pMusicPlayer = std::make_unique<CMusicPlayer>();
        if (settings.disableMusic != 0)
            return;
        // The device opened for the sounds, or one already open in the process, serves the music
        // too. Only a device opened right here becomes this object's own.
        if (m_bSoundsReady)
            m_bMusicReady = true;
        else if (g_pDS)
            m_bMusicReady = true;
        else if (SUCCEEDED(InitDirectSound(window)))
        {
            m_bMusicReady = true;
            m_bOwnDevice = true;
        }
        else
        {
            LogPrint(&g_Log, "Warning: DirectSound init failed!\n");
            settings.disableMusic = 1;
        }
    }
    m_Settings = settings;
}

// The pointer returned is never null, even without a device or after a failed load; the object is
// then merely silent. It stays owned by m_Sounds and is valid until StopSounds.
SoundObject* ScreensaverSound::LoadSound(const std::string& name, bool is3D, bool frequencyControl)
{
    auto sound = std::make_unique<SoundObject>();
    if (m_bSoundsReady)
    {
        SoundFormat format = SoundFormatOgg;
        if (!name.empty())
        {
            LogPrint(&g_Log, "Loading sound %s\n", name.c_str());
            // The last four characters decide: "surf.wav" is read as a wave, and names without
            // that ending are taken for Ogg.
            const std::string tail = name.size() > 4 ? name.substr(name.size() - 4) : std::string();
            if (tail == ".wav" || tail == ".WAV")
                format = SoundFormatWave;
        }
        // Samples decoded ahead have to be handed over before Create, which fills the buffer.
        if (m_pDecodeAhead)
            sound->UseDecodedSamples(m_pDecodeAhead->Take(name, &SoundObject::ReportLoadingProgress));
        if (FAILED(sound->Create(0, name.c_str(), format, is3D, frequencyControl)))
            LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
        else if (FAILED(sound->SetVolume(m_Settings.soundsVolumePercentage)))
            LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
        // Only the first sound is warmed up: the list is still empty because this sound is added
        // further down.
        if (m_Sounds.empty() && sound->HasBuffer())
            WarmUp(*sound);
    }
    m_Sounds.push_back(std::move(sound));
    return m_Sounds.back().get();
}

// Plays the sound once at silence and rewinds it. The volume asked for is put back
// (not the one read back from the buffer, which has passed through the decibel
// scale and the sound's range and would come back changed).
void ScreensaverSound::WarmUp(SoundObject& sound)
{
    const int volume = sound.GetRequestedVolume();
    sound.SetVolume(0);
    sound.PlayBuffer(false);
    // The volume returns only once the sound has stopped. If stopping fails it stays at zero, so
    // that the warm-up is not heard.
    if (SUCCEEDED(sound.Stop()))
        sound.SetVolume(volume);
    else
        LogPrint(&g_Log, "Sound warm-up: %.200s could not be stopped\n", sound.GetName().c_str());
}

void ScreensaverSound::SetSoundsVolume(int percent, bool only3D)
{
    for (auto& sound : m_Sounds)
    {
        if (only3D && !sound->Is3D())
            continue;
        // The percentage is taken of the user's own volume: 50 percent with a setting of 80 gives
        // 40.
        const float volume = static_cast<float>(percent) / 100.0f *
                             static_cast<float>(unsigned(m_Settings.soundsVolumePercentage));
        sound->SetVolume(static_cast<int>(volume));
    }
}

void ScreensaverSound::StopSounds()
{
    m_pDecodeAhead.reset();
    for (auto& sound : m_Sounds)
        if (sound && sound->HasBuffer())
            sound->Stop();
    // The pool and the two pointers refer to objects owned by m_Sounds, so they are emptied before
    // the list is cleared.
    m_WaveSounds = RandomPool<SoundObject*>();
    m_pLastWaveSound = nullptr;
    m_LastWave = -1;
    m_pAmbient = nullptr;
    m_Sounds.clear();
    // The player stops without a fade and releases its tracks as it goes.
    m_pMusicPlayer.reset();
    m_bSoundsReady = false;
    m_bMusicReady = false;
}

void ScreensaverSound::ReleaseDevice()
{
    if (m_bOwnDevice)
        ReleaseDirectSound();
    m_bOwnDevice = false;
    m_bDeviceSuspended = false;
}

bool ScreensaverSound::SuspendDevice()
{
    if (m_bDeviceSuspended)
        return true;
    // Closing is refused for a shared device, when none is open, or while an effect can be heard.
    if (!m_bOwnDevice || !g_pDS || SoundObject::AnyHeard())
        return false;
    // Asked before the effect buffers are released, so that a refusal by the music leaves the
    // effects untouched.
    if (m_pMusicPlayer && !m_pMusicPlayer->ReleaseDevice())
        return false;
    // Buffers are given up while their device is still open.
    SoundObject::ReleaseAllBuffers();
    SuspendDirectSound();
    m_bDeviceSuspended = true;
    LogPrint(&g_Log, "Sound: device closed while nothing is heard\n");
    return true;
}

bool ScreensaverSound::ResumeDevice()
{
    if (!m_bDeviceSuspended)
        return true;
    // Created on first use, unless SetRetryClock has already supplied a clock.
    if (!m_pRetryClock)
        m_pRetryClock = std::make_unique<CMultimediaTimer>();
    // Noted before the attempt, so the wait for the next try also runs when this one fails.
    m_fLastReopenTry = m_pRetryClock->GetTime();
    // An opener set through SetDeviceOpener takes the place of the normal reopening.
    const HRESULT hr = m_pfnOpenDevice ? m_pfnOpenDevice() : ResumeDirectSound();
    if (FAILED(hr))
    {
        // A device that stays away would otherwise fill the log at every try.
        if (!m_bReopenFailed)
            LogPrint(&g_Log, "Sound: the device could not be opened again (%x); silent until the next try\n",
                     unsigned(hr));
        m_bReopenFailed = true;
        return false;
    }
    m_bReopenFailed = false;
    m_bDeviceSuspended = false;
    // Buffers can be made again only now that the device is open. A sound or track that fails here
    // is logged, and the device still counts as resumed.
    if (!SoundObject::RestoreAllBuffers())
        LogPrint(&g_Log, "Sound: a sound could not be given its buffer again and stays silent\n");
    if (m_pMusicPlayer && !m_pMusicPlayer->RestoreDevice())
        LogPrint(&g_Log, "Sound: a music track could not be given its buffer again\n");
    LogPrint(&g_Log, "Sound: device open again\n");
    return true;
}

bool ScreensaverSound::ResumeDeviceWhenDue()
{
    // The wait applies only after a failed try; the first resume after a suspend goes through at
    // once.
    if (m_bReopenFailed && m_bDeviceSuspended && m_pRetryClock &&
        m_pRetryClock->GetTime() - m_fLastReopenTry < kReopenRetrySeconds)
        return false;
    return ResumeDevice();
}

void ScreensaverSound::SetRetryClock(std::unique_ptr<CTimer> clock)
{
    m_pRetryClock = std::move(clock);
}

void ScreensaverSound::SetDeviceOpener(DeviceOpener opener)
{
    m_pfnOpenDevice = opener;
}

// The order matters: InitShoreSounds takes the first name as the ambient sound and the rest as
// wave sounds.
std::vector<std::string> ScreensaverSound::ShoreSoundNames()
{
    std::vector<std::string> names = {"ambient.ogg"};
    for (int i = 1; i <= kWaveSoundCount; ++i)
    {
        char name[32];
        // Numbers are padded to two digits: 1 gives wavesound01.ogg and 12 gives wavesound12.ogg.
        std::snprintf(name, sizeof(name), "wavesound%.2i.ogg", i);
        names.push_back(name);
    }
    return names;
}

// Useful only before InitShoreSounds, whose loads take the decoded samples by name and which drops
// the decoder at its end.
void ScreensaverSound::DecodeShoreSoundsAhead()
{
    if (!m_pDecodeAhead)
        m_pDecodeAhead = std::make_unique<SoundDecode>(ShoreSoundNames());
}

void ScreensaverSound::InitShoreSounds()
{
    if (m_bSoundsReady)
    {
        const std::vector<std::string> names = ShoreSoundNames();
        m_pAmbient = LoadSound(names[0], false, false);
        for (std::size_t i = 1; i < names.size(); ++i)
            m_WaveSounds.Add(LoadSound(names[i], false, false));
        m_WaveSounds.ResetLast();
    }
    // What was not taken (no device) is not waited for.
    m_pDecodeAhead.reset();
    if (!m_bMusicReady || !m_pMusicPlayer)
        return;
    if (m_Settings.usePlaylist == 0)
    {
        MusicTrackInfo info;
        info.name = "verdalmont.ogg";
        info.kind = MusicTrackOgg;
        // The built-in track keeps a track's whole volume range (0-100): narrowed to its
        // lowest fifth (-35 dB at full volume on the 50 log scale) the shipped music was
        // lost under the surf.
        m_pMusicPlayer->AddTrack(info);
        return;
    }
    Playlist playlist;
    // With an empty folder, entries are tried exactly as written in the settings, one to a line;
    // those that name no regular file are already left out here.
    playlist.Build(std::string(), m_Settings.playList);
    for (int i = 0; i < playlist.GetCount(); ++i)
    {
        // Tested before each entry is opened. If the player is full at index 32 of 40 entries, 8
        // are reported as left out.
        if (m_pMusicPlayer->IsFull())
        {
            CMusicPlayer::LogEntriesLeftOut(playlist.GetCount() - i);
            break;
        }
        MusicTrackInfo info;
        info.name = playlist.GetEntry(i);
        info.kind = IsOggEntry(info.name) ? MusicTrackOgg : MusicTrackDirectShow;
        // An entry that cannot be played does not end the loop; the ones after it still get their
        // turn.
        if (!m_pMusicPlayer->AddTrack(info))
            LogPrint(&g_Log, "Music: cannot play %.200s, skipped\n", info.name.c_str());
    }
    if (m_pMusicPlayer->GetTrackCount() == 0)
        LogPrint(&g_Log, "Music: the playlist holds nothing that can be played; no music\n");
}

void ScreensaverSound::ApplyAmbientMaxVolume(float maxVolume)
{
    if (m_pAmbient)
        m_pAmbient->SetMaxVolume(static_cast<int>(maxVolume));
}

void ScreensaverSound::UpdateShoreSounds(int coastWaveState)
{
    if (!m_bSoundsReady)
        return;
    if (m_bFirstUpdate)
    {
        m_bFirstUpdate = false;
        if (m_pAmbient)
            m_pAmbient->PlayBuffer(true);
        // Taking over the current state keeps the first update from seeing a change that never
        // happened and playing a wave sound.
        m_LastWaveState = coastWaveState;
    }
    // The wave turns back from its hold: the next wave sound, the least played first.
    if (m_LastWaveState == 2 && coastWaveState == 0 && m_WaveSounds.GetCount() != 0)
    {
        // The previous wave sound is cut off first, so at most one from the pool is heard.
        if (m_pLastWaveSound)
            m_pLastWaveSound->Stop();
        m_pLastWaveSound = m_WaveSounds.Next();
        m_LastWave = m_WaveSounds.GetLast();
        if (m_pLastWaveSound)
            m_pLastWaveSound->PlayBuffer(false);
    }
    // Kept for the next call, as a sound starts on the change and not on the state: the sequence
    // 0, 1, 2, 2, 0 plays one, at the last step.
    m_LastWaveState = coastWaveState;
    SoundObject::UpdateAll();
}

void ScreensaverSound::UpdateMusic()
{
    if (m_pMusicPlayer && m_bMusicReady)
        m_pMusicPlayer->Update();
}

// Returns the fade factor from 0 to 1. Effects rise in a straight line and music along a quarter
// sine: at 2 seconds the effects are at 66 percent of their setting, the factor is about 0.87, and
// music set to 80 plays at 69.
float ScreensaverSound::RampIn(double t, int musicVolumePercentage)
{
    const double kRampSeconds = 3.0;
    if (t >= kRampSeconds)
    {
        // A run whose first frame comes after the fade-in time (a long load) still
        // starts its music, at once at full volume.
        if (!m_bMusicStarted && m_bMusicReady && m_pMusicPlayer)
        {
            m_bMusicStarted = true;
            m_pMusicPlayer->Start(m_Settings.usePlaylist == 0, false);
            m_pMusicPlayer->SetVolume(musicVolumePercentage);
        }
        return 1.0f;
    }
    // A negative time counts as the start of the fade.
    const double f = t < 0.0 ? 0.0 : t / kRampSeconds;
    const float fade = static_cast<float>(std::sin(f * 1.5707963267948966));
    if (m_bSoundsReady)
        SetSoundsVolume(static_cast<int>(f * 100.0), false);
    if (m_bMusicReady && m_pMusicPlayer)
    {
        m_pMusicPlayer->SetVolume(static_cast<int>(static_cast<float>(musicVolumePercentage) * fade));
        if (!m_bMusicStarted)
        {
            m_bMusicStarted = true;
            // The music starts from silence, and the next call raises it to the level of the fade.
            m_pMusicPlayer->SetVolume(0);
            m_pMusicPlayer->Start(m_Settings.usePlaylist == 0, false);
        }
    }
    return fade;
}

// These are toggles, so a second call undoes the first. Calls must be paired, once on the way into
// wallpaper mode and once on the way out, with the same settings both times.
void ScreensaverSound::ApplyWallpaperMutes()
{
    if (m_bSoundsReady && m_Settings.soundsInWallpaper <= 0)
        SoundObject::ToggleMuteAll();
    if (m_bMusicReady && m_pMusicPlayer && m_Settings.musicInWallpaper <= 0)
        m_pMusicPlayer->ToggleMute();
}
