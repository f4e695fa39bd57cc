// SPDX-License-Identifier: MIT
// Where an interpreted line goes: the display, the log, the tones and the invalid-data box.
#pragma once

#include "app/box_gate.h"
#include "platform/tone_player.h"
#include "signal/interpreter.h"
#include "store/clock.h"
#include "store/log_file.h"

#include <memory>
#include <string>

class MemoView;
class QSocketNotifier;
class QWidget;

// The interpreter's outside world, owned by the main window. Adding a new place for lines to go
// means adding it here; the window only wires.
class ReceiverSink : public SignalSink
{
public:
    // The display and the box owner belong to the window and must outlive the sink.
    ReceiverSink(MemoView& display, QWidget* boxOwner, BoxGate& boxes, Clock& clock);
    ~ReceiverSink() override;

    LogFile& log() { return m_log; }

    // The settings are known: records get their separator, the log is opened and followed when its
    // file is removed or renamed. Raises EInOutError.
    void openLog(const std::string& folder, std::string separator);

    // The session is going away: from now on only the log is written; no display, tone or box.
    void goQuiet() { m_quiet = true; }
    bool quiet() const { return m_quiet; }

    // The connection whose lines come next; their tones take turns with other senders' tones.
    void setSender(std::uint64_t id) { m_sender = id; }

    void clearDisplay() override;
    void addLineToDisplay(std::string_view line) override;
    void writeRecordHeader() override;
    void writeTextLine(std::string_view line) override;
    void beep(std::uint16_t frequencyHz) override;
    void showInvalidData(std::string_view line) override;
    bool boxRoom() const override { return m_quiet || !m_boxes.full(); }
    std::size_t writeAhead(std::span<const LogEntry> entries) override { return m_log.writeAhead(entries); }

private:
    MemoView& m_display;
    QWidget* m_boxOwner;
    BoxGate& m_boxes;
    LogFile m_log;
    // Tells the log when its file was removed or renamed; declared after it, so it goes first.
    std::unique_ptr<QSocketNotifier> m_logWatch;
    TonePlayer m_tones;
    std::uint64_t m_sender = 0;
    bool m_quiet = false;
};
