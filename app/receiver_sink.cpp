// SPDX-License-Identifier: MIT
#include "app/receiver_sink.h"

#include "app/memo_view.h"
#include "platform/session_end.h"
#include "store/settings.h"

#include <QSocketNotifier>

#include <cstdio>
#include <utility>

// Fans an interpreted line out to the display, the log, the tones and the invalid-data boxes.
// beginChunk() names the sender and forgets the last log failure; the writes that follow keep a
// new failure instead of throwing it, and endChunk() hands it over. Once m_quiet is set, the log
// is still written, but display, tones and boxes are skipped.
ReceiverSink::ReceiverSink(MemoView& display, BoxQueue& boxes, Clock& clock, Answered answered)
    : m_display(display), m_boxes(boxes), m_answered(std::move(answered)),
      m_log(defaultSettings().separator, clock)
{
    m_log.setReportHandler([this](const EInOutError& report) { passOn(report); });
    m_log.setEndAsked(&SessionEndWatcher::endAsked);
}

ReceiverSink::~ReceiverSink() = default;

void ReceiverSink::openLog(const std::string& folder, std::string separator)
{
    m_log.setSeparator(std::move(separator));
    m_log.open(folder);
    // The session's deadline runs in a signal handler, where no string can be built, so the text
    // is made ready here, once the log's path is known.
    SessionEndWatcher::setStuckEndNote(
        "qzr-signal-receiver: " + m_log.path() +
        ": a write to the log did not return at the end; what it held was not written");
    // A negative descriptor means there is nothing to watch; the log stays open but is not
    // followed.
    if (m_log.watchDescriptor() < 0)
        return;
    m_logWatch = std::make_unique<QSocketNotifier>(m_log.watchDescriptor(), QSocketNotifier::Read);
    QObject::connect(m_logWatch.get(), &QSocketNotifier::activated, [this] { m_log.takeFileEvents(); });
}

// While the session ends nobody sees a box, so standard error gets it at once.
void ReceiverSink::passOn(const EInOutError& report)
{
    if (m_quiet) {
        std::fprintf(stderr, "qzr-signal-receiver: %s\n", report.what());
        std::fflush(stderr);
        return;
    }
    m_boxes.askStandardError(std::make_exception_ptr(report));
}

void ReceiverSink::beginChunk(std::uint64_t sender)
{
    m_sender = sender;
    m_logFailure = nullptr;
}

std::exception_ptr ReceiverSink::endChunk()
{
    // Taking the failure also clears it, so a second call returns null.
    return std::exchange(m_logFailure, nullptr);
}

template <typename Write> void ReceiverSink::toLog(Write write)
{
    if (m_logFailure)
        return; // the rest of this chunk is shown only; the next one tries the log again
    // Only the log's own error is kept for endChunk(); any other exception goes on to the caller.
    try {
        write();
    } catch (const EInOutError&) {
        m_logFailure = std::current_exception();
    }
}

void ReceiverSink::clearDisplay()
{
    if (!m_quiet)
        m_display.clear();
}

void ReceiverSink::addLineToDisplay(std::string_view line)
{
    if (!m_quiet) // the display may be gone already
        m_display.addLine(line);
}

void ReceiverSink::writeRecordHeader()
{
    toLog([&] { m_log.writeRecordHeader(); });
}

void ReceiverSink::writeTextLine(std::string_view line)
{
    toLog([&] { m_log.writeTextLine(line); });
}

std::size_t ReceiverSink::writeAhead(std::span<const LogEntry> entries)
{
    // After a failed write in this chunk the answer is 0 without touching the log.
    return m_logFailure ? 0 : m_log.writeAhead(entries);
}

void ReceiverSink::beep(std::uint16_t frequencyHz)
{
    if (!m_quiet && !m_ending)
        m_tones.play(m_sender, frequencyHz, kToneMs);
}

bool ReceiverSink::showInvalidData(std::string_view line)
{
    if (m_quiet || m_ending)
        return false;
    // The box is answered later, when m_sender may name another connection, so the sender is
    // captured by value and the line is copied out of its view.
    m_boxes.askInvalidData(std::string(line), [this, sender = m_sender] { m_answered(sender); });
    return true;
}
