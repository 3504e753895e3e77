#include "Engine/Utils/Log.h"

#include "Engine/Utils/LogStamp.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>

namespace
{
constexpr std::size_t kMessageBufferSize = 15000;
constexpr std::size_t kMaxMessageLength = 14997;

// One lock serialises formatting, stamping and writing, so that concurrent callers
// share the buffer safely, read the line-start flag in turn and leave whole lines.
std::mutex s_LogPrintLock;
char s_MessageBuffer[kMessageBufferSize];
} // namespace

std::string LogStamp::Format(unsigned hour, unsigned minute, unsigned second, unsigned milliseconds)
{
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "%02u:%02u:%02u:%04u - ", hour, minute, second, milliseconds);
    return stamp;
}

std::string LogStamp::Apply(const char* message, std::size_t length, const std::string& stamp, bool lineStart)
{
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < length; ++i)
        breaks += message[i] == '\n';
    std::string stamped;
    stamped.reserve(length + (breaks + 1) * stamp.size());
    if (lineStart)
        stamped += stamp;
    for (std::size_t i = 0; i < length; ++i)
    {
        stamped += message[i];
        if (message[i] == '\n' && i + 1 < length)
            stamped += stamp;
    }
    return stamped;
}

void LogPrint(CLog* log, const char* format, ...)
{
    if (!log || !format)
        return;
    std::lock_guard<std::mutex> lock(s_LogPrintLock);

    va_list args;
    va_start(args, format);
    int count = std::vsnprintf(s_MessageBuffer, kMaxMessageLength + 1, format, args);
    va_end(args);
    if (count < 0)
        s_MessageBuffer[0] = '\0';
    std::size_t length = std::strlen(s_MessageBuffer);

    SYSTEMTIME now;
    GetLocalTime(&now);
    std::string stamp = LogStamp::Format(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);

    // The stamped text is longer than the message; it goes to Write as its own text
    // instead of back through the fixed buffer.
    std::string stamped = LogStamp::Apply(s_MessageBuffer, length, stamp, log->IsLineStart());
    log->SetLineStart(length > 0 && s_MessageBuffer[length - 1] == '\n');
    log->Write(stamped);
}
