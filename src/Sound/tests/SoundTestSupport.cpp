/*
 * Builds the inputs sound tests need and gives them ways to observe the result. Samples from
 * MonoSine can go through MakeWave into a complete wave image, and WriteTestFile puts such bytes
 * on disk for code that wants a path. For log checks, LogMark is taken before the action and
 * handed to LogSince afterwards. The window is created once and shared by its callers.
 */
#include "SoundTestSupport.h"

#include "Engine/Sound/SoundRead.h"
#include "Engine/Utils/Log.h"
#include "EntryLimit.h"

#include <cmath>
#include <cstdio>

HWND SoundTestWindow()
{
    static HWND window = CreateWindowA("STATIC", "sound tests", 0, 0, 0, 16, 16, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr);
    return window;
}

// The bytes are copied, so the caller's vector does not depend on the resource's memory.
std::vector<unsigned char> ResourceBytes(const char* name)
{
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!FindSoundResource(0, name, &data, &size))
        return {};
    return std::vector<unsigned char>(data, data + size);
}

// The path is returned even if the file could not be opened, so a caller notices that failure only
// when using the file. Empty input still creates an empty file.
std::string WriteTestFile(const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (out)
    {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    char full[MAX_PATH] = {};
    GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
    return full;
}

size_t LogMark()
{
    return g_Log.GetText().size();
}

std::string LogSince(size_t mark)
{
    const std::string text = g_Log.GetText();
    // The comparison keeps substr from throwing when the log is now shorter than the mark.
    return mark < text.size() ? text.substr(mark) : std::string();
}

bool WaitFor(const std::function<bool()>& done)
{
    // Polled often enough that a sound's position or end is seen within a mixer block.
    constexpr DWORD kLookMilliseconds = 20;
    return EntryLimit::WaitUntil(done, kLookMilliseconds);
}

namespace
{
// Writes the low byte first, as RIFF requires: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<unsigned char>& out, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void Put16(std::vector<unsigned char>& out, unsigned value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}
} // namespace

std::vector<unsigned char> MakeWave(const WaveFields& fields, const std::vector<unsigned char>& samples,
                                    unsigned claimedDataSize)
{
    const bool pcm = fields.tag == 1;
    const unsigned extraBytes = fields.extra.empty() ? fields.extraBytes : unsigned(fields.extra.size());
    // PCM has the bare 16-byte format; other tags add a two-byte size word and the extra bytes, so
    // 4 extra bytes make 22.
    const unsigned fmtSize = 16 + (pcm ? 0 : 2 + extraBytes);
    std::vector<unsigned char> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // Counts everything after this field from the real sample size, even if the data chunk claims
    // another. With PCM and 100 sample bytes it is 4 + 8 + 16 + 8 + 100 = 136.
    Put32(out, 4 + 8 + fmtSize + 8 + unsigned(samples.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, fmtSize);
    Put16(out, fields.tag);
    Put16(out, fields.channels);
    Put32(out, fields.rate);
    Put32(out, fields.bytesPerSecond);
    Put16(out, fields.blockAlign);
    Put16(out, fields.bits);
    if (!pcm)
    {
        Put16(out, extraBytes);
        if (fields.extra.empty())
            out.insert(out.end(), extraBytes, 0);
        else
            out.insert(out.end(), fields.extra.begin(), fields.extra.end());
    }
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, claimedDataSize == ~0u ? unsigned(samples.size()) : claimedDataSize);
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

std::vector<unsigned char> MonoSine(double hz, double seconds)
{
    const int count = int(seconds * 44100);
    std::vector<unsigned char> out;
    out.reserve(size_t(count) * 2);
    // The cast to short keeps the sign, and the mask leaves its 16-bit two's complement pattern
    // for Put16. Peaks stay near 26213, clear of overflow.
    for (int i = 0; i < count; ++i)
        Put16(out, unsigned(short(0.8 * 32767 * std::sin(2 * 3.14159265358979 * hz * i / 44100.0))) & 0xFFFF);
    return out;
}
