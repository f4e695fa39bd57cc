// SPDX-License-Identifier: MIT
// Tests of the system clock against the C library's local time.
#include "store/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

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

// A change of zone made while the program runs shows in the readings from the next second on: TZ set
// by hand here, as a change of /etc/localtime would be seen by the same re-read of the zone.
TEST(SystemClock, FollowsAZoneChangedWhileRunning)
{
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    struct Zone
    {
        const char* tz;
        long eastOfUtcSeconds;
    };
    const Zone zones[] = {{"UTC0", 0}, {"<+05>-5", 5 * 3600}, {"<-0330>3:30", -(3 * 3600 + 30 * 60)}};
    SystemClock clock;
    for (const Zone& zone : zones) {
        ::setenv("TZ", zone.tz, 1);
        for (const std::time_t set = std::time(nullptr); std::time(nullptr) == set;)
            ::usleep(10'000);
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 5) << "the second kept changing between readings";
            const std::time_t before = std::time(nullptr);
            const TimeOfDay time = clock.timeOfDay();
            const CalendarDate date = clock.date();
            if (std::time(nullptr) != before)
                continue;
            const std::time_t shifted = before + zone.eastOfUtcSeconds;
            std::tm expected{};
            gmtime_r(&shifted, &expected);
            EXPECT_EQ(time.hour, expected.tm_hour) << zone.tz;
            EXPECT_EQ(time.minute, expected.tm_min) << zone.tz;
            EXPECT_EQ(date.day, expected.tm_mday) << zone.tz;
            break;
        }
    }
    if (saved)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
