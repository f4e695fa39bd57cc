// SPDX-License-Identifier: MIT
#include "signal/interpreter.h"

#include "signal/line_kind.h"

void interpretLine(std::string_view line, SignalSink& sink)
{
    switch (classifyLine(line)) {
    case LineKind::StartMarker:
        sink.clearDisplay();
        sink.writeRecordHeader();
        return;
    case LineKind::Tone:
        if (const auto hz = toneFrequency(line))
            sink.beep(*hz);
        else
            sink.showInvalidData(line);
        return;
    case LineKind::Text:
        sink.addLineToDisplay(line);
        sink.writeTextLine(line);
        return;
    }
}

void interpretChunk(const Chunk& chunk, SignalSink& sink)
{
    for (std::string_view line : chunk.lines)
        interpretLine(line, sink);
}
