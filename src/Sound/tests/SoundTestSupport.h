// What the sound tests share: a hidden window for the device, temporary files and a
// polling wait.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Polls `done` every 20 ms for at most `seconds`; its last answer.
bool WaitFor(const std::function<bool()>& done, double seconds);
// A hidden window that owns the DirectSound device's cooperative level.
HWND SoundTestWindow();
// The bytes of an embedded resource ("TONE440.OGG" ...); empty when missing.
std::vector<unsigned char> ResourceBytes(const char* name);
// Writes bytes to a file in the current folder; returns its full path.
std::string WriteTestFile(const std::string& name, const std::vector<unsigned char>& bytes);
// The log text written since `mark` (a length of g_Log's text).
std::string LogSince(size_t mark);
size_t LogMark();
