// SPDX-License-Identifier: MIT
// The standard error box, the start-up failure box and the catch around event handlers.
#include "app/boxes.h"
#include "signal/socket_error.h"
#include "store/in_out_error.h"
#include "tests/app/box_answerer.h"
#include "tests/support/named_rows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>

#include <new>
#include <stdexcept>

namespace {

// Tests the wording of error texts first, then real boxes, then the running application. The text
// tests are tables of rows or direct calls and open no window. The box tests create a BoxAnswerer
// before the blocking call, which returns only once the answerer has closed the box, and then
// examine its records. The last tests run the event loop and use its exit code to tell that it
// went on after a box closed or a handler threw.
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

// The full stop is character 46: "/" (47) is the nearest that gets one added, "-" (45) the nearest
// below that does not. The last row ends in byte 0xB3, which is 179 unsigned but -77 as a signed
// char; a signed comparison would leave the full stop out.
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

// Only the kind and the message vary between rows. An empty message keeps the newline after the
// first line but gets no full stop.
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

// Wraps a failure without a throw in the test. The stored type is the argument's static type, so
// pass the concrete failure, not a reference to its base.
template <typename E> std::exception_ptr failureOf(E e)
{
    return std::make_exception_ptr(std::move(e));
}

TEST(FailureKind, NamesTheProgramsOwnFailuresAndFallsBackForTheRest)
{
    EXPECT_STREQ(failureKind(failureOf(EInOutError(5))), "EInOutError");
    EXPECT_STREQ(failureKind(failureOf(ESocketError("x"))), "ESocketError");
    EXPECT_STREQ(failureKind(failureOf(std::bad_alloc())), "EOutOfMemory");
    EXPECT_STREQ(failureKind(failureOf(std::runtime_error("x"))), "Exception");
    // An int has no what() and is not a std::exception, so this row needs a catch for everything
    // else; its message is a fixed text.
    EXPECT_STREQ(failureKind(failureOf(42)), "Exception");
    EXPECT_EQ(failureMessage(failureOf(EInOutError(5))), "File access denied");
    EXPECT_EQ(failureMessage(failureOf(42)), "Unknown failure");
}

TEST(StandardErrorBox, ShowsTheMessageAsPlainTextWithTheApplicationsCaption)
{
    // Must exist before the box is shown: the next call blocks until something closes the box.
    BoxAnswerer answerer;
    // A received line can reach a box: markup in it must stay text.
    showStandardErrorBox("<b>bold</b> & <a href='file:///etc/passwd'>link</a>", nullptr);
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(answerer.seen().size(), 1u);
    const SeenBox& box = answerer.seen()[0];
    EXPECT_EQ(box.caption, "QZR Signal Receiver");
    // The markup ends in ">" (62), above the full stop (46), so one is added.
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
    // Here B3, 9C and E6 are single Windows-1250 letters and do not form valid UTF-8, whereas C4
    // 85 in the second message is one UTF-8 letter. Both must come out readable through the same
    // function.
    showStandardErrorBox(std::string("Nieprawid\xB3owa warto\x9C\xE6 nadawcy=10.0.0.0/33 w ustawienia.ini"),
                         nullptr);
    // The literal is split after \x85 because the "d" that follows is a hex digit and would be
    // read as part of the escape.
    showStandardErrorBox(std::string("Brak miejsca na urz\xC4\x85"
                                     "dzeniu"),
                         nullptr);
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_EQ(answerer.seen()[0].text,
              QStringLiteral("Nieprawidłowa wartość nadawcy=10.0.0.0/33 w ustawienia.ini."));
    EXPECT_EQ(answerer.seen()[1].text, QStringLiteral("Brak miejsca na urządzeniu."));
}

// A box as tall as its text would put OK out of reach; a short line is shown whole, without details.
TEST(InvalidDataBox, CutsAHugeLineToWhatFitsAndKeepsTheWholeOfItInTheDetails)
{
    BoxAnswerer answerer;
    const std::string shortLine = "<dzwiek=?>";
    std::string hugeLine = "<dzwiek=";
    // Makes a line of 40009 characters: 8 for the opening, 40000 for the repeated pairs and 1 for
    // the bracket.
    for (int i = 0; i < 20000; ++i)
        hugeLine += "9 ";
    hugeLine += ">";
    showInvalidDataBox(nullptr, shortLine, nullptr);
    showInvalidDataBox(nullptr, hugeLine, nullptr);
    ASSERT_EQ(answerer.seen().size(), 2u);

    // No full stop is added here, although ">" would get one in the standard box: the received
    // line is shown exactly as it came.
    EXPECT_EQ(answerer.seen()[0].text, QString::fromStdString("Nieprawidłowe dane: " + shortLine));
    EXPECT_EQ(answerer.seen()[0].detailedText, QString());

    const SeenBox& huge = answerer.seen()[1];
    EXPECT_EQ(huge.detailedText, QString::fromStdString(hugeLine));
    EXPECT_TRUE(huge.text.startsWith(QStringLiteral("Nieprawidłowe dane: <dzwiek=9 9 9 "))) << huge.text.left(40).toStdString();
    EXPECT_TRUE(huge.text.endsWith(QStringLiteral("…")));
    // A loose upper bound, far below the 40009 characters of the line, so the exact place of the
    // cut can change without breaking the test.
    EXPECT_LT(huge.text.size(), 5000);
    EXPECT_EQ(huge.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// The gate is filled up to one free place, which the box takes while it is shown and gives back
// when it closes.
TEST(StandardErrorBox, CountsItselfInTheGateWhileOpen)
{
    BoxAnswerer answerer;
    int roomAgain = 0;
    BoxGate gate([&] { ++roomAgain; });
    // Starts at 1, so it runs kMaxOpenBoxes - 1 times and leaves room for just the box under test.
    for (int i = 1; i < BoxGate::kMaxOpenBoxes; ++i)
        gate.opened();
    int openWhileShown = 0;
    // Nothing processes events until the box runs its own loop, so this reads the count while the
    // box holds its place.
    QTimer::singleShot(0, [&] { openWhileShown = gate.open(); });
    showStandardErrorBox(std::string("x"), &gate);
    EXPECT_EQ(openWhileShown, BoxGate::kMaxOpenBoxes);
    EXPECT_EQ(gate.open(), BoxGate::kMaxOpenBoxes - 1);
    // Exactly one callback in all: a box closing at the limit makes room once, and filling the
    // gate must not report any.
    EXPECT_EQ(roomAgain, 1);
}

// The main window is a tool window, so Qt would take a closing box for the last window and quit.
TEST(Application, ClosingABoxDoesNotEndTheRun)
{
    QWidget toolWindow(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    toolWindow.show();
    BoxAnswerer answerer;
    // Queued so that the box opens with the main loop already running; a quit caused by its
    // closing would otherwise have no loop to end.
    QTimer::singleShot(0, [] {
        showStandardErrorBox(std::string("Disk full"), nullptr);
        // Started only after the box has closed. The 100 ms give an unwanted quit time to end the
        // loop first, with code 0 instead of 7.
        QTimer::singleShot(100, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_EQ(answerer.seen().size(), 1u);
}

// Stands in for a faulty handler: it throws for the User event alone and leaves other events to
// QObject.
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
    // On the heap because postEvent takes ownership. Delivery happens inside exec(), so the
    // exception leaves event() while the loop is running, as a real handler's would.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    // The exit code 3 can come only from this timer, so getting it back shows that the loop
    // outlived the exception. The 200 ms leave the answerer, which polls every 5 ms, time to close
    // the box.
    QTimer::singleShot(200, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QCoreApplication::exec(), 3);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].caption, "QZR Signal Receiver");
    EXPECT_EQ(answerer.seen()[0].text, "I/O error 112.");
}

} // namespace
