// SPDX-License-Identifier: MIT
#include "app/repaint_pacer.h"

#include <algorithm>
#include <chrono>

#include <time.h>

// Spaces repaints by two clocks: the steady one tells how long ago the last paint began, the
// thread's processor time what it cost. repaintIn() grants one request, and further ones get
// nothing until paintStarted() clears the mark, so a granted request must lead to a paint.
RepaintPacer::Clocks RepaintPacer::systemClocks()
{
    return {[] {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            },
            [] {
                timespec ts = {};
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
            }};
}

RepaintPacer::RepaintPacer(Clocks clocks) : m_clocks(std::move(clocks)) {}

std::optional<std::int64_t> RepaintPacer::repaintIn(const std::function<std::int64_t()>& frameNs)
{
    if (m_asked)
        return std::nullopt;
    m_asked = true;
    if (!m_lastPaintAt)
        return 0;
    // With a 16 ms frame and a 5 ms paint the spacing is max(16, 50) = 50 ms; 20 ms after the last
    // paint began, the wait is 30 ms.
    const std::int64_t spacing = std::max(frameNs(), kPaintShare * m_paintNs);
    const std::int64_t since = m_clocks.steady() - *m_lastPaintAt;
    return std::max<std::int64_t>(0, spacing - since);
}

void RepaintPacer::paintStarted()
{
    m_lastPaintAt = m_clocks.steady();
    m_paintCpuStart = m_clocks.cpu();
    m_asked = false;
}

void RepaintPacer::paintEnded()
{
    m_paintNs = m_clocks.cpu() - m_paintCpuStart;
}
