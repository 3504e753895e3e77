// Values of an open registry key read and written with defaults (of the DXUtil group
// of helpers).
#pragma once

#include <windows.h>

namespace DXUtil
{

// These read into a caller's buffer of `size` bytes; on any failure the default is
// stored (cut to the buffer). They always return S_OK.
HRESULT RegReadString(HKEY key, const char* name, char* buffer, DWORD size, const char* defaultText);
HRESULT RegReadInt(HKEY key, const char* name, DWORD* value, DWORD defaultValue);
HRESULT RegReadBool(HKEY key, const char* name, BOOL* value, BOOL defaultValue);
HRESULT RegReadGuid(HKEY key, const char* name, GUID* value, const GUID& defaultValue);
// E_FAIL when the write fails.
HRESULT RegWriteString(HKEY key, const char* name, const char* text);
HRESULT RegWriteInt(HKEY key, const char* name, DWORD value);
HRESULT RegWriteBool(HKEY key, const char* name, BOOL value);
HRESULT RegWriteGuid(HKEY key, const char* name, const GUID& value);

} // namespace DXUtil
