// SPDX-License-Identifier: MIT
// Clock: the local time of day and date for record headers, injectable for tests.
#include "store/clock.h"

#include <algorithm>

std::tm SystemClock::localNow()
{
    const std::time_t now = std::time(nullptr);
    // localtime_r keeps the zone it read first; tzset takes a changed TZ or /etc/localtime. That costs
    // a search of the environment and a stat of the file, so it is done once a second at most, and so
    // is the conversion itself: a flood of start markers reads the clock twice a line.
    if (now != m_zoneReadAt) {
        tzset();
        m_zoneReadAt = now;
        localtime_r(&now, &m_parts);
    }
    return m_parts;
}

TimeOfDay SystemClock::timeOfDay()
{
    const std::tm now = localNow();
    // A leap second (60) is shown as 59: the header's seconds run 0..59.
    return {now.tm_hour, now.tm_min, std::min(now.tm_sec, 59)};
}

CalendarDate SystemClock::date()
{
    const std::tm now = localNow();
    return {now.tm_mday, now.tm_mon + 1, now.tm_year + 1900};
}
