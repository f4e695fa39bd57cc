// SPDX-License-Identifier: MIT
// What Qt's window flags cannot say on X11: keep the window off task bars and pagers, and fixed.
#pragma once

class QWidget;

// Writes _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER on the widget's native window. Must run
// before the window is first shown, when window managers read it. Does nothing off X11.
void keepOffTaskbar(QWidget* window);

// Leaves the window manager nothing to offer but closing: no moving, resizing, minimising or
// maximising, and no decorations. Qt's hints for a frameless window name the decorations only,
// and window managers then allow the rest. Must run before the window is first shown. Does
// nothing off X11.
void offerOnlyClose(QWidget* window);
