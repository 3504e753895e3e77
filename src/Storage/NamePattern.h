// The name patterns of FindFiles: ECMAScript, case-insensitive, whole-name matches.
// Stored names are data (a container's directory names may be 65,535 bytes long), so
// they are matched through the length bound of NameMatch.h.
#pragma once

#include "Engine/Utils/NameMatch.h"

#include <regex>
#include <string>

namespace Storage
{

inline std::regex CompileNamePattern(const std::string& pattern)
{
    return CompileBoundedPattern(pattern, std::regex::ECMAScript | std::regex::icase);
}

inline bool MatchesName(const std::regex& pattern, const std::string& name)
{
    return MatchBoundedName(name, pattern, "Storage::FindFiles");
}

} // namespace Storage
