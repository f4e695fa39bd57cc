// SPDX-License-Identifier: MIT
// Which IPv4 addresses may send: everyone, or a set of address ranges.
#pragma once

#include <cstdint>
#include <vector>

struct Ipv4Range
{
    std::uint32_t first; // host byte order
    std::uint32_t last;
};

class SenderList
{
public:
    SenderList() = default; // everyone
    // Only the addresses in these ranges; overlapping and touching ranges are merged.
    explicit SenderList(std::vector<Ipv4Range> ranges);

    bool everyone() const { return m_everyone; }
    // A binary search over disjoint ranges: a few comparisons even for a long list.
    bool allows(std::uint32_t address) const;

private:
    bool m_everyone = true;
    std::vector<Ipv4Range> m_ranges; // sorted, disjoint, not touching
};
