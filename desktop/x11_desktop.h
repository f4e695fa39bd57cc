// SPDX-License-Identifier: MIT
// The desktop of Qt's X11 platform: EWMH and Motif hints, the window manager's quirks, the session.
#pragma once

#include "desktop/desktop_windows.h"

// Each hint checks for the X11 connection as it is asked, so a platform list that falls back past
// X11 ("xcb;offscreen") ends with hints that do nothing.
class X11DesktopWindows final : public DesktopWindows
{
public:
    void stayOutOfTheSession() override;
    std::unique_ptr<WindowWatch> watchBoxes() override;
    void place(QWidget& window, PositionRule rule) override;
    void keepOffTaskbar(QWidget& window) override;
    void offerOnlyClose(QWidget& window) override;
    void refuseMinimise(QWidget& window) override;
    std::unique_ptr<WindowWatch> watchBlockedClose(QWidget& window,
                                                   std::function<void()> onBlockedClose) override;
    void sendPendingRequests() override;
};
