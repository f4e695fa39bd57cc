// SPDX-License-Identifier: MIT
// Turns SIGTERM, SIGHUP and SIGINT into a Qt signal on the GUI thread (self-pipe).
#pragma once

#include "base/unique_fd.h"

#include <QObject>

class QSocketNotifier;

class SessionEndWatcher : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers; one watcher per process.
    explicit SessionEndWatcher(QObject* parent = nullptr);
    ~SessionEndWatcher() override;

signals:
    void sessionEnding(int signalNumber);

private:
    void drain();

    UniqueFd m_readEnd;
    QSocketNotifier* m_notifier = nullptr;
};
