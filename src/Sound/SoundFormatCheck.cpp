#include "Engine/Sound/SoundRead.h"

#include <mmreg.h>

#include <cstring>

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
    // Every reader hands its samples to a buffer as they stand: compressed data
    // (ADPCM, MP3 in a wave file) would play as noise, or not at all.
    if (!IsUncompressed(format.wFormatTag))
        return "compressed samples, not PCM";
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

const char* CheckSoundFormatBlock(const std::vector<BYTE>& block)
{
    if (block.size() < sizeof(WAVEFORMATEX))
        return "format block too short";
    WAVEFORMATEX format;
    std::memcpy(&format, block.data(), sizeof(format));
    if (const char* fault = CheckSoundFormat(format))
        return fault;
    if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return nullptr;
    // The extensible form names its samples by a sub-format: integer or float samples
    // ({00000001-...} or {00000003-...}, the rest of the number as for every audio
    // sub-format), anything else is compressed.
    constexpr size_t kSubFormat = sizeof(WAVEFORMATEX) + 6;
    if (format.cbSize < 22 || block.size() < kSubFormat + 16)
        return "extensible format without its sub-format";
    static const BYTE kAudioTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::uint32_t kind = 0;
    std::memcpy(&kind, block.data() + kSubFormat, 4);
    if ((kind != WAVE_FORMAT_PCM && kind != WAVE_FORMAT_IEEE_FLOAT) ||
        std::memcmp(block.data() + kSubFormat + 4, kAudioTail, sizeof(kAudioTail)) != 0)
        return "compressed samples, not PCM";
    return nullptr;
}
