// SPDX-License-Identifier: MIT
#include "text/sender_list.h"

#include <algorithm>

SenderList::SenderList(std::vector<Ipv4Range> ranges) : m_everyone(false)
{
    std::sort(ranges.begin(), ranges.end(),
              [](const Ipv4Range& a, const Ipv4Range& b) { return a.first < b.first; });
    for (const Ipv4Range& range : ranges) {
        if (!m_ranges.empty() &&
            (m_ranges.back().last == UINT32_MAX || range.first <= m_ranges.back().last + 1))
            m_ranges.back().last = std::max(m_ranges.back().last, range.last);
        else
            m_ranges.push_back(range);
    }
}

bool SenderList::allows(std::uint32_t address) const
{
    if (m_everyone)
        return true;
    // The last range that starts at or before the address is the only one that can hold it.
    const auto after =
        std::upper_bound(m_ranges.begin(), m_ranges.end(), address,
                         [](std::uint32_t a, const Ipv4Range& range) { return a < range.first; });
    return after != m_ranges.begin() && address <= std::prev(after)->last;
}
