// SPDX-License-Identifier: MIT
// A one-shot timer to the nanosecond on timerfd(2), for waits that must end on time: Qt's timers
// count whole milliseconds and its event loop rounds each wait up to the next one again, so a wait
// of one frame (16.7 ms at 60 Hz) ended up to two milliseconds late.
#pragma once

#include "base/unique_fd.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

class ExactTimer
{
public:
    // `due` is called from the event loop when a started wait is over.
    explicit ExactTimer(std::function<void()> due);
    ~ExactTimer();
    ExactTimer(const ExactTimer&) = delete;
    ExactTimer& operator=(const ExactTimer&) = delete;

    // Starts a wait of `ns` nanoseconds, replacing one that runs.
    void start(std::int64_t ns);
    void stop();
    bool isActive() const { return m_active; }

private:
    void fire();

    std::function<void()> m_due;
    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // Without a timerfd (no descriptor to spare), Qt's timer, the wait rounded up to a millisecond.
    QTimer m_coarse;
    bool m_active = false;
};
