// SPDX-License-Identifier: MIT
// FakeClock: a clock that moves through given instants, one per reading, and counts its readings.
#pragma once

#include "store/clock.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

struct Instant
{
    CalendarDate date;
    TimeOfDay time;
};

// Each call of timeOfDay() or date() is one reading and takes the next instant (the last one
// repeats), so a reading order that differs from the expected one shows in the output.
class FakeClock : public Clock
{
public:
    explicit FakeClock(std::vector<Instant> instants) : m_instants(std::move(instants)) {}
    TimeOfDay timeOfDay() override { return next().time; }
    CalendarDate date() override { return next().date; }
    std::size_t readings() const { return m_readings; }

private:
    const Instant& next()
    {
        const std::size_t index = std::min(m_readings, m_instants.size() - 1);
        ++m_readings;
        return m_instants[index];
    }

    std::vector<Instant> m_instants;
    std::size_t m_readings = 0;
};

// 7 March 2005, 9:05:07.
inline const Instant kMarch7At905 = {{7, 3, 2005}, {9, 5, 7}};
