// SPDX-License-Identifier: MIT
// Tests of the integer text conversion: its rules, tone values and port texts.
#include "tests/support/named_rows.h"
#include "text/int_text.h"

#include <gtest/gtest.h>

#include <ostream>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Checks textToInt against a table in which each row runs as a separate named test. intTextCases()
// builds the rows, the suite instantiation at the end hands them to the fixture, and one test body
// compares result and expectation. A new case therefore needs only a new row.
struct IntTextCase
{
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    // A std::string rather than a C string, because some rows carry bytes after a NUL.
    std::string text;
    std::optional<std::int32_t> expected;
};

// The least value is written -2147483647 - 1 because 2147483648 does not fit an int. "$FFFFFFFF"
// reads as 4294967295, whose 32 bits taken as signed give -1. "00x1B8" does not start with "0x",
// so it is read as decimal and stops at the x. Port 65536 converts, since the conversion knows no
// port range.
std::vector<IntTextCase> intTextCases()
{
    const auto fails = std::nullopt;
    // Literals such as "\0" "5" are split because an escape would otherwise swallow the digit
    // after it. The s suffix keeps the bytes behind the NUL, which a plain literal would lose on
    // conversion to std::string.
    return {
        // Decimal.
        {"plain", "440", 440},
        {"leading_space", " 440", 440},
        {"many_leading_spaces", "     7", 7},
        {"plus_sign", "+440", 440},
        {"leading_zero", "0440", 440},
        {"zero", "0", 0},
        {"minus_zero", "-0", 0},
        {"minus_one", "-1", -1},
        {"negative", "-440", -440},
        {"int32_max", "2147483647", 2147483647},
        {"int32_min", "-2147483648", -2147483647 - 1},
        {"long_zero_run_decimal", std::string(200, '0') + "42", 42},
        {"long_zero_run_negative", "-" + std::string(200, '0') + "2147483648", -2147483647 - 1},
        {"above_int32_max", "2147483648", fails},
        {"below_int32_min", "-2147483649", fails},
        {"above_uint32", "4294967296", fails},
        {"twenty_digits", "99999999999999999999", fails},
        {"tone_65976", "65976", 65976},
        // Hexadecimal.
        {"dollar", "$1B8", 440},
        {"x_lower_digits", "x1b8", 440},
        {"upper_X", "X1B8", 440},
        {"zero_x", "0x1F90", 8080},
        {"zero_upper_X", "0X1B8", 440},
        {"mixed_case_digits", "$aBcD", 0xABCD},
        {"hex_after_spaces", "  $10", 16},
        {"hex_all_ones_is_minus_one", "$FFFFFFFF", -1},
        {"hex_sign_bit", "$80000000", -2147483647 - 1},
        {"hex_long_zero_run", "$" + std::string(100, '0') + "1B8", 440},
        {"hex_above_32_bits", "$100000000", fails},
        {"hex_zero_zero_x", "00x1B8", fails},
        {"hex_double_prefix", "0x0x1", fails},
        {"hex_bad_digit", "$1G", fails},
        // Signs, prefixes and blanks in the wrong place.
        {"empty", "", fails},
        {"spaces_only", "   ", fails},
        {"sign_only_minus", "-", fails},
        {"sign_only_plus", "+", fails},
        {"prefix_only_dollar", "$", fails},
        {"prefix_only_0x", "0x", fails},
        {"prefix_only_x", "x", fails},
        {"blank_after_sign", "+ 440", fails},
        {"sign_before_dollar", "-$1B8", fails},
        {"sign_before_0x", "+0x1B8", fails},
        {"sign_after_prefix", "$-1", fails},
        {"double_sign", "--1", fails},
        {"trailing_space", "440 ", fails},
        {"inner_space", "4 40", fails},
        {"decimal_point", "44.0", fails},
        {"closing_bracket", "440>", fails},
        {"closing_cr", "440\r", fails},
        {"leading_tab", "\t440", fails},
        {"exponent", "1e3", fails},
        {"letters", "abc", fails},
        {"high_byte",
         "\xb3"
         "1",
         fails},
        // The text ends at its first NUL.
        {"nul_ends_text",
         "440\0"
         "9"s,
         440},
        {"nul_hides_garbage", "12\0abc"s, 12},
        {"nul_first",
         "\0"
         "5"s,
         fails},
        {"spaces_then_nul",
         "  \0"
         "5"s,
         fails},
        // Port texts of the settings file.
        {"port_8080", "8080", 8080},
        {"port_plus_80", "+80", 80},
        {"port_0080", "0080", 80},
        {"port_dollar", "$1F90", 8080},
        {"port_x", "x1F90", 8080},
        {"port_X", "X1F90", 8080},
        {"port_0X", "0X1F90", 8080},
        {"port_65536", "65536", 65536},
        {"port_minus_dollar", "-$10", fails},
        {"port_dotted", "80.0", fails},
    };
}

class TextToInt : public testing::TestWithParam<IntTextCase>
{
};

TEST_P(TextToInt, ConvertsOrFails)
{
    const IntTextCase& row = GetParam();
    // Two optionals are equal when both are empty or both hold the same number, so a row expecting
    // failure is not satisfied by a result of 0.
    EXPECT_EQ(textToInt(row.text), row.expected);
}

// The lambda replaces the default index with the row's name, giving for example
// Rows/TextToInt.ConvertsOrFails/plain.
INSTANTIATE_TEST_SUITE_P(Rows, TextToInt, testing::ValuesIn(intTextCases()),
                         [](const testing::TestParamInfo<IntTextCase>& info) { return info.param.name; });

} // namespace
