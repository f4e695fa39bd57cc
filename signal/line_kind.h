// SPDX-License-Identifier: MIT
// What a received line means: start marker, tone line or text line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class LineKind { StartMarker, Tone, Text };

inline constexpr std::string_view kStartTag = "<start=1>";
inline constexpr std::string_view kToneTag = "<dzwiek=";

// First matching rule wins; tags are looked for anywhere, byte for byte.
LineKind classifyLine(std::string_view line);

// The bytes after the line's first "=", without the line's last byte (senders close the tag
// with any byte). Empty when that leaves nothing.
std::string_view toneValueText(std::string_view line);

// The tone's frequency (value modulo 65,536), or nothing when the value text is not a number.
std::optional<std::uint16_t> toneFrequency(std::string_view line);
