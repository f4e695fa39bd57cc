// SPDX-License-Identifier: MIT
#include "signal/refusal_notes.h"

bool RefusalNotes::shouldTell(std::uint32_t address, Clock::time_point now)
{
    while (!m_notes.empty() && now - m_notes.front().at >= kQuiet) {
        m_recent.erase(m_notes.front().address);
        m_notes.pop_front();
    }
    if (m_recent.count(address))
        return false;
    if (m_notes.size() == kRemembered) {
        m_recent.erase(m_notes.front().address);
        m_notes.pop_front();
    }
    m_notes.push_back({address, now});
    m_recent.insert(address);
    return true;
}
