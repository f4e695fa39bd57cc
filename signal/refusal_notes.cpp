// SPDX-License-Identifier: MIT
#include "signal/refusal_notes.h"

// Decides whether a refused connection gets a line of its own or is only counted, and words the
// counts as one sentence. A told address sits in both m_notes, for expiry in order of time, and
// m_recent, for lookup, so the two must change together. Callers take a due summary before asking
// about the next refusal, because a minute with left-out refusals ends only in takeSummary.
bool RefusalNotes::firstInMinutes(std::uint32_t address, Clock::time_point now)
{
    while (!m_notes.empty() && now - m_notes.front().at >= kQuiet) {
        m_recent.erase(m_notes.front().address);
        m_notes.pop_front();
    }
    return m_recent.count(address) == 0;
}

bool RefusalNotes::shouldTell(std::uint32_t address, Clock::time_point now)
{
    if (m_minuteStart && now - *m_minuteStart >= kQuiet && m_leftOut == 0)
        m_minuteStart.reset(); // an uneventful minute needs no summary
    if (!m_minuteStart) {
        m_minuteStart = now;
        m_toldThisMinute = 0;
    }
    // A refusal left out here adds no note, so an eleventh new address in one minute is counted
    // now and can still be told of in a later one.
    if (firstInMinutes(address, now) && m_toldThisMinute < kNotesPerMinute) {
        if (m_notes.size() == kRemembered) {
            m_recent.erase(m_notes.front().address);
            m_notes.pop_front();
        }
        m_notes.push_back({address, now});
        m_recent.insert(address);
        ++m_toldThisMinute;
        return true;
    }
    ++m_leftOut;
    // Once the set is full, an address already in it changes nothing and a new one only sets the
    // flag.
    if (m_leftOutAddresses.size() < kCountedAddresses)
        m_leftOutAddresses.insert(address);
    else
        m_moreAddresses = m_moreAddresses || !m_leftOutAddresses.count(address);
    return false;
}

std::optional<RefusalNotes::Clock::time_point> RefusalNotes::summaryDue() const
{
    if (!m_minuteStart || m_leftOut == 0)
        return std::nullopt;
    return *m_minuteStart + kQuiet;
}

std::optional<RefusalNotes::Summary> RefusalNotes::takeSummary(Clock::time_point now)
{
    const auto due = summaryDue();
    if (!due || now < *due)
        return std::nullopt;
    Summary summary{m_leftOut, m_leftOutAddresses.size(), m_moreAddresses};
    m_minuteStart.reset();
    m_leftOut = 0;
    std::unordered_set<std::uint32_t>().swap(m_leftOutAddresses); // a flood's memory goes back
    m_moreAddresses = false;
    return summary;
}

namespace {

// Appended digit by digit: gcc 12 at -O3 takes an insert into the string for an overlapping copy.
std::string withThousands(std::uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where a multiple of three digits remains: 5412 has three left at i = 1,
        // giving 5,412.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

} // namespace

std::string summaryText(const RefusalNotes::Summary& summary)
{
    return "... and " + withThousands(summary.connections) + " more refused connection" +
           (summary.connections == 1 ? "" : "s") + " from " + (summary.moreAddresses ? "more than " : "") +
           withThousands(summary.addresses) + " address" +
           (summary.addresses == 1 && !summary.moreAddresses ? "" : "es") + " in the last minute";
}
