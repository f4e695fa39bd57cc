// SPDX-License-Identifier: MIT
// A second, deliberately different reading of the integer text rules, to check textToInt against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reference {

// Turns text into a 32-bit integer by checking it as a string first and converting only what is
// known to fit. The text is cut and trimmed, then read as hex or as signed decimal; small helpers
// check the digits, drop leading zeros and compare against the limits. Text that breaks a rule
// gives nullopt.
inline bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for an empty view, so callers test for emptiness themselves.
template <typename Pred> bool allOf(std::string_view s, Pred pred)
{
    for (char c : s)
        if (!pred(c))
            return false;
    return true;
}

// Keeps the last digit, so "000" becomes "0" and the conversions never get an empty string.
inline std::string_view withoutLeadingZeros(std::string_view digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

// Digit strings of equal length compare like their numbers.
inline bool notAbove(std::string_view digits, std::string_view limit)
{
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

inline std::optional<std::int32_t> textToInt(std::string_view text)
{
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;

    std::string_view hexDigits;
    bool hex = true;
    // Hex takes no sign: "-$10" goes on to the decimal branch and fails at '$'.
    if (text.starts_with("0x") || text.starts_with("0X"))
        hexDigits = text.substr(2);
    else if (text.front() == '$' || text.front() == 'x' || text.front() == 'X')
        hexDigits = text.substr(1);
    else
        hex = false;
    if (hex) {
        if (hexDigits.empty() || !allOf(hexDigits, isHexDigit))
            return std::nullopt;
        const std::string_view significant = withoutLeadingZeros(hexDigits);
        // Eight hex digits fill 32 bits; zeros are dropped first, so "$0000000001" still gives 1.
        if (significant.size() > 8)
            return std::nullopt;
        const auto bits = static_cast<std::uint32_t>(std::stoul(std::string(significant), nullptr, 16));
        // The top bit becomes the sign: "$FFFFFFFF" gives -1.
        return static_cast<std::int32_t>(bits);
    }

    const bool negative = text.front() == '-';
    if (text.front() == '-' || text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || !allOf(text, isDecimalDigit))
        return std::nullopt;
    const std::string_view significant = withoutLeadingZeros(text);
    if (!notAbove(significant, negative ? "2147483648" : "2147483647"))
        return std::nullopt;
    // Wider than the result because 2147483648 must exist as a positive number before it is
    // negated.
    const long long magnitude = std::stoll(std::string(significant));
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace reference
