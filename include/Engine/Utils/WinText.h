// Windows text conversions, tracing to the debugger and the time-stamp counter (of
// the DXUtil group of helpers).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace DXUtil
{

// ANSI code page conversions; the output always ends in a zero within `count`
// characters. `count` -1 sizes the wide output by the text (length plus one).
void AnsiToWide(const char* text, wchar_t* wide, int count);
int WideToAnsi(const wchar_t* wide, char* text, int count);

// Copies `text` into `buffer` of `bufferSize` bytes. `count` -1 copies the whole text
// with its terminating zero; a text longer than the buffer is cut to fit, still ends
// in a zero, is logged and gives S_FALSE. Any other `count` copies at most that many
// characters (also never more than the buffer holds): a zero follows when the text
// is shorter, none when it is longer, so the copy then stands without a terminator.
// E_INVALIDARG (nothing written) for a null text or buffer, a buffer of no bytes or a
// count below -1.
HRESULT CopyAnsi(const char* text, char* buffer, int count, std::size_t bufferSize);
template <std::size_t N>
HRESULT CopyAnsi(const char* text, char (&buffer)[N], int count)
{
    return CopyAnsi(text, buffer, count, N);
}

// "file(line): message(hr=xxxxxxxx)" to the debugger output; returns `hr`.
HRESULT TraceHResult(const char* file, DWORD line, HRESULT hr, const char* message);

// The processor's time-stamp counter. (winnt.h defines a macro of this name, which
// would turn the function into a call of itself.)
#ifdef ReadTimeStampCounter
#undef ReadTimeStampCounter
#endif
std::uint64_t ReadTimeStampCounter();

} // namespace DXUtil
