// SPDX-License-Identifier: MIT
// The listener in-process over loopback: what each read event delivers, closes, resets, silences
// on the listener's own clock, and connections that the handler holds back.
#include "signal/listener.h"
#include "tests/signal/loopback.h"
#include "tests/support/named_rows.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// Matches a whole line exactly, so "x1" is not found inside a longer line such as "x12".
bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lets the event loop deliver what is already there (read events, closes), so that a test can
// check that nothing more came of it.
void turnTheLoop()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

class Delivery : public testing::Test
{
protected:
    void SetUp() override
    {
        recorder.clock = [this] { return now; };
        listener.setPort(0);
        listener.setActive(true);
        port = listener.localPort();
        ASSERT_NE(port, 0);
    }

    bool linesAre(const Lines& expected, int timeoutMs = 5000)
    {
        return waitUntil([&] { return recorder.allLines() == expected; }, timeoutMs);
    }
    bool connections(std::size_t n)
    {
        return waitUntil([&] { return listener.connectionCount() == n; });
    }
    bool callsMade(std::size_t n)
    {
        return waitUntil([&] { return recorder.calls.size() == n; });
    }
    // Moves the listener's clock on and lets the silences due by then fall due.
    void pass(milliseconds ms)
    {
        now += ms;
        listener.takeDueSilences();
    }
    static double msBetween(const Call& a, const Call& b)
    {
        return std::chrono::duration<double, std::milli>(b.at - a.at).count();
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    Recorder recorder;
    Listener listener{recorder, nullptr, [this] { return now; }};
    std::uint16_t port = 0;
};

TEST_F(Delivery, LineThenCloseGivesTheLineAndReleasesTheConnection)
{
    Sender sender(port);
    sender.send("hello\n");
    sender.close();
    ASSERT_TRUE(linesAre({"hello"}));
    ASSERT_TRUE(connections(0));
    turnTheLoop();
    EXPECT_EQ(recorder.allLines(), Lines{"hello"});
    EXPECT_TRUE(recorder.failures.empty());
}

TEST_F(Delivery, SenderWaitingForAnAnswerGetsNoneAndStaysConnected)
{
    Sender sender(port);
    sender.send("anyone there?\n");
    ASSERT_TRUE(linesAre({"anyone there?"}));
    // The window is the input: the receiver never answers, so nothing may come within it.
    EXPECT_TRUE(sender.nothingComes(300)) << "no byte comes back and the connection stays open";
    EXPECT_EQ(listener.connectionCount(), 1u);
}

TEST_F(Delivery, CloseWithoutDataNeverCallsTheHandler)
{
    {
        Sender sender(port);
        ASSERT_TRUE(connections(1));
    }
    ASSERT_TRUE(connections(0));
    turnTheLoop();
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(Delivery, TailIsTakenWholeWhenTheSenderCloses)
{
    Sender sender(port);
    // The text after the last LF has no end of its own. The close completes it, giving "a" and
    // then "last, no LF".
    sender.send("a\nlast, no LF");
    sender.close();
    ASSERT_TRUE(linesAre({"a", "last, no LF"}));
    EXPECT_TRUE(connections(0));
}

TEST_F(Delivery, PiecesTwentyMsApartAreOneLine)
{
    Sender sender(port);
    sender.send("pie");
    ASSERT_TRUE(callsMade(1));
    pass(milliseconds(20));
    sender.send("ce");
    ASSERT_TRUE(callsMade(2));
    pass(milliseconds(20));
    sender.send("s\n");
    ASSERT_TRUE(linesAre({"pieces"}));
    pass(milliseconds(ClientSocket::kSilenceMs));
    EXPECT_EQ(recorder.allLines(), Lines{"pieces"});
}

TEST_F(Delivery, SilentSenderHasItsTailTakenAfterItsSilence)
{
    Sender sender(port);
    sender.send("no end");
    ASSERT_TRUE(callsMade(1)) << "the read, with no whole line";
    pass(milliseconds(ClientSocket::kSilenceMs - 1));
    EXPECT_TRUE(recorder.allLines().empty()) << "not before a whole silence";
    pass(milliseconds(1));
    ASSERT_EQ(recorder.allLines(), Lines{"no end"});
    ASSERT_EQ(recorder.calls.size(), 2u) << "the read, then the silent tail";
    EXPECT_EQ(msBetween(recorder.calls[0], recorder.calls[1]), ClientSocket::kSilenceMs);
    EXPECT_EQ(listener.connectionCount(), 1u);
    sender.send(" more\n");
    EXPECT_TRUE(linesAre({"no end", " more"})) << "a tail is handed over once";
}

TEST_F(Delivery, EachSenderHasASilenceOfItsOwn)
{
    // Three senders fall silent at different times; one of them speaks again before its silence
    // is over. Each tail comes a whole silence after its own sender's last bytes, and only then.
    Sender early(port);
    Sender late(port);
    Sender talker(port);
    early.send("early");
    talker.send("talk");
    ASSERT_TRUE(callsMade(2));
    pass(milliseconds(100));
    late.send("late");
    talker.send("ing");
    ASSERT_TRUE(callsMade(4));
    pass(milliseconds(ClientSocket::kSilenceMs - 100));
    EXPECT_EQ(recorder.allLines(), Lines{"early"});
    pass(milliseconds(99));
    EXPECT_EQ(recorder.allLines(), Lines{"early"});
    pass(milliseconds(1));
    ASSERT_EQ(recorder.allLines().size(), 3u);
    const auto lastBytes = [&](const std::string& line) {
        const std::uint64_t connection = recorder.connectionOf(line);
        const Call* read = nullptr;
        const Call* tail = nullptr;
        for (const Call& call : recorder.calls) {
            if (call.connection == connection)
                (call.lines.empty() ? read : tail) = &call;
        }
        return read && tail ? msBetween(*read, *tail) : -1.0;
    };
    for (const char* line : {"early", "late", "talking"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(lastBytes(line), ClientSocket::kSilenceMs);
    }
    EXPECT_EQ(recorder.linesOf(recorder.connectionOf("talking")), Lines{"talking"});
}

TEST_F(Delivery, ResetIsReportedOnceAsARecvFailureAndTheTailIsKept)
{
    Sender other(port);
    Sender sender(port);
    sender.send("partial");
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    sender.reset();
    ASSERT_TRUE(
        waitUntil([&] { return !recorder.failures.empty() && contains(recorder.allLines(), "partial"); }));
    ASSERT_TRUE(connections(1));
    other.send("still here\n");
    EXPECT_TRUE(linesAre({"partial", "still here"}));
    EXPECT_EQ(recorder.failures,
              Lines{"Windows socket error: Connection reset by peer (104), on API 'recv'"});
}

TEST_F(Delivery, HandlerFailureIsReportedAndTheConnectionGoesOn)
{
    // Runs once the recorder has noted the call, so "bad" counts as delivered although the handler
    // then throws.
    recorder.afterReceive = [](const Call& call) {
        if (contains(call.lines, "bad"))
            throw std::runtime_error("log failed");
    };
    Sender sender(port);
    sender.send("bad\n");
    ASSERT_TRUE(waitUntil([&] { return !recorder.failures.empty(); }));
    // Sent after the failure has been reported, so this line needs a connection that survived the
    // exception.
    sender.send("good\n");
    ASSERT_TRUE(linesAre({"bad", "good"}));
    EXPECT_EQ(recorder.failures, Lines{"log failed"});
}

TEST_F(Delivery, TwoSendersInterleaveWholeLines)
{
    Sender a(port);
    Sender b(port);
    Lines expectedA;
    Lines expectedB;
    for (int round = 0; round < 60; ++round) {
        const std::string n = std::to_string(round);
        a.send("a" + n + "-");
        QCoreApplication::processEvents();
        b.send("b" + n + "-");
        QCoreApplication::processEvents();
        a.send("x\n");
        b.send("y\n");
        QCoreApplication::processEvents();
        expectedA.push_back("a" + n + "-x");
        expectedB.push_back("b" + n + "-y");
    }
    ASSERT_TRUE(waitUntil([&] { return recorder.allLines().size() == 120; }));
    const std::uint64_t a0 = recorder.connectionOf("a0-x");
    const std::uint64_t b0 = recorder.connectionOf("b0-y");
    ASSERT_NE(a0, b0);
    EXPECT_EQ(recorder.linesOf(a0), expectedA);
    EXPECT_EQ(recorder.linesOf(b0), expectedB);
}

TEST_F(Delivery, LargeBurstArrivesWholeAndOverlongLinesAreCut)
{
    // Far more than 65,535 bytes and lines in flight at once, and one line beyond the cap.
    Lines expected;
    std::string burst;
    // The numbers have 338,890 digits in all; with 70,000 LFs that is 408,890 bytes before the
    // overlong line is added.
    for (int i = 0; i < 70000; ++i) {
        expected.push_back(std::to_string(i));
        burst += expected.back() + "\n";
    }
    // The cap splits this line: the first kMaxPendingLine characters come as one line, and the 10
    // left over end at the LF as another. "end" shows that ordinary splitting goes on afterwards.
    burst += std::string(kMaxPendingLine + 10, 'L') + "\nend\n";
    expected.push_back(std::string(kMaxPendingLine, 'L'));
    expected.push_back(std::string(10, 'L'));
    expected.push_back("end");
    Sender sender(port);
    // A burst this large can fill the socket buffers, and it is this thread's event loop that
    // empties them. Sending from here could therefore block with nobody left to read.
    std::thread writer([&] { sender.send(burst); });
    const bool arrived = linesAre(expected, 20000);
    // Joined before anything is checked, because destroying a thread that is still joinable ends
    // the program.
    writer.join();
    const Lines got = recorder.allLines();
    EXPECT_TRUE(arrived) << got.size() << " lines; last three sizes " << got[got.size() - 3].size() << " "
                         << got[got.size() - 2].size() << " " << got.back().size();
}

// A connection that its handler holds keeps the lines not taken and is not read, while everyone
// else goes on; resumed, its lines come in its order, and so do the bytes its sender wrote meanwhile.
TEST_F(Delivery, HeldConnectionWaitsAloneAndGoesOnInOrder)
{
    const struct
    {
        const char* name;
        const char* bytes;
        Lines heldBack; // what comes after the resume
    } rows[] = {
        {"lines after the held one", "wait\nrest\n", {"rest", "later"}},
        {"the held line is the last", "wait\n", {"later"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.calls.clear();
        recorder.holdAfter = [](std::string_view line) { return line == "wait"; };
        Sender held(port);
        Sender other(port);
        held.send(row.bytes);
        ASSERT_TRUE(linesAre({"wait"}));
        recorder.holdAfter = nullptr;
        held.send("later\n");
        other.send("other\n");
        ASSERT_TRUE(linesAre({"wait", "other"}));
        turnTheLoop();
        EXPECT_EQ(recorder.allLines(), (Lines{"wait", "other"})) << "the held sender is not read";
        const std::uint64_t id = recorder.connectionOf("wait");
        listener.resume(id);
        ASSERT_TRUE(waitUntil([&] { return recorder.linesOf(id).size() == row.heldBack.size() + 1; }));
        Lines expected{"wait"};
        expected.insert(expected.end(), row.heldBack.begin(), row.heldBack.end());
        EXPECT_EQ(recorder.linesOf(id), expected);
    }
}

// The unfinished line of a held connection waits behind the lines held back: when the sender
// closes or falls silent meanwhile, it comes after them, once the connection is resumed.
TEST_F(Delivery, UnfinishedLineWaitsForTheHeldLines)
{
    const struct
    {
        const char* name;
        bool closes;
    } rows[] = {{"sender closes", true}, {"sender falls silent", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.calls.clear();
        recorder.holdAfter = [](std::string_view line) { return line == "box"; };
        Sender sender(port);
        sender.send("box\nrest\nfinal");
        ASSERT_TRUE(linesAre({"box"}));
        recorder.holdAfter = nullptr;
        if (row.closes)
            sender.finish();
        pass(milliseconds(ClientSocket::kSilenceMs));
        turnTheLoop();
        EXPECT_EQ(recorder.allLines(), Lines{"box"}) << "nothing of a held connection comes";
        listener.resume(recorder.connectionOf("box"));
        if (!row.closes)
            pass(milliseconds(ClientSocket::kSilenceMs));
        ASSERT_TRUE(linesAre({"box", "rest", "final"}));
        if (row.closes) {
            EXPECT_TRUE(connections(0));
        }
    }
}

// A closed sender's last line, taken at its close, may be the one the handler holds on: the
// connection stays listed until it is resumed, and only then goes.
TEST_F(Delivery, ClosedConnectionHeldOnItsLastLineGoesOnlyOnceResumed)
{
    recorder.holdAfter = [](std::string_view line) { return line == "last, no LF"; };
    Sender sender(port);
    sender.send("last, no LF");
    sender.close();
    ASSERT_TRUE(linesAre({"last, no LF"}));
    turnTheLoop();
    EXPECT_EQ(listener.connectionCount(), 1u) << "held, so still listed";
    listener.resume(recorder.connectionOf("last, no LF"));
    EXPECT_EQ(listener.connectionCount(), 0u);
    EXPECT_EQ(recorder.allLines(), Lines{"last, no LF"});
}

TEST_F(Delivery, PausedReadingLeavesBytesWaitingUntilResumed)
{
    Sender sender(port);
    sender.send("unfinished");
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    listener.setReadingPaused(true);
    sender.send(" line\nmore\n");
    pass(milliseconds(ClientSocket::kSilenceMs));
    turnTheLoop();
    EXPECT_TRUE(recorder.allLines().empty()) << "neither the bytes nor the silent tail while paused";
    listener.setReadingPaused(false);
    EXPECT_TRUE(linesAre({"unfinished line", "more"}));
}

// Before the log closes, unfinished lines already read are taken at once, whether their
// connections are open or closed with the line still due; none comes a second time.
TEST_F(Delivery, UnfinishedLinesAreTakenOnRequest)
{
    const struct
    {
        const char* name;
        bool fails;
    } rows[] = {{"connection open", false}, {"connection failed, its close held by paused reading", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.calls.clear();
        recorder.failures.clear();
        Sender sender(port);
        sender.send("whole\nunfinished");
        ASSERT_TRUE(linesAre({"whole"}));
        if (row.fails) {
            recorder.whileReporting = [&] { listener.setReadingPaused(true); };
            sender.reset();
            ASSERT_TRUE(waitUntil([&] { return !recorder.failures.empty(); }));
            recorder.whileReporting = nullptr;
        } else {
            listener.setReadingPaused(true);
        }
        ASSERT_EQ(recorder.allLines(), Lines{"whole"});
        listener.takeUnfinishedLines();
        EXPECT_EQ(recorder.allLines(), (Lines{"whole", "unfinished"})) << "taken without waiting";
        listener.setReadingPaused(false);
        pass(milliseconds(ClientSocket::kSilenceMs));
        turnTheLoop();
        EXPECT_EQ(recorder.allLines(), (Lines{"whole", "unfinished"}));
        EXPECT_EQ(listener.connectionCount(), row.fails ? 0u : 1u);
    }
}

} // namespace
