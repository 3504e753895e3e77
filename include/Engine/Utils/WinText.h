// Windows text conversions, tracing to the debugger and the time-stamp counter (of
// the DXUtil group of helpers).
#pragma once

#include <windows.h>

#include <cstdint>

namespace DXUtil
{

// ANSI code page conversions; the output always ends in a zero within `count`
// characters. `count` -1 sizes the wide output by the text (length plus one).
void AnsiToWide(const char* text, wchar_t* wide, int count);
int WideToAnsi(const wchar_t* wide, char* text, int count);

// "file(line): message(hr=xxxxxxxx)" to the debugger output; returns `hr`.
HRESULT TraceHResult(const char* file, DWORD line, HRESULT hr, const char* message);

// The processor's time-stamp counter. (winnt.h defines a macro of this name, which
// would turn the function into a call of itself.)
#ifdef ReadTimeStampCounter
#undef ReadTimeStampCounter
#endif
std::uint64_t ReadTimeStampCounter();

} // namespace DXUtil
