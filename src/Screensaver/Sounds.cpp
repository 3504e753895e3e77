// The application's side of sound: set-up from the settings, the fade-in of the first
// seconds, the listener that turns with the camera, the mute key and the wallpaper's
// sound switches. The sound library does the playing.
#include "Engine/Screensaver/ScreensaverApp.h"

#include <cmath>

#include "Engine/Scene/Camera.h"
#include "Engine/Sound/SoundDevice.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Wallpaper/WallpaperMode.h"

namespace
{
// The fade-in of sounds and music at the start of a run, in seconds.
constexpr double kRampSeconds = 3.0;

// The scene distance of one metre: the two markers placed a metre apart; 0 without them.
float SceneMetre(Scene* scene)
{
    if (!scene)
        return 0.0f;
    Object* first = scene->FindObject("Dummy_meter01", ObjectKind::Any);
    Object* second = scene->FindObject("Dummy_meter02", ObjectKind::Any);
    if (!first || !second)
        return 0.0f;
    const D3DXMATRIX& a = first->GetWorldMatrix();
    const D3DXMATRIX& b = second->GetWorldMatrix();
    const float dx = a._41 - b._41, dy = a._42 - b._42, dz = a._43 - b._43;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
} // namespace

bool CScreensaverApp::CSoundProgress::OnLoadingProgress(int, int)
{
    m_App.OnSoundLoadingProgress();
    return true;
}

void CScreensaverApp::OnSoundLoadingProgress()
{
    LoadingStep(0);
}

SoundSettings CScreensaverApp::ReadSoundSettings() const
{
    SoundSettings settings;
    settings.disableSound = GetSettingInt("DisableSound");
    settings.disableMusic = GetSettingInt("DisableMusic");
    settings.soundsVolumePercentage = GetSettingInt("SoundsVolumePercentage");
    settings.usePlaylist = GetSettingInt("UsePlaylist");
    settings.soundsInWallpaper = GetSettingInt("SoundsInWallpaper");
    settings.musicInWallpaper = GetSettingInt("MusicInWallpaper");
    if (settings.usePlaylist != 0 &&
        FAILED(Registry::ReadString(HKEY_LOCAL_MACHINE, ("Software\\Halcyra\\" + m_strFullName).c_str(),
                                    "PlayList", settings.playList, true)))
    {
        LogPrint(&g_Log, "Music: the PlayList value is missing or not a text; the playlist is empty\n");
        settings.playList.clear();
    }
    return settings;
}

void CScreensaverApp::InitSounds()
{
    SoundObject::SetLoadingProgressHandler(&m_SoundProgress);
    SoundSettings settings = ReadSoundSettings();
    m_Sound.InitSounds(m_hWindow, settings, SceneMetre(m_pMainScene));
    // A device that cannot be opened switches the sound off for this run only.
    if (settings.disableSound != GetSettingInt("DisableSound"))
        m_Settings.Get("DisableSound") = NodeValue(settings.disableSound);
    if (settings.disableMusic != GetSettingInt("DisableMusic"))
        m_Settings.Get("DisableMusic") = NodeValue(settings.disableMusic);
}

SoundObject* CScreensaverApp::LoadSound(const std::string& name, bool is3D, bool frequencyControl)
{
    return m_Sound.LoadSound(name, is3D, frequencyControl);
}

void CScreensaverApp::SetSoundsVolume(int percent, int only3D)
{
    m_Sound.SetSoundsVolume(percent, only3D != 0);
}

void CScreensaverApp::StopSounds()
{
    m_Sound.StopSounds();
    SoundObject::SetLoadingProgressHandler(nullptr);
}

void CScreensaverApp::UpdateSoundListener()
{
    SoundObject::UpdateAll();
    Camera* camera = m_pMainScene ? m_pMainScene->GetCurrentCamera() : nullptr;
    if (!camera)
        return;
    camera->UpdateViewMatrix();
    const D3DXMATRIX& view = camera->GetViewMatrix();
    const D3DXVECTOR3 up = camera->GetUpVector();
    const float* position = camera->GetPosition();
    UpdateListenerParameters(D3DVECTOR{position[0], position[1], position[2]}, D3DVECTOR{0.0f, 0.0f, 0.0f},
                             D3DVECTOR{view._13, view._23, view._33}, D3DVECTOR{up.x, up.y, up.z}, 0.0f);
}

void CScreensaverApp::ToggleMuteAll()
{
    SoundObject::ToggleMuteAll();
    if (CMusicPlayer* music = m_Sound.GetMusicPlayer())
        music->ToggleMute();
}

void CScreensaverApp::MoveSounds()
{
    if (!m_Sound.AreSoundsReady() && !m_Sound.IsMusicReady())
        return;
    // A frame drawn is a wallpaper running again, whichever way the monitor came back.
    if (m_Sound.IsDeviceSuspended())
        m_Sound.ResumeDeviceWhenDue();
    const double t = m_pTimer ? m_pTimer->GetTime() : kRampSeconds;
    m_Sound.RampIn(t, GetSettingInt("MusicVolumePercentage"));
    if (t >= kRampSeconds && m_Sound.AreSoundsReady() &&
        !(*m_Tuning.GetFloat("ControlledCamera.Enable", 0.0f) > 0.0f))
        SetSoundsVolume(100, 0);
    // A busy machine draws few frames: the fade-in ends at the first frame after its
    // time, which is later than its time on the wall clock.
    if (t >= kRampSeconds && !m_bFadeInLogged)
    {
        m_bFadeInLogged = true;
        LogPrint(&g_Log, "Sounds: fade-in over\n");
    }
    if (m_Sound.AreSoundsReady())
        UpdateSounds();
    m_Sound.UpdateMusic();
}

void CScreensaverApp::MuteForWallpaper()
{
    // The marks keep a second stop (say, "Stop" during a pause) from toggling the
    // mute back on.
    if (m_Sound.AreSoundsReady() && GetSoundsInWallpaper() && !m_bSoundsMutedByWallpaper)
    {
        SoundObject::ToggleMuteAll();
        m_bSoundsMutedByWallpaper = true;
    }
    CMusicPlayer* player = m_Sound.GetMusicPlayer();
    if (player && GetMusicInWallpaper() && !m_bMusicMutedByWallpaper)
    {
        player->ToggleMute();
        m_bMusicMutedByWallpaper = true;
    }
    m_Sound.SuspendDevice();
}

void CScreensaverApp::UnmuteForWallpaper()
{
    m_Sound.ResumeDevice();
    if (m_Sound.AreSoundsReady() && GetSoundsInWallpaper() && m_bSoundsMutedByWallpaper)
    {
        SoundObject::ToggleMuteAll();
        m_bSoundsMutedByWallpaper = false;
    }
    CMusicPlayer* player = m_Sound.GetMusicPlayer();
    if (player && GetMusicInWallpaper() && m_bMusicMutedByWallpaper)
    {
        player->ToggleMute();
        m_bMusicMutedByWallpaper = false;
    }
}

bool CScreensaverApp::IsWallpaperRunning() const
{
    return m_pWallpaperMode ? m_pWallpaperMode->IsRunning() : m_bActive != 0;
}

void CScreensaverApp::OnMonitorPowerChanged(bool on)
{
    if (!m_bWallpaper)
        return;
    if (!on)
        m_Sound.SuspendDevice();
    else if (IsWallpaperRunning())
        m_Sound.ResumeDevice();
}

void CScreensaverApp::ToggleWallpaperSwitch(const char* name, bool* pMutedMark, bool music)
{
    CMusicPlayer* player = m_Sound.GetMusicPlayer();
    if (music && !player)
        return;
    const int value = GetSettingInt(name) > 0 ? 0 : 1;
    m_Settings.Get(name) = NodeValue(value);
    if (IsWallpaperRunning())
    {
        // With the monitor off the device may be closed: the switch is heard at once.
        m_Sound.ResumeDevice();
        if (music)
            player->ToggleMute();
        else
            SoundObject::ToggleMuteAll();
    }
    else
    {
        *pMutedMark = value != 0;
    }
    const std::string key = "Software\\Halcyra\\" + m_strFullName;
    if (FAILED(Registry::WriteString(HKEY_LOCAL_MACHINE, key.c_str(), name,
                                     FormatString("2: %u", static_cast<unsigned>(value)), true)))
        LogPrint(&g_Log, "Could not write %s\n", name);
    LogPrint(&g_Log, "Tray: %s %s\n", music ? "music" : "sounds", value ? "on" : "off");
}

void CScreensaverApp::ToggleSoundsInWallpaper()
{
    ToggleWallpaperSwitch("SoundsInWallpaper", &m_bSoundsMutedByWallpaper, false);
}

void CScreensaverApp::ToggleMusicInWallpaper()
{
    ToggleWallpaperSwitch("MusicInWallpaper", &m_bMusicMutedByWallpaper, true);
}
