// SPDX-License-Identifier: MIT
// Qt's notices about the place the program started in are dropped; everything else goes on.
#include "app/qt_messages.h"
#include "tests/support/named_rows.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Checks the message filter twice: first its yes-or-no decision, row by row, then the installed
// handler with real qWarning calls. Qt keeps one handler for the whole process, so the second test
// puts the former one back.
struct NoticeCase
{
    const char* name;
    QtMsgType type;
    const char* message;
    bool dropped;
};

// Both type and text count: the runtime directory notice is dropped as a warning but kept as
// critical. A notice must also start the message, so a leading "x " keeps it.
const NoticeCase kNoticeCases[] = {
    {"no_runtime_dir", QtWarningMsg,
     "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'", true},
    {"offscreen_raise", QtWarningMsg, "This plugin does not support raise()", true},
    {"offscreen_size_hints", QtInfoMsg, "This plugin does not support propagateSizeHints()", true},
    {"critical_is_never_dropped", QtCriticalMsg,
     "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/x'", false},
    {"other_runtime_dir_warning", QtWarningMsg,
     "QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead of 0700", false},
    {"display_failure", QtWarningMsg, "qt.qpa.xcb: could not connect to display :99", false},
    {"notice_inside_another", QtWarningMsg, "x This plugin does not support raise()", false},
};

TEST(QtMessages, DropOnlyTheNoticesAboutTheStartingPlace)
{
    for (const NoticeCase& row : kNoticeCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isStartingPlaceNotice(row.type, QString::fromUtf8(row.message)), row.dropped);
    }
}

// Global because a Qt message handler is a plain function and cannot capture a local list.
QStringList g_passedOn;

void record(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_passedOn << message;
}

TEST(QtMessages, TheFilterPassesEveryOtherMessageToTheHandlerBeforeIt)
{
    // The recorder goes in first, so that it is the handler the filter finds and passes messages
    // on to.
    const QtMessageHandler before = qInstallMessageHandler(record);
    quietQtNotices();
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'");
    qWarning("qt.qpa.xcb: could not connect to display :99");
    qInstallMessageHandler(before);
    EXPECT_EQ(g_passedOn, QStringList{QStringLiteral("qt.qpa.xcb: could not connect to display :99")});
}

} // namespace
