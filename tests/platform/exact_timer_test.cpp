// SPDX-License-Identifier: MIT
#include "platform/exact_timer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

// Turns the event loop for `ms` milliseconds, or until `done` says so.
template <typename Done> void runFor(int ms, Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void runFor(int ms)
{
    runFor(ms, [] { return false; });
}

struct Counted
{
    int calls = 0;
    std::int64_t firstNs = -1;
    QElapsedTimer clock;
    ExactTimer timer{[this] {
        if (calls++ == 0)
            firstNs = clock.nsecsElapsed();
    }};
    Counted() { clock.start(); }
};

TEST(ExactTimer, FiresOnceAndNeverBeforeItsTime)
{
    Counted c;
    c.timer.start(3'500'000);
    EXPECT_TRUE(c.timer.isActive());
    runFor(1000, [&] { return c.calls > 0; });
    ASSERT_EQ(c.calls, 1);
    EXPECT_GE(c.firstNs, 3'500'000);
    EXPECT_FALSE(c.timer.isActive());
    runFor(30);
    EXPECT_EQ(c.calls, 1) << "a one-shot timer fired again";
}

// A display stops the wait when it paints for another reason, and starts a new one for the next line.
TEST(ExactTimer, StopCancelsAndAStartReplacesTheWaitThatRuns)
{
    Counted stopped;
    stopped.timer.start(2'000'000);
    stopped.timer.stop();
    EXPECT_FALSE(stopped.timer.isActive());
    runFor(30);
    EXPECT_EQ(stopped.calls, 0);

    Counted restarted;
    restarted.timer.start(40'000'000);
    restarted.timer.start(2'000'000);
    runFor(80);
    EXPECT_EQ(restarted.calls, 1);
    EXPECT_LT(restarted.firstNs, 40'000'000) << "the earlier wait was kept";

    // Stopped after it expired but before the loop saw it: the expiry must not come through later.
    Counted late;
    late.timer.start(1'000'000);
    while (late.clock.nsecsElapsed() < 5'000'000) {
    }
    late.timer.stop();
    runFor(30);
    EXPECT_EQ(late.calls, 0);
}

TEST(ExactTimer, AWaitAlreadyOverFiresAtTheNextTurnOfTheLoop)
{
    for (const std::int64_t ns : {std::int64_t{0}, std::int64_t{-5'000'000}}) {
        Counted c;
        c.timer.start(ns);
        runFor(1000, [&] { return c.calls > 0; });
        EXPECT_EQ(c.calls, 1) << "wait " << ns;
    }
}

} // namespace
