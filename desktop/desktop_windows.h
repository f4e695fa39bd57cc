// SPDX-License-Identifier: MIT
// DesktopWindows: everything the program asks of the desktop's window system, in one interface.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

class QWidget;

// Something a DesktopWindows implementation keeps watching until it is destroyed.
class WindowWatch
{
public:
    virtual ~WindowWatch() = default;
};

// Where a window of this size goes on a screen of this geometry whose work area (the screen less
// its panels) is this, all in device pixels.
using PositionRule = QPoint (*)(const QRect& screen, const QRect& workArea, const QSize& window);

// One implementation is chosen with the Qt platform (platform_choice.h) and passed to whoever
// shows a window; nothing else talks to the window system or its window manager. Each
// operation is a request: an implementation may have nothing to do for it. A new thing to ask of
// the desktop (staying on every workspace, say) is a new operation here, implemented by each.
class DesktopWindows
{
public:
    virtual ~DesktopWindows() = default;

    // Before the application object exists: the session manager must not restart the program at
    // the next login, since its autostart entry is its only start.
    virtual void stayOutOfTheSession() = 0;

    // Every message box opened while the watch lives gets the boxes' hints as it first shows.
    // Needs the application object.
    virtual std::unique_ptr<WindowWatch> watchBoxes() = 0;

    // Moves the window where the rule puts it on the primary screen, counting device pixels, and
    // again whenever the primary screen, the set of screens, or a screen's geometry or work area
    // changes, for as long as the window lives (and back, a few times, from where a window manager
    // moves it by itself after such a change).
    virtual void place(QWidget& window, PositionRule rule) = 0;

    // Off task bars and pagers, and on every workspace: with no entry there, a window left on
    // another workspace could not be found. Before the window is first shown, when window
    // managers read it.
    virtual void keepOffTaskbar(QWidget& window) = 0;

    // Nothing offered but closing: no moving, resizing, minimising or maximising, and no
    // decorations; it stays where it was placed. Before the window is first shown.
    virtual void offerOnlyClose(QWidget& window) = 0;

    // A minimised window comes straight back, for as long as the window lives: it has no task-bar
    // entry to be brought back from.
    virtual void refuseMinimise(QWidget& window) = 0;

    // A close request for the window that Qt would drop while a modal box blocks it calls
    // `onBlockedClose` on a later turn of the event loop, for as long as the watch lives. Null
    // when nothing can be watched.
    virtual std::unique_ptr<WindowWatch> watchBlockedClose(QWidget& window,
                                                           std::function<void()> onBlockedClose) = 0;

    // Sends what Qt has queued for the display server (a map request, say) now instead of when the
    // event loop next waits.
    virtual void sendPendingRequests() = 0;
};
