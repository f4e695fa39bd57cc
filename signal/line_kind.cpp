// SPDX-License-Identifier: MIT
#include "signal/line_kind.h"

#include "text/int_text.h"

#include <iterator>
#include <utility>

namespace {

constexpr std::size_t kRuleCount = std::size(kLineKindRules);

constexpr bool everyTagOpensWithAngle()
{
    for (const LineKindRule& rule : kLineKindRules) {
        if (!rule.tag.starts_with('<'))
            return false;
    }
    return true;
}

} // namespace

// The first rule before `below` whose tag `from` starts with, or `below`. Unrolled over the table,
// so that each tag is compared as a constant.
template <std::size_t... Rule>
std::size_t firstRuleAt(std::string_view from, std::size_t below, std::index_sequence<Rule...>)
{
    std::size_t found = below;
    (void)((Rule < below && from.starts_with(kLineKindRules[Rule].tag) && (found = Rule, true)) || ...);
    return found;
}

LineKind classifyLine(std::string_view line)
{
    // One pass over the line for every tag, since they all begin alike: every line of a flood is
    // looked at. Past the first match only earlier rules are still worth trying.
    static_assert(everyTagOpensWithAngle());
    std::size_t matched = kRuleCount;
    for (std::size_t at = line.find('<'); at != std::string_view::npos; at = line.find('<', at + 1)) {
        matched = firstRuleAt(line.substr(at), matched, std::make_index_sequence<kRuleCount>());
        if (matched == 0)
            break; // nothing comes before the first rule
    }
    return matched < kRuleCount ? kLineKindRules[matched].kind : LineKind::Text;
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
