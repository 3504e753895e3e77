// Text conversion, tracing and the time-stamp counter.
#include "Engine/Utils/WinText.h"

#include "Engine/Utils/Log.h"

#include <intrin.h>

#include <cstring>
#include <string>

namespace DXUtil
{

void AnsiToWide(const char* text, wchar_t* wide, int count)
{
    if (!text || !wide)
        return;
    if (count == -1)
        count = static_cast<int>(std::strlen(text)) + 1;
    if (count <= 0)
        return;
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, count - 1);
    wide[count - 1] = L'\0';
}

int WideToAnsi(const wchar_t* wide, char* text, int count)
{
    if (!wide || !text || count <= 0)
        return 0;
    const int result = WideCharToMultiByte(CP_ACP, 0, wide, -1, text, count - 1, nullptr, nullptr);
    text[count - 1] = '\0';
    return result;
}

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
    return __rdtsc();
}

} // namespace DXUtil
