// SPDX-License-Identifier: MIT
#include "platform/session_end.h"

#include "base/retry_on_eintr.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A handler notes the request in process-wide globals and writes the signal number into a pipe; a
// notifier on the read end later runs drain() in the event loop, which emits sessionEnding. The
// first handled signal also arms a timer whose ticks interrupt waiting calls and at last end the
// process. Setup goes from pipe to timer to handlers, and the destructor takes the signal handlers
// away before the timer and the pipe.
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

constexpr long kNsPerMs = 1000 * 1000;
constexpr long kFirstTickMs = 200;
// Tick n falls at 200 + (n - 1) * 100 ms, so the seventh falls at 800 ms.
constexpr long kTickMs = 100;
// The tick at 800 ms ends the process: the end then still keeps within a second.
constexpr int kTicksBeforeExit = 7;

// Written only by the signal handler, which may do nothing but write(2).
volatile sig_atomic_t g_writeEnd = -1;
volatile sig_atomic_t g_endAsked = 0;
volatile sig_atomic_t g_deadlineMade = 0;
volatile sig_atomic_t g_ticks = 0;
timer_t g_deadline{};

char g_stuckNote[1024];
volatile sig_atomic_t g_stuckNoteLength = 0;

void armDeadline()
{
    itimerspec ticks{};
    ticks.it_value.tv_nsec = kFirstTickMs * kNsPerMs;
    ticks.it_interval.tv_nsec = kTickMs * kNsPerMs;
    ::timer_settime(g_deadline, 0, &ticks, nullptr);
}

void onSignal(int signo)
{
    // The interrupted code may be about to read errno, which write() and the timer call can
    // change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (g_writeEnd >= 0)
        [[maybe_unused]] auto n = ::write(g_writeEnd, &byte, 1);
    // Later signals leave the timer alone: arming it again would restart the 200 ms wait and put
    // off the exit.
    if (!g_endAsked) {
        g_endAsked = 1;
        if (g_deadlineMade)
            armDeadline();
    }
    errno = saved;
}

// Interrupting is all a tick does until the last one.
void onDeadlineTick(int)
{
    const int saved = errno;
    g_ticks = g_ticks + 1;
    if (g_ticks >= kTicksBeforeExit) {
        [[maybe_unused]] auto n =
            ::write(STDERR_FILENO, g_stuckNote, static_cast<std::size_t>(g_stuckNoteLength));
        ::_exit(0);
    }
    errno = saved;
}

void makeDeadline()
{
    // The handler comes before the timer, as the default action of SIGALRM ends the process. If
    // either fails, signals are still reported but no deadline runs.
    struct sigaction sa {};
    sa.sa_handler = onDeadlineTick;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    if (::sigaction(SIGALRM, &sa, nullptr) != 0)
        return;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (::timer_create(CLOCK_MONOTONIC, &event, &g_deadline) == 0)
        g_deadlineMade = 1;
}

} // namespace

SessionEndWatcher::SessionEndWatcher(QObject* parent) : QObject(parent)
{
    int fds[2];
    // O_NONBLOCK lets drain() stop at an empty pipe and keeps the handler from waiting on a full
    // one.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the default actions stay: the process still ends
    m_readEnd.reset(fds[0]);
    g_writeEnd = fds[1];
    m_notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SessionEndWatcher::drain);

    makeDeadline();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int signo : kSignals)
        sigaddset(&sa.sa_mask, signo);
    sa.sa_flags = 0; // no SA_RESTART: see the header
    for (int signo : kSignals) {
        // An "ignore" inherited from the starter (nohup, a shell's background job) is its wish: kept.
        struct sigaction old = {};
        if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signo, &sa, nullptr) == 0)
            m_handled.push_back(signo);
    }
}

bool SessionEndWatcher::endAsked()
{
    return g_endAsked != 0;
}

void SessionEndWatcher::setStuckEndNote(std::string_view note)
{
    // One byte is left for the line end: a note of 2000 characters is cut to 1023, and the stored
    // length becomes 1024.
    const std::size_t length = std::min(note.size(), sizeof g_stuckNote - 1);
    g_stuckNoteLength = 0;
    std::copy_n(note.data(), length, g_stuckNote);
    g_stuckNote[length] = '\n';
    g_stuckNoteLength = static_cast<sig_atomic_t>(length + 1);
}

SessionEndWatcher::~SessionEndWatcher()
{
    if (!m_readEnd.valid())
        return;
    for (int signo : m_handled)
        ::signal(signo, SIG_DFL);
    if (g_deadlineMade) {
        g_deadlineMade = 0;
        ::timer_delete(g_deadline);
        ::signal(SIGALRM, SIG_DFL);
    }
    const int writeEnd = g_writeEnd;
    g_writeEnd = -1;
    ::close(writeEnd);
}

void SessionEndWatcher::drain()
{
    unsigned char byte = 0;
    int last = 0;
    // Empties the pipe and reports once: SIGTERM (15) followed by SIGINT (2) gives a single
    // sessionEnding(2).
    while (retryOnEintr([&] { return ::read(m_readEnd.get(), &byte, 1); }) == 1)
        last = byte;
    if (last != 0)
        emit sessionEnding(last);
}
