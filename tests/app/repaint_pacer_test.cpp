// SPDX-License-Identifier: MIT
// When the display repaints as lines come: at once on an idle display, once a frame in a burst,
// less often when paints take long. Both clocks are the test's, so nothing here sleeps.
#include "app/repaint_pacer.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kFrame = 1'000'000'000 / 60;

// At `atNs` on the steady clock, a paint that costs `cpuNs` of processor time, or a request for
// one, answered by `waitNs` (nothing: a repaint is already asked for).
struct Step
{
    enum Kind { Paint, Ask } kind;
    std::int64_t atNs;
    std::optional<std::int64_t> waitNs = std::nullopt;
    std::int64_t cpuNs = 0;
    std::int64_t frameNs = kFrame;
};

Step paint(std::int64_t atNs, std::int64_t cpuNs = 0)
{
    return {Step::Paint, atNs, std::nullopt, cpuNs};
}
Step ask(std::int64_t atNs, std::optional<std::int64_t> waitNs, std::int64_t frameNs = kFrame)
{
    return {Step::Ask, atNs, waitNs, 0, frameNs};
}

struct PaceCase
{
    const char* name;
    std::vector<Step> steps;
};

class Pace : public testing::TestWithParam<PaceCase>
{
};

TEST_P(Pace, AsksForTheRepaintWhenItIsDue)
{
    std::int64_t steady = 0;
    std::int64_t cpu = 0;
    RepaintPacer pacer({[&] { return steady; }, [&] { return cpu; }});
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        steady = step.atNs;
        if (step.kind == Step::Paint) {
            pacer.paintStarted();
            cpu += step.cpuNs;
            pacer.paintEnded();
        } else {
            EXPECT_EQ(pacer.repaintIn([&] { return step.frameNs; }), step.waitNs) << "step " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Display, Pace,
    testing::Values(PaceCase{"the_first_line_is_painted_at_once", {ask(5 * kMs, 0)}},
                    PaceCase{"an_asked_repaint_needs_no_second_request", {ask(0, 0), ask(kMs, std::nullopt)}},
                    PaceCase{"right_after_a_paint_the_next_waits_a_frame", {paint(0), ask(0, kFrame)}},
                    PaceCase{"part_way_through_a_frame_the_rest_of_it",
                             {paint(0), ask(10 * kMs, kFrame - 10 * kMs)}},
                    PaceCase{"a_line_a_frame_after_the_last_paint_at_once", {paint(0), ask(kFrame, 0)}},
                    PaceCase{"idle_longer_than_a_frame_at_once", {paint(0), ask(20 * kMs, 0)}},
                    PaceCase{"a_paint_answers_every_request_before_it",
                             {ask(0, 0), ask(kMs, std::nullopt), paint(2 * kMs), ask(3 * kMs, kFrame - kMs)}},
                    PaceCase{"a_slow_paint_keeps_the_next_ten_times_its_cost_away",
                             {paint(0, 5 * kMs), ask(20 * kMs, 30 * kMs)}},
                    PaceCase{"a_slow_paint_long_past_at_once", {paint(0, 5 * kMs), ask(50 * kMs, 0)}},
                    PaceCase{"a_quick_paint_after_a_slow_one_is_back_to_frames",
                             {paint(0, 5 * kMs), paint(50 * kMs, 0), ask(60 * kMs, kFrame - 10 * kMs)}},
                    PaceCase{"a_faster_screen_a_shorter_frame",
                             {paint(0), ask(kMs, 1'000'000'000 / 144 - kMs, 1'000'000'000 / 144)}}),
    [](const testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

} // namespace
