// SPDX-License-Identifier: MIT
// When each new line is handed to the screen reader, and how a burst that speech cannot follow
// is told in short; time is a parameter, so nothing here sleeps.
#include "app/accessibility/speech_pacer.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A line arrives, or at `ms` the pacer is asked what to say (nothing expected when `said` is empty),
// or the display is cleared, or at `ms` the pacer is asked whether to forget what was said
// (`forgotten`), or when it is next due (`due`).
struct Step
{
    enum Kind { Line, Take, Clear, Forget, Due } kind;
    QString text;
    std::int64_t ms = 0;
    bool forgotten = false;
    std::optional<std::int64_t> due = std::nullopt;
};

Step line(const char* text)
{
    return {Step::Line, QString::fromUtf8(text)};
}
Step take(std::int64_t ms, const char* said = nullptr)
{
    return {Step::Take, said ? QString::fromUtf8(said) : QString(), ms};
}

Step cleared()
{
    return {Step::Clear, QString()};
}
Step forget(std::int64_t ms, bool forgotten)
{
    return {Step::Forget, QString(), ms, forgotten};
}
Step due(std::optional<std::int64_t> ms)
{
    return {Step::Due, QString(), 0, false, ms};
}

struct PacerCase
{
    const char* name;
    std::vector<Step> steps;
};

class Pacing : public testing::TestWithParam<PacerCase>
{
};

TEST_P(Pacing, HandsOverWhatIsDueWhenItIsDue)
{
    SpeechPacer pacer;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        if (step.kind == Step::Line) {
            pacer.lineAdded(step.text);
            continue;
        }
        if (step.kind == Step::Clear) {
            pacer.cleared();
            continue;
        }
        if (step.kind == Step::Forget) {
            EXPECT_EQ(pacer.forget(step.ms), step.forgotten) << "step " << i;
            continue;
        }
        if (step.kind == Step::Due) {
            EXPECT_EQ(pacer.nextDue(), step.due) << "step " << i;
            continue;
        }
        const std::optional<QString> said = pacer.take(step.ms);
        if (step.text.isNull())
            EXPECT_FALSE(said) << "step " << i << " said " << said->toStdString();
        else
            EXPECT_EQ(said.value_or(QStringLiteral("<nothing>")).toStdString(), step.text.toStdString())
                << "step " << i;
    }
}

// One character takes 1000 + 70 ms to say.
INSTANTIATE_TEST_SUITE_P(
    Speech, Pacing,
    testing::Values(PacerCase{"nothing_waits", {take(0)}},
                    PacerCase{"a_lone_line_at_once", {line("a"), take(0, "a"), take(5000)}},
                    PacerCase{"the_next_line_after_the_time_the_last_takes",
                              {line("a"), take(0, "a"), line("b"), take(1069), take(1070, "b")}},
                    PacerCase{"lines_that_keep_up_are_each_said_in_order",
                              {line("a"), take(0, "a"), line("b"), line("c"), line("d"), take(1070, "b"),
                               take(2140, "c"), take(3210, "d")}},
                    PacerCase{"a_burst_is_told_once_then_its_newest_line",
                              {line("a"), take(0, "a"), line("b"), line("c"), line("d"), line("e"), line("f"),
                               take(1070, "Pominięte wiersze: 4. f"), line("g"),
                               // what was said is 23 characters long
                               take(1070 + 1000 + 70 * 23 - 1), take(1070 + 1000 + 70 * 23, "g")}},
                    PacerCase{"a_long_line_holds_the_next_back_at_most_15_s",
                              {line(std::string(1000, 'x').c_str()), take(0, std::string(1000, 'x').c_str()),
                               line("b"), take(14999), take(15000, "b")}},
                    // Lines that a clear took off the display are still said, in order; what says
                    // one of them is forgotten once its time is over, and only then.
                    PacerCase{"lines_waiting_at_a_clear_are_still_said_in_order_then_forgotten",
                              {line("a"), take(0, "a"), line("b"), line("c"), cleared(), take(1070, "b"),
                               forget(1070, false), due(2140), take(2140, "c"), forget(3209, false),
                               due(3210), forget(3210, true), forget(3211, false), due(std::nullopt)}},
                    PacerCase{"a_line_after_the_clear_is_kept_once_said",
                              {line("a"), take(0, "a"), line("b"), cleared(), line("c"), take(1070, "b"),
                               take(2140, "c"), forget(60000, false), due(std::nullopt)}},
                    // The text said at the clear is its holder's to drop at once.
                    PacerCase{"what_is_said_at_the_clear_is_not_forgotten_later",
                              {line("a"), take(0, "a"), cleared(), forget(5000, false), due(std::nullopt)}},
                    PacerCase{"a_clear_within_a_burst_leaves_only_its_newest_line_to_keep",
                              {line("a"), take(0, "a"), line("b"), line("c"), cleared(), line("d"), line("e"),
                               line("f"), take(1070, "Pominięte wiersze: 4. f"), forget(60000, false)}}),
    [](const testing::TestParamInfo<PacerCase>& info) { return std::string(info.param.name); });

TEST(PacingDue, IsTheEndOfTheLastAnnouncementWhileALineWaits)
{
    SpeechPacer pacer;
    EXPECT_FALSE(pacer.nextDue());
    pacer.lineAdded(QStringLiteral("ab"));
    EXPECT_EQ(pacer.nextDue(), 0);
    ASSERT_TRUE(pacer.take(100));
    EXPECT_FALSE(pacer.nextDue());
    pacer.lineAdded(QStringLiteral("c"));
    EXPECT_EQ(pacer.nextDue(), 100 + 1000 + 140);
}

} // namespace
