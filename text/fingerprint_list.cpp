// SPDX-License-Identifier: MIT
#include "text/fingerprint_list.h"

#include "text/blanks.h"
#include "text/hex_digit.h"

#include <algorithm>

std::optional<Fingerprint> parseFingerprint(std::string_view text)
{
    // The length alone picks the form: 32 pairs with 31 colons make 95 characters, bare digits 64.
    // With any other length refused here, the indexes below stay inside the text.
    const bool colons = text.size() == 32 * 3 - 1;
    if (!colons && text.size() != 64)
        return std::nullopt;
    Fingerprint bytes{};
    const std::size_t step = colons ? 3 : 2;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = i * step;
        const int high = hexDigitValue(text[at]);
        const int low = hexDigitValue(text[at + 1]);
        // No colon follows the last pair: it sits at 93 and 94, and the check on i keeps text[95]
        // from being read.
        if (high < 0 || low < 0 || (colons && i + 1 < bytes.size() && text[at + 2] != ':'))
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

std::string fingerprintText(const Fingerprint& fingerprint)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(fingerprint.size() * 3 - 1);
    for (const std::uint8_t byte : fingerprint) {
        if (!text.empty())
            text += ':';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Clearing m_anyone means that an empty vector allows nobody, unlike the default constructor.
FingerprintList::FingerprintList(std::vector<Fingerprint> allowed) : m_anyone(false), m_allowed(std::move(allowed))
{
    // allows() uses a binary search, which needs this order.
    std::sort(m_allowed.begin(), m_allowed.end());
}

bool FingerprintList::allows(const Fingerprint& fingerprint) const
{
    return m_anyone || std::binary_search(m_allowed.begin(), m_allowed.end(), fingerprint);
}

std::optional<FingerprintList> parseFingerprintList(std::string_view value)
{
    value = trimBlanks(value);
    // Only a wholly blank value means anyone; a blank item between commas fails in
    // parseFingerprint.
    if (value.empty())
        return FingerprintList();
    std::vector<Fingerprint> allowed;
    for (;;) {
        const std::size_t comma = value.find(',');
        // Without a comma, the count is npos and substr takes all that is left.
        const std::optional<Fingerprint> one = parseFingerprint(trimBlanks(value.substr(0, comma)));
        if (!one)
            return std::nullopt;
        allowed.push_back(*one);
        if (comma == std::string_view::npos)
            break;
        // After a trailing comma the value is empty here, and the next round refuses it as an
        // empty item.
        value.remove_prefix(comma + 1);
    }
    return FingerprintList(std::move(allowed));
}
