// What the sound tests share: a hidden window for the device, temporary files and a
// polling wait.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Polls `done` every 20 ms until it holds or the entry's time is up; its last answer.
bool WaitFor(const std::function<bool()>& done);
// A hidden window that owns the DirectSound device's cooperative level.
HWND SoundTestWindow();
// The bytes of an embedded resource ("TONE440.OGG" ...); empty when missing.
std::vector<unsigned char> ResourceBytes(const char* name);
// Writes bytes to a file in the current folder; returns its full path.
std::string WriteTestFile(const std::string& name, const std::vector<unsigned char>& bytes);
// The log text written since `mark` (a length of g_Log's text).
std::string LogSince(size_t mark);
size_t LogMark();

// The fields of a wave file's fmt chunk, as a test wants them (hostile ones too).
struct WaveFields
{
    unsigned tag = 1;
    unsigned channels = 1;
    unsigned rate = 44100;
    unsigned bits = 16;
    unsigned blockAlign = 2;
    unsigned bytesPerSecond = 88200;
    unsigned extraBytes = 0;          // written after a size word when the tag is not PCM
    std::vector<unsigned char> extra; // those bytes, when not zeros (then their count is the size)
};
// A RIFF/WAVE file with these fields and `samples` as its data, whose data chunk claims
// `claimedDataSize` bytes (the real size when ~0u).
std::vector<unsigned char> MakeWave(const WaveFields& fields, const std::vector<unsigned char>& samples,
                                    unsigned claimedDataSize = ~0u);
// `seconds` of a mono 16-bit sine at `hz` and 44.1 kHz, at 80 % of full scale.
std::vector<unsigned char> MonoSine(double hz, double seconds);
