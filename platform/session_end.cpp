// SPDX-License-Identifier: MIT
#include "platform/session_end.h"

#include "base/retry_on_eintr.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Written only by the signal handler, which may do nothing but write(2).
volatile sig_atomic_t g_writeEnd = -1;

void onSignal(int signo)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (g_writeEnd >= 0)
        [[maybe_unused]] auto n = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the default actions stay: the process still ends
    m_readEnd.reset(fds[0]);
    g_writeEnd = fds[1];
    m_notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SessionEndWatcher::drain);

    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : kSignals) {
        // An "ignore" inherited from the starter (nohup, a shell's background job) is its wish: kept.
        struct sigaction old = {};
        if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signo, &sa, nullptr) == 0)
            m_handled.push_back(signo);
    }
}

SessionEndWatcher::~SessionEndWatcher()
{
    if (!m_readEnd.valid())
        return;
    for (int signo : m_handled)
        ::signal(signo, SIG_DFL);
    const int writeEnd = g_writeEnd;
    g_writeEnd = -1;
    ::close(writeEnd);
}

void SessionEndWatcher::drain()
{
    unsigned char byte = 0;
    int last = 0;
    while (retryOnEintr([&] { return ::read(m_readEnd.get(), &byte, 1); }) == 1)
        last = byte;
    if (last != 0)
        emit sessionEnding(last);
}
