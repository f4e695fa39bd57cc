// SPDX-License-Identifier: MIT
// Telling of refused senders: once a minute per address, in bounded memory, on a fixed clock.
#include "signal/refusal_notes.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

RefusalNotes::Clock::time_point at(std::chrono::milliseconds t)
{
    return RefusalNotes::Clock::time_point(t);
}

TEST(RefusalNotes, EachAddressIsToldOfAtMostOnceAMinute)
{
    RefusalNotes notes;
    EXPECT_TRUE(notes.shouldTell(1, at(0ms)));
    EXPECT_TRUE(notes.shouldTell(2, at(10s))) << "another address has a minute of its own";
    EXPECT_FALSE(notes.shouldTell(1, at(30s)));
    EXPECT_FALSE(notes.shouldTell(1, at(59999ms)));
    EXPECT_TRUE(notes.shouldTell(1, at(60s)));
    EXPECT_FALSE(notes.shouldTell(2, at(60s)));
    EXPECT_FALSE(notes.shouldTell(1, at(100s)));
    EXPECT_TRUE(notes.shouldTell(2, at(100s)));
}

TEST(RefusalNotes, AFloodOfAddressesKeepsMemoryBoundedAndDropsTheOldestFirst)
{
    RefusalNotes notes;
    const std::uint32_t flood = RefusalNotes::kRemembered + 500;
    for (std::uint32_t a = 0; a < flood; ++a)
        ASSERT_TRUE(notes.shouldTell(a, at(1s)));
    EXPECT_EQ(notes.remembered(), RefusalNotes::kRemembered);
    EXPECT_FALSE(notes.shouldTell(flood - 1, at(2s))) << "the newest are still remembered";
    EXPECT_FALSE(notes.shouldTell(flood - RefusalNotes::kRemembered, at(2s)));
    EXPECT_TRUE(notes.shouldTell(0, at(2s))) << "the oldest made room";
    EXPECT_EQ(notes.remembered(), RefusalNotes::kRemembered);
    EXPECT_TRUE(notes.shouldTell(7, at(61s)));
    EXPECT_EQ(notes.remembered(), 2u) << "a minute later only the notes of the last minute stay";
}

} // namespace
