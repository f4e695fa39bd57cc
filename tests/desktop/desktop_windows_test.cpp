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
    desktop->place(window, [](const QRect& s, const QRect&, const QSize& w) {
        seenScreen = s;
        seenWindow = w;
        return QPoint(s.right() - 10, s.top() + 7);
    });
    EXPECT_EQ(seenScreen, screen->geometry());
    EXPECT_EQ(seenWindow, QSize(375, 86));
    EXPECT_EQ(window.pos(), QPoint(screen->geometry().right() - 10, screen->geometry().top() + 7));
}

// A change of the screens places the window again, once however many signals tell of it, on the
// loop's next turn; a second placement replaces the first, and nothing follows a window gone.
TEST_P(EachDesktop, PlacesAgainAfterEachChangeOfTheScreens)
{
    const std::unique_ptr<DesktopWindows> desktop = GetParam().make();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    static int calls;
    static QRect seenWorkArea;
    calls = 0;
    const PositionRule rule = [](const QRect&, const QRect& workArea, const QSize&) {
        seenWorkArea = workArea;
        return QPoint(10 * ++calls, 0);
    };
    {
        QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        window.setFixedSize(375, 86);
        desktop->place(window, rule);
        desktop->place(window, rule);
        ASSERT_EQ(calls, 2);
        EXPECT_EQ(seenWorkArea, screen->availableGeometry());
        struct Change
        {
            const char* what;
            void (*tell)(QScreen*);
        };
        const Change changes[] = {
            {"work area", [](QScreen* s) { emit s->availableGeometryChanged(s->availableGeometry()); }},
            {"geometry", [](QScreen* s) { emit s->geometryChanged(s->geometry()); }},
            {"primary screen", [](QScreen* s) { emit qGuiApp->primaryScreenChanged(s); }},
            {"screen removed", [](QScreen* s) { emit qGuiApp->screenRemoved(s); }},
            {"screen added", [](QScreen* s) { emit qGuiApp->screenAdded(s); }},
            {"all of them",
             [](QScreen* s) {
                 emit qGuiApp->screenRemoved(s);
                 emit qGuiApp->primaryScreenChanged(s);
                 emit s->geometryChanged(s->geometry());
                 emit s->availableGeometryChanged(s->availableGeometry());
             }},
        };
        for (const Change& change : changes) {
            const int before = calls;
            change.tell(screen);
            EXPECT_EQ(calls, before) << change.what << ": not inside the signal";
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(calls, before + 1) << change.what;
            EXPECT_EQ(window.pos(), QPoint(10 * calls, 0)) << change.what;
        }
    }
    const int before = calls;
    emit screen->availableGeometryChanged(screen->availableGeometry());
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, before);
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
