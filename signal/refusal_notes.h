// SPDX-License-Identifier: MIT
// Which refused senders were told of on standard error lately, so that a flood of refused
// connections writes a line per address at most once a minute, in bounded memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_set>

class RefusalNotes
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kQuiet = std::chrono::minutes(1);
    // Addresses remembered at once; beyond that the oldest note is dropped, so under a flood from
    // more addresses than this in a minute an address may be told of again sooner.
    static constexpr std::size_t kRemembered = 1024;

    // True when `address` has not been told of within the last minute: the caller tells of it now.
    bool shouldTell(std::uint32_t address, Clock::time_point now);
    std::size_t remembered() const { return m_notes.size(); }

private:
    struct Note
    {
        std::uint32_t address;
        Clock::time_point at;
    };
    std::deque<Note> m_notes; // oldest first
    std::unordered_set<std::uint32_t> m_recent;
};
