// SPDX-License-Identifier: MIT
// What Qt's window flags cannot say on X11 (keep the window off task bars and pagers, and fixed),
// and the display connection's atoms for the rest of the X11 desktop. Only desktop/ includes it.
#pragma once

#include <xcb/xcb.h>

#include <initializer_list>
#include <string_view>
#include <vector>

class QWidget;

// The display connection, or nullptr off X11.
xcb_connection_t* x11Connection();
// The atoms of these names, in order, in one round trip: start-up waits for every round trip. An
// atom the server does not answer for is XCB_ATOM_NONE.
std::vector<xcb_atom_t> internAtoms(xcb_connection_t* c, std::initializer_list<const char*> names);

// Writes _NET_WM_STATE_SKIP_TASKBAR, _SKIP_PAGER and _STICKY, and _NET_WM_DESKTOP for every
// desktop, on the widget's native window, and asks for every desktop again whenever the window
// manager puts the window on one. Must run before the window is first shown, when window managers
// read it. Does nothing off X11.
void keepOffTaskbar(QWidget& window);

// What an only-close window says of its type, by the window manager's name for itself.
enum class OnlyCloseType {
    // KWin lets any window with a type of its own be moved (a toolbar too) and refuses to close
    // the special types, but keeps to the Motif hints of a window that gives no type. Fluxbox
    // gives a toolbar a movable title bar, an untyped window none.
    None,
    // Some window managers (openbox) keep minimising whatever the Motif hints say, but not for a
    // toolbar; those that do not know the type take the utility type that Qt gives a tool window.
    ToolbarThenUtility,
};
OnlyCloseType onlyCloseTypeUnder(std::string_view windowManager);
// Whether the window manager of this name places a new window where it likes and honours only a
// move asked once it is mapped (i3: 2 px right of the corner, 18 px low).
bool placesAnewAfterMapUnder(std::string_view windowManager);

// Leaves the window manager nothing to offer but closing: no moving, resizing, minimising or
// maximising, and no decorations. Qt's hints for a frameless window name the decorations only,
// and window managers then allow the rest. Where the window manager would not keep it where it
// is placed, it moves there again after its first map. Must run before the window is first
// shown. Does nothing off X11.
void offerOnlyClose(QWidget& window);

// Sends what Qt has queued for the display server now. Does nothing off X11.
void sendPendingRequests();
