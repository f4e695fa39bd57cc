// SPDX-License-Identifier: MIT
// Which Qt platform the program asks for (X11 under Wayland, since the window must place itself),
// and whether there is a display to run on at all.
#pragma once

// The parts of the environment that decide it; a null pointer is an unset variable.
struct SessionEnvironment
{
    const char* qtPlatform = nullptr;     // QT_QPA_PLATFORM: the user's own choice
    const char* waylandDisplay = nullptr; // WAYLAND_DISPLAY
    const char* x11Display = nullptr;     // DISPLAY: XWayland (or a plain X server) is there
    const char* sessionType = nullptr;    // XDG_SESSION_TYPE
};

SessionEnvironment currentSessionEnvironment();

// "xcb" under a Wayland session that has XWayland and where the user chose no platform: a Wayland
// client can neither place its window nor keep it above others. Otherwise nullptr (Qt decides).
// A "-platform" argument still wins, because Qt ranks it above the environment.
const char* preferredPlatform(const SessionEnvironment& env);

// The display variable that the platform needs and the environment lacks: "DISPLAY" when X11 is
// asked for without one, "DISPLAY or WAYLAND_DISPLAY" when the user chose no platform and neither
// is set. nullptr when a display is there, or the user chose a platform that needs none
// (offscreen, say), or one that finds its display by itself.
const char* missingDisplay(const SessionEnvironment& env);
