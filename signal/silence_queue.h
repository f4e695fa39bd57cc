// SPDX-License-Identifier: MIT
// The connections whose latest bytes left an unfinished line, each due once its sender has been
// silent for a while; one timer serves them all.
#pragma once

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>

// Connections are known by ids only. Entries are kept in the order of their last bytes, so the
// timer only ever waits for the first one, however many there are.
class SilenceQueue
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Due = std::function<void(std::uint64_t id)>;

    // `due` gets each connection whose silence is over, oldest first, after taking it off the
    // queue; it may call back into the queue. `now` lets tests fix the time.
    SilenceQueue(std::chrono::milliseconds silence, Due due, Now now = Clock::now);
    SilenceQueue(const SilenceQueue&) = delete;
    SilenceQueue& operator=(const SilenceQueue&) = delete;

    // Bytes came that left an unfinished line: due a whole silence from now, after every other.
    void heard(std::uint64_t id);
    // Nothing of this connection waits any more.
    void forget(std::uint64_t id);
    // Due on the next turn of the event loop, before every other.
    void dueNow(std::uint64_t id);
    bool waiting(std::uint64_t id) const { return m_places.count(id) != 0; }
    // The queue's clock.
    Clock::time_point now() const { return m_now(); }

    // While paused nothing falls due; resuming arms the timer for what waits.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }

    // Hands every connection due by now to `due`, one at a time. The timer calls it.
    void takeDue();
    // The interval the timer was last started with, or -1 while it is stopped.
    int armedMs() const { return m_timer.isActive() ? m_timer.interval() : -1; }

private:
    struct Entry
    {
        std::uint64_t id;
        Clock::time_point dueAt;
    };
    void arm();
    void place(std::uint64_t id, Clock::time_point dueAt, bool first);

    const std::chrono::milliseconds m_silence;
    Due m_due;
    Now m_now;
    std::list<Entry> m_entries; // ordered by dueAt
    std::unordered_map<std::uint64_t, std::list<Entry>::iterator> m_places;
    QTimer m_timer;
    bool m_paused = false;
};
