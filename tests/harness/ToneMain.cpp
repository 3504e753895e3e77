// Plays a sine tone through DirectSound: "tone.exe FREQUENCY SECONDS".
// The sound test records the sound server's output while this runs and looks
// for the tone in the recording. Exit code 0 when the tone was played.
#include <windows.h>

// After windows.h: the wave format types come from mmsystem.h.
#include <mmsystem.h>

#include <dsound.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const double frequency = argc > 1 ? std::atof(argv[1]) : 880.0;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    const DWORD rate = 44100;

    HWND hWnd = CreateWindowA("STATIC", "tone", 0, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleA(nullptr),
                              nullptr);
    IDirectSound8* pSound = nullptr;
    HRESULT hr = DirectSoundCreate8(nullptr, &pSound, nullptr);
    if (FAILED(hr))
    {
        std::fprintf(stderr, "DirectSoundCreate8 failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 2;
    }
    hr = pSound->SetCooperativeLevel(hWnd, DSSCL_PRIORITY);
    if (FAILED(hr))
    {
        std::fprintf(stderr, "SetCooperativeLevel failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 3;
    }

    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = rate * 2;

    // One second of a whole number of periods, looped.
    const DWORD samples = rate;
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = samples * 2;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* pBuffer = nullptr;
    hr = pSound->CreateSoundBuffer(&desc, &pBuffer, nullptr);
    if (FAILED(hr))
    {
        std::fprintf(stderr, "CreateSoundBuffer failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 4;
    }

    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(pBuffer->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0)))
        return 5;
    const double pi = 3.14159265358979323846;
    short* out = static_cast<short*>(p1);
    for (DWORD i = 0; i < n1 / 2; ++i)
        out[i] = static_cast<short>(12000.0 * std::sin(2.0 * pi * frequency * i / rate));
    pBuffer->Unlock(p1, n1, p2, n2);

    if (FAILED(pBuffer->Play(0, 0, DSBPLAY_LOOPING)))
        return 6;
    Sleep(static_cast<DWORD>(seconds * 1000.0)); // the tone plays this long, in real time
    pBuffer->Stop();
    pBuffer->Release();
    pSound->Release();
    DestroyWindow(hWnd);
    std::printf("played %.0f Hz for %.1f s\n", frequency, seconds);
    return 0;
}
