// SPDX-License-Identifier: MIT
#include "desktop/null_desktop.h"

#include "desktop/window_placement.h"

// Placement is the one request acted on, through the shared helper.
void NullDesktopWindows::place(QWidget& window, PositionRule rule)
{
    placeOnPrimaryScreen(window, rule);
}
