// SPDX-License-Identifier: MIT
#include "signal/interpreter.h"

#include "signal/line_kind.h"

#include <array>

bool interpretLine(std::string_view line, SignalSink& sink)
{
    switch (classifyLine(line)) {
    case LineKind::StartMarker:
        sink.writeRecordHeader();
        sink.clearDisplay();
        return true;
    case LineKind::Tone:
        if (const auto hz = toneFrequency(line)) {
            sink.beep(*hz);
            return true;
        }
        return !sink.showInvalidData(line);
    case LineKind::Text:
        sink.writeTextLine(line);
        sink.addLineToDisplay(line);
        return true;
    }
    return true;
}

namespace {

// Entries handed to the sink at a time: enough to make a write's own cost vanish per line.
constexpr std::size_t kAheadEntries = 256;

// Writes the log's part of the lines from `first` ahead, then shows the lines the sink took, and
// returns how many it took. A failed or refused write ahead clears `ahead` for the rest of the chunk.
std::size_t writeAheadAndShow(std::span<const std::string_view> lines, std::size_t first, SignalSink& sink,
                              bool& ahead)
{
    std::array<LogEntry, kAheadEntries> entries;
    std::size_t count = 0;
    for (std::size_t i = first; i < lines.size() && count < entries.size(); ++i) {
        const LineKind kind = classifyLine(lines[i]);
        if (kind == LineKind::StartMarker)
            entries[count++] = {LogEntry::Kind::Header, {}};
        else if (kind == LineKind::Text && lines[i].size() <= kAheadLineBytes)
            entries[count++] = {LogEntry::Kind::Text, lines[i]};
        else
            break; // a tone may wait for the speaker or a box; a long line goes out in blocks by itself
    }
    // The record header that ends a run waits in the log's buffer, as it would alone, and reaches the
    // file with the next text line; only a run cut at the batch's size goes on with more after it.
    const bool runEnds = count < entries.size();
    if (runEnds && count > 0 && entries[count - 1].kind == LogEntry::Kind::Header)
        --count;
    if (count == 0)
        return 0;
    const std::size_t taken = sink.writeAhead(std::span(entries).first(count));
    if (taken == 0)
        ahead = false;
    for (const LogEntry& entry : std::span(entries).first(taken)) {
        if (entry.kind == LogEntry::Kind::Header)
            sink.clearDisplay();
        else
            sink.addLineToDisplay(entry.text);
    }
    return taken;
}

} // namespace

Interpreted interpretChunk(std::span<const std::string_view> lines, SignalSink& sink)
{
    Interpreted done;
    bool ahead = true;
    while (done.lines < lines.size()) {
        if (ahead) {
            if (const std::size_t taken = writeAheadAndShow(lines, done.lines, sink, ahead)) {
                done.lines += taken;
                continue;
            }
        }
        const bool goOn = interpretLine(lines[done.lines], sink);
        ++done.lines;
        if (!goOn) {
            done.senderWaits = true;
            break;
        }
    }
    return done;
}
