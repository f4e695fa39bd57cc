// SPDX-License-Identifier: MIT
// The listener in-process over loopback: what each read event delivers, closes, resets and
// read handlers nested inside one another while a box would be open.
#include "signal/listener.h"
#include "tests/signal/loopback.h"
#include "tests/support/named_rows.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int watchedFd(const ClientSocket* socket)
{
    return socket ? socket->descriptor() : -1;
}

class Delivery : public testing::Test
{
protected:
    void SetUp() override
    {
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

    Recorder recorder;
    Listener listener{recorder, recorder.reporter()};
    std::uint16_t port = 0;
};

TEST_F(Delivery, LineThenCloseGivesTheLineAndReleasesTheConnection)
{
    Sender sender(port);
    sender.send("hello\n");
    sender.close();
    ASSERT_TRUE(linesAre({"hello"}));
    ASSERT_TRUE(connections(0));
    runFor(50);
    EXPECT_EQ(recorder.allLines(), Lines{"hello"});
    EXPECT_TRUE(recorder.failures.empty());
}

TEST_F(Delivery, SenderWaitingForAnAnswerGetsNoneAndStaysConnected)
{
    Sender sender(port);
    sender.send("anyone there?\n");
    ASSERT_TRUE(linesAre({"anyone there?"}));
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
    runFor(50);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(Delivery, TailIsTakenWholeWhenTheSenderCloses)
{
    Sender sender(port);
    sender.send("a\nlast, no LF");
    sender.close();
    ASSERT_TRUE(linesAre({"a", "last, no LF"}));
    EXPECT_TRUE(connections(0));
}

TEST_F(Delivery, PiecesTwentyMsApartAreOneLine)
{
    Sender sender(port);
    sender.send("pie");
    runFor(20);
    sender.send("ce");
    runFor(20);
    sender.send("s\n");
    ASSERT_TRUE(linesAre({"pieces"}));
    runFor(250);
    EXPECT_EQ(recorder.allLines(), Lines{"pieces"});
}

TEST_F(Delivery, SilentSenderHasItsTailTakenAfterItsSilence)
{
    Sender sender(port);
    sender.send("no end");
    ASSERT_TRUE(linesAre({"no end"}));
    ASSERT_EQ(recorder.calls.size(), 2u) << "the read, then the silent tail";
    const auto silentMs =
        std::chrono::duration<double, std::milli>(recorder.calls[1].at - recorder.calls[0].at).count();
    EXPECT_GE(silentMs, ClientSocket::kSilenceMs);
    EXPECT_LT(silentMs, ClientSocket::kSilenceMs + 400);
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
    runFor(100);
    late.send("late");
    talker.send("ing");
    ASSERT_TRUE(waitUntil([&] { return recorder.allLines().size() == 3; }, 3000));
    runFor(100);
    ASSERT_EQ(recorder.allLines().size(), 3u);
    const auto lastBytes = [&](const std::string& line) {
        const ClientSocket* socket = nullptr;
        for (const Call& call : recorder.calls)
            if (contains(call.lines, line))
                socket = call.socket;
        std::chrono::steady_clock::time_point read{}, tail{};
        for (const Call& call : recorder.calls) {
            if (call.socket != socket)
                continue;
            if (call.lines.empty())
                read = call.at;
            else
                tail = call.at;
        }
        return std::chrono::duration<double, std::milli>(tail - read).count();
    };
    for (const char* line : {"early", "late", "talking"}) {
        SCOPED_TRACE(line);
        EXPECT_GE(lastBytes(line), ClientSocket::kSilenceMs);
        EXPECT_LT(lastBytes(line), ClientSocket::kSilenceMs + 400);
    }
    EXPECT_EQ(recorder.linesOf(recorder.socketOf("talking")), Lines{"talking"});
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
    runFor(300);
    EXPECT_EQ(recorder.failures,
              Lines{"Windows socket error: Connection reset by peer (104), on API 'recv'"});
    EXPECT_EQ(recorder.allLines(), Lines{"partial"});
    other.send("still here\n");
    EXPECT_TRUE(linesAre({"partial", "still here"}));
}

TEST_F(Delivery, HandlerFailureIsReportedAndTheConnectionGoesOn)
{
    recorder.afterReceive = [](const Call& call) {
        if (contains(call.lines, "bad"))
            throw std::runtime_error("log failed");
    };
    Sender sender(port);
    sender.send("bad\n");
    ASSERT_TRUE(waitUntil([&] { return !recorder.failures.empty(); }));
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
    const ClientSocket* socketA = recorder.socketOf("a0-x");
    const ClientSocket* socketB = recorder.socketOf("b0-y");
    ASSERT_NE(socketA, socketB);
    EXPECT_EQ(recorder.linesOf(socketA), expectedA);
    EXPECT_EQ(recorder.linesOf(socketB), expectedB);
}

TEST_F(Delivery, LargeBurstArrivesWholeAndOverlongLinesAreCut)
{
    // Far more than 65,535 bytes and lines in flight at once, and one line beyond the cap.
    Lines expected;
    std::string burst;
    for (int i = 0; i < 70000; ++i) {
        expected.push_back(std::to_string(i));
        burst += expected.back() + "\n";
    }
    burst += std::string(kMaxPendingLine + 10, 'L') + "\nend\n";
    expected.push_back(std::string(kMaxPendingLine, 'L'));
    expected.push_back(std::string(10, 'L'));
    expected.push_back("end");
    Sender sender(port);
    std::thread writer([&] { sender.send(burst); });
    const bool arrived = linesAre(expected, 20000);
    writer.join();
    const Lines got = recorder.allLines();
    EXPECT_TRUE(arrived) << got.size() << " lines; last three sizes " << got[got.size() - 3].size() << " "
                         << got[got.size() - 2].size() << " " << got.back().size();
}

TEST_F(Delivery, NestedCallForTheSameConnectionFindsTheTailTakenOff)
{
    Sender sender(port);
    bool boxShown = false;
    std::size_t callsInBox = 0;
    recorder.afterReceive = [&](const Call& call) {
        if (boxShown || !contains(call.lines, "x1"))
            return;
        boxShown = true; // the rest happens while this call waits, as under a modal box
        sender.send("IAL\ny2\n");
        ASSERT_TRUE(waitUntil([&] { return contains(recorder.allLines(), "y2"); }));
        callsInBox = recorder.calls.size();
    };
    sender.send("x1\nPART");
    ASSERT_TRUE(linesAre({"x1", "PARTIAL", "y2"}));
    EXPECT_GT(callsInBox, 1u) << "the later lines came in calls nested inside the waiting one";
    runFor(250);
    EXPECT_EQ(recorder.allLines(), (Lines{"x1", "PARTIAL", "y2"}));
}

TEST_F(Delivery, SenderClosingWhileAnOuterCallWaitsLeavesNothingDangling)
{
    Sender a(port);
    Sender b; // its descriptor is taken now, so the next accept reuses the number a's connection frees
    QPointer<const ClientSocket> outerSocket;
    int fdOfA = -1;
    int fdOfB = -1;
    bool boxDone = false;
    recorder.afterReceive = [&](const Call& call) {
        if (outerSocket || !contains(call.lines, "first"))
            return;
        outerSocket = call.socket;
        fdOfA = watchedFd(call.socket);
        a.send("tail of a");
        a.finish();
        ASSERT_TRUE(waitUntil([&] { return outerSocket->descriptor() == -1; })) << "a's close is read";
        b.connectTo(port);
        b.send("b1\n");
        ASSERT_TRUE(waitUntil([&] { return contains(recorder.allLines(), "b1"); }));
        fdOfB = watchedFd(recorder.socketOf("b1"));
        runFor(50); // deferred deletions get their turn while this call still waits
        EXPECT_FALSE(outerSocket.isNull()) << "released while a call that was handed it still runs";
        boxDone = true;
    };
    a.send("first\n");
    ASSERT_TRUE(waitUntil([&] { return boxDone; }));
    EXPECT_EQ(fdOfA, fdOfB) << "the case needs the closed descriptor's number taken by a new connection";
    b.send("b2\n");
    ASSERT_TRUE(waitUntil([&] { return recorder.linesOf(recorder.socketOf("b1")).size() == 2; }));
    EXPECT_EQ(recorder.linesOf(recorder.socketOf("b1")), (Lines{"b1", "b2"}));
    EXPECT_TRUE(contains(recorder.allLines(), "tail of a"));
    EXPECT_TRUE(waitUntil([&] { return outerSocket.isNull(); })) << "the closed connection is released";
    EXPECT_TRUE(recorder.failures.empty());
}

// A read that ends without LF, taken while its own lines wait behind a box: when the sender
// closes or falls silent, that unfinished line comes after the rest of its read, never nested
// before it.
TEST_F(Delivery, UnfinishedLineWaitsForTheLinesReadBeforeIt)
{
    const struct
    {
        const char* name;
        bool closes;
    } rows[] = {{"sender closes", true}, {"sender falls silent", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.calls.clear();
        Sender sender(port);
        std::size_t callsDuringBox = 0;
        std::chrono::steady_clock::time_point boxClosed;
        recorder.afterReceive = [&](const Call& call) {
            if (!contains(call.lines, "box"))
                return;
            if (row.closes)
                sender.finish();
            runFor(ClientSocket::kSilenceMs + 200); // the close or the silence comes meanwhile
            callsDuringBox = recorder.calls.size();
            boxClosed = std::chrono::steady_clock::now();
        };
        sender.send("box\nrest\nfinal");
        ASSERT_TRUE(linesAre({"box", "rest", "final"}));
        EXPECT_EQ(callsDuringBox, 1u) << "the unfinished line came while its read's lines waited";
        ASSERT_EQ(recorder.calls.size(), 2u);
        EXPECT_GE(recorder.calls[1].at, boxClosed);
        if (row.closes) {
            EXPECT_TRUE(connections(0));
        }
        recorder.afterReceive = nullptr;
    }
}

TEST_F(Delivery, PausedReadingLeavesBytesWaitingUntilResumed)
{
    Sender sender(port);
    sender.send("unfinished");
    ASSERT_TRUE(waitUntil([&] { return !recorder.calls.empty(); }));
    listener.setReadingPaused(true);
    sender.send(" line\nmore\n");
    runFor(ClientSocket::kSilenceMs + 150);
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
            runFor(50); // the close's own turn finds reading paused
            recorder.whileReporting = nullptr;
        } else {
            listener.setReadingPaused(true);
        }
        ASSERT_EQ(recorder.allLines(), Lines{"whole"});
        listener.takeUnfinishedLines();
        EXPECT_EQ(recorder.allLines(), (Lines{"whole", "unfinished"})) << "taken without waiting";
        listener.setReadingPaused(false);
        runFor(ClientSocket::kSilenceMs + 100);
        EXPECT_EQ(recorder.allLines(), (Lines{"whole", "unfinished"}));
        EXPECT_EQ(listener.connectionCount(), row.fails ? 0u : 1u);
    }
}

TEST(HandlerContract, AHandlerThatSkipsItsReceiveTripsTheAssertInDebugBuilds)
{
#ifdef QT_NO_DEBUG
    GTEST_SKIP() << "the handler's receive is checked in debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Skipper : ClientReadHandler
    {
        void clientRead(Listener&, ClientSocket&) override {}
    } skipper;
    Recorder reporter;
    EXPECT_DEATH(
        {
            Listener listener(skipper, reporter.reporter());
            listener.setPort(0);
            listener.setActive(true);
            Sender sender(listener.localPort());
            sender.send("line\n");
            runFor(2000);
        },
        "the handler skipped its receive");
#endif
}

} // namespace
