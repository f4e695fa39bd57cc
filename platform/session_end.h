// SPDX-License-Identifier: MIT
// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the GUI thread (self-pipe).
#pragma once

#include "base/unique_fd.h"

#include <QObject>

#include <vector>

class QSocketNotifier;

class SessionEndWatcher : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers; one watcher per process. A signal ignored at start stays ignored.
    explicit SessionEndWatcher(QObject* parent = nullptr);
    ~SessionEndWatcher() override;

signals:
    void sessionEnding(int signalNumber);

private:
    void drain();

    UniqueFd m_readEnd;
    std::vector<int> m_handled; // the signals whose handler this watcher installed
    QSocketNotifier* m_notifier = nullptr;
};
