// SPDX-License-Identifier: MIT
// Tests of the system clock against the C library's local time.
#include "store/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::tm localTm(std::time_t at)
{
    std::tm parts{};
    localtime_r(&at, &parts);
    return parts;
}

// Fields must come out as people read them: month 1..12 and the full year.
TEST(SystemClock, ReadsLocalTimeAndDate)
{
    SystemClock clock;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const TimeOfDay time = clock.timeOfDay();
        const CalendarDate date = clock.date();
        if (std::time(nullptr) != before)
            continue; // a second passed between the readings; try again
        const std::tm expected = localTm(before);
        EXPECT_EQ(time.hour, expected.tm_hour);
        EXPECT_EQ(time.minute, expected.tm_min);
        EXPECT_EQ(time.second, expected.tm_sec);
        EXPECT_EQ(date.day, expected.tm_mday);
        EXPECT_EQ(date.month, expected.tm_mon + 1);
        EXPECT_EQ(date.year, expected.tm_year + 1900);
        return;
    }
    GTEST_SKIP() << "the second kept changing between readings";
}

} // namespace
