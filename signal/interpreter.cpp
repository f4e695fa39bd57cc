// SPDX-License-Identifier: MIT
#include "signal/interpreter.h"

#include "signal/line_kind.h"

bool interpretLine(std::string_view line, SignalSink& sink)
{
    switch (classifyLine(line)) {
    case LineKind::StartMarker:
        sink.clearDisplay();
        sink.writeRecordHeader();
        return true;
    case LineKind::Tone:
        if (const auto hz = toneFrequency(line))
            sink.beep(*hz);
        else if (!sink.boxRoom())
            return false;
        else
            sink.showInvalidData(line);
        return true;
    case LineKind::Text:
        sink.addLineToDisplay(line);
        sink.writeTextLine(line);
        return true;
    }
    return true;
}

std::size_t interpretChunk(const Chunk& chunk, SignalSink& sink)
{
    std::size_t done = 0;
    while (done < chunk.lines.size() && interpretLine(chunk.lines[done], sink))
        ++done;
    return done;
}
