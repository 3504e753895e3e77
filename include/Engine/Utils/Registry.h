// The program's registry access. Results are S_OK or E_FAIL; outputs are left alone on
// failure, which is logged only for a text too long to be read. `want64` asks for the 64-bit view, which a
// 32-bit process on 64-bit Windows must request explicitly.
#pragma once

#include <windows.h>

#include <string>

namespace Registry
{

// Reads a REG_SZ value. A value of zero bytes leaves `text` unchanged; a value
// stored without its terminating zero is read whole and no further. A value of more than
// 1 MiB is refused with a log line.
HRESULT ReadString(HKEY root, const char* subKey, const char* valueName, std::string& text, bool want64);
// Reads a REG_DWORD value under HKEY_LOCAL_MACHINE, 64-bit view.
HRESULT ReadDword(const char* subKey, const char* valueName, DWORD& value);
// Creates the key when needed and writes a REG_SZ value with its terminating zero.
HRESULT WriteString(HKEY root, const char* subKey, const char* valueName, const std::string& text,
                    bool want64);
// Deletes a value under HKEY_LOCAL_MACHINE.
HRESULT DeleteValue(const char* subKey, const char* valueName);

} // namespace Registry

// True only for a 32-bit process on 64-bit Windows: its registry calls see the
// 32-bit view unless they ask for the other.
bool IsWow64();
