// The random pool: least-picked first, never the same pick twice in a row.
#include "Engine/Utils/RandomPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

TEST(RandomPool, FivePicksGiveFiveDifferentItemsBeforeAnyRepeats)
{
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
    for (int size : {2, 3, 5})
    {
        RandomPool<int> pool;
        for (int i = 0; i < size; ++i)
            pool.Add(i + 1);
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
    EXPECT_EQ(empty.Next(), nullptr);
    EXPECT_EQ(empty.GetLast(), -1);
}

// Every pick comes from the candidates: the least-picked items other than the previous
// pick; over many picks the counts stay even.
TEST(RandomPool, PicksComeFromTheLeastPickedOthers)
{
    std::srand(11);
    RandomPool<int> pool;
    for (int i = 0; i < 4; ++i)
        pool.Add(i);
    for (int pick = 0; pick < 400; ++pick)
    {
        const std::vector<int> candidates = pool.GetCandidates();
        ASSERT_FALSE(candidates.empty());
        unsigned least = ~0u;
        for (std::size_t i = 0; i < pool.GetCount(); ++i)
            if (static_cast<int>(i) != pool.GetLast())
                least = std::min(least, pool.GetUseCount(i));
        for (int index : candidates)
        {
            EXPECT_NE(index, pool.GetLast());
            EXPECT_EQ(pool.GetUseCount(static_cast<std::size_t>(index)), least);
        }
        const int item = pool.Next();
        EXPECT_NE(std::find(candidates.begin(), candidates.end(), item), candidates.end());
    }
    for (std::size_t i = 0; i < pool.GetCount(); ++i)
        EXPECT_NEAR(pool.GetUseCount(i), 100u, 1u);

    // A fresh item joins with no picks and comes next; a reset forgets the last pick.
    pool.Add(4);
    EXPECT_EQ(pool.GetCandidates(), std::vector<int>{4});
    EXPECT_EQ(pool.Next(), 4);
    pool.ResetLast();
    EXPECT_EQ(pool.GetLast(), -1);
}
