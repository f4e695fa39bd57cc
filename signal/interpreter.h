// SPDX-License-Identifier: MIT
// Acts on the lines of one read event through the program's outside world.
#pragma once

#include "base/log_entry.h"
#include "signal/line_assembler.h"

#include <cstdint>
#include <span>
#include <string_view>

// The display, the log, the speaker and the report of invalid data, as the interpreter sees them.
// A line's log part comes before its display part, so a line is in the log before it is shown.
class SignalSink
{
public:
    virtual ~SignalSink() = default;
    virtual void clearDisplay() = 0;
    virtual void addLineToDisplay(std::string_view line) = 0;
    virtual void writeRecordHeader() = 0;                  // may raise EInOutError
    virtual void writeTextLine(std::string_view line) = 0; // may raise EInOutError
    virtual void beep(std::uint16_t frequencyHz) = 0;
    // Reports a line whose data is invalid and returns at once. True when the line's sender must
    // now wait (the sink lets it go on later): the interpreter stops after this line.
    virtual bool showInvalidData(std::string_view line) = 0;
    // Writes the log's part of the first entries at once, before their lines are shown, and returns
    // how many it took; those lines are then only shown. None taken: they go line by line, and so
    // does the rest of the chunk. A sink that takes some must leave the log as if they had gone line
    // by line; one that cannot do that takes none.
    virtual std::size_t writeAhead(std::span<const LogEntry>) { return 0; }
};

inline constexpr std::uint32_t kToneMs = 50;

// Handles one line by the first rule that matches. False when the line's sender must now wait.
bool interpretLine(std::string_view line, SignalSink& sink);

struct Interpreted
{
    std::size_t lines = 0;    // handled, from the first on
    bool senderWaits = false; // after the last of them, the sink holds its sender
};

// Handles the lines in order; where the sink can, the log's part of a run of text lines and start
// markers is written ahead of showing them. What the sink raises leaves at once, abandoning the rest.
// Stops after a line whose sender must wait: the lines after it stay with their connection, which
// waits with them.
Interpreted interpretChunk(std::span<const std::string_view> lines, SignalSink& sink);
inline Interpreted interpretChunk(const Chunk& chunk, SignalSink& sink)
{
    return interpretChunk(chunk.lines, sink);
}
