// SPDX-License-Identifier: MIT
// Integer text conversion shared by the port setting and tone lines.
#include "text/int_text.h"

#include "text/hex_digit.h"

namespace {

// Accumulates digits of the given base while the value stays within limit; any other byte,
// no digit at all, or a value above limit fails. Leading zeros cost nothing, so long runs of
// them cannot overflow.
std::optional<std::uint64_t> readDigits(std::string_view digits, int base, std::uint64_t limit)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = hexDigitValue(c);
        if (d < 0 || d >= base)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> readHex(std::string_view digits)
{
    const auto value = readDigits(digits, 16, 0xFFFFFFFFu);
    if (!value)
        return std::nullopt;
    // The 32 bits are taken as a signed number: FFFFFFFF is -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::optional<std::int32_t> readDecimal(std::string_view text)
{
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    const auto value = readDigits(text, 10, limit);
    if (!value)
        return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>(*value);
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::optional<std::int32_t> textToInt(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(first);

    if (startsWith(text, "0x") || startsWith(text, "0X"))
        return readHex(text.substr(2));
    if (text.front() == '$' || text.front() == 'x' || text.front() == 'X')
        return readHex(text.substr(1));
    return readDecimal(text);
}
