// SPDX-License-Identifier: MIT
// One memory budget for the unfinished lines of all connections together.
#pragma once

#include <cstddef>

// Each connection may keep an unfinished line of up to kMaxPendingLine bytes; ten thousand slow
// senders would so hold gigabytes. Past the budget, a connection's unfinished line is handed over
// at once as a whole line, as if its sender had fallen silent: nothing is lost, the line is only
// cut where that read ended.
class TailBudget
{
public:
    // Room for about a thousand lines at the longest, far more than honest senders ever leave
    // unfinished at once, and well within a desk machine's memory.
    static constexpr std::size_t kDefaultBytes = std::size_t{64} * 1024 * 1024;
    // Once this much was given back, the free pages are worth returning to the system.
    static constexpr std::size_t kTrimAfter = std::size_t{8} * 1024 * 1024;

    explicit TailBudget(std::size_t bytes = kDefaultBytes) : m_limit(bytes) {}

    // How long an unfinished line may grow for a connection that now holds `held` bytes of it.
    std::size_t roomFor(std::size_t held) const
    {
        const std::size_t others = m_used - held;
        return others >= m_limit ? 0 : m_limit - others;
    }
    // The connection's charge goes from `held` to `now`; `held` is updated.
    void recharge(std::size_t& held, std::size_t now)
    {
        if (now < held)
            m_givenBack += held - now;
        m_used = m_used - held + now;
        held = now;
    }
    std::size_t used() const { return m_used; }
    // True, once, each time kTrimAfter bytes were given back since the last time.
    bool takeTrimDue()
    {
        if (m_givenBack < kTrimAfter)
            return false;
        m_givenBack = 0;
        return true;
    }

private:
    std::size_t m_limit;
    std::size_t m_used = 0;
    std::size_t m_givenBack = 0;
};
