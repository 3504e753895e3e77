// The program's registry access. Results are S_OK or E_FAIL; nothing is logged and
// outputs are left alone on failure. `want64` asks for the 64-bit view, which a
// 32-bit process on 64-bit Windows must request explicitly.
#pragma once

#include <windows.h>

#include <string>

namespace Registry
{

// Reads a REG_SZ value. A value of zero bytes leaves `text` unchanged; a value
// stored without its terminating zero is read whole and no further.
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
