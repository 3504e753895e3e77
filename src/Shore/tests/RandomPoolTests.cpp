// The random pool: least-picked first, never the same pick twice in a row.
#include "Engine/Shore/RandomPool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

TEST(RandomPool, FivePicksGiveFiveDifferentItemsBeforeAnyRepeats)
{
    // The pool is built afresh for each seed but kept through the four rounds, so its use counts
    // carry over. After five picks all counts are equal again, and the next five must again cover
    // every item.
    for (unsigned seed : {1u, 7u, 12345u})
    {
        std::srand(seed);
        RandomPool<int> pool;
        for (int i = 1; i <= 5; ++i)
            pool.Add(i * 10);
        for (int round = 0; round < 4; ++round)
        {
            std::set<int> seen;
            for (int i = 0; i < 5; ++i)
                seen.insert(pool.Next());
            EXPECT_EQ(seen.size(), 5u) << "seed " << seed << " round " << round;
        }
    }
}

TEST(RandomPool, NeverTheSamePickTwiceInARow)
{
    std::srand(3);
    // One item is left out because it can only repeat.
    for (int size : {2, 3, 5})
    {
        RandomPool<int> pool;
        for (int i = 0; i < size; ++i)
            pool.Add(i + 1);
        // The items run from 1 to size, so 0 matches none and the first pick always passes.
        int previous = 0;
        for (int i = 0; i < 200; ++i)
        {
            const int pick = pool.Next();
            EXPECT_NE(pick, previous) << size << " items, pick " << i;
            previous = pick;
        }
    }
}

TEST(RandomPool, OneItemAlwaysAndAnEmptyPoolGivesTheDefault)
{
    RandomPool<const char*> single;
    single.Add("wave");
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(single.Next(), "wave");
    EXPECT_EQ(single.GetUseCount(0), 5u);

    RandomPool<const char*> empty;
    // An empty pool returns the value-initialised item, and the index of the last pick stays at
    // -1.
    EXPECT_EQ(empty.Next(), nullptr);
    EXPECT_EQ(empty.GetLast(), -1);
}
