// SPDX-License-Identifier: MIT
#include "app/qt_messages.h"

#include "app/run_end.h"

#include <QString>

#include <array>
#include <cstdio>

namespace {

constexpr std::array kNotices{
    // No session (su, a bare X server, xvfb-run): Qt picks a folder of its own, which the
    // program never uses; its own single-instance lock has a documented fallback.
    "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ",
    // The offscreen platform, which has no window manager to ask.
    "This plugin does not support raise()",
    "This plugin does not support propagateSizeHints()",
};

// What Qt says on the way to giving up on its platform, before its fatal message.
constexpr std::array kPlatformFailures{
    "could not connect to display",
    "Could not load the Qt platform plugin",
    // Qt 6.5 and later add this guess to every failure of the xcb plugin, a dead server included.
    "From 6.5.0, xcb-cursor0 or libxcb-cursor0 is needed",
};

// Qt takes the handler as a plain function, so the one it replaced lives here, and so does the
// line that replaces Qt's platform failure.
QtMessageHandler g_qtHandler = nullptr;
std::string g_platformFailureLine;

bool startsWithAny(const QString& message, const auto& prefixes)
{
    for (const char* prefix : prefixes) {
        if (message.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (isStartingPlaceNotice(type, message))
        return;
    if (!g_platformFailureLine.empty()) {
        if (type == QtFatalMsg &&
            message.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
            std::fprintf(stderr, "%s\n", g_platformFailureLine.c_str());
            RunEnd::now(1);
        }
        if (type != QtFatalMsg && startsWithAny(message, kPlatformFailures))
            return;
    }
    if (g_qtHandler) {
        g_qtHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

bool isStartingPlaceNotice(QtMsgType type, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        return false;
    return startsWithAny(message, kNotices);
}

void quietQtNotices()
{
    g_qtHandler = qInstallMessageHandler(filterMessage);
}

void explainPlatformFailure(std::string line)
{
    g_platformFailureLine = std::move(line);
}
