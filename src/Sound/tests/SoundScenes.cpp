// Plays one sound scene on the real sound classes while the test script records the
// null sink: "soundscenes SCENE". Exit 0 when the scene ran as planned.
//   ambient PERCENT   the shore's ambient loop at the user's sound volume, 2.5 s
//   disabled          the same with sounds switched off in the settings
//   muted             the same in wallpaper mode with sounds off there
//   wave              a coast wave turns back (ambient at 0): one wave sound
//   fade              the 6 s test tone as music with 1 s fade-in and 2 s fade-out
//   playlist          a user playlist of an Ogg and a WAV file, played in turn
//   lost-buffer       a sound whose buffer the system took away, played again
#include "Engine/Sound/ScreensaverSound.h"

#include "SoundTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void Run(ScreensaverSound& sound, int waveState, double seconds)
{
    for (int i = 0; i < int(seconds * 100); ++i)
    {
        sound.UpdateShoreSounds(waveState);
        sound.UpdateMusic();
        Sleep(10);
    }
}

int Ambient(SoundSettings settings, bool wallpaper)
{
    ScreensaverSound sound;
    sound.InitSounds(SoundTestWindow(), settings, 0.0f);
    sound.InitShoreSounds();
    if (wallpaper)
        sound.ApplyWallpaperMutes();
    sound.ApplyAmbientMaxVolume(100.0f);
    Run(sound, 0, 2.5);
    return 0;
}

int Wave()
{
    SoundSettings settings;
    settings.disableMusic = 1;
    ScreensaverSound sound;
    sound.InitSounds(SoundTestWindow(), settings, 0.0f);
    sound.InitShoreSounds();
    sound.ApplyAmbientMaxVolume(0.0f);
    Run(sound, 0, 0.3);
    Run(sound, 2, 0.3);
    Run(sound, 0, 2.0);
    return sound.GetLastWaveSound() >= 0 ? 0 : 1;
}

int Fade()
{
    if (FAILED(InitDirectSound(SoundTestWindow())))
        return 1;
    int result = 1;
    {
        CMusicPlayer music;
        MusicTrackInfo info;
        info.name = "tone440.ogg";
        if (!music.AddTrack(info))
            return 1;
        music.SetFadeInTime(1.0f);
        music.SetFadeOutTime(2.0f);
        music.Start(false, true);
        // Until the track has faded out and stopped (the player then starts it again).
        for (int i = 0; i < 1000; ++i)
        {
            music.Update();
            if (music.GetState() == MusicStopTrack || (i > 100 && !music.GetFirstTrack()->IsPlaying()))
            {
                result = 0;
                break;
            }
            Sleep(10);
        }
    }
    ReleaseDirectSound();
    return result;
}

int PlaylistScene()
{
    SoundSettings settings;
    settings.disableSound = 1;
    settings.usePlaylist = 1;
    const std::string ogg = WriteTestFile("scene-330.ogg", ResourceBytes("TONE330.OGG"));
    const std::string wav = WriteTestFile("scene-660.wav", ResourceBytes("TONE660.WAV"));
    settings.playList = ogg + "\n" + wav + "\n" + "C:\\no\\such\\track.mp3\n";
    ScreensaverSound sound;
    sound.InitSounds(SoundTestWindow(), settings, 0.0f);
    sound.InitShoreSounds();
    CMusicPlayer* music = sound.GetMusicPlayer();
    std::printf("playlist tracks: %u\n", unsigned(music ? music->GetTrackCount() : 0));
    if (!music || music->GetTrackCount() != 2)
        return 1;
    music->Start(false, false);
    Run(sound, 0, 6.0);
    return 0;
}

// Stands in for a buffer the system took away: its samples are gone, and it reports
// itself lost until restored.
class LostBuffer : public IDirectSoundBuffer
{
public:
    explicit LostBuffer(IDirectSoundBuffer* real) : m_pReal(real) {}
    HRESULT WINAPI QueryInterface(REFIID iid, void** out) override
    {
        return m_pReal->QueryInterface(iid, out);
    }
    ULONG WINAPI AddRef() override { return m_pReal->AddRef(); }
    ULONG WINAPI Release() override { return m_pReal->Release(); }
    HRESULT WINAPI GetCaps(LPDSBCAPS caps) override { return m_pReal->GetCaps(caps); }
    HRESULT WINAPI GetCurrentPosition(LPDWORD play, LPDWORD write) override
    {
        return m_pReal->GetCurrentPosition(play, write);
    }
    HRESULT WINAPI GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override
    {
        return m_pReal->GetFormat(format, size, written);
    }
    HRESULT WINAPI GetVolume(LPLONG volume) override { return m_pReal->GetVolume(volume); }
    HRESULT WINAPI GetPan(LPLONG pan) override { return m_pReal->GetPan(pan); }
    HRESULT WINAPI GetFrequency(LPDWORD hz) override { return m_pReal->GetFrequency(hz); }
    HRESULT WINAPI GetStatus(LPDWORD status) override
    {
        HRESULT hr = m_pReal->GetStatus(status);
        if (lost)
            *status |= DSBSTATUS_BUFFERLOST;
        return hr;
    }
    HRESULT WINAPI Initialize(LPDIRECTSOUND device, LPCDSBUFFERDESC desc) override
    {
        return m_pReal->Initialize(device, desc);
    }
    HRESULT WINAPI Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                        DWORD flags) override
    {
        return lost ? DSERR_BUFFERLOST : m_pReal->Lock(offset, bytes, p1, n1, p2, n2, flags);
    }
    HRESULT WINAPI Play(DWORD reserved, DWORD priority, DWORD flags) override
    {
        return lost ? DSERR_BUFFERLOST : m_pReal->Play(reserved, priority, flags);
    }
    HRESULT WINAPI SetCurrentPosition(DWORD position) override
    {
        return m_pReal->SetCurrentPosition(position);
    }
    HRESULT WINAPI SetFormat(LPCWAVEFORMATEX format) override { return m_pReal->SetFormat(format); }
    HRESULT WINAPI SetVolume(LONG volume) override { return m_pReal->SetVolume(volume); }
    HRESULT WINAPI SetPan(LONG pan) override { return m_pReal->SetPan(pan); }
    HRESULT WINAPI SetFrequency(DWORD hz) override { return m_pReal->SetFrequency(hz); }
    HRESULT WINAPI Stop() override { return m_pReal->Stop(); }
    HRESULT WINAPI Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override
    {
        return m_pReal->Unlock(p1, n1, p2, n2);
    }
    HRESULT WINAPI Restore() override
    {
        // The first attempts fail as while the application has no focus yet.
        if (++restoreCalls < 3)
            return DSERR_BUFFERLOST;
        lost = false;
        return DS_OK;
    }
    bool lost = true;
    int restoreCalls = 0;

private:
    IDirectSoundBuffer* m_pReal;
};

int LostBufferScene()
{
    if (FAILED(InitDirectSound(SoundTestWindow())))
        return 1;
    int result = 1;
    {
        SoundObject sound;
        if (SUCCEEDED(sound.Create(0, "tone440.ogg", SoundFormatOgg, false, false)))
        {
            // The system's loss: the buffer's samples are gone.
            IDirectSoundBuffer* real = sound.GetBuffer();
            void* p1 = nullptr;
            void* p2 = nullptr;
            DWORD n1 = 0, n2 = 0;
            if (SUCCEEDED(real->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER)))
            {
                std::memset(p1, 0, n1);
                real->Unlock(p1, n1, p2, n2);
            }
            LostBuffer lost(real);
            sound.ExchangeBuffer(&lost);
            const HRESULT hr = sound.PlayBuffer(false);
            std::printf("play after the loss: 0x%08lx, restore calls %d\n", static_cast<unsigned long>(hr),
                        lost.restoreCalls);
            Sleep(2000);
            sound.Stop();
            sound.ExchangeBuffer(real);
            result = SUCCEEDED(hr) && !lost.lost ? 0 : 1;
        }
    }
    ReleaseDirectSound();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string scene = argv[1];
    SoundSettings settings;
    settings.disableMusic = 1;
    if (scene == "ambient" && argc == 3)
    {
        settings.soundsVolumePercentage = std::atoi(argv[2]);
        return Ambient(settings, false);
    }
    if (scene == "disabled")
    {
        settings.disableSound = 1;
        return Ambient(settings, false);
    }
    if (scene == "muted")
        return Ambient(settings, true);
    if (scene == "wave")
        return Wave();
    if (scene == "fade")
        return Fade();
    if (scene == "playlist")
        return PlaylistScene();
    if (scene == "lost-buffer")
        return LostBufferScene();
    return 2;
}
