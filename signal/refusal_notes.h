// SPDX-License-Identifier: MIT
// Which refused senders were told of on standard error lately, so that a flood of refused
// connections writes a line per address at most once a minute, and at most a few lines a minute in
// all, in bounded memory; what was left out is summed up in one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>

class RefusalNotes
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kQuiet = std::chrono::minutes(1);
    // Addresses remembered at once; beyond that the oldest note is dropped, so under a flood from
    // more addresses than this in a minute an address may be told of again sooner.
    static constexpr std::size_t kRemembered = 1024;
    // Lines told of in one minute, whatever the number of addresses: a flood from many addresses
    // would otherwise fill a journal with a line per connection.
    static constexpr int kNotesPerMinute = 10;
    // Distinct addresses counted for the summary; beyond that it says "at least".
    static constexpr std::size_t kCountedAddresses = 65536;

    struct Summary
    {
        std::uint64_t connections = 0;
        std::size_t addresses = 0;
        bool moreAddresses = false; // more than kCountedAddresses
    };

    // True when `address` is to be told of now: not told of within the last minute, and the
    // minute's lines are not used up. Otherwise the refusal counts towards the summary.
    bool shouldTell(std::uint32_t address, Clock::time_point now);
    // Once the minute in which refusals were left out is over: what was left out in it. The next
    // refusal begins a new minute.
    std::optional<Summary> takeSummary(Clock::time_point now);
    // When the current minute ends (the summary's time), while refusals were left out.
    std::optional<Clock::time_point> summaryDue() const;
    std::size_t remembered() const { return m_notes.size(); }

private:
    bool firstInMinutes(std::uint32_t address, Clock::time_point now);

    struct Note
    {
        std::uint32_t address;
        Clock::time_point at;
    };
    std::deque<Note> m_notes; // oldest first
    std::unordered_set<std::uint32_t> m_recent;

    std::optional<Clock::time_point> m_minuteStart;
    int m_toldThisMinute = 0;
    std::uint64_t m_leftOut = 0;
    std::unordered_set<std::uint32_t> m_leftOutAddresses;
    bool m_moreAddresses = false;
};

// "... and 5,412 more refused connections from 4,100 addresses in the last minute"
std::string summaryText(const RefusalNotes::Summary& summary);
