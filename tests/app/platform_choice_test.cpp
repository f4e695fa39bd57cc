// SPDX-License-Identifier: MIT
// When the program asks Qt for X11 instead of Wayland.
#include "app/platform_choice.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

struct ChoiceRow
{
    const char* name;
    friend void PrintTo(const ChoiceRow& row, std::ostream* os) { *os << row.name; }
    SessionEnvironment env;
    const char* expected;
};

class PlatformChoice : public testing::TestWithParam<ChoiceRow>
{
};

TEST_P(PlatformChoice, PrefersXWaylandOnlyWhenTheUserChoseNothing)
{
    const char* chosen = preferredPlatform(GetParam().env);
    if (GetParam().expected)
        EXPECT_STREQ(chosen, GetParam().expected);
    else
        EXPECT_EQ(chosen, nullptr) << chosen;
}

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

} // namespace
