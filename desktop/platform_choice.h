// SPDX-License-Identifier: MIT
// Which Qt platform the program asks for (Wayland where the compositor offers the layer shell,
// else X11 under Wayland, since the window must place itself), with the desktop windows
// implementation that goes with it, and whether there is a display to run on at all.
#pragma once

#include "desktop/desktop_windows.h"

#include <memory>
#include <string>

// The parts of the environment that decide it; a null pointer is an unset variable.
struct SessionEnvironment
{
    const char* qtPlatform = nullptr;     // QT_QPA_PLATFORM: the user's own choice
    const char* waylandDisplay = nullptr; // WAYLAND_DISPLAY
    const char* x11Display = nullptr;     // DISPLAY: XWayland (or a plain X server) is there
    const char* sessionType = nullptr;    // XDG_SESSION_TYPE
    bool layerShell = false;              // the Wayland compositor offers a layer shell we can use
};

// Asks the compositor whether it offers the layer shell, where that could change the choice.
SessionEnvironment currentSessionEnvironment();

// Where the user chose no platform, under a Wayland session: "wayland" where the compositor offers
// the layer shell, whose surfaces are placed and kept above others; else "xcb" where there is
// XWayland, since an ordinary Wayland window can do neither. Otherwise nullptr (Qt decides).
// A "-platform" argument still wins, because Qt ranks it above the environment.
const char* preferredPlatform(const SessionEnvironment& env);

// Whether a QT_QPA_PLATFORM value asks for Qt's X11 platform, alone or in a list of fallbacks
// ("wayland;xcb"); unset or empty is Qt's own default, X11 wherever this program runs.
bool asksForX11(const char* qtPlatform);

// The one place the platform is chosen: sets QT_QPA_PLATFORM to the preferred platform, if any, and
// returns the desktop for the platform then asked for: X11, the layer shell's (Wayland, where the
// compositor offers it), or the null one. Before the application object exists.
std::unique_ptr<DesktopWindows> choosePlatform(const SessionEnvironment& env);

// The display variable that the platform needs and the environment lacks: "DISPLAY" when X11 is
// asked for without one, or when a Wayland session has no XWayland and the user chose no platform
// (a Wayland window could neither place itself nor stay on top, so it is not made unasked);
// "DISPLAY or WAYLAND_DISPLAY" when the user chose no platform and neither is set. nullptr when a
// display is there, or the user chose a platform that needs none (offscreen, say), or one that
// finds its display by itself.
const char* missingDisplay(const SessionEnvironment& env);

// The one line that tells the user why the program cannot start here and what to do, for a
// missing display variable (missingDisplay) or, with `unreachable`, for an X server that does not
// answer; `command` is how the program was started.
std::string displayAdvice(const SessionEnvironment& env, const char* missing, const std::string& command);
std::string unreachableDisplayAdvice(const SessionEnvironment& env, const std::string& command);
