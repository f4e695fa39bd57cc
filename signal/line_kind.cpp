// SPDX-License-Identifier: MIT
#include "signal/line_kind.h"

#include "store/int_text.h"

LineKind classifyLine(std::string_view line)
{
    if (line.find(kStartTag) != std::string_view::npos)
        return LineKind::StartMarker;
    if (line.find(kToneTag) != std::string_view::npos)
        return LineKind::Tone;
    return LineKind::Text;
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
