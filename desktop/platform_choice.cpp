// SPDX-License-Identifier: MIT
#include "desktop/platform_choice.h"

#include "desktop/null_desktop.h"
#ifdef QZR_LAYER_SHELL
#include "desktop/layer_shell_desktop.h"
#endif
#include "desktop/x11_desktop.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Picks the Qt platform and the DesktopWindows that matches it from a snapshot of the environment,
// and words the advice for when no display can be used. currentSessionEnvironment takes the
// snapshot, and choosePlatform works from it through preferredPlatform. Since choosePlatform may
// write QT_QPA_PLATFORM, which Qt reads as the application object is built, it has to run before
// that. An empty variable counts as unset here, just like a null one.
bool isSet(const char* value)
{
    return value && *value;
}

bool isWaylandSession(const SessionEnvironment& env)
{
    // Qt picks Wayland from either variable; WAYLAND_DISPLAY may be unset when the compositor uses
    // its default socket name.
    return isSet(env.waylandDisplay) || (env.sessionType && std::strcmp(env.sessionType, "wayland") == 0);
}

#ifdef QZR_LAYER_SHELL
// Only the start of the list counts: "wayland-egl" and "wayland;xcb" pass, "xcb;wayland" does not.
bool asksForWayland(const char* qtPlatform)
{
    return isSet(qtPlatform) && std::strncmp(qtPlatform, "wayland", 7) == 0;
}
#endif

} // namespace

SessionEnvironment currentSessionEnvironment()
{
    SessionEnvironment env{std::getenv("QT_QPA_PLATFORM"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
                           std::getenv("XDG_SESSION_TYPE")};
#ifdef QZR_LAYER_SHELL
    // Asked of the compositor only where its answer could change the choice.
    if (isWaylandSession(env) && (!isSet(env.qtPlatform) || asksForWayland(env.qtPlatform)))
        env.layerShell = compositorOffersLayerShell(env.waylandDisplay);
#endif
    return env;
}

const char* preferredPlatform(const SessionEnvironment& env)
{
    // Null leaves QT_QPA_PLATFORM as it is: a choice already made wins, and outside a Wayland
    // session Qt's default stands.
    if (isSet(env.qtPlatform) || !isWaylandSession(env))
        return nullptr;
    if (env.layerShell)
        return "wayland";
    return isSet(env.x11Display) ? "xcb" : nullptr;
}

bool asksForX11(const char* qtPlatform)
{
    if (!isSet(qtPlatform))
        return true;
    // Qt tries each name of a list in turn, its arguments after a colon, the case of no account.
    std::string_view rest = qtPlatform;
    while (!rest.empty()) {
        const std::string_view entry = rest.substr(0, rest.find(';'));
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (name.size() == 3 && ::strncasecmp(name.data(), "xcb", 3) == 0)
            return true;
        // The extra 1 skips the semicolon. The last entry has none, so the step is capped:
        // "wayland;xcb" loses 8 characters, then 3 rather than 4, and the empty rest ends the
        // loop.
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    }
    return false;
}

std::unique_ptr<DesktopWindows> choosePlatform(const SessionEnvironment& env)
{
    const char* platform = preferredPlatform(env);
    if (platform)
        ::setenv("QT_QPA_PLATFORM", platform, 1);
    else
        platform = env.qtPlatform;
    // A null platform lands here too, since asksForX11 takes an unset choice as X11. This test
    // comes first, so "wayland;xcb" gets the X11 implementation even where the layer shell is
    // offered.
    if (asksForX11(platform))
        return std::make_unique<X11DesktopWindows>();
#ifdef QZR_LAYER_SHELL
    if (env.layerShell && asksForWayland(platform))
        return std::make_unique<LayerShellDesktopWindows>();
#endif
    return std::make_unique<NullDesktopWindows>();
}

const char* missingDisplay(const SessionEnvironment& env)
{
    if (!isSet(env.qtPlatform)) {
        // WAYLAND_DISPLAY alone is not enough: without the layer shell, preferredPlatform never
        // picks Wayland and needs DISPLAY for "xcb".
        if (isSet(env.x11Display) || env.layerShell)
            return nullptr;
        return isSet(env.waylandDisplay) ? "DISPLAY" : "DISPLAY or WAYLAND_DISPLAY";
    }
    // A choice may list fallbacks ("xcb;offscreen"); the first one is tried first.
    const bool x11 =
        std::strncmp(env.qtPlatform, "xcb", 3) == 0 && std::strchr(env.qtPlatform, ';') == nullptr;
    return x11 && !isSet(env.x11Display) ? "DISPLAY" : nullptr;
}

namespace {

const char* const kWaylandChoice =
    "log in to a session with XWayland, or set QT_QPA_PLATFORM=wayland, where the window can neither "
    "place itself nor stay on top";

} // namespace

std::string displayAdvice(const SessionEnvironment& env, const char* missing, const std::string& command)
{
    // With a platform chosen by the user, even a Wayland session gets the virtual display advice
    // below, which names the missing variable.
    if (isSet(env.waylandDisplay) && !isSet(env.qtPlatform))
        return std::string("no X display (DISPLAY is not set: this Wayland session has no XWayland); ") +
               kWaylandChoice;
    return std::string("no display (") + missing + " is not set); run it under a virtual one: xvfb-run -a " +
           command;
}

std::string unreachableDisplayAdvice(const SessionEnvironment& env, const std::string& command)
{
    std::string line = "cannot connect to the X display ";
    line += isSet(env.x11Display) ? env.x11Display : "(DISPLAY is not set)";
    line += " (its server does not answer); ";
    if (isSet(env.waylandDisplay))
        return line + kWaylandChoice;
    return line +
           "log in to a session with XWayland or X11, or run it under a virtual display: xvfb-run -a " +
           command;
}
