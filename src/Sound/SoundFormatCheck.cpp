#include "Engine/Sound/SoundRead.h"

#include <mmreg.h>

namespace
{
bool IsUncompressed(WORD tag)
{
    return tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || tag == WAVE_FORMAT_EXTENSIBLE;
}
} // namespace

const char* CheckSoundFormat(const WAVEFORMATEX& format)
{
    using namespace SoundFormatLimits;
    if (format.nChannels < kMinChannels || format.nChannels > kMaxChannels)
        return "channels out of range (1 to 8)";
    if (format.nSamplesPerSec < kMinRate || format.nSamplesPerSec > kMaxRate)
        return "sample rate out of range (1000 to 384000 Hz)";
    if (format.wBitsPerSample > kMaxBits)
        return "bits per sample out of range (up to 64)";
    if (format.nBlockAlign == 0)
        return "no block size";
    if (format.nAvgBytesPerSec == 0 || format.nAvgBytesPerSec > kMaxBytesPerSecond)
        return "bytes per second out of range";
    if (!IsUncompressed(format.wFormatTag))
        return nullptr;
    if (format.wBitsPerSample == 0 || format.wBitsPerSample % 8 != 0)
        return "bits per sample not whole bytes";
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample != 32 &&
        format.wBitsPerSample != 64)
        return "float samples of neither 32 nor 64 bits";
    if (format.nBlockAlign != format.nChannels * (format.wBitsPerSample / 8))
        return "block size disagrees with channels and bits";
    if (format.nAvgBytesPerSec != format.nBlockAlign * format.nSamplesPerSec)
        return "bytes per second disagree with block size and rate";
    return nullptr;
}
