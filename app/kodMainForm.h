// SPDX-License-Identifier: MIT
// TMainForm, the main window: its layout, and the handlers that wire start-up, reading and the close.
#pragma once

#include "app/blocked_close.h"
#include "app/box_queue.h"
#include "app/receiver_sink.h"
#include "app/window_size.h"
#include "platform/instance_lock.h"
#include "signal/listener.h"
#include "store/clock.h"

#include <QWidget>

#include <exception>
#include <memory>
#include <string>

class MemoView;
class QPushButton;
class SessionEndWatcher;

// Where the window finds its files, its clock and its single-instance guard, and what tells it the
// session ends; tests pass their own.
struct FormEnvironment
{
    std::string folder;  // the folder of the executable
    Clock* clock = nullptr;
    // Heard from the start of FormCreate on, so a signal also ends a run whose start-up box is open.
    SessionEndWatcher* sessionEnd = nullptr;
    // A guard that the caller may already have taken; the window takes one of its own when null.
    InstanceLock* guard = nullptr;
};

class TMainForm : public QWidget, public ClientReadHandler, private FailureReporter
{
    Q_OBJECT
public:
    static constexpr int kWidth = kWindowWidth;
    static constexpr int kHeight = kWindowHeight;

    // Builds the layout, then runs FormCreate.
    TMainForm(bool background, FormEnvironment env);
    ~TMainForm() override;

    // True when another instance runs: this one must end at once, showing nothing.
    bool endsAtOnce() const { return m_endsAtOnce; }

    MemoView* Memo = nullptr;
    QPushButton* Button1 = nullptr;
    Listener* Serwer = nullptr;

    void SerwerClientRead(Listener& sender, ClientSocket& socket);
    // The listener's read event, which is SerwerClientRead.
    void clientRead(Listener& sender, ClientSocket& socket) override { SerwerClientRead(sender, socket); }

    // The session is ending (a signal, or the display went away): the unfinished text lines already
    // read and everything buffered reach the log, and the process ends with code 0. No tone, box or
    // display on the way: an unfinished tone line is dropped.
    [[noreturn]] void endSession();

    // The position rule: right edge on the screen's right edge, bottom 30 pixels above its bottom.
    static QPoint placeFor(const QRect& screen, const QSize& window);

    LogFile& logFile() { return m_sink->log(); }
    BoxQueue& boxes() { return m_boxes; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void Button1Click();
    void closeWhileBlocked();
    // The close handler after the unfinished lines already read, with reading paused; on a failure
    // reading goes on as before, the failure is reported, and false comes back.
    bool closeLog();
    void reportFailure(std::exception_ptr failure) override;

    bool m_background;
    bool m_endsAtOnce = false;
    FormEnvironment m_env;
    std::unique_ptr<SystemClock> m_ownClock;
    InstanceLock m_ownGuard;
    BoxQueue m_boxes;
    std::unique_ptr<ReceiverSink> m_sink; // built with the display it writes to
    std::unique_ptr<BlockedCloseWatcher> m_blockedClose;
};
