// SPDX-License-Identifier: MIT
// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the GUI thread (self-pipe).
#pragma once

#include "base/unique_fd.h"

#include <QObject>

#include <string_view>
#include <vector>

class QSocketNotifier;

// The handlers do not restart the call they interrupt, so that a write that waits for a file that
// takes nothing (a FIFO nobody reads) returns and the end can run. From the first signal on, a
// deadline ticks: every 100 ms from 200 ms on it interrupts again whatever waits (a write entered
// just after the check of endAsked()), and at 800 ms it writes the stuck-end note to standard error
// and ends the process with exit code 0, for a write that no signal interrupts (a hung network
// share), which only the end of the whole process releases.
class SessionEndWatcher : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers; one watcher per process. A signal ignored at start stays ignored.
    explicit SessionEndWatcher(QObject* parent = nullptr);
    ~SessionEndWatcher() override;

    // True from the first handled signal on; safe to call from anywhere, a signal handler included.
    static bool endAsked();
    // The note that the deadline writes to standard error (a line end is added); the last one set is
    // kept, cut to 1 KiB. Set it outside of signal handlers.
    static void setStuckEndNote(std::string_view note);

signals:
    void sessionEnding(int signalNumber);

private:
    void drain();

    UniqueFd m_readEnd;
    std::vector<int> m_handled; // the signals whose handler this watcher installed
    QSocketNotifier* m_notifier = nullptr;
};
