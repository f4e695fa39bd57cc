// SPDX-License-Identifier: MIT
#include "app/platform_choice.h"

#include <cstdlib>
#include <cstring>

namespace {

// Decides from four environment variables which Qt platform to prefer and what to advise when no
// display can be used. The variables are read in one place into a SessionEnvironment, and every
// decision works on that value alone. A variable set to an empty string counts as unset.
bool isSet(const char* value)
{
    return value && *value;
}

} // namespace

SessionEnvironment currentSessionEnvironment()
{
    return {std::getenv("QT_QPA_PLATFORM"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
            std::getenv("XDG_SESSION_TYPE")};
}

const char* preferredPlatform(const SessionEnvironment& env)
{
    // Null leaves the choice to Qt: an explicit QT_QPA_PLATFORM is respected, and xcb has no
    // server to connect to without DISPLAY.
    if (isSet(env.qtPlatform) || !isSet(env.x11Display))
        return nullptr;
    // Qt picks Wayland from either variable; WAYLAND_DISPLAY may be unset when the compositor uses
    // its default socket name.
    const bool wayland =
        isSet(env.waylandDisplay) || (env.sessionType && std::strcmp(env.sessionType, "wayland") == 0);
    return wayland ? "xcb" : nullptr;
}

const char* missingDisplay(const SessionEnvironment& env)
{
    if (!isSet(env.qtPlatform)) {
        if (isSet(env.x11Display))
            return nullptr;
        return isSet(env.waylandDisplay) ? "DISPLAY" : "DISPLAY or WAYLAND_DISPLAY";
    }
    // A choice may list fallbacks ("xcb;offscreen"); the first one is tried first.
    const bool x11 =
        std::strncmp(env.qtPlatform, "xcb", 3) == 0 && std::strchr(env.qtPlatform, ';') == nullptr;
    // A lone "xcb" without DISPLAY gives "DISPLAY"; "xcb;offscreen" gives null, because Qt can
    // still fall back.
    return x11 && !isSet(env.x11Display) ? "DISPLAY" : nullptr;
}

namespace {

const char* const kWaylandChoice =
    "log in to a session with XWayland, or set QT_QPA_PLATFORM=wayland, where the window can neither "
    "place itself nor stay on top";

} // namespace

std::string displayAdvice(const SessionEnvironment& env, const char* missing, const std::string& command)
{
    if (isSet(env.waylandDisplay) && !isSet(env.qtPlatform))
        return std::string("no X display (DISPLAY is not set: this Wayland session has no XWayland); ") +
               kWaylandChoice;
    // `missing` is appended as a C string, so it must not be null: call this only once a variable
    // was found missing.
    return std::string("no display (") + missing + " is not set); run it under a virtual one: xvfb-run -a " +
           command;
}

std::string unreachableDisplayAdvice(const SessionEnvironment& env, const std::string& command)
{
    std::string line = "cannot connect to the X display ";
    line += isSet(env.x11Display) ? env.x11Display : "(DISPLAY is not set)";
    line += " (its server does not answer); ";
    // A Wayland session is not told to use xvfb-run, since its compositor can still show the
    // window.
    if (isSet(env.waylandDisplay))
        return line + kWaylandChoice;
    return line +
           "log in to a session with XWayland or X11, or run it under a virtual display: xvfb-run -a " +
           command;
}
