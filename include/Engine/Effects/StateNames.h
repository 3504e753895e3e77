// The words of effect descriptions for Direct3D 9 states and their values. Every
// lookup takes the text to find and an `expected` text that the caller passes empty:
// a text the table lacks gives 0 and `expected` tells what would have been accepted.
// Tables are filled on first use (main thread) and never change afterwards.
#pragma once

#include <windows.h>

#include <map>
#include <string>

using NameTable = std::map<std::string, DWORD>;

// `upperName` is looked up as given; a miss appends every name of the table,
// separated by ", ".
DWORD FindNameValue(const NameTable& table, const std::string& upperName, std::string& expected);

DWORD LookupTextureStageState(const char* name, std::string& expected);
DWORD ParseTextureStageStateValue(DWORD state, const char* value, std::string& expected);
DWORD LookupSamplerState(const char* name, std::string& expected);
DWORD ParseSamplerStateValue(DWORD state, const char* value, std::string& expected);
DWORD LookupRenderState(const char* name, std::string& expected);
DWORD ParseRenderStateValue(const char* value, DWORD state, std::string& expected);
DWORD LookupTransformState(const char* name, std::string& expected);
DWORD LookupDeclarationType(const char* name, std::string& expected);
DWORD LookupDeclarationUsage(const char* name, std::string& expected);
// Sets (does not append to) `expected` on a miss.
DWORD ParseShaderConstantType(const char* name, std::string& expected);

// Bytes of a vertex element of the type; 0 for a type without a size.
unsigned DeclarationTypeSize(DWORD type);
