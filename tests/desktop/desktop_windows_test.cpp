// SPDX-License-Identifier: MIT
// What each desktop does for a window on the offscreen platform, where the X11 one is also chosen
// when a platform list falls back past X11.
#include "desktop/null_desktop.h"
#include "desktop/x11_desktop.h"
#include "tests/support/named_rows.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace {

struct DesktopRow
{
    const char* name;
    std::unique_ptr<DesktopWindows> (*make)();
    bool refusesMinimise;
};

class EachDesktop : public testing::TestWithParam<DesktopRow>
{
};

// Shown minimised, the window is restored on the loop's next turn, not inside the state change.
TEST_P(EachDesktop, RefusingMinimiseBringsTheWindowStraightBack)
{
    const std::unique_ptr<DesktopWindows> desktop = GetParam().make();
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    desktop->refuseMinimise(window);
    window.showMinimized();
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bool(window.windowState() & Qt::WindowMinimized), !GetParam().refusesMinimise);
    window.showMinimized();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(bool(window.windowState() & Qt::WindowMinimized), !GetParam().refusesMinimise) << "every time";
}

// Off X11 the hints must not even create the native window early.
TEST_P(EachDesktop, HintsOffX11CreateNoNativeWindow)
{
    const std::unique_ptr<DesktopWindows> desktop = GetParam().make();
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    desktop->keepOffTaskbar(window);
    desktop->offerOnlyClose(window);
    const auto watch = desktop->watchBlockedClose(window, [] {});
    desktop->sendPendingRequests();
    EXPECT_FALSE(window.testAttribute(Qt::WA_WState_Created));
}

// The rule gets the primary screen and the window's size, and its answer is where the window goes.
TEST_P(EachDesktop, PlacesByTheRuleOnThePrimaryScreen)
{
    const std::unique_ptr<DesktopWindows> desktop = GetParam().make();
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->devicePixelRatio(), 1.0);
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.setFixedSize(375, 86);
    static QRect seenScreen;
    static QSize seenWindow;
    desktop->place(window, [](const QRect& s, const QSize& w) {
        seenScreen = s;
        seenWindow = w;
        return QPoint(s.right() - 10, s.top() + 7);
    });
    EXPECT_EQ(seenScreen, screen->geometry());
    EXPECT_EQ(seenWindow, QSize(375, 86));
    EXPECT_EQ(window.pos(), QPoint(screen->geometry().right() - 10, screen->geometry().top() + 7));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, EachDesktop,
    testing::Values(
        DesktopRow{"x11",
                   [] { return std::unique_ptr<DesktopWindows>(std::make_unique<X11DesktopWindows>()); },
                   true},
        DesktopRow{"null",
                   [] { return std::unique_ptr<DesktopWindows>(std::make_unique<NullDesktopWindows>()); },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
