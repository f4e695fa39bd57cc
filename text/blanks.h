// SPDX-License-Identifier: MIT
// Blanks around a value: space and tab, the two the settings file allows around names and values.
#pragma once

#include <string_view>

inline constexpr std::string_view kBlanks = " \t";

// The text without the blanks at either end.
constexpr std::string_view trimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}
