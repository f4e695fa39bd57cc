// SPDX-License-Identifier: MIT
// Placing a window by a position rule with Qt alone, which every desktop implementation starts from.
#pragma once

#include "desktop/desktop_windows.h"

class QWidget;

// Moves the window where the rule puts it on the primary screen; nothing without a screen. The rule
// counts the screen's device pixels: on a scaled screen (Xft.dpi above 96) the window keeps its
// margins in real pixels and is placed by its real, scaled size. The window is placed again after
// every change of the screens or their work areas while it lives, and moved back, a few times after
// each, when something else moves it away; a second call replaces the first.
void placeOnPrimaryScreen(QWidget& window, PositionRule rule);
