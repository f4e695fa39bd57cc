// SPDX-License-Identifier: MIT
#include "platform/exact_timer.h"

#include "base/retry_on_eintr.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>

ExactTimer::ExactTimer(std::function<void()> due)
    : m_due(std::move(due)), m_fd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (m_fd.valid()) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { fire(); });
    } else {
        m_coarse.setSingleShot(true);
        m_coarse.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_coarse, &QTimer::timeout, [this] { fire(); });
    }
}

ExactTimer::~ExactTimer() = default;

void ExactTimer::start(std::int64_t ns)
{
    m_active = true;
    if (!m_fd.valid()) {
        m_coarse.start(static_cast<int>((ns + 999'999) / 1'000'000));
        return;
    }
    // A zero it_value would disarm the timer: a wait already over ends a nanosecond from now.
    const std::int64_t wait = ns > 0 ? ns : 1;
    itimerspec spec = {};
    spec.it_value.tv_sec = static_cast<time_t>(wait / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(wait % 1'000'000'000);
    ::timerfd_settime(m_fd.get(), 0, &spec, nullptr);
}

void ExactTimer::stop()
{
    m_active = false;
    if (!m_fd.valid()) {
        m_coarse.stop();
        return;
    }
    // Setting the timer also clears an expiry counted but not yet read.
    const itimerspec disarmed = {};
    ::timerfd_settime(m_fd.get(), 0, &disarmed, nullptr);
}

void ExactTimer::fire()
{
    if (m_fd.valid()) {
        std::uint64_t expiries = 0;
        if (retryOnEintr([&] { return ::read(m_fd.get(), &expiries, sizeof expiries); }) <= 0)
            return; // stopped, or restarted, after the expiry woke the loop
    }
    if (!m_active)
        return;
    m_active = false;
    m_due();
}
