// SPDX-License-Identifier: MIT
#include "app/qt_messages.h"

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

// Qt takes the handler as a plain function, so the one it replaced lives here.
QtMessageHandler g_qtHandler = nullptr;

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (isStartingPlaceNotice(type, message))
        return;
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
    for (const char* notice : kNotices) {
        if (message.startsWith(QLatin1String(notice)))
            return true;
    }
    return false;
}

void quietQtNotices()
{
    g_qtHandler = qInstallMessageHandler(filterMessage);
}
