// SPDX-License-Identifier: MIT
// Clock: the local time of day and date for record headers, injectable for tests.
#pragma once

#include <ctime>

struct TimeOfDay
{
    int hour;   // 0..23
    int minute; // 0..59
    int second; // 0..59
};

struct CalendarDate
{
    int day;   // 1..31
    int month; // 1..12
    int year;  // full year, e.g. 2005
};

class Clock
{
public:
    virtual ~Clock() = default;
    virtual TimeOfDay timeOfDay() = 0;
    virtual CalendarDate date() = 0;
};

// The machine's local time. Each call is a reading of its own, so a time of day and a date
// read one after the other can straddle midnight. A zone changed while the program runs (TZ or
// /etc/localtime) is followed from the next second on.
class SystemClock : public Clock
{
public:
    TimeOfDay timeOfDay() override;
    CalendarDate date() override;

private:
    std::tm localNow();

    std::time_t m_zoneReadAt = -1;
    std::tm m_parts{}; // of m_zoneReadAt
};
