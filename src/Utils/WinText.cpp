// Text conversion, tracing and the time-stamp counter.
#include "Engine/Utils/WinText.h"

#include "Engine/Utils/Log.h"

#include <intrin.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace DXUtil
{

// `count` is the room in `wide` in characters; -1 means the caller guarantees room for the text
// and its terminator.
void AnsiToWide(const char* text, wchar_t* wide, int count)
{
    if (!text || !wide)
        return;
    if (count == -1)
        count = static_cast<int>(std::strlen(text)) + 1;
    if (count <= 0)
        return;
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, count - 1);
    // Needed when the conversion has not written a terminator of its own. With a count of 1 the
    // call above gets size 0 and writes nothing, and this line makes the text empty.
    wide[count - 1] = L'\0';
}

int WideToAnsi(const wchar_t* wide, char* text, int count)
{
    if (!wide || !text || count <= 0)
        return 0;
    // The result includes the terminating zero: "abc" with a count of 5 returns 4.
    const int result = WideCharToMultiByte(CP_ACP, 0, wide, -1, text, count - 1, nullptr, nullptr);
    text[count - 1] = '\0';
    return result;
}

// With a count of -1 the copy is always terminated, and a cut text returns S_FALSE, which still
// passes SUCCEEDED. With another count the terminator is written only if room is left: a count of
// 3 stores "ab" with a zero, but "abcdef" as three letters without one.
HRESULT CopyAnsi(const char* text, char* buffer, int count, std::size_t bufferSize)
{
    if (!text || !buffer || bufferSize == 0 || count < -1)
        return E_INVALIDARG;
    const std::size_t length = std::strlen(text);
    if (count == -1)
    {
        // The whole text was asked for; the buffer's size still bounds it.
        const std::size_t copied = std::min(length, bufferSize - 1);
        std::memcpy(buffer, text, copied);
        buffer[copied] = '\0';
        if (copied == length)
            return S_OK;
        LogPrint(&g_Log, "Text of %u characters cut to the %u that fit its buffer\n",
                 static_cast<unsigned>(length), static_cast<unsigned>(copied));
        return S_FALSE;
    }
    // Negative counts have been dealt with above, so the cast cannot wrap; a count of 0 writes
    // nothing.
    const std::size_t limit = std::min(static_cast<std::size_t>(count), bufferSize);
    const std::size_t copied = std::min(length, limit);
    std::memcpy(buffer, text, copied);
    if (copied < limit)
        buffer[copied] = '\0';
    return S_OK;
}

// Hands hr back unchanged, so a call can wrap the value of a return statement.
HRESULT TraceHResult(const char* file, DWORD line, HRESULT hr, const char* message)
{
    std::string text = FormatString("%s(%lu): ", file ? file : "", line);
    text += message ? message : "";
    if (FAILED(hr))
        text += FormatString("(hr=%08lx)\n", static_cast<unsigned long>(hr));
    text += "\n";
    OutputDebugStringA(text.c_str());
    return hr;
}

std::uint64_t ReadTimeStampCounter()
{
    // The instruction does not wait for earlier ones to finish, so very short spans are imprecise.
    return __rdtsc();
}

} // namespace DXUtil
