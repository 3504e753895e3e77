// Plays one sound scene on the real sound classes while the test script records the
// null sink: "soundscenes SCENE". Exit 0 when the scene ran as planned.
//   ambient PERCENT   the shore's ambient loop at the user's sound volume, 2.5 s
//   disabled          the same with sounds switched off in the settings
//   muted             the same in wallpaper mode with sounds off there
//   wave              a coast wave turns back (ambient at 0): one wave sound
//   fade              the 6 s test tone as music with 1 s fade-in and 2 s fade-out
//   playlist          a user playlist of an Ogg and a WAV file, played in turn
//   lost-buffer       a sound whose buffer the system took away, played again
//   cpu SECONDS       the shipped music for SECONDS; prints the processor time the
//                     process spent per second of music (a benchmark, no check)
//   quiet SECONDS     the shore's sounds and music for SECONDS each: playing, muted
//                     as a paused wallpaper mutes them, deleted with the device left
//                     open, and the device closed; prints the process's processor
//                     time per second of each (a benchmark, no check)
#include "Engine/Sound/OggStream.h"
#include "Engine/Sound/ScreensaverSound.h"
#include "Engine/Utils/Timer.h"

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
        // The frame's clock step, which the music's fades run on.
        GetGlobalTimer()->Update();
        sound.UpdateShoreSounds(waveState);
        sound.UpdateMusic();
        Sleep(10); // a frame's pace; the scene's length is its own, in real time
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

// The sound server drops the first moments of a new output stream: scenes that
// measure the start of a sound open the device and let it settle first.
bool OpenSettledDevice()
{
    if (FAILED(InitDirectSound(SoundTestWindow())))
        return false;
    // The server's stream settles in real time, whatever the machine's pace.
    Sleep(1500);
    return true;
}

int Fade()
{
    if (!OpenSettledDevice())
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
        // The clock's first step would otherwise hold the whole set-up time.
        GetGlobalTimer()->Update();
        music.Start(false, true);
        // Until the track has faded out, stopped and started again (fading in anew).
        // Counted in steps of at least 10 ms (twice the track's cycle): a slower
        // machine only makes each step, and so the wait, longer.
        bool fadedOut = false;
        for (int i = 0; i < 1200; ++i)
        {
            GetGlobalTimer()->Update();
            music.Update();
            fadedOut = fadedOut || music.GetState() == MusicFadeOut;
            if (i % 10 == 0 && std::getenv("SOUNDSCENES_TRACE"))
                std::printf("%.2f state %d volume %d position %.2f\n", GetGlobalTimer()->GetTime(),
                            music.GetState(), music.GetFirstTrack()->GetVolume(),
                            music.GetFirstTrack()->GetPosition());
            if (fadedOut && music.GetState() == MusicFadeIn)
            {
                result = 0;
                break;
            }
            Sleep(10);
        }
        music.StopNow();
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
    if (!OpenSettledDevice())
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
            Sleep(2000); // the scene: the sound heard for two seconds
            sound.Stop();
            sound.ExchangeBuffer(real);
            result = SUCCEEDED(hr) && !lost.lost ? 0 : 1;
        }
    }
    ReleaseDirectSound();
    return result;
}
int CpuScene(double seconds)
{
    if (FAILED(InitDirectSound(SoundTestWindow())))
        return 1;
    {
        COggStream stream;
        if (!stream.Init() || !stream.Open(0, "verdalmont.ogg"))
            return 1;
        auto ticks = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        auto cpu = [&](HANDLE thread) {
            FILETIME created, ended, kernel, user;
            if (!thread || !GetThreadTimes(thread, &created, &ended, &kernel, &user))
                return 0.0;
            return double(ticks(kernel) + ticks(user)) * 1e-7;
        };
        auto processCpu = [&]() {
            FILETIME created, ended, kernel, user;
            GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
            return double(ticks(kernel) + ticks(user)) * 1e-7;
        };
        const double process0 = processCpu();
        stream.Play(true);
        Sleep(static_cast<DWORD>(seconds * 1000.0)); // the benchmark's length
        const double feeder = cpu(stream.GetHandle()), clock = cpu(stream.GetRing()->GetHandle());
        const double process = processCpu() - process0;
        std::printf("music: %.1f s played; per second of music: feeder %.2f ms, ring clock %.2f ms, "
                    "whole process (with the system's mixer) %.1f ms\n",
                    seconds, 1000.0 * feeder / seconds, 1000.0 * clock / seconds, 1000.0 * process / seconds);
        stream.Close();
    }
    ReleaseDirectSound();
    return 0;
}
double ProcessCpuSeconds()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto ticks = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) * 1e-7;
}

int QuietScene(double seconds)
{
    if (FAILED(InitDirectSound(SoundTestWindow())))
        return 1;
    {
        ScreensaverSound sound;
        SoundSettings settings;
        sound.InitSounds(SoundTestWindow(), settings, 0.0f);
        sound.InitShoreSounds();
        if (!sound.AreSoundsReady() || !sound.IsMusicReady())
            return 1;
        // Past the fade-in, so that everything plays at its full volume.
        sound.RampIn(3.0, 100);
        auto measure = [&](const char* what) {
            const double before = ProcessCpuSeconds();
            Run(sound, 0, seconds);
            std::printf("%-40s %6.1f ms a second\n", what, 1000.0 * (ProcessCpuSeconds() - before) / seconds);
            std::fflush(stdout);
        };
        measure("sounds and music playing:");
        SoundObject::ToggleMuteAll();
        sound.GetMusicPlayer()->ToggleMute();
        measure("sounds and music muted:");
        sound.StopSounds();
        measure("nothing loaded, the device open:");
        ReleaseDirectSound();
        measure("the device closed:");
    }
    return 0;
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
    if (scene == "cpu" && argc == 3)
        return CpuScene(std::atof(argv[2]));
    if (scene == "quiet" && argc == 3)
        return QuietScene(std::atof(argv[2]));
    return 2;
}
