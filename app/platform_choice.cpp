// SPDX-License-Identifier: MIT
#include "app/platform_choice.h"

#include <cstdlib>
#include <cstring>

namespace {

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
    if (!isSet(env.qtPlatform))
        return isSet(env.x11Display) || isSet(env.waylandDisplay) ? nullptr : "DISPLAY or WAYLAND_DISPLAY";
    // A choice may list fallbacks ("xcb;offscreen"); the first one is tried first.
    const bool x11 = std::strncmp(env.qtPlatform, "xcb", 3) == 0 && std::strchr(env.qtPlatform, ';') == nullptr;
    return x11 && !isSet(env.x11Display) ? "DISPLAY" : nullptr;
}
