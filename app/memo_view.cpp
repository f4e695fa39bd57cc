// SPDX-License-Identifier: MIT
#include "app/memo_view.h"

#include "app/display_text.h"
#include "app/memo_announcer.h"
#include "app/out_of_memory.h"
#include "platform/address_room.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QMetaMethod>
#include <QPainter>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cstdio>
#include <time.h>

namespace {

constexpr double kUnknownRefreshHz = 60;
// Under a flood, paints take at most about this share of the time: a paint that lays out a line of
// tens of kilobytes takes longer than a frame, and painting it every frame would starve the log.
constexpr qint64 kPaintShare = 10;
// A row whose first word is at most this long is left to Qt's own word-boundary pass.
constexpr qsizetype kShortWord = 64;
// Qt's text layout crashes rather than fail when an allocation fails, so a line is laid out only
// when there is room for it: about 150 bytes a character at the layout's peak (the text's
// analysis, glyphs, shaping buffers), and the paint around it. Until then the line is not shown,
// and the layout is tried again this often.
constexpr std::size_t kLayoutBytesPerChar = 256;
constexpr std::size_t kLayoutRoomBase = std::size_t{4} * 1024 * 1024;
constexpr int kRoomWaitMs = 100;

// Where a row may end in Qt's word-boundary pass: before a line-break opportunity or a breakable
// white space. Marking more positions than Qt breaks at would only cost time, never change a row;
// marking fewer would.
class BreakHints
{
public:
    explicit BreakHints(const QString& text) : m_marks(static_cast<std::size_t>(text.size()) + 1)
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary()) {
            // Text layout keeps Korean words whole and breaks them at spaces; the finder would
            // break between every two syllables.
            if (p == 0 || p == text.size() || !isHangul(text[p - 1]) || !isHangul(text[p]))
                mark(p);
        }
        for (qsizetype p = 0; p < text.size(); ++p) {
            if (text[p].isSpace() && text[p].decompositionTag() != QChar::NoBreak)
                mark(p);
        }
        mark(text.size());
    }

    // The first hint after `from`; `from` must not go back between calls.
    qsizetype after(qsizetype from)
    {
        if (m_next <= from) {
            m_next = from + 1;
            while (!m_marks[static_cast<std::size_t>(m_next)])
                ++m_next;
        }
        return m_next;
    }

private:
    static bool isHangul(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3131 && u <= 0x318E) || (u >= 0xAC00 && u <= 0xD7A3);
    }
    void mark(qsizetype p) { m_marks[static_cast<std::size_t>(p)] = true; }

    std::vector<bool> m_marks;
    qsizetype m_next = 0;
};

// Lays out one row as WrapAtWordBoundaryOrAnywhere does. Qt's own pass first measures the row's
// whole first word and, when that word does not fit, lays the row out again breaking anywhere; in a
// long run without a break it measures the rest of the run for every row, so a 65,535-character
// line without spaces took some 200 ms. A first word that overflows a wider probe row cannot fit
// in the row whatever its ink, so such a row goes straight to breaking anywhere.
void layoutRow(QTextLayout& layout, QTextLine& row, BreakHints& hints, qreal width, qreal probeWidth)
{
    const qsizetype start = row.textStart();
    const qsizetype wordEnd = hints.after(start);
    bool anywhere = false;
    if (wordEnd - start > kShortWord) {
        QTextOption option = layout.textOption();
        option.setWrapMode(QTextOption::WrapAnywhere);
        layout.setTextOption(option);
        row.setLineWidth(probeWidth);
        anywhere = start + row.textLength() < wordEnd;
        if (anywhere)
            row.setLineWidth(width);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
    }
    if (!anywhere)
        row.setLineWidth(width);
}

// The last `keep` rows of `text` wrapped at `width`, exactly as one layout of the whole text
// wraps it; an empty text is one empty row.
void wrapLastRows(const QString& text, const QFont& font, int width, int keep, std::vector<QString>& out)
{
    out.clear();
    if (text.isEmpty()) {
        out.emplace_back();
        return;
    }
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    BreakHints hints(text);
    // Wider by far more than any glyph's ink reaches past its advance.
    const qreal probeWidth = width + 4.0 * QFontMetricsF(font).height();
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine())
        layoutRow(layout, row, hints, width, probeWidth);
    layout.endLayout();
    for (int i = std::max(0, layout.lineCount() - keep); i < layout.lineCount(); ++i) {
        const QTextLine row = layout.lineAt(i);
        out.push_back(text.mid(row.textStart(), row.textLength()));
    }
}

// One refresh of the screen the display is on: painting more often than that shows nothing more.
qint64 frameNs(const QWidget& widget)
{
    const QScreen* screen = widget.screen();
    double hz = screen ? screen->refreshRate() : 0;
    // Virtual and remote screens report 0 or made-up rates.
    if (!(hz >= 20 && hz <= 1000))
        hz = kUnknownRefreshHz;
    return static_cast<qint64>(1e9 / hz);
}

// Processor time of this thread: what a paint costs, whatever else the machine runs meanwhile.
qint64 threadCpuNs()
{
    timespec ts = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

MemoView::MemoView(QWidget* parent) : QWidget(parent), m_repaint([this] { update(); })
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_roomWait.setSingleShot(true);
    m_roomWait.setInterval(kRoomWaitMs);
    connect(&m_roomWait, &QTimer::timeout, this, [this] {
        update();
        if (m_changedWatched)
            emit changed();
    });
}

void MemoView::scheduleRepaint()
{
    if (m_repaintAsked)
        return;
    m_repaintAsked = true;
    const qint64 spacing = std::max(frameNs(*this), kPaintShare * m_paintNs);
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.nsecsElapsed() : spacing;
    if (since >= spacing)
        update();
    else
        m_repaint.start(spacing - since);
}

void MemoView::clear()
{
    m_lines.clear();
    if (QAccessible::isActive())
        ensureAnnouncer().cleared();
    scheduleRepaint();
    if (m_changedWatched)
        emit changed();
}

void MemoView::addLine(std::string_view bytes)
{
    const auto cap = static_cast<std::size_t>(rowsInView());
    if (m_lines.size() >= cap) {
        // The oldest line scrolls out; its string takes the new bytes, so a steady stream of lines
        // allocates nothing.
        Line reused = std::move(m_lines.front());
        m_lines.pop_front();
        reused.bytes.assign(bytes);
        reused.laidOut = false;
        m_lines.push_back(std::move(reused));
        while (m_lines.size() > cap)
            m_lines.pop_front();
    } else {
        m_lines.push_back(Line{std::string(bytes), {}, false});
    }
    scheduleRepaint();
    if (QAccessible::isActive())
        ensureAnnouncer().lineAdded(displayText(m_lines.back().bytes));
    if (m_changedWatched) // emitting to nobody costs more than the rest of this function
        emit changed();
}

MemoAnnouncer& MemoView::ensureAnnouncer()
{
    if (!m_announcer)
        m_announcer = new MemoAnnouncer(this, *this);
    return *m_announcer;
}

void MemoView::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&MemoView::changed))
        m_changedWatched = true;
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

const std::vector<QString>& MemoView::lastRows(const Line& line) const
{
    if (!line.laidOut) {
        if (!addressRoomFor(kLayoutRoomBase + line.bytes.size() * kLayoutBytesPerChar)) {
            waitForRoom();
            static const std::vector<QString> notYet{QString()}; // counted as a row, as every line is
            return notYet;
        }
        m_toldNoRoom = false;
        wrapLastRows(displayText(line.bytes), font(), wrapWidth(), rowsInView(), line.lastRows);
        line.laidOut = true;
    }
    return line.lastRows;
}

void MemoView::waitForRoom() const
{
    if (!m_toldNoRoom) {
        tellOutOfMemory(kEventDropped);
        m_toldNoRoom = true;
    }
    if (!m_roomWait.isActive())
        m_roomWait.start();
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

std::size_t MemoView::firstLineInView() const
{
    checkWrapKey();
    // The empty bottom row takes one row of the view once there is any text.
    int rowCount = m_lines.empty() ? 0 : 1;
    std::size_t first = m_lines.size();
    while (first > 0 && rowCount < rowsInView())
        rowCount += static_cast<int>(lastRows(m_lines[--first]).size());
    return first;
}

QStringList MemoView::linesInView() const
{
    QStringList lines;
    for (std::size_t i = firstLineInView(); i < m_lines.size(); ++i)
        lines << displayText(m_lines[i].bytes);
    return lines;
}

std::vector<MemoView::TextRow> MemoView::textRowsInView() const
{
    std::vector<TextRow> rows;
    qsizetype lineStart = 0;
    for (std::size_t i = firstLineInView(); i < m_lines.size(); ++i) {
        const qsizetype length = displayText(m_lines[i].bytes).size();
        // The kept rows are the end of the line's text.
        qsizetype offset = lineStart + length;
        for (const QString& row : lastRows(m_lines[i]))
            offset -= row.size();
        for (const QString& row : lastRows(m_lines[i])) {
            rows.push_back({offset, row, 0});
            offset += row.size();
        }
        lineStart += length + 1;
    }
    // As in layoutRows(): the rows at the top that the empty bottom row pushes out of view go.
    const int total = static_cast<int>(rows.size()) + (m_lines.empty() ? 0 : 1);
    const int cut = std::max(0, total - rowsInView());
    rows.erase(rows.begin(), rows.begin() + std::min<int>(cut, static_cast<int>(rows.size())));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].y = static_cast<int>(i) * kRowHeight;
    return rows;
}

std::vector<MemoView::Row> MemoView::layoutRows() const
{
    const int inView = rowsInView();
    // Older lines than the first in view cannot show, so they are not laid out.
    std::vector<const QString*> rows;
    for (std::size_t i = firstLineInView(); i < m_lines.size(); ++i) {
        for (const QString& row : m_lines[i].lastRows)
            rows.push_back(&row);
    }
    const int total = static_cast<int>(rows.size()) + (m_lines.empty() ? 0 : 1);
    // Short text starts at the top; longer text keeps its end and the empty row in view.
    const int first = total <= inView ? 0 : total - inView;
    std::vector<Row> out;
    for (int i = first; i < total; ++i) {
        const QString text =
            i < static_cast<int>(rows.size()) ? *rows[static_cast<std::size_t>(i)] : QString();
        out.push_back({text, (i - first) * kRowHeight});
    }
    return out;
}

QStringList MemoView::visibleRows() const
{
    QStringList list;
    for (const Row& row : layoutRows())
        list << row.text;
    return list;
}

void MemoView::paintEvent(QPaintEvent*)
{
    m_sincePaint.start();
    const qint64 cpuAtStart = threadCpuNs();
    m_repaint.stop(); // this paint shows every line so far, whatever asked for it
    m_repaintAsked = false;
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setPen(palette().color(QPalette::Disabled, QPalette::WindowText));
    p.setFont(font());
    const int ascentPad = (kRowHeight - fontMetrics().height()) / 2;
    for (const Row& row : layoutRows()) {
        if (row.text.isEmpty())
            continue;
        p.drawText(QPoint(kLeftMargin, row.y + ascentPad + fontMetrics().ascent()), row.text);
    }
    m_paintNs = threadCpuNs() - cpuAtStart;
}
