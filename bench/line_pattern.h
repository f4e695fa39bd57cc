// SPDX-License-Identifier: MIT
// The generator's lines: each names its connection and number, so the log shows loss, doubling and order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// "CCCCC:SSSSSSSSSS:" then letters; shorter lines cannot carry both numbers.
inline constexpr std::size_t kMinLineBytes = 17;

// Appends line `seq` of connection `conn`: `len` bytes of text and an LF. Never a start marker or tone tag.
void appendLine(std::string& out, std::uint32_t conn, std::uint64_t seq, std::size_t len);

// How many of `total` lines connection `conn` of `connections` sends.
std::uint64_t linesOf(std::uint32_t conn, std::uint32_t connections, std::uint64_t total);

// Checks `log` (the bytes the receiver appended) against what was sent: every line once, whole, with
// `eol` after it, in order per connection. Returns an empty string when all is right, else the first fault.
std::string checkLog(std::string_view log, std::uint32_t connections, std::uint64_t total, std::size_t len,
                     std::string_view eol);

} // namespace bench
