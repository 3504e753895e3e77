/*
 * Two printf-style formatters: FormatString returns a string the caller owns, FormatTemp a pointer
 * into a shared ring of ten static buffers. A FormatTemp result holds until the ring comes round,
 * so copy it to keep it.
 */
#include "Engine/Utils/Log.h"

#include <atomic>
#include <cstdarg>

namespace
{
constexpr std::size_t kFormatStringBufferSize = 4096;
constexpr int kMaxFormatStringLength = 4090;

constexpr std::size_t kTempBufferCount = 10;
constexpr std::size_t kTempBufferSize = 15000;
constexpr std::size_t kMaxTempLength = 14997;

char s_TempBuffers[kTempBufferCount][kTempBufferSize];
std::atomic<std::size_t> s_NextTempBuffer{0};
} // namespace

std::string FormatString(const char* format, ...)
{
    if (!format)
        return std::string();
    char buffer[kFormatStringBufferSize] = {};
    va_list args;
    va_start(args, format);
    int count = std::vsnprintf(buffer, kMaxFormatStringLength + 1, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, so 4090 characters come back whole and
    // 4091 give an empty string, not a cut one.
    if (count <= 0 || count > kMaxFormatStringLength)
        return std::string();
    return std::string(buffer, static_cast<std::size_t>(count));
}

const char* FormatTemp(const char* format, ...)
{
    // The atomic step gives concurrent calls different slots; the eleventh call takes the first
    // again.
    char* buffer = s_TempBuffers[s_NextTempBuffer.fetch_add(1, std::memory_order_relaxed) % kTempBufferCount];
    buffer[0] = '\0';
    if (!format)
        return buffer;
    va_list args;
    va_start(args, format);
    // Longer text is cut at 14997 characters, not dropped.
    int count = std::vsnprintf(buffer, kMaxTempLength + 1, format, args);
    va_end(args);
    if (count < 0)
        buffer[0] = '\0';
    return buffer;
}
