// Picks items at random so that the least-picked come first and the previous pick is
// never repeated while there is another choice: the wave sounds and the foam emission
// points take turns without a pattern a listener or viewer would notice.
#pragma once

#include <cstdlib>
#include <vector>

template <typename T> class RandomPool
{
public:
    void Add(const T& item)
    {
        m_Items.push_back(item);
        m_Counts.push_back(0);
    }
    void ResetLast() { m_Last = -1; }
    int GetLast() const { return m_Last; }
    std::size_t GetCount() const { return m_Items.size(); }
    unsigned GetUseCount(std::size_t index) const { return m_Counts[index]; }
    const T& GetItem(std::size_t index) const { return m_Items[index]; }

    // The indices, not excluded and not the last pick, whose count is the smallest; the
    // last pick alone when nothing else qualifies.
    const std::vector<int>& GetCandidates()
    {
        m_Candidates.clear();
        unsigned smallest = 0;
        for (int i = 0; i < static_cast<int>(m_Counts.size()); ++i)
        {
            if (i == m_Last || IsExcluded(i))
                continue;
            const unsigned count = m_Counts[static_cast<std::size_t>(i)];
            if (m_Candidates.empty() || count < smallest)
            {
                m_Candidates.clear();
                smallest = count;
            }
            if (count == smallest)
                m_Candidates.push_back(i);
        }
        if (m_Candidates.empty() && m_Last >= 0)
            m_Candidates.push_back(m_Last);
        return m_Candidates;
    }

    // The chosen index without counting it; -1 for an empty pool.
    int PeekIndex()
    {
        if (m_Items.empty())
            return m_Last;
        const std::vector<int>& candidates = GetCandidates();
        if (candidates.empty())
            return std::rand() % static_cast<int>(m_Items.size());
        return candidates[static_cast<std::size_t>(std::rand()) % candidates.size()];
    }
    // Chooses and counts the pick.
    void Pick()
    {
        if (m_Items.empty())
            return;
        m_Last = PeekIndex();
        if (m_Last >= 0 && m_Last < static_cast<int>(m_Counts.size()))
            ++m_Counts[static_cast<std::size_t>(m_Last)];
    }
    // Chooses, counts and returns the pick; a default item when there is none.
    T Next()
    {
        Pick();
        if (m_Last < 0 || m_Last >= static_cast<int>(m_Items.size()))
            return T();
        return m_Items[static_cast<std::size_t>(m_Last)];
    }

private:
    bool IsExcluded(int index) const
    {
        for (int excluded : m_Excluded)
            if (excluded == index)
                return true;
        return false;
    }

    std::vector<T> m_Items;
    std::vector<unsigned> m_Counts;
    int m_Last = -1;
    std::vector<int> m_Excluded;
    std::vector<int> m_Candidates;
};
