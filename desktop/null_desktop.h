// SPDX-License-Identifier: MIT
// The desktop that is asked nothing: off X11 (the offscreen platform, a Wayland platform the user
// chose) and in tests.
#pragma once

#include "desktop/desktop_windows.h"

// Only what Qt does by itself: the window is placed by moving it; no hints, no watches, no
// session to stay out of (only Qt's X11 platform registers with a session manager).
class NullDesktopWindows final : public DesktopWindows
{
public:
    void stayOutOfTheSession() override {}
    std::unique_ptr<WindowWatch> watchBoxes() override { return nullptr; }
    void place(QWidget& window, PositionRule rule) override;
    void keepOffTaskbar(QWidget&) override {}
    void offerOnlyClose(QWidget&) override {}
    void refuseMinimise(QWidget&) override {}
    std::unique_ptr<WindowWatch> watchBlockedClose(QWidget&, std::function<void()>) override
    {
        return nullptr;
    }
    void sendPendingRequests() override {}
};
