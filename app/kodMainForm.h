// SPDX-License-Identifier: MIT
// TMainForm, the main window: its layout, and the handlers that wire start-up, reading and the close.
#pragma once

#include "app/box_queue.h"
#include "app/receiver_sink.h"
#include "app/window_size.h"
#include "desktop/desktop_windows.h"
#include "desktop/null_desktop.h"
#include "platform/instance_lock.h"
#include "signal/listener.h"
#include "store/clock.h"

#include <QWidget>

#include <exception>
#include <memory>
#include <string>
#include <vector>

class MemoView;
class QPushButton;
class SessionEndWatcher;
class TlsContext;
struct Settings;

// Where the window finds its files, its clock and its single-instance guard, what tells it the
// session ends, and the desktop it asks for its window's hints; tests pass their own.
struct FormEnvironment
{
    std::string folder; // the folder of the executable
    Clock* clock = nullptr;
    // Heard from the start of FormCreate on, so a signal also ends a run whose start-up box is open.
    SessionEndWatcher* sessionEnd = nullptr;
    // The single-instance guard, already tried by the caller: the window ends at once when another
    // instance holds it.
    const InstanceLock* guard = nullptr;
    // The desktop chosen with the platform; the null one when null.
    DesktopWindows* desktop = nullptr;
};

class TMainForm : public QWidget, private LineHandler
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
    // The TLS port's listener, when the settings ask for TLS.
    Listener* SerwerTLS = nullptr;

    // The lines of one read of a sender's connection; holds the sender while its invalid-data box
    // is open.
    Taken SerwerClientRead(std::uint64_t sender, std::span<const std::string_view> lines);

    // The session is ending (a signal, or the display went away): the unfinished text lines already
    // read and everything buffered reach the log, and the process ends with code 0. No tone, box or
    // display on the way: an unfinished tone line is dropped.
    [[noreturn]] void endSession();

    // The position rule: right edge on the screen's right edge, bottom 30 pixels above its bottom,
    // unless a panel (what the screen has beyond its work area) would cover it there; then in the
    // bottom-right corner of the work area. Never off the work area's top or left edge.
    static QPoint placeFor(const QRect& screen, const QRect& workArea, const QSize& window);
    // The same on a screen without panels.
    static QPoint placeFor(const QRect& screen, const QSize& window)
    {
        return placeFor(screen, screen, window);
    }

    LogFile& logFile() { return m_sink->log(); }
    BoxQueue& boxes() { return m_boxes; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void Button1Click();
    void closeWhileBlocked();
    // The regular end of the run: the log closed, nothing listening, the loop told to return. False,
    // with everything going on as before, when the log could not be closed (its box says why).
    bool finishRun();
    // The close handler after the unfinished lines already read, with reading paused; on a failure
    // reading goes on as before, the failure is reported, and false comes back.
    bool closeLog();
    void reportFailure(std::exception_ptr failure);
    // The desk's identity read or made, told on standard error, and the TLS listener set up with
    // it; ETlsError when the identity cannot be had.
    void setUpTls(const Settings& settings);
    // Both listeners, the TLS one if any; and the one a connection id belongs to.
    std::vector<Listener*> listeners() const;
    Listener* listenerOf(std::uint64_t connection) const;
    // LineHandler
    Taken take(std::uint64_t sender, std::span<const std::string_view> lines) override
    {
        return SerwerClientRead(sender, lines);
    }
    void failed(std::uint64_t, std::exception_ptr failure) override { reportFailure(failure); }

    bool m_background;
    bool m_endsAtOnce = false;
    FormEnvironment m_env;
    std::unique_ptr<SystemClock> m_ownClock;
    NullDesktopWindows m_ownDesktop;
    BoxQueue m_boxes;
    std::unique_ptr<ReceiverSink> m_sink; // built with the display it writes to
    std::unique_ptr<TlsContext> m_tls;    // outlives SerwerTLS, which reads through it
    std::unique_ptr<WindowWatch> m_blockedClose;
};
