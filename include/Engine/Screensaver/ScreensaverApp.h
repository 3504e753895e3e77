// The screensaver application: the framework application turned into the renderer
// that runs as the full-screen screensaver or as the animated wallpaper (/w). It adds
// the single-instance protocol, the settings, the keys and mouse, the loading screen,
// the per-frame overlays and the ordered clean-up. It is abstract: the scene
// application derives from it, supplies the scene and loads it in LoadScene, reporting
// each step through OnLoadingProgress so that the loading screen advances.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Sound/ScreensaverSound.h"
#include "Engine/Sound/SoundObject.h"
#include "Engine/Tuning/SettingsStore.h"
#include "Engine/Utils/ProcessTexts.h"
#include "Engine/Tuning/TuningControl.h"

class CachedText;
class CLocalTimer;
class CResourceManager;
class PackedFont;
class WallpaperHost;
class WallpaperMode;

// One key binding with its help line.
struct HotkeyEntry
{
    HotkeyEntry(int key, int message, std::string label, std::string description,
                const std::function<bool(void*)>& callback, int parameter);
    int key;
    int message;
    std::function<bool(void*)> callback;
    std::string label;
    std::string description;
    int parameter;
};

// g_AppFullName (ProcessTexts.h) is the copy of the full name that the crash hook
// uses, which runs without the object.

// The named objects of one run kind (screensaver or wallpaper).
struct InstanceObjectNames
{
    const char* mutex;
    const char* quitEvent;
};
InstanceObjectNames GetInstanceObjectNames(bool wallpaper);

// The width-class text scale: up to 640 pixels 1.5, 800 1.35, 1024 1.2, 1280 1.1, else 1.
float TextScaleForWidth(unsigned width);

// The loading percentage for `current` of `total`: -1 when current passed the total.
int LoadingPercent(unsigned current, unsigned total);

// Whether the loading screen draws a frame now, `sinceLast` seconds after the last one
// began, which took `lastCost` seconds to draw and present: the 100 % frame always;
// another only for a new percentage, and only once the time since the last one began
// is three times what it cost (at least 0.05 s, at most 0.5 s), so that the loading
// screen takes at most about a third of a slow device's loading time.
bool IsLoadingFrameDue(float sinceLast, float lastCost, int percent, int lastPercent);

// One process of a snapshot.
struct ProcessRecord
{
    DWORD id;
    DWORD parent;
    std::string name;
};
// Whether process `self` was started by the first "explorer.exe" of the list (names
// compared without case); false when either is missing.
bool IsParentExplorer(DWORD self, const std::vector<ProcessRecord>& processes);
// The same for this process over a snapshot of the running processes (the log-on start
// of the wallpaper is such a start).
bool IsStartedByExplorer();

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public Scene::CLoadingProgressHandler,
                        public Map::CTextureSizeModifier
{
public:
    explicit CScreensaverApp(std::string commandLine);
    ~CScreensaverApp() override;

    // Framework operations.
    HRESULT OneTimeSceneInit() override;
    HRESULT InitDeviceObjects() override;
    HRESULT ResetDevice() override;
    // Resets the device to the window's client size (windowed) and applies the filtering
    // again, whatever the reset gave.
    void ResizeDevice();
    HRESULT FrameMove() override = 0;
    HRESULT Render() override;
    HRESULT DeleteDeviceObjects() override;
    void OnIdle() override;
    DWORD GatherWakeObjects(std::vector<HANDLE>& handles) override;
    void OnWakeObject(HANDLE handle, bool abandoned) override;
    void SelectDisplayModes(unsigned adapter) override;
    HRESULT Create(HINSTANCE hInstance) override;
    int Run() override;
    LRESULT MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) override;
    std::string Translate(std::string text) override;
    std::string GetAppName() override { return m_strAppName; }
    std::string GetAppId() override { return m_strAppId; }
    std::string GetAppVersion() override { return m_strVersion; }
    std::string GetLanguage() override;
    std::string GetBuildHash() override;
    void OnValueChanged(const std::string&, const float&) override {}
    bool ResumesWhenMonitorOn() override;
    // A wallpaper whose monitor is off closes the sound device when nothing is heard
    // (sounds the user let play in the wallpaper go on); it opens again with the monitor.
    void OnMonitorPowerChanged(bool on) override;
    // Scene textures load at half their size while high-quality textures are off.
    void ModifyTextureSize(const std::string& name, unsigned* width, unsigned* height) override;

    // Own operations.
    // Where an installed file may be, in the order they are tried: the program's
    // folder, the "AppPath" folder, the install folders of the two uninstall entries,
    // Program Files with the application id, the current folder. Registry values that
    // are missing or empty drop their candidates.
    std::vector<std::string> GetInstallCandidates(const std::string& name);
    // Folder (with its trailing backslash) that holds the scene pack: the program's own
    // when the pack is one of its resources, else where GetInstallPath finds
    // "<application id>.sss". Without one, the program starts itself again with
    // "/SHOWNORES" (which tells the user to reinstall) and ends with exit code 1; the
    // result is empty only when that start failed.
    virtual std::string FindExternalSceneFile();
    virtual void UpdateSounds() {}
    virtual void DrawLoadingScreen(unsigned increment);
    virtual void DrawHotkeyHelp(D3DCOLOR colour, int x, int y, int step);
    virtual int GetFirstMessageOpacity();
    virtual void ShowHotkeyHelp();
    virtual std::string GetInstallPath(const std::string& name);
    virtual bool OnKeyboard(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnMouse(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnMonitorPowerMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The on-screen tuning editor's keys; true when the editor is enabled (the tuning
    // value "EnableControl" above 0): then no key or button ends the run but Escape,
    // which saves the edited values first.
    virtual bool OnTuningEditorKey(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The camera keys of the developer's controls, reached while the editor is enabled:
    // F1 makes the first camera from "Camera01" on in name order the current one, F2
    // hands the view to the user-controlled camera (logging where it stands). True when
    // it handled the key.
    virtual bool HandleDebugKeys(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The developer's controls in front of OnKeyboard: true when they took the input.
    bool OnDeveloperInput(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The tuning editor is drawn and takes the keys ("Tuning.EnableDraw" and "EnableControl").
    bool IsTuningEditorOnScreen();
    virtual HRESULT LoadScene() = 0;
    // Opens the sound device and the music player as the settings allow and sets the
    // listener's metre from the scene's two markers. The scene application overrides
    // it, calls this version first and then loads its own sounds.
    virtual void InitSounds();
    virtual int ReadSettings();
    virtual void ApplySettings();
    // Every sound at `percent` of the user's sound volume (only 3D sounds when asked).
    virtual void SetSoundsVolume(int percent, int only3D);
    virtual void StopSounds();
    virtual void DeleteSceneObjects() = 0;
    // Once a frame while sounds are on: the sounds' own updates, and the listener
    // turned with the current camera.
    virtual void UpdateSoundListener();
    virtual void ApplySceneStates() = 0;
    // The samplers' filters, the fixed render states and the mip-level count of the
    // texture-map loaders ("MipMapNumber": 0 is the full chain).
    virtual void ApplyTextureFiltering();
    virtual bool DispatchHotkey(int key);
    void AddHotkey(int key, int ignored, int message, const std::string& label,
                   const std::string& description, const std::function<bool(void*)>& callback, int parameter);

    // The scene loader's and the sound loader's progress report: one loading step done.
    // Draws the loading screen and empties the message queue; a WM_CLOSE found there
    // sets the quit flag, which LoadScene checks between its steps to unwind.
    void OnLoadingProgress(int index, int total) override;
    // The sound loader's progress report: a block of a sound decoded or waited for.
    // Here it keeps the loading screen and the window answering without a step; an
    // application that gave its sounds steps in the loading total counts them.
    virtual void OnSoundLoadingProgress();
    bool IsQuitRequested() const { return m_bQuitRequested; }

    // The mute of the scene's sounds and music (the M key).
    virtual void ToggleMuteAll();
    // A sound of the program's resources at the user's volume; never null (one that
    // failed to load stays silent).
    SoundObject* LoadSound(const std::string& name, bool is3D = false, bool frequencyControl = false);
    // The scene application's FrameMove calls this once a frame: the sounds and the
    // music rise over the first three seconds of the run, then the scene's own sounds
    // (UpdateSounds) and the music player move on.
    void MoveSounds();
    // The tray's "Enable sounds" and "Enable music" switches of the wallpaper mode.
    bool GetSoundsInWallpaper() const { return GetSettingInt("SoundsInWallpaper") > 0; }
    bool GetMusicInWallpaper() const { return GetSettingInt("MusicInWallpaper") > 0; }
    void ToggleSoundsInWallpaper();
    void ToggleMusicInWallpaper();
    // Whether the tray menu shows the two switches; always, in this program.
    bool HasSoundsMenuItem() const { return m_bSoundsMenuItem; }
    bool HasMusicMenuItem() const { return m_bMusicMenuItem; }
    // A wallpaper stop or pause silences what the switches let play (once) and closes
    // the sound device, silent now; the next start or resume opens it and gives the
    // sound back.
    void MuteForWallpaper();
    void UnmuteForWallpaper();
    // The wallpaper is meant to render (its own state; the monitor's power aside).
    bool IsWallpaperRunning() const;
    ScreensaverSound& GetSound() { return m_Sound; }

    float GetMonitorAspectRatio();
    // The width-class text scale of the back buffer in use.
    float GetTextScaleForWidth() const { return TextScaleForWidth(m_PresentParams.BackBufferWidth); }
    void LoadOverlayFont();
    void KillOtherInstances();
    // Opens the log file in the per-user folder unless logging is switched off; a run
    // that replaces another (`replacing`) first keeps the other's lines beside it.
    void OpenLog(bool replacing);
    // Lets a waiting start of the same kind go on; called once the run is ending.
    void ReleaseInstanceMutex();
    // The wallpaper mode's tray, commands and pause, from the end of the device set-up
    // to the end of the main loop.
    void BeginWallpaperMode();
    void EndWallpaperMode();
    void WriteAutorunForSwitch();
    // The wallpaper mode's autostart flag, its request to write the Run entry at the end of
    // the mode, and the tray icon's owner window; outside the wallpaper mode there is no
    // flag (false), nothing to request, and no tray (null).
    bool GetAutostart() const;
    void SetAutostart(bool on);
    void RequestAutostartWrite();
    HWND GetTrayWindow() const;
    // A wallpaper the user stopped or a screensaver paused; outside the wallpaper mode,
    // whether rendering is off.
    bool IsWallpaperStopped() const;
    std::unique_ptr<WallpaperHost> m_pWallpaperHost;
    std::unique_ptr<WallpaperMode> m_pWallpaperMode;
    // An integer of the settings tree; 0 when the tree holds none under that name.
    int GetSettingInt(const std::string& name) const;
    // The sound settings of the tree, with the "PlayList" text when the playlist is on
    // (empty, with a log line, when that value cannot be read).
    SoundSettings ReadSoundSettings() const;
    Node& GetSettings() { return m_Settings; }
    TuningControl& GetTuning() { return m_Tuning; }

    // Identity.
    std::string m_strAppName = "Simple";
    std::string m_strFullName;
    std::string m_strWallpaperTitle;
    std::string m_strAppId = "simple";
    std::string m_strVersion = std::string(1, '\x01');
    std::string m_strBuildHash;

    // Loading progress (current, total); LoadScene sets the total.
    unsigned m_nLoadingCurrent = 0;
    unsigned m_nLoadingTotal = 0;
    float m_fCameraAspect = 4.0f / 3.0f;
    D3DCOLOR m_ClearColor = D3DCOLOR_ARGB(255, 0, 0, 0);
    bool m_bFirstFrameDrawn = false;
    int m_nShowFPS = 0;
    bool m_bShowFPSChanged = false;
    bool m_bWidescreenOn = false;
    bool m_bWidescreenChanged = false;
    bool m_bFPSKeyBlocked = false;
    bool m_bMuteKeyBlocked = false;
    bool m_bWidescreenKeyBlocked = false;
    bool m_bWidescreenChangeBlocked = false;
    bool m_bSettingsRequested = false;
    bool m_bAutostartRequest = false;
    bool m_bPaused = false;
    int m_nHighQualityTextures = 1;
    UINT m_uReloadMessage = 0;
    std::vector<HotkeyEntry> m_Hotkeys;
    int m_nMouseStartX = -1;
    int m_nMouseStartY = -1;
    float m_fOverlayTextScale = 1.0f;
    // The loaded scene; the scene application owns it and deletes it in DeleteSceneObjects.
    Scene* m_pMainScene = nullptr;

protected:
    Node m_Settings;
    TuningControl m_Tuning;
    std::unique_ptr<PackedFont> m_pScreenFont;
    std::unique_ptr<CachedText> m_pOverlayText;
    std::unique_ptr<CLocalTimer> m_pRunClock;
    CResourceManager* m_pResourceManager = nullptr;
    D3DVIEWPORT9 m_FullViewport = {};
    D3DVIEWPORT9 m_SceneViewport = {};
    float m_fTargetAspect = 1.6f;
    bool m_bUltraWide = false;
    bool m_bWideMonitor = false;
    float m_fWidescreenAspect = 1.6f;
    ScreensaverSound m_Sound;
    // Marks of what the wallpaper's next start or resume unmutes: the sounds (the
    // music) a stop or pause silenced, or that a switch turned on while stopped.
    bool m_bSoundsMutedByWallpaper = false;
    bool m_bMusicMutedByWallpaper = false;
    // The end of the fade-in is logged once, when the sounds have their full volume.
    bool m_bFadeInLogged = false;
    bool m_bSoundsMenuItem = true;
    bool m_bMusicMenuItem = true;

    // The next step's percentage is drawn whatever the pace (its picture is kept).
    bool m_bLoadingFrameWanted = false;

private:
    // The texture-map loaders' mip-level count from "MipMapNumber" (part of the filtering).
    void ApplyMipLevels();
    // The sound loader's progress: keeps the loading screen and the window answering.
    class CSoundProgress : public SoundObject::CLoadingProgressHandler
    {
    public:
        explicit CSoundProgress(CScreensaverApp& app) : m_App(app) {}
        bool OnLoadingProgress(int, int) override;

    private:
        CScreensaverApp& m_App;
    };
    CSoundProgress m_SoundProgress{*this};
    // Draws the loading screen advanced by `increment` steps and empties the message
    // queue, keeping a close request for the loader to act on.
    void LoadingStep(unsigned increment);
    void ToggleWallpaperSwitch(const char* name, bool* pMutedMark, bool music);

    void DrawProgressBar(int percent, float wx, float wy);
    void DrawFrameOverlays();
    void WriteBackToggles();

    HANDLE m_hInstanceMutex = nullptr;
    HANDLE m_hQuitEvent = nullptr;
    HANDLE m_hPauseEvent = nullptr;
    bool m_bQuitRequested = false;
    std::string m_strTitle;
    bool m_bTranslationReady = false;

    // Frame statistics.
    unsigned m_nFrames = 0;
    double m_fFirstFrameTime = -1.0;
    float m_fLowestFPS = 0.0f;
    float m_fHighestFPS = 0.0f;
    bool m_bFPSRangeSeen = false;

    // Loading-screen state.
    int m_nLastPercent = 255;
    float m_fLastLoadingDraw = 0.0f;
    float m_fLastLoadingCost = 0.0f;
    // A 100 % frame was drawn whole since the last reset: another would be the same.
    bool m_bFullFrameDrawn = false;
    IDirect3DTexture9* m_pLogo = nullptr;
    bool m_bLogoTried = false;
    RECT m_rcLogo = {};

    // Help shown as on-screen messages.
    std::unique_ptr<CLocalTimer> m_pHelpTimer;
    bool m_bHelpFirst = true;
    float m_fHelpLastDelay = 0.0f;
    float m_fHelpLastDuration = 0.0f;
};
