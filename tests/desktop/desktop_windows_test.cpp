// SPDX-License-Identifier: MIT
// What each desktop does for a window on the offscreen platform, where the X11 one is also chosen
// when a platform list falls back past X11.
#include "desktop/null_desktop.h"
#ifdef QZR_LAYER_SHELL
#include "desktop/layer_shell_desktop.h"
#endif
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

// Where the rules below put the window, as a test sets it, and the work area they were given.
QPoint g_answer;
QRect g_seenWorkArea;
QPoint answer(const QRect&, const QRect& workArea, const QSize&)
{
    g_seenWorkArea = workArea;
    return g_answer;
}

void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A change of the screens places the window again on the loop's next turn, not inside the signal;
// a second placement replaces the first, and nothing follows a window gone.
TEST_P(EachDesktop, PlacesAgainAfterEachChangeOfTheScreens)
{
    const std::unique_ptr<DesktopWindows> desktop = GetParam().make();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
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
    {
        QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        window.setFixedSize(375, 86);
        g_answer = QPoint(5, 6);
        g_seenWorkArea = QRect();
        desktop->place(window, &answer);
        desktop->place(window, &answer);
        EXPECT_EQ(window.pos(), QPoint(5, 6));
        EXPECT_EQ(g_seenWorkArea, screen->availableGeometry());
        int step = 0;
        for (const Change& change : changes) {
            g_answer = QPoint(10 * ++step, 20);
            change.tell(screen);
            EXPECT_NE(window.pos(), g_answer) << change.what << ": not inside the signal";
            settle();
            EXPECT_EQ(window.pos(), g_answer) << change.what;
        }
    }
    emit screen->availableGeometryChanged(screen->availableGeometry());
    settle(); // and no crash: the window is gone
}

// A window manager that moves the window away from the rule's place as the screens change (from a
// state it has not caught up with) has it moved back, a few times, not for ever.
TEST_P(EachDesktop, AMoveAwayFromTheRulesPlaceIsUndoneAFewTimesAfterAChange)
{
    const std::unique_ptr<DesktopWindows> desktop = GetParam().make();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.setFixedSize(375, 86);
    g_answer = QPoint(40, 50);
    desktop->place(window, &answer);
    window.show();
    settle();
    ASSERT_EQ(window.pos(), g_answer);
    emit screen->availableGeometryChanged(screen->availableGeometry());
    settle();
    int undone = 0;
    for (int move = 0; move < 6; ++move) {
        window.move(200 + move, 100);
        settle();
        if (window.pos() == g_answer)
            ++undone;
    }
    EXPECT_EQ(undone, 3);
    EXPECT_EQ(window.pos(), QPoint(205, 100)) << "a window manager that insists has its way";
    emit screen->geometryChanged(screen->geometry());
    settle();
    EXPECT_EQ(window.pos(), g_answer) << "until the next change of the screens";
}

#ifdef QZR_LAYER_SHELL
// The surface's margins are the ones the rule leaves at the screen's bottom-right corner.
TEST(LayerMargins, AreWhatTheRuleLeavesAtTheCorner)
{
    struct Case
    {
        const char* what;
        PositionRule rule;
        QMargins margins;
    };
    const Case cases[] = {
        {"30 above the bottom edge",
         [](const QRect& s, const QRect&, const QSize& w) {
             return QPoint(s.right() + 1 - w.width(), s.bottom() + 1 - w.height() - 30);
         },
         {0, 0, 0, 30}},
        {"flush in the corner",
         [](const QRect& s, const QRect&, const QSize& w) {
             return QPoint(s.right() + 1 - w.width(), s.bottom() + 1 - w.height());
         },
         {0, 0, 0, 0}},
        {"off both edges",
         [](const QRect& s, const QRect&, const QSize& w) {
             return QPoint(s.right() + 1 - w.width() - 12, s.bottom() + 1 - w.height() - 40);
         },
         {0, 0, 12, 40}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layerMargins(c.rule, QSize(375, 86)), c.margins) << c.what;
}
#endif

INSTANTIATE_TEST_SUITE_P(
    Desktops, EachDesktop,
    testing::Values(
        DesktopRow{"x11",
                   [] { return std::unique_ptr<DesktopWindows>(std::make_unique<X11DesktopWindows>()); },
                   true},
        DesktopRow{"null",
                   [] { return std::unique_ptr<DesktopWindows>(std::make_unique<NullDesktopWindows>()); },
                   false}
#ifdef QZR_LAYER_SHELL
        // Off Wayland, as where a compositor refuses the layer surface: placed as by the null one.
        ,
        DesktopRow{"layer_shell",
                   [] { return std::unique_ptr<DesktopWindows>(std::make_unique<LayerShellDesktopWindows>()); },
                   false}
#endif
        ),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
