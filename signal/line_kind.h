// SPDX-License-Identifier: MIT
// What a received line means: start marker, tone line or text line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class LineKind { StartMarker, Tone, Text };

// A line holding `tag` anywhere, byte for byte, is of `kind`.
struct LineKindRule
{
    LineKind kind;
    std::string_view tag;
};

// The rules in the order they are tried: the first whose tag the line holds wins, and a line
// holding none is a text line. To add a kind: a LineKind, a row here, what interpretLine does with
// it, and the fuzzer's model (fuzz/line_assembly_fuzz.cpp), which walks this table too.
inline constexpr LineKindRule kLineKindRules[] = {
    {LineKind::StartMarker, "<start=1>"},
    {LineKind::Tone, "<dzwiek="},
};

LineKind classifyLine(std::string_view line);

// The bytes after the line's first "=", without the line's last byte (senders close the tag
// with any byte). Empty when that leaves nothing.
std::string_view toneValueText(std::string_view line);

// The tone's frequency (value modulo 65,536), or nothing when the value text is not a number.
std::optional<std::uint16_t> toneFrequency(std::string_view line);
