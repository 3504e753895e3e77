/*
 * Matches names against regular expressions while bounding the cost of both. A pattern is measured
 * before the regex library compiles it, and one that is too long, too deeply nested or too large
 * once its repetitions are written out is refused with an exception. Names are measured before
 * matching, and one that is too long is logged and counts as no match.
 */
#include "Engine/Utils/NameMatch.h"

#include "Engine/Utils/Log.h"

#include <cctype>
#include <vector>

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

[[noreturn]] void Refuse()
{
    // Uses the library's own exception type, so one handler covers these refusals and the errors
    // of std::regex itself.
    throw std::regex_error(std::regex_constants::error_complexity);
}

// The count a "{" at `i` asks for (the larger bound; an open "{m,}" counts as m + 1).
// Moves `i` to the closing brace; 1 when the brace is no counted repetition.
std::size_t RepetitionCount(const std::string& pattern, std::size_t& i)
{
    std::size_t j = i + 1, low = 0, high = 0;
    bool digits = false, comma = false, upper = false;
    for (; j < pattern.size() && pattern[j] != '}'; ++j)
    {
        const char c = pattern[j];
        if (std::isdigit(static_cast<unsigned char>(c)))
        {
            std::size_t& value = comma ? high : low;
            value = value * 10 + static_cast<std::size_t>(c - '0');
            // Tested at each digit, so a long run of digits is refused before the value can
            // overflow.
            if (value > kLargestExpandedPattern)
                Refuse();
            digits = true;
            upper = upper || comma;
        }
        else if (c == ',' && !comma)
            comma = true;
        else
            return 1;
    }
    // `i` is still unmoved here, so the caller goes on to count the characters after the brace as
    // ordinary items.
    if (j >= pattern.size() || !digits)
        return 1;
    i = j;
    // `{3}` gives 3, `{2,5}` gives 5 and `{2,}` gives 3.
    return comma ? (upper ? high : low + 1) : low;
}

// Walks the pattern once, counting items with their enclosing repetitions written out.
void CheckBounds(const std::string& pattern)
{
    if (pattern.size() > kLongestNamePattern)
        Refuse();
    // Sizes of the open groups; the last item's size, for a repetition that follows it.
    std::vector<std::size_t> groups(1, 0);
    std::size_t last = 0;
    bool inClass = false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        const char c = pattern[i];
        if (c == '\\')
        {
            if (i + 1 < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i + 1])) &&
                pattern[i + 1] != '0' && !inClass)
                Refuse(); // a back-reference
            // Skips the escaped character, so that `\(` opens no group and `\]` does not close a
            // class.
            ++i;
            if (!inClass)
                last = 1, groups.back() += 1;
            continue;
        }
        if (inClass)
        {
            inClass = c != ']';
            continue;
        }
        switch (c)
        {
        case '[':
            inClass = true;
            // A class counts as one item however many characters it lists.
            last = 1;
            groups.back() += 1;
            break;
        case '(':
            if (pattern.compare(i, 3, "(?=") == 0 || pattern.compare(i, 3, "(?!") == 0)
                Refuse();
            if (static_cast<int>(groups.size()) > kDeepestPatternGroup)
                Refuse();
            groups.push_back(0);
            break;
        case ')':
            if (groups.size() > 1)
            {
                // The closed group becomes the last item, with one added for the group itself, so
                // a repetition after it multiplies its whole content.
                last = groups.back() + 1;
                groups.pop_back();
                groups.back() += last;
            }
            break;
        case '{':
        {
            const std::size_t count = RepetitionCount(pattern, i);
            if (count > 1)
            {
                // The group already holds one copy, so count - 1 are added. For `(ab){3}` the
                // group closes with size 3, and the repetition brings the total to 3 + 3 * 2 = 9.
                groups.back() += last * (count - 1);
                last *= count;
            }
            else
                last = 1, groups.back() += 1;
            break;
        }
        default:
            last = 1;
            groups.back() += 1;
            break;
        }
        // Testing open groups as the walk goes on stops growth before the next repetition
        // multiplies it again.
        for (std::size_t size : groups)
            if (size > kLargestExpandedPattern)
                Refuse();
    }
}

} // namespace

std::regex CompileBoundedPattern(const std::string& pattern, std::regex::flag_type flags)
{
    CheckBounds(pattern);
    // The bounds must be checked first, since compiling is itself what writes repetitions out.
    // `__polynomial` is a libstdc++ flag that selects matching without exponential backtracking.
    return std::regex(pattern, flags | std::regex_constants::__polynomial);
}

// The results in `match` point into `name`, which must outlive them. A name that is too long
// leaves `match` untouched.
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
