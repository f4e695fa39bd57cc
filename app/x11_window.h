// SPDX-License-Identifier: MIT
// What Qt's window flags cannot say on X11: keep the window off task bars and pagers.
#pragma once

class QWidget;

// Writes _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER on the widget's native window. Must run
// before the window is first shown, when window managers read it. Does nothing off X11.
void keepOffTaskbar(QWidget* window);
