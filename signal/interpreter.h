// SPDX-License-Identifier: MIT
// Acts on the lines of one read event through the program's outside world.
#pragma once

#include "base/log_entry.h"
#include "signal/line_assembler.h"

#include <cstdint>
#include <span>
#include <string_view>

// The display, the log, the speaker and the invalid-data box, as the interpreter sees them.
class SignalSink
{
public:
    virtual ~SignalSink() = default;
    virtual void clearDisplay() = 0;
    virtual void addLineToDisplay(std::string_view line) = 0;
    virtual void writeRecordHeader() = 0;                  // may raise EInOutError
    virtual void writeTextLine(std::string_view line) = 0; // may raise EInOutError
    virtual void beep(std::uint16_t frequencyHz) = 0;
    // Returns once the user has closed the box; read events go on meanwhile.
    virtual void showInvalidData(std::string_view line) = 0;
    // False while no more boxes may open: a line that needs one waits.
    virtual bool boxRoom() const { return true; }
    // Writes the log's part of the first entries at once, before their lines are shown, and returns
    // how many it took; those lines are then only shown. None taken: they go line by line, and so
    // does the rest of the chunk. A sink that takes some must leave the log as if they had gone line
    // by line; one that cannot do that takes none.
    virtual std::size_t writeAhead(std::span<const LogEntry>) { return 0; }
};

inline constexpr std::uint32_t kToneMs = 50;

// Handles one line by the first rule that matches. False, with nothing done, when the line would
// open a box and the sink has no room for one.
bool interpretLine(std::string_view line, SignalSink& sink);

// Handles the lines in order; where the sink can, the log's part of a run of text lines and start
// markers is written ahead of showing them. A log failure leaves at once, abandoning the rest.
// Returns how many lines were handled: fewer than all when a line waits for room for its box, and
// the lines from there on are the caller's to hand back to their connection.
std::size_t interpretChunk(const Chunk& chunk, SignalSink& sink);
