// SPDX-License-Identifier: MIT
// The silence queue on a fixed clock: who is due when, what the one timer waits for, pausing, and
// a due handler that changes the queue under it.
#include "signal/silence_queue.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::uint64_t>;

// Drives a SilenceQueue with a 200 ms silence on a clock that moves only when a test calls at().
// Tests report bytes with heard, move the clock and call takeDue by hand, then compare the ids
// handed over and the time the timer is armed for. The queue calls onDue through a lambda, so a
// test can swap the handler after construction. The queue is declared last because its callbacks
// use the members above it.
class Silence : public testing::Test
{
protected:
    void at(std::chrono::milliseconds t) { now = SilenceQueue::Clock::time_point(t); }

    SilenceQueue::Clock::time_point now{};
    Ids due;
    std::function<void(std::uint64_t)> onDue = [this](std::uint64_t id) { due.push_back(id); };
    SilenceQueue queue{200ms, [this](std::uint64_t id) { onDue(id); }, [this] { return now; }};
};

TEST_F(Silence, EachConnectionIsDueAWholeSilenceAfterItsOwnLastBytes)
{
    queue.heard(1);
    EXPECT_EQ(queue.armedMs(), 200);
    at(50ms);
    queue.heard(2);
    EXPECT_EQ(queue.armedMs(), 200) << "the running timer stays set for the oldest";
    at(120ms);
    queue.heard(1); // speaks again: now due at 320, behind 2
    at(200ms);
    queue.takeDue();
    EXPECT_TRUE(due.empty());
    // The timer set for 1 finds nobody due, so it is armed again for 2: 250 - 200 = 50.
    EXPECT_EQ(queue.armedMs(), 50);
    at(250ms);
    queue.takeDue();
    EXPECT_EQ(due, Ids{2});
    EXPECT_EQ(queue.armedMs(), 70);
    at(320ms);
    queue.takeDue();
    EXPECT_EQ(due, (Ids{2, 1}));
    EXPECT_EQ(queue.armedMs(), -1) << "nothing left to wait for";
    EXPECT_FALSE(queue.waiting(1));
}

TEST_F(Silence, ForgottenConnectionIsNeverDue)
{
    queue.heard(1);
    queue.heard(2);
    queue.forget(1);
    // Forgetting an unknown id must do no harm to the others.
    queue.forget(7); // never queued
    at(1s);
    queue.takeDue();
    EXPECT_EQ(due, Ids{2});
}

TEST_F(Silence, DueNowGoesFirstOnTheNextTurnOfTheLoop)
{
    queue.heard(1);
    queue.heard(2);
    queue.dueNow(2);
    EXPECT_EQ(queue.armedMs(), 0);
    // The fixture clock still stands at 0, so only 2 can be handed over; 1 keeps its full 200 ms.
    QCoreApplication::processEvents(); // the timer's own call, without waiting for the silence
    EXPECT_EQ(due, Ids{2});
    EXPECT_TRUE(queue.waiting(1));
    EXPECT_EQ(queue.armedMs(), 200);
}

TEST_F(Silence, PausedQueueHandsNothingOverAndResumingRearms)
{
    queue.heard(1);
    queue.setPaused(true);
    EXPECT_EQ(queue.armedMs(), -1);
    // Requests made during the pause are kept, and this one goes ahead of 1 on resuming.
    queue.dueNow(2);
    at(1s);
    queue.heard(3);
    EXPECT_EQ(queue.armedMs(), -1);
    queue.takeDue();
    EXPECT_TRUE(due.empty());
    queue.setPaused(false);
    EXPECT_EQ(queue.armedMs(), 0);
    queue.takeDue();
    EXPECT_EQ(due, (Ids{2, 1})) << "3 was heard at 1 s and is not due yet";
    // Connection 3 is due at 1200 ms and the clock stands at 1000.
    EXPECT_EQ(queue.armedMs(), 200);
}

// All four are due in one pass, so takeDue has to honour each change the handler makes before it
// hands over the next id. Connection 1, heard again at 200 ms, is due at 400 and must not come
// round twice in the same pass.
TEST_F(Silence, DueHandlerMayRequeueForgetAndPause)
{
    for (std::uint64_t id : {1, 2, 3, 4})
        queue.heard(id);
    onDue = [this](std::uint64_t id) {
        due.push_back(id);
        if (id == 1) {
            queue.heard(1); // its silent read left a new unfinished line
            queue.forget(2);
        }
        if (id == 3)
            queue.setPaused(true);
    };
    at(200ms);
    queue.takeDue();
    EXPECT_EQ(due, (Ids{1, 3})) << "2 was forgotten, 4 waits for the pause to end";
    EXPECT_EQ(queue.armedMs(), -1);
    queue.setPaused(false);
    queue.takeDue();
    EXPECT_EQ(due, (Ids{1, 3, 4}));
    EXPECT_EQ(queue.armedMs(), 200) << "1 again, a whole silence after 200 ms";
}

} // namespace
