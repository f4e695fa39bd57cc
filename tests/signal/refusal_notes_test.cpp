// SPDX-License-Identifier: MIT
// Telling of refused senders: once a minute per address, in bounded memory, on a fixed clock.
#include "signal/refusal_notes.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Checks the limits on telling of refused senders by handing RefusalNotes made-up times, so no
// test waits. Each test feeds shouldTell addresses and times, then asks summaryDue and takeSummary
// what was left out; the last one checks the wording of a summary.
RefusalNotes::Clock::time_point at(std::chrono::milliseconds t)
{
    return RefusalNotes::Clock::time_point(t);
}

// The minute runs from the last telling, and refusals in between do not extend it: address 1, told
// at 0 s, is told again at exactly 60 s. Address 2, told at 10 s, must wait until 70 s.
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

TEST(RefusalNotes, AFloodFromManyAddressesIsToldTenTimesAMinuteThenSummedUpOnce)
{
    RefusalNotes notes;
    int told = 0;
    for (std::uint32_t a = 0; a < 2000; ++a)
        told += notes.shouldTell(a, at(1s));
    // Ten of the 2000 are told, leaving 1990; the repeat from address 0 makes 1991 connections.
    EXPECT_EQ(told, RefusalNotes::kNotesPerMinute);
    EXPECT_FALSE(notes.shouldTell(0, at(2s))) << "a repeat counts too";
    EXPECT_LE(notes.remembered(), std::size_t(RefusalNotes::kNotesPerMinute));
    // The minute starts with the first note at 1 s, hence 61 s.
    EXPECT_EQ(notes.summaryDue(), at(61s));
    EXPECT_FALSE(notes.takeSummary(at(60s))) << "the minute is not over";
    const auto summary = notes.takeSummary(at(61s));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->connections, 1991u);
    EXPECT_EQ(summary->addresses, 1991u) << "the told address left out the second time counts";
    EXPECT_FALSE(notes.takeSummary(at(62s))) << "told once";
    EXPECT_FALSE(notes.summaryDue());
    EXPECT_TRUE(notes.shouldTell(5000, at(70s))) << "a new minute has lines of its own";
}

// Only refusals left untold make a summary due.
TEST(RefusalNotes, AQuietMinuteNeedsNoSummary)
{
    RefusalNotes notes;
    EXPECT_TRUE(notes.shouldTell(1, at(0s)));
    EXPECT_FALSE(notes.summaryDue());
    EXPECT_FALSE(notes.takeSummary(at(61s)));
}

TEST(RefusalNotes, SummaryText)
{
    struct Row
    {
        RefusalNotes::Summary summary;
        const char* text;
    };
    for (const Row& row : {
             // The rows cover digit grouping, the singular forms, and the flag that turns the
             // address count into "more than".
             Row{{5412, 4100, false},
                 "... and 5,412 more refused connections from 4,100 addresses in the last minute"},
             Row{{1, 1, false}, "... and 1 more refused connection from 1 address in the last minute"},
             Row{{1234567, 65536, true},
                 "... and 1,234,567 more refused connections from more than 65,536 addresses in the last "
                 "minute"},
         })
        EXPECT_EQ(summaryText(row.summary), row.text);
}

} // namespace
