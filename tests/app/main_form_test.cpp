// SPDX-License-Identifier: MIT
// The main window's layout, its placement, and the creation sequence around the guard.
#include "app/kodMainForm.h"
#include "app/memo_view.h"
#include "tests/app/box_answerer.h"
#include "tests/support/env_override.h"
#include "tests/support/named_rows.h"
#include "tests/support/temp_folder.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>

namespace {

// Checks where the main window is placed, how it is laid out, and what its constructor does with
// the guard, the settings, the log and the listener. Placement is tested through the static
// placeFor with made-up screens, so no real display size matters. The other tests build windows
// through makeForm, which takes the guard before the window exists, because the constructor
// already acts on it. They then look at the log, the listener and endsAtOnce(), or run the event
// loop and click the close button.
struct PlaceRow
{
    const char* name;
    QRect screen;
    QSize window;
    QPoint place;
};

class PositionRule : public testing::TestWithParam<PlaceRow>
{
};

TEST_P(PositionRule, RightEdgeOnTheScreensAndBottom30PixelsAboveIts)
{
    EXPECT_EQ(TMainForm::placeFor(GetParam().screen, GetParam().window), GetParam().place);
}

// For xga, x = 1024 - 375 = 649 and y = 768 - 30 - 86 = 652. A screen's own offset is added, as in
// 1280 + 1024 - 375 = 1929. The 30 pixels do not grow with a scaled window: 768 - 30 - 172 = 566.
INSTANTIATE_TEST_SUITE_P(
    Screens, PositionRule,
    testing::Values(PlaceRow{"xga", {0, 0, 1024, 768}, {375, 86}, {649, 652}},
                    PlaceRow{"svga", {0, 0, 800, 600}, {375, 86}, {425, 484}},
                    PlaceRow{"full_hd", {0, 0, 1920, 1080}, {375, 86}, {1545, 964}},
                    // A primary screen that is not the leftmost one of the desktop.
                    PlaceRow{"primary_right_of_another", {1280, 0, 1024, 768}, {375, 86}, {1929, 652}},
                    PlaceRow{"scaled_window_uses_its_real_size", {0, 0, 1024, 768}, {750, 172}, {274, 566}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PanelRow
{
    const char* name;
    QRect screen;
    QRect workArea;
    QSize window;
    QPoint place;
};

class PositionRuleWithPanels : public testing::TestWithParam<PanelRow>
{
};

// The 30 pixels up stay unless a panel would cover the window there; then the work area's corner.
TEST_P(PositionRuleWithPanels, KeepsTheCornerOrTheWorkAreasWhereAPanelWouldCoverIt)
{
    const PanelRow& row = GetParam();
    const QPoint at = TMainForm::placeFor(row.screen, row.workArea, row.window);
    EXPECT_EQ(at, row.place);
    // Being inside is asked only where it is possible. An unknown work area is an empty rectangle,
    // which any window exceeds, so that row passes through the width test.
    EXPECT_TRUE(row.workArea.contains(QRect(at, row.window)) || row.window.width() > row.workArea.width() ||
                row.window.height() > row.workArea.height())
        << "inside the work area wherever it fits";
    // This holds even for a window larger than its screen: 320 - 375 would give x = -55, and the
    // expected place is 0.
    EXPECT_TRUE(row.screen.contains(at)) << "its top-left corner on the screen";
}

// A panel of 30 ends the work area at 738, just where the window's bottom edge lies, so 652 stays.
// One of 31 ends it at 737, and y becomes 737 - 86 = 651. Falling back moves both coordinates: the
// right panel gives 960 - 375 = 585 and 768 - 86 = 682, without the 30 pixels.
INSTANTIATE_TEST_SUITE_P(
    Screens, PositionRuleWithPanels,
    testing::Values(
        PanelRow{"no_panel", {0, 0, 1024, 768}, {0, 0, 1024, 768}, {375, 86}, {649, 652}},
        PanelRow{"bottom_panel_within_the_30", {0, 0, 1024, 768}, {0, 0, 1024, 744}, {375, 86}, {649, 652}},
        PanelRow{"bottom_panel_of_just_30", {0, 0, 1024, 768}, {0, 0, 1024, 738}, {375, 86}, {649, 652}},
        PanelRow{"bottom_panel_of_31", {0, 0, 1024, 768}, {0, 0, 1024, 737}, {375, 86}, {649, 651}},
        PanelRow{"bottom_panel_of_48", {0, 0, 1024, 768}, {0, 0, 1024, 720}, {375, 86}, {649, 634}},
        PanelRow{"right_panel", {0, 0, 1024, 768}, {0, 0, 960, 768}, {375, 86}, {585, 682}},
        PanelRow{"top_and_left_panels", {0, 0, 1024, 768}, {40, 28, 984, 740}, {375, 86}, {649, 652}},
        PanelRow{"bottom_panel_on_a_primary_right_of_another",
                 {1280, 0, 1024, 768},
                 {1280, 0, 1024, 720},
                 {375, 86},
                 {1929, 634}},
        PanelRow{"scaled_window_above_a_scaled_panel",
                 {0, 0, 2048, 1536},
                 {0, 0, 2048, 1440},
                 {750, 172},
                 {1298, 1268}},
        PanelRow{"screen_smaller_than_the_window", {0, 0, 320, 200}, {0, 0, 320, 200}, {375, 86}, {0, 114}},
        PanelRow{"no_work_area_known", {0, 0, 1024, 768}, {}, {375, 86}, {649, 652}}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder beside the "executable" with settings on a port of the system's choice, and a
// session folder of its own for the guard.
class FormTest : public testing::Test
{
protected:
    FormTest()
    {
        m_exeFolder = m_temp.makeFolder("exe");
        // The guard's folder must be set before any makeForm call, or the tests would share a
        // session with whatever else runs there.
        m_runtime.set("XDG_RUNTIME_DIR", m_temp.makeFolder("runtime"));
        writeSettings(m_exeFolder);
    }
    static void writeSettings(const std::string& folder)
    {
        std::ofstream(folder + "/ustawienia.ini", std::ios::binary) << "[WinSock]\r\nport=0\r\n";
    }
    // A window with the guard it was given, as the program's start gives it one.
    struct Form
    {
        std::unique_ptr<InstanceLock> guard;
        // Members are destroyed in reverse order, so the window, which was handed a raw pointer to
        // the guard, never outlives it. reset() keeps the same order by hand.
        std::unique_ptr<TMainForm> window; // goes before its guard
        TMainForm* operator->() const { return window.get(); }
        void reset()
        {
            window.reset();
            guard.reset();
        }
    };
    Form makeForm(const std::string& folder, bool background = false)
    {
        Form form{std::make_unique<InstanceLock>(), nullptr};
        // The result is not checked here: for a second form in the same session the guard is
        // already taken, and the window reports that through endsAtOnce().
        form.guard->acquire();
        form.window = std::make_unique<TMainForm>(
            background, FormEnvironment{folder, nullptr, nullptr, form.guard.get()});
        return form;
    }

    // Declared first so that it exists when the constructor makes the folders, and is destroyed
    // after the other members.
    TempFolder m_temp;
    std::string m_exeFolder;
    EnvOverride m_runtime{"XDG_RUNTIME_DIR", std::nullopt};
};

TEST_F(FormTest, LayoutIsAFramelessToolWindowAboveOthers)
{
    auto form = makeForm(m_exeFolder);
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // The window type is a value spread over several bits, some shared with other types such as
    // Qt::Dialog, so it is compared under the mask instead of tested as a flag.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_EQ(form->size(), QSize(375, 86));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "the user cannot resize it";
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Orvik Zarbelkinoth                 (ver. 1.0 beta)"));
    // The length pins the run of spaces inside the title, which is hard to count by eye.
    EXPECT_EQ(form->windowTitle().size(), 50);
    EXPECT_FALSE(form->isVisible()) << "shown by the event loop, not by the constructor";
}

TEST_F(FormTest, MemoFillsTheWindowAndTakesNoInput)
{
    auto form = makeForm(m_exeFolder);
    EXPECT_EQ(form->Memo->geometry(), QRect(0, 0, 375, 86));
    EXPECT_FALSE(form->Memo->isEnabled());
    EXPECT_EQ(form->Memo->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->Memo->font().pixelSize(), 11);
}

TEST_F(FormTest, CloseButtonSitsInTheCornerCutByTheEdge)
{
    auto form = makeForm(m_exeFolder);
    EXPECT_EQ(form->Button1->geometry(), QRect(360, 0, 19, 17));
    EXPECT_EQ(form->Button1->text(), "x");
    // The display refuses focus, so the button has to accept it for the keyboard to reach anything
    // in the window.
    EXPECT_NE(form->Button1->focusPolicy(), Qt::NoFocus);
    // Above the display where they overlap; the display elsewhere, right up to the edge.
    EXPECT_EQ(form->childAt(360, 0), form->Button1);
    // The last pixel of the button inside the window: it covers rows 0 to 16 and, of its columns
    // 360 to 378, only those up to 374 are within the window.
    EXPECT_EQ(form->childAt(374, 16), form->Button1);
    EXPECT_EQ(form->childAt(359, 0), form->Memo);
    EXPECT_EQ(form->childAt(374, 17), form->Memo);
    EXPECT_EQ(form->childAt(375, 0), nullptr) << "the 4 columns past the edge are cut off";
    // A widget's visible region is empty until it is shown, so the cut width of 375 - 360 = 15 can
    // be measured only now.
    form->show();
    EXPECT_EQ(form->Button1->visibleRegion().boundingRect(), QRect(0, 0, 15, 17));
}

TEST_F(FormTest, IsPlacedByThePositionRuleOnThePrimaryScreen)
{
    auto form = makeForm(m_exeFolder);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The two-argument rule ignores panels, so this expectation holds while none reaches the
    // window's usual place.
    EXPECT_EQ(form->pos(), TMainForm::placeFor(screen->geometry(), QSize(375, 86)));
}

TEST_F(FormTest, FirstInstanceOpensTheLogAndListens)
{
    auto form = makeForm(m_exeFolder);
    EXPECT_FALSE(form->endsAtOnce());
    EXPECT_TRUE(form->logFile().isOpen());
    EXPECT_TRUE(m_temp.exists("exe/Log.txt"));
    EXPECT_TRUE(form->Serwer->active());
}

TEST_F(FormTest, SecondInstanceEndsBeforeTouchingItsFolder)
{
    auto first = makeForm(m_exeFolder);
    ASSERT_FALSE(first->endsAtOnce());
    for (bool background : {false, true}) {
        const std::string other = m_temp.makeFolder(background ? "second-bg" : "second");
        // The second folder gets valid settings of its own, so a missing log and a silent listener
        // can come only from the guard.
        writeSettings(other);
        auto second = makeForm(other, background);
        EXPECT_TRUE(second->endsAtOnce());
        EXPECT_FALSE(second->Serwer->active());
        EXPECT_FALSE(second->logFile().isOpen());
        EXPECT_FALSE(std::filesystem::exists(other + "/Log.txt"));
    }
    // Releases the first window and then its guard; the same folder can then be started again.
    first.reset();
    auto next = makeForm(m_exeFolder);
    EXPECT_FALSE(next->endsAtOnce()) << "once the first has gone, a new start runs";
}

TEST_F(FormTest, ALogThatCannotBeOpenedIsReportedAndSkipsTheListener)
{
    m_temp.makeFolder("exe/Log.txt"); // a folder where the file should be
    // The box opens inside the constructor and blocks it, so the answerer has to be there before
    // makeForm is called.
    BoxAnswerer answerer;
    auto form = makeForm(m_exeFolder);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].caption, "QZR Signal Receiver");
    EXPECT_EQ(answerer.seen()[0].text, "File access denied.");
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(form->isVisible()) << "the box comes before the window";
    EXPECT_FALSE(form->endsAtOnce());
    EXPECT_FALSE(form->logFile().isOpen());
    EXPECT_FALSE(form->Serwer->active());

    // The close then finds nothing to close: no further box, and the loop ends.
    form->show();
    // Queued now and delivered once exec() runs, as a click made before the loop started could not
    // end it.
    QTimer::singleShot(0, form->Button1, &QPushButton::click);
    // If the close does not end the loop, this does so after 5 seconds with code 99, and the test
    // fails instead of hanging.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_FALSE(form->isVisible());
}

// A typo in who may send or where to listen must not open the port to everyone.
TEST_F(FormTest, AnInvalidAdresOrNadawcyIsReportedTheLogOpensAndNothingListens)
{
    const struct
    {
        const char* line;
        QString text;
    } rows[] = {
        {"adres=127.0.0.300", QStringLiteral("Nieprawidłowa wartość adres=127.0.0.300 w ustawienia.ini.")},
        {"nadawcy=127.0.0.1, abc",
         QStringLiteral("Nieprawidłowa wartość nadawcy=127.0.0.1, abc w ustawienia.ini.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // The temporary stream replaces the whole file and is closed at the end of this statement,
        // so the settings are on disk before the window reads them.
        std::ofstream(m_exeFolder + "/ustawienia.ini", std::ios::binary) << "[WinSock]\r\nport=0\r\n"
                                                                         << row.line << "\r\n";
        BoxAnswerer answerer;
        // The form goes out of scope with each round and gives its guard back; otherwise the next
        // row would start as a second instance and report nothing.
        auto form = makeForm(m_exeFolder);
        ASSERT_EQ(answerer.seen().size(), 1u);
        EXPECT_EQ(answerer.seen()[0].caption, "QZR Signal Receiver");
        EXPECT_EQ(answerer.seen()[0].text, row.text);
        EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
        // Unlike a log that cannot be opened, a bad setting stops only the listener.
        EXPECT_TRUE(form->logFile().isOpen());
        EXPECT_FALSE(form->Serwer->active());
    }
}

TEST_F(FormTest, TheCloseButtonClosesTheLogAndEndsTheLoop)
{
    auto form = makeForm(m_exeFolder);
    form->show();
    QTimer::singleShot(0, form->Button1, &QPushButton::click);
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The form still exists here, so the log and the listener were shut by the close itself and
    // not by the destructor.
    EXPECT_FALSE(form->logFile().isOpen());
    EXPECT_FALSE(form->Serwer->active());
}

} // namespace
