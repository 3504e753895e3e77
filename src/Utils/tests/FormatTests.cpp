/*
 * Pins the limits of the two formatters: FormatString gives up on output beyond 4090 characters
 * and returns an empty text, while FormatTemp cuts it and returns a pointer into a ring of ten
 * reused buffers.
 */
#include "Engine/Utils/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

TEST(FormatStringTest, ReturnsUpTo4090CharactersElseAnEmptyText)
{
    struct Case
    {
        std::size_t length;
        std::size_t expectedLength;
    };
    // 4090 is the last length kept whole, and one character more loses everything.
    const Case cases[] = {{0, 0}, {1, 1}, {4089, 4089}, {4090, 4090}, {4091, 0}, {20000, 0}};
    for (const Case& c : cases)
    {
        std::string argument(c.length, 'q');
        std::string result = FormatString("%s", argument.c_str());
        EXPECT_EQ(result.size(), c.expectedLength) << "output of " << c.length << " characters";
        // For the rejected lengths substr(0, 0) is empty, so one comparison covers both outcomes.
        EXPECT_EQ(result, argument.substr(0, c.expectedLength));
    }
}

TEST(FormatStringTest, FormatsArgumentsAndKeepsPercentSignsOfArguments)
{
    EXPECT_EQ(FormatString("%d-%s-%.3f", 42, "x", 1.5), "42-x-1.500");
    // Percent signs in an argument are plain data and must not be read as further conversions.
    EXPECT_EQ(FormatString("%s", "100% %s %n"), "100% %s %n");
    EXPECT_EQ(FormatString("%04X", 0xbeefu), "BEEF");
}

TEST(FormatTempTest, CutsAt14997Characters)
{
    std::string argument(20000, 'z');
    EXPECT_EQ(std::strlen(FormatTemp("%s", argument.c_str())), 14997u);
    EXPECT_STREQ(FormatTemp("%s|%d", "a", 5), "a|5");
}

TEST(FormatTempTest, RingOfTenBuffersKeepsTheLastTenResults)
{
    const char* results[11];
    for (int i = 0; i < 11; ++i)
        results[i] = FormatTemp("result %d", i);
    // The end pointer leaves out results[10], so just the first ten calls have to differ.
    std::set<const char*> distinct(results, results + 10);
    EXPECT_EQ(distinct.size(), 10u);
    // The eleventh call reuses the first buffer, so results[0] now reads "result 10". The loop
    // below therefore starts at 1.
    EXPECT_EQ(results[10], results[0]);
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(std::string(results[i]), "result " + std::to_string(i));
}
