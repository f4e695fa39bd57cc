// SPDX-License-Identifier: MIT
// How received bytes become the characters the display draws.
#include "app/display_text.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

// Feeds raw bytes to displayText and visibleText and compares the characters they return. Both
// tables share one row type, whose std::string can hold NUL bytes and invalid UTF-8. A text that
// is valid UTF-8 as a whole is decoded so, any other as Windows-1250, and control bytes then
// become visible pictures. The two functions part ways at TAB and CR.
struct TextRow
{
    const char* name;
    std::string bytes;
    QString shown;
};

class DisplayText : public testing::TestWithParam<TextRow>
{
};

TEST_P(DisplayText, DrawsBytesAsDocumented)
{
    EXPECT_EQ(displayText(GetParam().bytes), GetParam().shown);
}

// C5 BC alone would be "ż", but a later B3 makes the text invalid UTF-8, so the same two bytes
// become "ĹĽ". Rows with a NUL pass their length, since a plain literal would be cut at the first
// zero byte.
INSTANTIATE_TEST_SUITE_P(
    Lines, DisplayText,
    testing::Values(
        TextRow{"ascii", "Zapis 12:30", QStringLiteral("Zapis 12:30")}, TextRow{"empty", "", QString()},
        TextRow{"polish_letters_in_windows_1250",
                "\xb9\xe6\xea\xb3\xf1\xf3\x9c\x9f\xbf\xa5\xc6\xca\xa3\xd1\xd3\x8c\x8f\xaf",
                QStringLiteral("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ")},
        TextRow{"byte_179_alone", "\xb3", QStringLiteral("ł")},
        TextRow{"euro_and_quotes", "\x80 \x84x\x93", QStringLiteral("€ „x“")},
        TextRow{"unassigned_byte", "a\x81z", QStringLiteral("a\uFFFDz")},
        TextRow{"valid_utf8", "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", QStringLiteral("zażółć")},
        // One stray byte makes the whole line Windows-1250, so a line is never half one, half the other.
        TextRow{"utf8_with_a_stray_byte", "\xc5\xbc \xb3", QStringLiteral("ĹĽ ł")},
        TextRow{"truncated_utf8_sequence", "a\xc5", QStringLiteral("aĹ")},
        TextRow{"cr_not_drawn", "abc\r", QStringLiteral("abc")},
        TextRow{"cr_inside", "a\rb", QStringLiteral("ab")},
        TextRow{"tab_as_space", "a\tb", QStringLiteral("a b")},
        TextRow{"control_bytes_as_pictures", std::string("\x01\x1b\x1f\x7f", 4), QStringLiteral("␁␛␟␡")},
        TextRow{"nul_keeps_what_follows", std::string("ab\0cd", 5), QStringLiteral("ab␀cd")},
        TextRow{"controls_in_utf8_line", std::string("\x01\xc5\x82\0", 4), QStringLiteral("␁ł␀")}),
    [](const auto& info) { return std::string(info.param.name); });

class VisibleText : public testing::TestWithParam<TextRow>
{
};

// A quoted value decodes like a line, yet hides nothing: TAB and CR are pictures too.
TEST_P(VisibleText, ShowsEveryByte)
{
    EXPECT_EQ(visibleText(GetParam().bytes), GetParam().shown);
}

// The bytes "a\tb" that displayText draws as "a b" keep their TAB visible here as "a␉b".
INSTANTIATE_TEST_SUITE_P(
    Values, VisibleText,
    testing::Values(TextRow{"valid_utf8", "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", QStringLiteral("zażółć")},
                    TextRow{"windows_1250", "\xbf\xf3\xb3\xe6", QStringLiteral("żółć")},
                    TextRow{"tab_and_cr_as_pictures", "a\tb\rc", QStringLiteral("a␉b␍c")},
                    TextRow{"nul_keeps_what_follows", std::string("1.2\0.3", 6), QStringLiteral("1.2␀.3")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
