// SPDX-License-Identifier: MIT
// When each new line is handed to the screen reader, and how a burst that speech cannot follow
// is told in short; time is a parameter, so nothing here sleeps.
#include "app/speech_pacer.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A line arrives, or at `ms` the pacer is asked what to say (nothing expected when `said` is empty).
struct Step
{
    enum Kind { Line, Take } kind;
    QString text;
    std::int64_t ms = 0;
};

Step line(const char* text)
{
    return {Step::Line, QString::fromUtf8(text)};
}
Step take(std::int64_t ms, const char* said = nullptr)
{
    return {Step::Take, said ? QString::fromUtf8(said) : QString(), ms};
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
                               line("b"), take(14999), take(15000, "b")}}),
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
