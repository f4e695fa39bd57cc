// SPDX-License-Identifier: MIT
// When the program asks Qt for X11 instead of Wayland, and which desktop goes with the choice.
#include "desktop/null_desktop.h"
#ifdef QZR_LAYER_SHELL
#include "desktop/layer_shell_desktop.h"
#endif
#include "desktop/platform_choice.h"
#include "desktop/x11_desktop.h"
#include "tests/support/env_override.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>

namespace {

// Checks how a session environment is turned into a Qt platform, a desktop object and, when no
// display can be used, a line of advice. The first suites test preferredPlatform, missingDisplay,
// the two advice functions and asksForX11 on values passed in as arguments. The last suite runs
// choosePlatform, which can also change QT_QPA_PLATFORM in the process, so there the variable is
// set before the call and read after it. The suites share one pattern: the instantiation supplies
// the rows, the fixture carries one of them, and the test body compares the result with the row's
// expectation.
struct ChoiceRow
{
    // The naming lambda passes this to googletest as the case's suffix, so it must be unique
    // within the suite and use only letters, digits and underscores.
    const char* name;
    SessionEnvironment env;
    // Null means that no platform may be proposed, either because the user chose one or because
    // the session gives no reason to override Qt.
    const char* expected;
};

class PlatformChoice : public testing::TestWithParam<ChoiceRow>
{
};

TEST_P(PlatformChoice, PrefersXWaylandOnlyWhenTheUserChoseNothing)
{
    const char* chosen = preferredPlatform(GetParam().env);
    // Text is compared, not pointers. The two branches keep a null expectation apart from an empty
    // string, which would be a different answer.
    if (GetParam().expected)
        EXPECT_STREQ(chosen, GetParam().expected);
    else
        EXPECT_EQ(chosen, nullptr) << chosen;
}

// The optional fifth value in the braces tells whether layer shell is offered, and it outranks
// XWayland: wayland-0 with :0 gives xcb without it and wayland with it. It does not outrank the
// user, so a chosen xcb still gives null.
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
                    ChoiceRow{"layer_shell_offered", {nullptr, "wayland-0", ":0", "wayland", true}, "wayland"},
                    ChoiceRow{"layer_shell_without_xwayland", {nullptr, "wayland-0", nullptr, "wayland", true},
                              "wayland"},
                    ChoiceRow{"layer_shell_on_the_default_socket", {nullptr, nullptr, ":0", "wayland", true},
                              "wayland"},
                    ChoiceRow{"user_chose_x11_where_layer_shell_is", {"xcb", "wayland-0", ":0", "wayland", true},
                              nullptr},
                    ChoiceRow{"no_display_at_all", {nullptr, nullptr, nullptr, nullptr}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisplayRow
{
    const char* name;
    SessionEnvironment env;
    // The name as it is put into the advice, so the combined text for two variables is compared
    // word for word; null when nothing is missing.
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

// The same Wayland session without an X display has three outcomes: left alone it misses DISPLAY,
// with layer shell offered it misses nothing, and with wayland chosen by the user it misses
// nothing either. A session type of x11 does not stand in for a display, as empty_values shows.
INSTANTIATE_TEST_SUITE_P(
    Environments, MissingDisplay,
    testing::Values(
        DisplayRow{"nothing_set", {nullptr, nullptr, nullptr, nullptr}, "DISPLAY or WAYLAND_DISPLAY"},
        DisplayRow{"empty_values", {"", "", "", "x11"}, "DISPLAY or WAYLAND_DISPLAY"},
        DisplayRow{"x11", {nullptr, nullptr, ":0", nullptr}, nullptr},
        // A Wayland window could neither place itself nor stay on top: not made unasked.
        DisplayRow{"wayland_without_xwayland", {nullptr, "wayland-0", nullptr, "wayland"}, "DISPLAY"},
        DisplayRow{"layer_shell_without_xwayland", {nullptr, "wayland-0", nullptr, "wayland", true}, nullptr},
        DisplayRow{"wayland_chosen_without_xwayland", {"wayland", "wayland-0", nullptr, nullptr}, nullptr},
        DisplayRow{"x11_chosen_without_one", {"xcb", "wayland-0", nullptr, nullptr}, "DISPLAY"},
        DisplayRow{"x11_chosen_with_one", {"xcb", nullptr, ":1", nullptr}, nullptr},
        DisplayRow{"x11_with_a_fallback", {"xcb;offscreen", nullptr, nullptr, nullptr}, nullptr},
        DisplayRow{"offscreen_needs_none", {"offscreen", nullptr, nullptr, nullptr}, nullptr},
        DisplayRow{"wayland_finds_its_socket", {"wayland", nullptr, nullptr, "wayland"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct AdviceRow
{
    const char* name;
    SessionEnvironment env;
    // Picks the advice function. The environment alone cannot show this state: in xwayland_gone
    // DISPLAY is set to :3, yet its server does not answer.
    bool unreachable;
    // An owning string, since some rows build their text by appending kWaylandChoice to a literal.
    std::string expected;
};

class Advice : public testing::TestWithParam<AdviceRow>
{
};

TEST_P(Advice, NamesWhatIsMissingAndWhatToDoInOneLine)
{
    const AdviceRow& row = GetParam();
    // The missing name comes from missingDisplay rather than from the row, so a change in that
    // function's answers also shows up here. The command is passed with its argument and must come
    // back whole at the end of the xvfb-run hint.
    const std::string advice =
        row.unreachable ? unreachableDisplayAdvice(row.env, "/opt/q/prog background")
                        : displayAdvice(row.env, missingDisplay(row.env), "/opt/q/prog background");
    EXPECT_EQ(advice, row.expected);
}

// The ending shared by the two rows with a Wayland socket, whether DISPLAY is unset or its server
// is gone. The comparison is exact, so a change of the wording in the program has to be repeated
// here.
const std::string kWaylandChoice =
    "log in to a session with XWayland, or set QT_QPA_PLATFORM=wayland, where the "
    "window can neither place itself nor stay on top";

// The missing name does not settle the advice by itself: DISPLAY is missing both in
// wayland_without_xwayland and in x11_chosen_without_display, but the first is told about XWayland
// and the second about a virtual display.
INSTANTIATE_TEST_SUITE_P(
    Environments, Advice,
    testing::Values(
        AdviceRow{
            "no_display",
            {nullptr, nullptr, nullptr, nullptr},
            false,
            "no display (DISPLAY or WAYLAND_DISPLAY is not set); run it under a virtual one: xvfb-run -a "
            "/opt/q/prog background"},
        AdviceRow{"wayland_without_xwayland",
                  {nullptr, "wayland-0", nullptr, "wayland"},
                  false,
                  "no X display (DISPLAY is not set: this Wayland session has no XWayland); " +
                      kWaylandChoice},
        AdviceRow{"x11_chosen_without_display",
                  {"xcb", nullptr, nullptr, nullptr},
                  false,
                  "no display (DISPLAY is not set); run it under a virtual one: xvfb-run -a /opt/q/prog "
                  "background"},
        AdviceRow{"xwayland_gone",
                  {nullptr, "wayland-0", ":3", "wayland"},
                  true,
                  "cannot connect to the X display :3 (its server does not answer); " + kWaylandChoice},
        AdviceRow{"x_server_gone",
                  {nullptr, nullptr, ":3", "x11"},
                  true,
                  "cannot connect to the X display :3 (its server does not answer); log in to a session with "
                  "XWayland or X11, or run it under a virtual display: xvfb-run -a /opt/q/prog background"}),
    [](const auto& info) { return std::string(info.param.name); });

struct X11Row
{
    const char* name;
    const char* qtPlatform;
    bool x11;
};

class AsksForX11 : public testing::TestWithParam<X11Row>
{
};

TEST_P(AsksForX11, WhenAnyNameOfTheListIsXcb)
{
    EXPECT_EQ(asksForX11(GetParam().qtPlatform), GetParam().x11);
}

// Entries are split at semicolons and the part after a colon is an argument: wayland;xcb asks for
// X11 through its second entry, while offscreen:xcb has only the platform offscreen. The whole
// name has to match, in either case of letters, so XCB counts and xcbx does not.
INSTANTIATE_TEST_SUITE_P(
    Platforms, AsksForX11,
    testing::Values(X11Row{"unset_is_qts_default", nullptr, true}, X11Row{"empty_is_qts_default", "", true},
                    X11Row{"xcb", "xcb", true}, X11Row{"case_of_no_account", "XCB", true},
                    X11Row{"with_arguments", "xcb:nodnd", true},
                    X11Row{"first_of_a_list", "xcb;offscreen", true},
                    X11Row{"fallback_of_a_list", "wayland;xcb", true},
                    X11Row{"empty_entry_first", ";xcb", true}, X11Row{"offscreen", "offscreen", false},
                    X11Row{"wayland", "wayland", false}, X11Row{"wayland_egl", "wayland-egl", false},
                    X11Row{"argument_that_names_xcb", "offscreen:xcb", false},
                    X11Row{"name_that_starts_with_xcb", "xcbx", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The one place: the platform asked of Qt and the desktop that goes with it.
struct ChosenRow
{
    const char* name;
    const char* qtPlatform;
    const char* waylandDisplay;
    const char* x11Display;
    bool layerShell;
    // What QT_QPA_PLATFORM must hold after the call; nullopt means that it must not be set at all.
    std::optional<std::string> platformAfter;
    enum Kind { X11, Null, LayerShell } desktop;
};

class ChoosePlatform : public testing::TestWithParam<ChosenRow>
{
};

// Keeps an unset variable (null, so nullopt) apart from one that is set but empty. It also copies
// the text, so the result does not depend on the environment's storage.
std::optional<std::string> variable(const char* value)
{
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST_P(ChoosePlatform, SetsThePlatformAndPicksItsDesktop)
{
    const ChosenRow& row = GetParam();
    // The process variable has to agree with the qtPlatform passed below, because the check
    // afterwards reads the real environment. Otherwise a value set for the whole test run could be
    // taken for the result of the call.
    EnvOverride env("QT_QPA_PLATFORM", variable(row.qtPlatform));
    // The session type is left null, so a Wayland session is recognised here by its socket name
    // alone.
    const std::unique_ptr<DesktopWindows> desktop = choosePlatform(
        SessionEnvironment{row.qtPlatform, row.waylandDisplay, row.x11Display, nullptr, row.layerShell});
    EXPECT_EQ(variable(std::getenv("QT_QPA_PLATFORM")), row.platformAfter);
    // Stops here on null, since the casts below would all give null and report a wrong kind
    // instead of a lack of any desktop.
    ASSERT_NE(desktop, nullptr);
    ChosenRow::Kind kind = row.desktop;
#ifndef QZR_LAYER_SHELL
    // Only the expected desktop is adjusted. The expected platform holds for both builds:
    // layer_shell_asked_for must still set wayland.
    if (kind == ChosenRow::LayerShell)
        kind = ChosenRow::Null; // a build without the library has only the null one for Wayland
#endif
    // Each cast is compared with the expected kind in both directions, so the right class must
    // match and the others must not.
    EXPECT_EQ(dynamic_cast<X11DesktopWindows*>(desktop.get()) != nullptr, kind == ChosenRow::X11);
    EXPECT_EQ(dynamic_cast<NullDesktopWindows*>(desktop.get()) != nullptr, kind == ChosenRow::Null);
#ifdef QZR_LAYER_SHELL
    EXPECT_EQ(dynamic_cast<LayerShellDesktopWindows*>(desktop.get()) != nullptr, kind == ChosenRow::LayerShell);
#endif
}

// With nothing chosen, wayland-0 and :0 lead to xcb and the X11 desktop, or to wayland and the
// layer shell one when that is offered. A user's value must stay exactly as written: xcb;offscreen
// keeps its fallback.
INSTANTIATE_TEST_SUITE_P(
    Sessions, ChoosePlatform,
    testing::Values(
        ChosenRow{"plain_x11", nullptr, nullptr, ":0", false, std::nullopt, ChosenRow::X11},
        ChosenRow{"xwayland_asked_for", nullptr, "wayland-0", ":0", false, "xcb", ChosenRow::X11},
        ChosenRow{"user_chose_x11_with_a_fallback", "xcb;offscreen", nullptr, ":0", false, "xcb;offscreen",
                  ChosenRow::X11},
        ChosenRow{"user_chose_offscreen", "offscreen", "wayland-0", ":0", false, "offscreen", ChosenRow::Null},
        ChosenRow{"user_chose_wayland", "wayland", "wayland-0", ":0", false, "wayland", ChosenRow::Null},
        ChosenRow{"layer_shell_asked_for", nullptr, "wayland-0", ":0", true, "wayland", ChosenRow::LayerShell},
        ChosenRow{"user_chose_wayland_where_layer_shell_is", "wayland", "wayland-0", nullptr, true, "wayland",
                  ChosenRow::LayerShell},
        ChosenRow{"user_chose_x11_where_layer_shell_is", "xcb", "wayland-0", ":0", true, "xcb", ChosenRow::X11}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
