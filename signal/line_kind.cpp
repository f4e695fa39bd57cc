// SPDX-License-Identifier: MIT
#include "signal/line_kind.h"

#include "text/int_text.h"

LineKind classifyLine(std::string_view line)
{
    // One pass over the line for both tags, which begin alike: every line of a flood is looked at.
    static_assert(kStartTag[0] == '<' && kToneTag[0] == '<');
    bool tone = false;
    for (std::size_t at = line.find('<'); at != std::string_view::npos; at = line.find('<', at + 1)) {
        const std::string_view from = line.substr(at);
        if (from.starts_with(kStartTag))
            return LineKind::StartMarker;
        tone = tone || from.starts_with(kToneTag);
    }
    return tone ? LineKind::Tone : LineKind::Text;
}

std::string_view toneValueText(std::string_view line)
{
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq + 2 > line.size())
        return {};
    return line.substr(eq + 1, line.size() - eq - 2);
}

std::optional<std::uint16_t> toneFrequency(std::string_view line)
{
    const auto value = textToInt(toneValueText(line));
    if (!value)
        return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(*value) & 0xFFFFu);
}
