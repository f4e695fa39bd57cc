// SPDX-License-Identifier: MIT
// Where an interpreted line goes: the display, the log, the tones and the invalid-data box.
#pragma once

#include "app/box_queue.h"
#include "platform/tone_player.h"
#include "signal/interpreter.h"
#include "store/clock.h"
#include "store/log_file.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class MemoView;
class QSocketNotifier;

// The interpreter's outside world, owned by the main window. Adding a new place for lines to go
// means adding it here; the window only wires.
class ReceiverSink : public SignalSink
{
public:
    // Given the id of a sender whose invalid-data box was answered, lets that sender go on.
    using Answered = std::function<void(std::uint64_t sender)>;

    // The display and the boxes belong to the window and must outlive the sink.
    ReceiverSink(MemoView& display, BoxQueue& boxes, Clock& clock, Answered answered);
    ~ReceiverSink() override;

    LogFile& log() { return m_log; }

    // The settings are known: records get their separator, the log is opened and followed when its
    // file is removed or renamed. Raises EInOutError.
    void openLog(const std::string& folder, std::string separator);

    // A chunk of this sender's lines comes next.
    void beginChunk(std::uint64_t sender);
    // The chunk is done: the first log failure met in it, if any. A failed write does not end the
    // chunk: its other lines are still shown (and sound, and ask for their boxes) but not logged,
    // so a log that cannot be written hides nothing from the person at the desk.
    std::exception_ptr endChunk();

    // The run is ending: lines still waiting are logged and shown, but no tone sounds and no box
    // comes up. Undone when the end does not happen after all (the log could not be closed).
    void setEnding(bool ending) { m_ending = ending; }
    // The session is going away: from now on only the log is written; no display, tone or box.
    void goQuiet() { m_quiet = true; }
    bool quiet() const { return m_quiet; }

    void clearDisplay() override;
    void addLineToDisplay(std::string_view line) override;
    void writeRecordHeader() override;
    void writeTextLine(std::string_view line) override;
    void beep(std::uint16_t frequencyHz) override;
    bool showInvalidData(std::string_view line) override;
    std::size_t writeAhead(std::span<const LogEntry> entries) override;

private:
    template <typename Write> void toLog(Write write);
    // What the log reports without failing a line (see LogFile::setReportHandler).
    void passOn(const EInOutError& report);

    MemoView& m_display;
    BoxQueue& m_boxes;
    Answered m_answered;
    LogFile m_log;
    // Tells the log when its file was removed or renamed; declared after it, so it goes first.
    std::unique_ptr<QSocketNotifier> m_logWatch;
    TonePlayer m_tones;
    std::uint64_t m_sender = 0;
    std::exception_ptr m_logFailure; // of the chunk under way
    bool m_ending = false;
    bool m_quiet = false;
};
