// SPDX-License-Identifier: MIT
// The main window: its layout, the start-up and close handlers, and the read handler's sink.
#pragma once

#include "app/blocked_close.h"
#include "app/boxes.h"
#include "platform/beeper.h"
#include "platform/instance_lock.h"
#include "signal/interpreter.h"
#include "signal/listener.h"
#include "store/log_file.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

class MemoView;
class QPushButton;

// Where the window finds its files, its clock and its single-instance guard; tests pass their own.
struct FormEnvironment
{
    std::string folder;  // the folder of the executable
    Clock* clock = nullptr;
    // A guard that the caller may already have taken; the window takes one of its own when null.
    InstanceLock* guard = nullptr;
};

class TMainForm : public QWidget, public ReadHandler, private SignalSink
{
    Q_OBJECT
public:
    static constexpr int kWidth = 375;
    static constexpr int kHeight = 86;

    // Builds the layout, then runs FormCreate.
    TMainForm(bool background, FormEnvironment env);
    ~TMainForm() override;

    // True when another instance runs: this one must end at once, showing nothing.
    bool endsAtOnce() const { return m_endsAtOnce; }
    bool background() const { return m_background; }

    MemoView* Memo = nullptr;
    QPushButton* Button1 = nullptr;
    Listener* Serwer = nullptr;

    void SerwerClientRead(Listener& sender, ClientSocket& socket) override;

    // The session is ending (a signal, or the display went away): everything buffered reaches
    // the log and the process ends with code 0, without boxes.
    [[noreturn]] void endSession();

    // The position rule: right edge on the screen's right edge, bottom 30 pixels above its bottom.
    static QPoint placeFor(const QRect& screen, const QSize& window);

    LogFile& logFile() { return *m_log; }
    BoxGate& boxGate() { return m_boxes; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void Button1Click();
    void closeWhileBlocked();
    // The close handler after the unfinished lines already read, with reading paused; a failure is
    // reported, reading goes on as before, and false comes back.
    bool closeLog();
    void reportFailure(std::exception_ptr failure);

    // SignalSink: what the interpreter changes.
    void clearDisplay() override;
    void addLineToDisplay(std::string_view line) override;
    void writeRecordHeader() override;
    void writeTextLine(std::string_view line) override;
    void beep(std::uint16_t frequencyHz) override;
    void showInvalidData(std::string_view line) override;

    bool m_background;
    bool m_endsAtOnce = false;
    FormEnvironment m_env;
    std::unique_ptr<SystemClock> m_ownClock;
    InstanceLock m_ownGuard;
    std::unique_ptr<LogFile> m_log;
    Beeper m_beeper;
    BoxGate m_boxes;
    QTimer m_probeTimer;
    std::unique_ptr<BlockedCloseWatcher> m_blockedClose;
};
