#include "Engine/Utils/NameMatch.h"

#include "Engine/Utils/Log.h"

namespace
{

bool IsShortEnough(const std::string& name, const char* context)
{
    if (name.size() <= kLongestMatchedName)
        return true;
    LogPrint(&g_Log, "%s: name \"%.64s...\" of %u characters is longer than %u; not matched\n", context,
             name.c_str(), static_cast<unsigned>(name.size()), static_cast<unsigned>(kLongestMatchedName));
    return false;
}

} // namespace

bool MatchBoundedName(const std::string& name, const std::regex& pattern, const char* context,
                      std::smatch* match)
{
    if (!IsShortEnough(name, context))
        return false;
    if (match)
        return std::regex_match(name, *match, pattern);
    return std::regex_match(name, pattern);
}

bool SearchBoundedName(const std::string& name, const std::regex& pattern, const char* context)
{
    return IsShortEnough(name, context) && std::regex_search(name, pattern);
}
