// What the sound server's null sink puts out while the renderer plays, recorded with
// the host's parec (Wine starts host programs given by their Unix path on drive Z).
#pragma once

#include <string>
#include <vector>

namespace SinkRecording
{
// Records `seconds` of the sink's monitor into `file` (a Windows path), counted from
// the moment the recorder takes the monitor's samples, and returns them as mono in
// -1..1; empty, with `pError` saying what was waited for, when no recording came. A
// sink that nothing plays into may deliver fewer samples than asked for.
std::vector<double> Record(const std::string& file, double seconds, std::string* pError);
// The same with the two channels apart (left, right), each in -1..1.
struct Stereo
{
    std::vector<double> left, right;
};
Stereo RecordStereo(const std::string& file, double seconds, std::string* pError);
// RMS of the samples after the first `skipSeconds` (the recorder's own start-up).
double Rms(const std::vector<double>& mono, double skipSeconds);
} // namespace SinkRecording
