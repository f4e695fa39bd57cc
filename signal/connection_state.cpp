// SPDX-License-Identifier: MIT
#include "signal/connection_state.h"

#include <QtGlobal>

namespace {

using Life = ConnectionState::Life;
using Wait = ConnectionState::Wait;

template <typename Part> struct Step
{
    Part from;
    Part to;
};

// Every step a connection's state may take; nothing else moves it.
constexpr Step<Life> kLifeSteps[] = {
    {Life::Open, Life::Closed},     // end of stream, failed receive, no memory, shutdown
    {Life::Closed, Life::Released}, // the unfinished line handed over, or none was owed
};
constexpr Step<Wait> kWaitSteps[] = {
    {Wait::Reading, Wait::Held}, // the handler took part of a chunk and holds the rest
    {Wait::Held, Wait::Reading}, // resumed, or the listener's end: held lines go with the run
};

template <typename Part, std::size_t N> bool listed(const Step<Part> (&steps)[N], Part from, Part to)
{
    for (const Step<Part>& step : steps)
        if (step.from == from && step.to == to)
            return true;
    return false;
}

template <typename Part> void take(Part& part, Part next)
{
    Q_ASSERT_X(ConnectionState::allowed(part, next), "ConnectionState::enter", "a step not in the table");
    part = next;
}

} // namespace

bool ConnectionState::allowed(Life from, Life to)
{
    return listed(kLifeSteps, from, to);
}
bool ConnectionState::allowed(Wait from, Wait to)
{
    return listed(kWaitSteps, from, to);
}

void ConnectionState::enter(Life next)
{
    take(m_life, next);
}
void ConnectionState::enter(Wait next)
{
    take(m_wait, next);
}
