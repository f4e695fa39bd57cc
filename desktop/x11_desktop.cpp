// SPDX-License-Identifier: MIT
#include "desktop/x11_desktop.h"

#include "desktop/blocked_close.h"
#include "desktop/window_placement.h"
#include "desktop/x11_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <utility>

namespace {

// Task bars list a box of its own otherwise (KWin does), and the program has no entry there. The
// hints go on as the box's native window exists but is not yet mapped, when window managers read
// them.
class BoxHints final : public QObject, public WindowWatch
{
public:
    BoxHints() { QCoreApplication::instance()->installEventFilter(this); }
    ~BoxHints() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && box->isWindow() && box->windowHandle() && !box->windowHandle()->isVisible())
            keepOffTaskbar(*box);
        return false;
    }
};

// A window manager that offers minimising whatever the hints ask (KWin) would hide the window with
// no task-bar entry to bring it back from. Lives as the window's child.
class MinimiseRefusal final : public QObject
{
public:
    explicit MinimiseRefusal(QWidget& window) : QObject(&window), m_window(window)
    {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::WindowStateChange &&
            (m_window.windowState() & Qt::WindowMinimized)) {
            QWidget* window = &m_window;
            QMetaObject::invokeMethod(
                window, [window] { window->setWindowState(window->windowState() & ~Qt::WindowMinimized); },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget& m_window;
};

} // namespace

void X11DesktopWindows::stayOutOfTheSession()
{
    // Qt's X11 layer registers with the session manager, and a desktop that restores sessions
    // would start the program again at the next login, window shown.
    ::unsetenv("SESSION_MANAGER");
}

std::unique_ptr<WindowWatch> X11DesktopWindows::watchBoxes()
{
    return std::make_unique<BoxHints>();
}

void X11DesktopWindows::place(QWidget& window, PositionRule rule)
{
    placeOnPrimaryScreen(window, rule);
}

void X11DesktopWindows::keepOffTaskbar(QWidget& window)
{
    ::keepOffTaskbar(window);
}

void X11DesktopWindows::offerOnlyClose(QWidget& window)
{
    ::offerOnlyClose(window);
}

void X11DesktopWindows::refuseMinimise(QWidget& window)
{
    new MinimiseRefusal(window);
}

std::unique_ptr<WindowWatch> X11DesktopWindows::watchBlockedClose(QWidget& window,
                                                                  std::function<void()> onBlockedClose)
{
    return std::make_unique<BlockedCloseWatcher>(window, std::move(onBlockedClose));
}

void X11DesktopWindows::sendPendingRequests()
{
    ::sendPendingRequests();
}
