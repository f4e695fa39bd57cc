// SPDX-License-Identifier: MIT
// When the program asks Qt for X11 instead of Wayland.
#include "app/platform_choice.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

// Runs two tables of session environments through preferredPlatform and missingDisplay and
// compares the C strings they return. Each table row becomes one googletest case: the
// instantiation hands the row to the fixture, and the test body reads it back with GetParam. A
// null expectation means the function must return null, so no platform is asked for or no variable
// is reported missing. The environment is passed as an argument, so a row needs no real display.
struct ChoiceRow
{
    // Becomes the end of the test's name through the lambda below, so it must be unique in its
    // table and hold only letters, digits and underscores.
    const char* name;
    SessionEnvironment env;
    const char* expected;
};

class PlatformChoice : public testing::TestWithParam<ChoiceRow>
{
};

TEST_P(PlatformChoice, PrefersXWaylandOnlyWhenTheUserChoseNothing)
{
    const char* chosen = preferredPlatform(GetParam().env);
    // A null result where a platform is expected fails the string comparison without a crash. In
    // the other branch the streamed text is evaluated only on failure, when chosen is not null.
    if (GetParam().expected)
        EXPECT_STREQ(chosen, GetParam().expected);
    else
        EXPECT_EQ(chosen, nullptr) << chosen;
}

// The values in braces fill env by position. An X display of :0 in a Wayland session gives xcb
// even when the socket name is null, while an empty X display counts as none and gives null.
INSTANTIATE_TEST_SUITE_P(
    Sessions, PlatformChoice,
    testing::Values(ChoiceRow{"wayland_with_xwayland", {nullptr, "wayland-0", ":0", "wayland"}, "xcb"},
                    ChoiceRow{"wayland_display_only_variable", {nullptr, "wayland-1", ":1", nullptr}, "xcb"},
                    ChoiceRow{"session_type_without_socket_name", {nullptr, nullptr, ":0", "wayland"}, "xcb"},
                    ChoiceRow{"empty_choice_is_no_choice", {"", "wayland-0", ":0", "wayland"}, "xcb"},
                    ChoiceRow{"user_chose_wayland", {"wayland", "wayland-0", ":0", "wayland"}, nullptr},
                    ChoiceRow{"user_chose_offscreen", {"offscreen", "wayland-0", ":0", nullptr}, nullptr},
                    ChoiceRow{
                        "wayland_without_xwayland", {nullptr, "wayland-0", nullptr, "wayland"}, nullptr},
                    ChoiceRow{"empty_x_display", {nullptr, "wayland-0", "", "wayland"}, nullptr},
                    ChoiceRow{"plain_x11_session", {nullptr, nullptr, ":0", "x11"}, nullptr},
                    ChoiceRow{"no_display_at_all", {nullptr, nullptr, nullptr, nullptr}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisplayRow
{
    const char* name;
    SessionEnvironment env;
    const char* missing;
};

class MissingDisplay : public testing::TestWithParam<DisplayRow>
{
};

TEST_P(MissingDisplay, NamesTheVariableThePlatformNeeds)
{
    const char* missing = missingDisplay(GetParam().env);
    if (GetParam().missing)
        EXPECT_STREQ(missing, GetParam().missing);
    else
        EXPECT_EQ(missing, nullptr) << missing;
}

// Without an X display, xcb alone still needs DISPLAY even beside wayland-0, but xcb;offscreen
// misses nothing because its fallback needs no display.
INSTANTIATE_TEST_SUITE_P(
    Environments, MissingDisplay,
    testing::Values(DisplayRow{"nothing_set", {nullptr, nullptr, nullptr, nullptr}, "DISPLAY or WAYLAND_DISPLAY"},
                    DisplayRow{"empty_values", {"", "", "", "x11"}, "DISPLAY or WAYLAND_DISPLAY"},
                    DisplayRow{"x11", {nullptr, nullptr, ":0", nullptr}, nullptr},
                    DisplayRow{"wayland", {nullptr, "wayland-0", nullptr, "wayland"}, nullptr},
                    DisplayRow{"x11_chosen_without_one", {"xcb", "wayland-0", nullptr, nullptr}, "DISPLAY"},
                    DisplayRow{"x11_chosen_with_one", {"xcb", nullptr, ":1", nullptr}, nullptr},
                    DisplayRow{"x11_with_a_fallback", {"xcb;offscreen", nullptr, nullptr, nullptr}, nullptr},
                    DisplayRow{"offscreen_needs_none", {"offscreen", nullptr, nullptr, nullptr}, nullptr},
                    DisplayRow{"wayland_finds_its_socket", {"wayland", nullptr, nullptr, "wayland"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
