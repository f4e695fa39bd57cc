// SPDX-License-Identifier: MIT
#include "app/receiver_sink.h"

#include "app/boxes.h"
#include "app/memo_view.h"
#include "store/settings.h"

#include <QSocketNotifier>

ReceiverSink::ReceiverSink(MemoView& display, QWidget* boxOwner, BoxGate& boxes, Clock& clock)
    : m_display(display), m_boxOwner(boxOwner), m_boxes(boxes), m_log(defaultSettings().separator, clock)
{
}

ReceiverSink::~ReceiverSink() = default;

void ReceiverSink::openLog(const std::string& folder, std::string separator)
{
    m_log.setSeparator(std::move(separator));
    m_log.open(folder);
    if (m_log.watchDescriptor() < 0)
        return;
    m_logWatch = std::make_unique<QSocketNotifier>(m_log.watchDescriptor(), QSocketNotifier::Read);
    QObject::connect(m_logWatch.get(), &QSocketNotifier::activated, [this] { m_log.takeFileEvents(); });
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
        m_tones.play(m_sender, frequencyHz, kToneMs);
}

void ReceiverSink::showInvalidData(std::string_view line)
{
    if (m_quiet)
        return;
    // Other connections' lines are read while the box is open; the rest of this chunk is still ours.
    const std::uint64_t sender = m_sender;
    showInvalidDataBox(m_boxOwner, line, &m_boxes);
    m_sender = sender;
}
