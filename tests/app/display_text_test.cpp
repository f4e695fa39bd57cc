// SPDX-License-Identifier: MIT
// How received bytes become the characters the display draws.
#include "app/display_text.h"
#include "tests/support/named_rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <iconv.h>

#include <string>

namespace {

// Feeds raw byte strings to displayText and visibleText and compares the characters that come
// back, then checks cp1250ToUnicode byte by byte. Both parameterised suites use the same row type:
// the bytes go in, the result must equal the expected string, and the row's name becomes part of
// the test's name. The byte mapping is compared with iconv for the upper half and with the byte's
// own value for the ASCII half.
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

// Rows holding a NUL pass an explicit length, because a plain literal would end there:
// std::string("ab\0cd", 5) keeps all five bytes. In "a\xc5" the last byte opens a UTF-8 sequence
// that never continues, so the line is read as Windows-1250, where 0xC5 is Ĺ.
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

INSTANTIATE_TEST_SUITE_P(
    Values, VisibleText,
    testing::Values(TextRow{"valid_utf8", "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87", QStringLiteral("zażółć")},
                    TextRow{"windows_1250", "\xbf\xf3\xb3\xe6", QStringLiteral("żółć")},
                    TextRow{"tab_and_cr_as_pictures", "a\tb\rc", QStringLiteral("a␉b␍c")},
                    TextRow{"nul_keeps_what_follows", std::string("1.2\0.3", 6), QStringLiteral("1.2␀.3")}),
    [](const auto& info) { return std::string(info.param.name); });

// glibc's own code page table, as an independent reference for all 128 upper bytes.
char16_t glibcCp1250(unsigned char byte)
{
    // Naming the byte order keeps iconv from writing a byte order mark ahead of the character.
    iconv_t cd = ::iconv_open("UTF-16LE", "CP1250");
    // Zero stands for a missing converter. The calling test asserts on 0xB3 first, so that case
    // stops it with one message instead of 128 mismatches.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return 0;
    char in[1] = {static_cast<char>(byte)};
    char out[4] = {};
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    const std::size_t rc = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    ::iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1))
        return u'\uFFFD'; // unassigned in the code page
    // Low byte first: ł is U+0142 and arrives as 42 01, giving 0x42 | 0x01 << 8. Without the
    // unsigned casts a byte such as 0xAC, from € (U+20AC), could be sign-extended and overwrite
    // the high half.
    return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                 (static_cast<unsigned char>(out[1]) << 8));
}

TEST(Cp1250Table, AgreesWithTheSystemsTableForEveryUpperByte)
{
    ASSERT_EQ(glibcCp1250(0xB3), u'ł') << "glibc has no CP1250 converter here";
    // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
    // not end.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        EXPECT_EQ(cp1250ToUnicode(static_cast<unsigned char>(byte)),
                  glibcCp1250(static_cast<unsigned char>(byte)))
            << "byte 0x" << std::hex << byte;
}

TEST(Cp1250Table, LeavesAsciiAlone)
{
    for (int byte = 0; byte < 0x80; ++byte)
        EXPECT_EQ(cp1250ToUnicode(static_cast<unsigned char>(byte)), static_cast<char16_t>(byte));
}

} // namespace
