// SPDX-License-Identifier: MIT
// LogEntry: what one line puts in the log, as the interpreter hands it to the log for writing ahead.
#pragma once

#include <cstddef>
#include <string_view>

// A longer text line is not written ahead: it goes out in blocks straight from the line, uncopied.
inline constexpr std::size_t kAheadLineBytes = 16 * 1024;

struct LogEntry
{
    enum class Kind {
        Header, // a start marker's separator and dated header; the log takes both itself
        Text,   // a text line's bytes; the log adds its line end
    };
    Kind kind;
    std::string_view text; // empty for a header
};
