// SPDX-License-Identifier: MIT
// Steps a connection's state must never take, each of which would lose or repeat bytes or touch a
// connection after its release: refused in debug builds, where the listener's tests also check
// that every step the connection does take is allowed.
#include "signal/connection_state.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using State = ConnectionState;

struct Refused
{
    const char* name;
    void (*before)(State&); // allowed steps to where the refused one starts
    void (*step)(State&);
};

const Refused kRefused[] = {
    {"ReleasedWhileItsSocketIsWatched", [](State&) {}, [](State& s) { s.enter(State::Life::Released); }},
    {"ClosedAgainAfterItsRelease",
     [](State& s) {
         s.enter(State::Life::Closed);
         s.enter(State::Life::Released);
     },
     [](State& s) { s.enter(State::Life::Closed); }},
    {"ResumedWithNothingHeld", [](State&) {}, [](State& s) { s.enter(State::Wait::Reading); }},
    {"HeldTwice", [](State& s) { s.enter(State::Wait::Held); }, [](State& s) { s.enter(State::Wait::Held); }},
};

class RefusedStep : public testing::TestWithParam<Refused>
{
};

TEST_P(RefusedStep, TripsTheAssertInDebugBuilds)
{
#ifdef QT_NO_DEBUG
    GTEST_SKIP() << "steps are checked in debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    State state;
    GetParam().before(state); // in this process: these steps are allowed
    EXPECT_DEATH(GetParam().step(state), "a step not in the table");
#endif
}

INSTANTIATE_TEST_SUITE_P(ConnectionState, RefusedStep, testing::ValuesIn(kRefused),
                         [](const testing::TestParamInfo<Refused>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
