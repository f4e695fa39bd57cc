// SPDX-License-Identifier: MIT
#include "app/receiver_sink.h"

#include "app/boxes.h"
#include "app/memo_view.h"
#include "platform/session_end.h"
#include "store/settings.h"

#include <QSocketNotifier>
#include <QWidget>

#include <cstdio>

ReceiverSink::ReceiverSink(MemoView& display, QWidget* boxOwner, BoxGate& boxes, Clock& clock,
                           FailureReporter& reporter)
    : m_display(display), m_boxOwner(boxOwner), m_boxes(boxes), m_reporter(reporter),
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
    SessionEndWatcher::setStuckEndNote(
        "qzr-signal-receiver: " + m_log.path() +
        ": a write to the log did not return at the end; what it held was not written");
    if (m_log.watchDescriptor() < 0)
        return;
    m_logWatch = std::make_unique<QSocketNotifier>(m_log.watchDescriptor(), QSocketNotifier::Read);
    QObject::connect(m_logWatch.get(), &QSocketNotifier::activated, [this] { m_log.takeFileEvents(); });
}

// The report comes from the middle of a log operation, whose lines go on; the box waits for the event
// loop. While the session ends nobody sees a box, so standard error gets it at once.
void ReceiverSink::passOn(const EInOutError& report)
{
    if (m_quiet) {
        std::fprintf(stderr, "qzr-signal-receiver: %s\n", report.what());
        std::fflush(stderr);
        return;
    }
    QMetaObject::invokeMethod(
        m_boxOwner, [this, failure = std::make_exception_ptr(report)] { m_reporter.reportFailure(failure); },
        Qt::QueuedConnection);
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
    m_log.writeRecordHeader();
}

void ReceiverSink::writeTextLine(std::string_view line)
{
    m_log.writeTextLine(line);
}

void ReceiverSink::beep(std::uint16_t frequencyHz)
{
    if (!m_quiet)
        m_tones.play(frequencyHz, kToneMs);
}

void ReceiverSink::showInvalidData(std::string_view line)
{
    if (!m_quiet)
        showInvalidDataBox(m_boxOwner, line, &m_boxes);
}
