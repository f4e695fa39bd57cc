// SPDX-License-Identifier: MIT
// The standard error box, the start-up failure box and the catch around event handlers.
#include "app/box_queue.h"
#include "app/boxes.h"
#include "signal/socket_error.h"
#include "store/in_out_error.h"
#include "store/settings.h"
#include "tests/app/box_answerer.h"
#include "tests/support/named_rows.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// Drives the error boxes, the failure classifier, the box queue and the application's event
// handling with real message boxes, which a live BoxAnswerer answers and records. The text rules
// are checked from tables, while the box tests read the recorded captions and texts from seen().
// Queue tests pump events through waitUntil, because asking the queue returns at once and its
// boxes open and close as events are processed. The Application tests run exec() and end it with
// an exit code of their own, so a loop that ends for another reason is noticed.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    // The limit is tested between rounds of event processing, so a handler that blocks can outlast
    // it.
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The condition is asked once more, so one that came true in the last round still counts after
    // the time is up.
    return done();
}

struct FullStopRow
{
    const char* name;
    std::string message;
    std::string shown;
};

class FullStopRule : public testing::TestWithParam<FullStopRow>
{
};

TEST_P(FullStopRule, AppendsOnlyAfterCharactersThatSortAfterTheFullStop)
{
    EXPECT_EQ(withFullStop(GetParam().message), GetParam().shown);
}

// The full stop is byte 46. "/" is 47 and gains a stop, while the quote (39), bracket (41), comma
// (44), hyphen (45), space (32) and tab (9) sort below it and gain none. Byte 0xB3 must compare as
// 179; read as a signed char it would be -77 and the stop would be lost.
INSTANTIATE_TEST_SUITE_P(
    Messages, FullStopRule,
    testing::Values(FullStopRow{"letter", "Disk full", "Disk full."},
                    FullStopRow{"digit", "I/O error 105", "I/O error 105."},
                    FullStopRow{"slash_47_just_above", "a/", "a/."},
                    FullStopRow{"full_stop_itself", "Done.", "Done."},
                    FullStopRow{"quote_of_socket_messages", "on API 'bind'", "on API 'bind'"},
                    FullStopRow{"bracket", "(x)", "(x)"}, FullStopRow{"hyphen", "x-", "x-"},
                    FullStopRow{"comma", "x,", "x,"}, FullStopRow{"space", "x ", "x "},
                    FullStopRow{"tab", "x\t", "x\t"}, FullStopRow{"empty", "", ""},
                    FullStopRow{"high_byte_counts_as_above", "x\xb3", "x\xb3."}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartupTextRow
{
    const char* name;
    const char* kind;
    std::string message;
    QString text;
};

class StartupFailureText : public testing::TestWithParam<StartupTextRow>
{
};

// An empty message gets no full stop, so the text then ends at the line break after the module
// line.
TEST_P(StartupFailureText, FollowsTheFixedLayout)
{
    EXPECT_EQ(startupFailureText(GetParam().kind, "qzr-signal-receiver", GetParam().message),
              GetParam().text);
}

// Unlike the standard box, any last character but "." gets the full stop.
INSTANTIATE_TEST_SUITE_P(
    Messages, StartupFailureText,
    testing::Values(
        StartupTextRow{
            "plain", "EInOutError", "File access denied",
            "Exception EInOutError in module qzr-signal-receiver at 00000000.\nFile access denied."},
        StartupTextRow{"ends_in_full_stop", "Exception", "Out of memory.",
                       "Exception Exception in module qzr-signal-receiver at 00000000.\nOut of memory."},
        StartupTextRow{"ends_in_quote", "ESocketError", "on API 'bind'",
                       "Exception ESocketError in module qzr-signal-receiver at 00000000.\non API 'bind'."},
        StartupTextRow{"empty", "Exception", "",
                       "Exception Exception in module qzr-signal-receiver at 00000000.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// E is deduced from the argument, so the stored exception keeps its exact type. Nothing has to
// derive from std::exception, which lets a plain int be tested as a failure too.
template <typename E> std::exception_ptr failureOf(E e)
{
    return std::make_exception_ptr(std::move(e));
}

TEST(FailureKind, NamesTheProgramsOwnFailuresAndFallsBackForTheRest)
{
    const auto typeName = [](std::exception_ptr failure) { return failureTypeName(classify(failure).kind); };
    EXPECT_STREQ(typeName(failureOf(EInOutError(5))), "EInOutError");
    EXPECT_STREQ(typeName(failureOf(ESocketError("x"))), "ESocketError");
    EXPECT_STREQ(typeName(failureOf(std::bad_alloc())), "EOutOfMemory");
    EXPECT_STREQ(typeName(failureOf(std::runtime_error("x"))), "Exception");
    // An int carries no message, so it takes the general kind and, below, the fixed text "Unknown
    // failure".
    EXPECT_STREQ(typeName(failureOf(42)), "Exception");
    EXPECT_EQ(classify(failureOf(EInOutError(5))).message, "File access denied");
    EXPECT_EQ(classify(failureOf(42)).message, "Unknown failure");
    // The path travels in object, apart from the message, so the message alone does not say which
    // file failed.
    const FailureFacts settings =
        classify(failureOf(ESettingsError("Invalid setting", "/desk/ustawienia.ini")));
    EXPECT_EQ(settings.kind, FailureKind::Settings);
    EXPECT_EQ(settings.object, "/desk/ustawienia.ini");
    EXPECT_EQ(classify(failureOf(EInOutError(5, "/desk/Log.txt"))).object, "/desk/Log.txt");
}

TEST(StandardErrorBox, ShowsTheMessageAsPlainTextWithTheApplicationsCaption)
{
    // The answerer must exist before the box: the call returns only once the box is answered,
    // which is why seen() can be read straight after it with no events pumped here.
    BoxAnswerer answerer;
    // A received line can reach a box: markup in it must stay text.
    showStandardErrorBox("<b>bold</b> & <a href='file:///etc/passwd'>link</a>");
    ASSERT_EQ(answerer.seen().size(), 1u);
    const SeenBox& box = answerer.seen()[0];
    EXPECT_EQ(box.caption, "QZR Signal Receiver");
    // The text ends in ">" (62), which sorts after the full stop, so one is added even after
    // markup.
    EXPECT_EQ(box.text, "<b>bold</b> & <a href='file:///etc/passwd'>link</a>.");
    EXPECT_EQ(box.textFormat, Qt::PlainText);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    EXPECT_TRUE(box.staysOnTop);
}

TEST(StandardErrorBox, ReadsTheProgramsWindows1250TextsAndUtf8SystemTexts)
{
    BoxAnswerer answerer;
    // The lone bytes B3, 9C and E6 are not valid UTF-8, so the whole text is read as Windows-1250:
    // ł, ś, ć. The next text holds C4 85, a valid UTF-8 pair, and is read as ą.
    showStandardErrorBox(std::string("Nieprawid\xB3owa warto\x9C\xE6 nadawcy=10.0.0.0/33 w ustawienia.ini"));
    // The literal is split because a hex escape takes in every hex digit that follows, and the "d"
    // of the next piece is one.
    showStandardErrorBox(std::string("Brak miejsca na urz\xC4\x85"
                                     "dzeniu"));
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[0].text,
              QStringLiteral("Nieprawidłowa wartość nadawcy=10.0.0.0/33 w ustawienia.ini."));
    EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("Brak miejsca na urządzeniu."));
}

// A box as tall as its text would put OK out of reach; a short line is shown whole, without details.
TEST(InvalidDataBox, CutsAHugeLineToWhatFitsAndKeepsTheWholeOfItInTheDetails)
{
    const std::string shortLine = "<dzwiek=?>";
    std::string hugeLine = "<dzwiek=";
    // Gives 8 + 2 * 20000 + 1 = 40009 characters, far above the 5000 that the shown text must stay
    // under.
    for (int i = 0; i < 20000; ++i)
        hugeLine += "9 ";
    hugeLine += ">";
    // These boxes are built and inspected but not shown, so no answerer is needed.
    const auto small = invalidDataBox(nullptr, shortLine);
    const auto huge = invalidDataBox(nullptr, hugeLine);

    EXPECT_EQ(small->text(), QString::fromStdString("Nieprawidłowe dane: " + shortLine));
    EXPECT_EQ(small->detailedText(), QString());

    EXPECT_EQ(huge->detailedText(), QString::fromStdString(hugeLine));
    EXPECT_TRUE(huge->text().startsWith(QStringLiteral("Nieprawidłowe dane: <dzwiek=9 9 9 ")))
        << huge->text().left(40).toStdString();
    EXPECT_TRUE(huge->text().endsWith(QStringLiteral("…")));
    EXPECT_LT(huge->text().size(), 5000);
    EXPECT_EQ(huge->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
}

// One box at a time, the oldest first; what waits for an answer hears of it once its own box closes.
TEST(BoxQueue, ShowsOneBoxAtATimeInTheOrderAsked)
{
    BoxAnswerer answerer;
    BoxQueue boxes(nullptr);
    std::vector<std::string> answered;
    int openAtOnce = 0;
    QTimer watch;
    // Samples the screen each millisecond while events run, counting the visible message boxes
    // among the top-level windows; the largest count is kept.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox*>(w) && w->isVisible();
        openAtOnce = std::max(openAtOnce, open);
    });
    watch.start(1);
    boxes.askInvalidData("<dzwiek=a>", [&] { answered.push_back("a"); });
    boxes.askStandardError(std::make_exception_ptr(EInOutError(112)));
    boxes.askInvalidData("<dzwiek=b>", [&] {
        answered.push_back("b");
        // Asked from inside an answer, so the queue must accept a new box while it is still
        // finishing the previous one.
        boxes.askInvalidData("<dzwiek=c>", [&] { answered.push_back("c"); });
    });
    EXPECT_TRUE(boxes.showing()) << "asking returns at once, with the first box up";
    ASSERT_TRUE(waitUntil([&] { return answered.size() == 3; }));
    EXPECT_EQ(answered, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(answerer.seen().size(), 4u);
    EXPECT_EQ(answerer.seen()[0].text, "Nieprawidłowe dane: <dzwiek=a>");
    EXPECT_EQ(answerer.seen()[1].text, "I/O error 112.");
    EXPECT_EQ(answerer.seen()[2].text, "Nieprawidłowe dane: <dzwiek=b>");
    EXPECT_EQ(answerer.seen()[3].text, "Nieprawidłowe dane: <dzwiek=c>");
    // Exactly 1 also proves that the sampling saw a box; a watch that never ran would leave 0.
    EXPECT_EQ(openAtOnce, 1);
}

// A storm of one failure (resets, a full disk) costs one box; a different failure gets its own.
TEST(BoxQueue, ARepeatedFailureWhileItsBoxWaitsIsCountedNotShownAgain)
{
    // No answerer exists yet, so the first box stays open and all the repeats arrive while it
    // waits. The thousand resets make one entry and the different failure a second.
    BoxQueue boxes(nullptr);
    for (int i = 0; i < 1000; ++i)
        boxes.askStandardError(std::make_exception_ptr(ESocketError::fromErrno(ECONNRESET, "recv")));
    boxes.askStandardError(std::make_exception_ptr(EInOutError(112)));
    // size() counts the box on screen as well as those waiting, so it reaches 0 only after the
    // last answer.
    EXPECT_EQ(boxes.size(), 2u);
    BoxAnswerer answerer;
    ASSERT_TRUE(waitUntil([&] { return boxes.size() == 0; }));
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[1].text, "I/O error 112.");
}

TEST(BoxQueue, ClosedShowsNothingMoreAndCallsNoAnswer)
{
    BoxQueue boxes(nullptr);
    bool answered = false;
    boxes.askInvalidData("<dzwiek=a>", [&] { answered = true; });
    // Closing empties the queue but leaves the box already on screen. That box can still be
    // answered, yet its callback is dropped, and a request made afterwards is ignored.
    boxes.close();
    boxes.askInvalidData("<dzwiek=b>", [&] { answered = true; });
    EXPECT_EQ(boxes.size(), 0u);
    BoxAnswerer answerer;
    ASSERT_TRUE(waitUntil([&] { return answerer.seen().size() == 1; })) << "the box on screen stays";
    // Further rounds of events give a wrongly kept second box the chance to appear before the
    // count is checked again.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(answerer.seen().size(), 1u);
    EXPECT_FALSE(answered);
}

// The main window is a tool window, so Qt would take a closing box for the last window and quit.
TEST(Application, ClosingABoxDoesNotEndTheRun)
{
    QWidget toolWindow(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    toolWindow.show();
    BoxAnswerer answerer;
    // Runs once exec() has started, so the box opens and closes inside the main loop. Had closing
    // it ended the run, exec() would return before the 100 ms timer could set code 7.
    QTimer::singleShot(0, [] {
        showStandardErrorBox(std::string("Disk full"));
        QTimer::singleShot(100, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_EQ(answerer.seen().size(), 1u);
}

// Throws for QEvent::User alone and passes other events on, so the object otherwise behaves as a
// plain QObject.
class ThrowingObject : public QObject
{
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw EInOutError(112);
        return QObject::event(e);
    }
};

TEST(Application, AFailureEscapingAHandlerIsShownAndTheLoopGoesOn)
{
    BoxAnswerer answerer;
    ThrowingObject target;
    // The event is posted, not sent, so the throw happens while the loop delivers it through the
    // application object.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    // Code 3 comes back only if the loop outlives the exception and still serves this timer.
    QTimer::singleShot(200, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QCoreApplication::exec(), 3);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].caption, "QZR Signal Receiver");
    EXPECT_EQ(answerer.seen()[0].text, "I/O error 112.");
}

} // namespace
