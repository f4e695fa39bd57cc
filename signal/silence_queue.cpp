// SPDX-License-Identifier: MIT
#include "signal/silence_queue.h"

SilenceQueue::SilenceQueue(std::chrono::milliseconds silence, Due due, Now now)
    : m_silence(silence), m_due(std::move(due)), m_now(std::move(now))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
    QObject::connect(&m_timer, &QTimer::timeout, [this] { takeDue(); });
}

void SilenceQueue::place(std::uint64_t id, Clock::time_point dueAt, bool first)
{
    forget(id);
    const auto at = m_entries.insert(first ? m_entries.begin() : m_entries.end(), Entry{id, dueAt});
    m_places.emplace(id, at);
}

void SilenceQueue::heard(std::uint64_t id)
{
    place(id, m_now() + m_silence, false);
    // A running timer is due for an older connection and re-arms itself from there.
    if (!m_timer.isActive() && !m_paused)
        arm();
}

void SilenceQueue::forget(std::uint64_t id)
{
    const auto found = m_places.find(id);
    if (found == m_places.end())
        return;
    m_entries.erase(found->second);
    m_places.erase(found);
}

void SilenceQueue::dueNow(std::uint64_t id)
{
    place(id, m_now(), true);
    if (!m_paused)
        m_timer.start(0);
}

void SilenceQueue::setPaused(bool paused)
{
    m_paused = paused;
    if (paused)
        m_timer.stop();
    else
        arm();
}

void SilenceQueue::arm()
{
    if (m_entries.empty()) {
        m_timer.stop();
        return;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(m_entries.front().dueAt - m_now()).count();
    m_timer.start(static_cast<int>(ms > 0 ? ms : 0));
}

void SilenceQueue::takeDue()
{
    if (m_paused)
        return; // unread bytes in the kernel may still finish the lines; resuming re-arms
    const auto now = m_now();
    // One at a time: `due` may forget, re-queue or pause anything.
    while (!m_entries.empty() && !m_paused) {
        const Entry first = m_entries.front();
        if (first.dueAt > now)
            break;
        forget(first.id);
        m_due(first.id);
    }
    if (!m_paused)
        arm();
}
