// SPDX-License-Identifier: MIT
#include "app/memo_view.h"

#include "app/display_text.h"

#include <QPainter>
#include <QScreen>

namespace {

// Keeps the newest lines, wraps them when their rows are first needed and paints those that fit,
// pacing repaints to the screen. Adding or clearing changes the stored lines and schedules a
// repaint before observers are told, so they already read the new state. Painting and the row
// queries share one cut, which drops outdated wrapping before it uses cached rows. A line refused
// room for layout stays without rows until a later cut succeeds.
constexpr double kUnknownRefreshHz = 60;

// One refresh of the screen the display is on: painting more often than that shows nothing more.
std::int64_t frameNs(const QWidget& widget)
{
    const QScreen* screen = widget.screen();
    double hz = screen ? screen->refreshRate() : 0;
    // Virtual and remote screens report 0 or made-up rates.
    if (!(hz >= 20 && hz <= 1000))
        hz = kUnknownRefreshHz;
    // The negated range test above also sends NaN to the fallback. At 60 Hz the result is
    // 16,666,666 ns, the fraction cut off.
    return static_cast<std::int64_t>(1e9 / hz);
}

} // namespace

MemoView::MemoView(QWidget* parent, RepaintPacer::Clocks clocks)
    : QWidget(parent), m_pacer(std::move(clocks)), m_repaint([this] { update(); }), m_room([this] {
          update();
          tellObservers([](MemoObserver& o) { o.rowsChanged(); });
      })
{
    // Qt then no longer clears the background, so paintEvent must fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void MemoView::addObserver(MemoObserver& observer)
{
    m_observers.push_back(&observer);
}

template <typename Tell> void MemoView::tellObservers(Tell tell)
{
    for (MemoObserver* observer : m_observers)
        tell(*observer);
}

void MemoView::scheduleRepaint()
{
    // Without a value nothing is scheduled here; a delay of zero asks for a paint at once, and any
    // other starts the timer, whose callback calls update().
    if (const std::optional<std::int64_t> in = m_pacer.repaintIn([this] { return frameNs(*this); })) {
        if (*in == 0)
            update();
        else
            m_repaint.start(*in);
    }
}

void MemoView::clear()
{
    m_lines.clear();
    scheduleRepaint();
    tellObservers([](MemoObserver& o) { o.cleared(); });
}

void MemoView::addLine(std::string_view bytes)
{
    // rowsInView() is at least 1, so a deque that has reached the cap is not empty and front() is
    // valid.
    const auto cap = static_cast<std::size_t>(rowsInView());
    if (m_lines.size() >= cap) {
        // The oldest line scrolls out; its string takes the new bytes, so a steady stream of lines
        // allocates nothing.
        Line reused = std::move(m_lines.front());
        m_lines.pop_front();
        reused.bytes.assign(bytes);
        // Otherwise the new text would be shown with the rows cached for the old one.
        reused.laidOut = false;
        m_lines.push_back(std::move(reused));
        while (m_lines.size() > cap)
            m_lines.pop_front();
    } else {
        m_lines.push_back(Line{std::string(bytes), {}, 0, false});
    }
    scheduleRepaint();
    tellObservers([bytes](MemoObserver& o) { o.lineAdded(bytes); });
}

void MemoView::trim()
{
    const auto cap = static_cast<std::size_t>(rowsInView());
    while (m_lines.size() > cap)
        m_lines.pop_front();
}

void MemoView::resizeEvent(QResizeEvent*)
{
    trim();
}

LineRows MemoView::rowsOf(const Line& line, bool withOffsets) const
{
    if (!line.laidOut) {
        // laidOut stays false, so the next cut that reaches this line tries again. The length
        // still matters for offsets: after a waiting first line of 5 characters, the next line
        // starts at 6, past the LF.
        if (!m_room.roomFor(line.bytes.size()))
            return {withOffsets ? displayText(line.bytes).size() : 0, {}};
        const QString text = displayText(line.bytes);
        line.lastRows = wrapLastRows(text, font(), wrapWidth(), rowsInView());
        line.length = text.size();
        line.laidOut = true;
    }
    // The rows are a span over this line's cache, valid only until the line is wrapped again or
    // dropped; cutRows copies the texts it returns.
    return {line.length, line.lastRows};
}

void MemoView::checkWrapKey() const
{
    const WrapKey key{wrapWidth(), rowsInView(), font()};
    if (!(key == m_wrapKey)) {
        m_wrapKey = key;
        for (const Line& line : m_lines)
            line.laidOut = false;
    }
}

RowsInView MemoView::cut(bool withOffsets) const
{
    checkWrapKey();
    return cutRows(
        m_lines.size(), [&](std::size_t i) { return rowsOf(m_lines[i], withOffsets); }, rowsInView(),
        kRowHeight);
}

QStringList MemoView::linesInView() const
{
    QStringList lines;
    // Whole lines are converted from their bytes again, since the cache holds only their last
    // rows. With no lines, firstLine equals the size and the list stays empty.
    for (std::size_t i = cut(false).firstLine; i < m_lines.size(); ++i)
        lines << displayText(m_lines[i].bytes);
    return lines;
}

std::vector<MemoView::TextRow> MemoView::textRowsInView() const
{
    std::vector<ViewRow> rows = cut(true).rows;
    if (!rows.empty())
        rows.pop_back(); // the empty bottom row holds no text
    return rows;
}

QStringList MemoView::visibleRows() const
{
    QStringList list;
    for (const ViewRow& row : cut(false).rows)
        list << row.text;
    return list;
}

void MemoView::paintEvent(QPaintEvent*)
{
    m_pacer.paintStarted();
    m_repaint.stop(); // this paint shows every line so far, whatever asked for it
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
    p.setFont(font());
    // Centres the font in its row: a height of 11 leaves a pad of 1. The ascent is added below
    // because drawText takes the baseline, not the top.
    const int ascentPad = (kRowHeight - fontMetrics().height()) / 2;
    for (const ViewRow& row : cut(false).rows) {
        if (row.text.isEmpty())
            continue;
        p.drawText(QPoint(kLeftMargin, row.y + ascentPad + fontMetrics().ascent()), row.text);
    }
    m_pacer.paintEnded();
}
