// SPDX-License-Identifier: MIT
// Integer text conversion shared by the port setting and tone lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Reads a signed 32-bit integer from bytes, or fails (nullopt). The text ends at its first NUL.
// Leading spaces (byte 32 only) are skipped; then exactly one of:
//   decimal: optional "+" or "-" directly followed by digits, -2147483648..2147483647;
//   hex: "$", "x", "X", "0x" or "0X" (no sign) and hex digits up to FFFFFFFF, read as signed 32 bits.
// Leading zeros are allowed; nothing may follow the number.
std::optional<std::int32_t> textToInt(std::string_view text);
