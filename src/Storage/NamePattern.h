// The name patterns of FindFiles: ECMAScript, case-insensitive, whole-name matches.
#pragma once

#include <regex>
#include <string>

namespace Storage
{

inline std::regex CompileNamePattern(const std::string& pattern)
{
    return std::regex(pattern, std::regex::ECMAScript | std::regex::icase);
}

inline bool MatchesName(const std::regex& pattern, const std::string& name)
{
    return std::regex_match(name, pattern);
}

} // namespace Storage
