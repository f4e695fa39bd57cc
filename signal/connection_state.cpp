// SPDX-License-Identifier: MIT
#include "signal/connection_state.h"

#include <QtGlobal>

#include <iterator>

namespace {

using Life = ConnectionState::Life;
using Ready = ConnectionState::Ready;
using Box = ConnectionState::Box;
using Tail = ConnectionState::Tail;

template <typename Part>
struct Step
{
    Part from;
    Part to;
};

// Every step a connection's state may take; nothing else moves it.
constexpr Step<Life> kLifeSteps[] = {
    {Life::Open, Life::Closed},     // end of stream, failed receive, no memory, shutdown
    {Life::Closed, Life::Released}, // the unfinished line handed over, or none was owed
};
constexpr Step<Ready> kReadySteps[] = {
    {Ready::Nothing, Ready::Chunk},   // bytes read, or held lines resumed
    {Ready::Nothing, Ready::Failure}, // the receive failed
    {Ready::Nothing, Ready::Tail},    // silence, close, or the listener asks for unfinished lines
    {Ready::Chunk, Ready::Nothing},   // the handler's receive
    {Ready::Failure, Ready::Nothing},
    {Ready::Tail, Ready::Nothing},
};
constexpr Step<Box> kBoxSteps[] = {
    {Box::Reading, Box::Held},   // a handler hands the rest of its chunk back
    {Box::Held, Box::Resuming},  // there may be room for a box
    {Box::Resuming, Box::Held},  // a resumed rest had to wait again
    {Box::Resuming, Box::Reading},
    {Box::Held, Box::Reading},   // the listener's end: held lines go with the run
};
constexpr Step<Tail> kTailSteps[] = {
    {Tail::Kept, Tail::AfterChunks},
    {Tail::AfterChunks, Tail::Kept},
};

template <typename Part, std::size_t N>
bool listed(const Step<Part> (&steps)[N], Part from, Part to)
{
    for (const Step<Part>& step : steps)
        if (step.from == from && step.to == to)
            return true;
    return false;
}

template <typename Part>
void take(Part& part, Part next)
{
    Q_ASSERT_X(ConnectionState::allowed(part, next), "ConnectionState::enter", "a step not in the table");
    part = next;
}

} // namespace

bool ConnectionState::allowed(Life from, Life to) { return listed(kLifeSteps, from, to); }
bool ConnectionState::allowed(Ready from, Ready to) { return listed(kReadySteps, from, to); }
bool ConnectionState::allowed(Box from, Box to) { return listed(kBoxSteps, from, to); }
bool ConnectionState::allowed(Tail from, Tail to) { return listed(kTailSteps, from, to); }

void ConnectionState::enter(Life next) { take(m_life, next); }
void ConnectionState::enter(Ready next) { take(m_ready, next); }
void ConnectionState::enter(Box next) { take(m_box, next); }
void ConnectionState::enter(Tail next) { take(m_tail, next); }

void ConnectionState::callBegins()
{
    ++m_callsUnderWay;
    ++m_chunksUnderWay;
}

void ConnectionState::chunkDone()
{
    Q_ASSERT(m_chunksUnderWay > 0);
    --m_chunksUnderWay;
}

void ConnectionState::callDone()
{
    Q_ASSERT(m_callsUnderWay > m_chunksUnderWay);
    --m_callsUnderWay;
}

void ConnectionState::waitForChunks()
{
    if (m_tail == Tail::Kept)
        enter(Tail::AfterChunks);
}

bool ConnectionState::takeTailWait()
{
    if (m_tail == Tail::Kept)
        return false;
    enter(Tail::Kept);
    return true;
}
