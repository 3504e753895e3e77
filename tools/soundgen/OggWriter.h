#pragma once

#include "Synth.h"

#include <string>

// Encodes 16-bit stereo Vorbis at the given quality; false on an I/O error.
bool WriteOgg(const std::string& path, const Stereo& sound, float quality, uint32_t serial);
// 16-bit PCM RIFF/WAVE.
bool WriteWav(const std::string& path, const Stereo& sound);
