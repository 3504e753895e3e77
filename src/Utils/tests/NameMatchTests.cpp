// Patterns from data: the ones past the bounds are refused before the library compiles
// them, and the rest match in time bounded by name and pattern, even the ones that
// backtrack exponentially in a backtracking matcher.
#include "Engine/Utils/NameMatch.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// A count of zero gives an empty string.
std::string Repeat(const std::string& text, std::size_t count)
{
    std::string result;
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

// Only std::regex_error counts as a refusal; an exception of another type leaves the helper and
// fails the test. A pattern over a bound and one with bad syntax, such as "([", therefore look the
// same here.
bool Refused(const std::string& pattern)
{
    try
    {
        CompileBoundedPattern(pattern);
        return false;
    }
    catch (const std::regex_error&)
    {
        return true;
    }
}

} // namespace

TEST(NameMatch, PatternsPastTheBoundsAreRefusedBeforeTheyAreCompiled)
{
    struct Case
    {
        const char* name;
        std::string pattern;
        bool refused;
    };
    // Limits are tried in pairs, at the bound and one past it, using the header's constants, so
    // the cases follow when a bound changes. Nested repetitions multiply: in ((a{20}){20}){20}
    // each count is smaller than the accepted 100, but together they stand for 20 * 20 * 20 = 8000
    // copies of the letter.
    const Case cases[] = {
        {"a plain name", "Palm_leaves01", false},
        {"the scene's own kinds", "Dummy_foam\\d\\d|Foam_piece\\d\\d|(Temple0[1-3])_Bip01", false},
        {"a class, anchors and a group", "^[A-Za-z_]+(0[1-9]|1[0-2])$", false},
        {"a pattern at the length bound", Repeat("x", kLongestNamePattern), false},
        {"a pattern one past the length bound", Repeat("x", kLongestNamePattern + 1), true},
        {"20,000 characters", Repeat("a", 20000), true},
        {"50,000 nested groups", Repeat("(", 50000) + Repeat(")", 50000), true},
        {"groups nested at the depth bound", Repeat("(", kDeepestPatternGroup) + "a" + Repeat(")", kDeepestPatternGroup),
         false},
        {"groups nested one past the depth bound",
         Repeat("(", kDeepestPatternGroup + 1) + "a" + Repeat(")", kDeepestPatternGroup + 1), true},
        {"a counted repetition within the size bound", "a{100}", false},
        {"a counted repetition past the size bound", "a{100000}", true},
        {"nested counted repetitions", "((a{20}){20}){20}", true},
        {"an open counted repetition", "(ab){300,}", true},
        {"a back-reference", "(a)\\1", true},
        {"a look-ahead", "a(?=b)", true},
        {"a negative look-ahead", "a(?!b)", true},
        {"an invalid expression", "([", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Refused(c.pattern), c.refused);
    }
}

TEST(NameMatch, PatternsThatBacktrackExponentiallyEndAtOnce)
{
    // The longest name allowed, all "a", while each pattern below needs a final b, c or x. A
    // backtracking matcher would try every way of dividing the letters before it could answer no.
    const std::string name = Repeat("a", kLongestMatchedName);
    for (const char* pattern : {"(a*)*b", "(a|a)*b", "(a|aa)*c", "(.*a){12}x", "(a?){30}a{30}b"})
    {
        SCOPED_TRACE(pattern);
        const std::regex expression = CompileBoundedPattern(pattern);
        EXPECT_FALSE(MatchBoundedName(name, expression, "test"));
        // A search may start anywhere in the name, but the missing letter is nowhere in it, so the
        // answer is still no.
        EXPECT_FALSE(SearchBoundedName(name, expression, "test"));
    }
    // Without the trailing letter the same nested star matches, which shows that the refusals
    // above come from matching and not from the length of the name.
    const std::regex expression = CompileBoundedPattern("(a*)*");
    EXPECT_TRUE(MatchBoundedName(name, expression, "test"));
    // Case-insensitive patterns, as the storages use them.
    EXPECT_TRUE(MatchBoundedName("PALM.DDS", CompileBoundedPattern("palm\\.dds", std::regex::ECMAScript |
                                                                                   std::regex::icase),
                                 "test"));
}
