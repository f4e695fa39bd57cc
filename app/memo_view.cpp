// SPDX-License-Identifier: MIT
#include "app/memo_view.h"

#include "app/display_text.h"

#include <QMetaMethod>
#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int kLeftMargin = 2;
constexpr int kRightMargin = 2;
constexpr qint64 kRepaintIntervalMs = 50;
// Only a line's last rows can be in view, and six rows never hold this many characters; laying out
// all 65,535 characters of a long line on every repaint would stall the event loop.
constexpr qsizetype kMaxLaidOutChars = 2048;

} // namespace

MemoView::MemoView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_repaint.setSingleShot(true);
    connect(&m_repaint, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void MemoView::scheduleRepaint()
{
    if (m_repaint.isActive())
        return;
    const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : kRepaintIntervalMs;
    m_repaint.start(static_cast<int>(std::max<qint64>(0, kRepaintIntervalMs - since)));
}

void MemoView::clear()
{
    m_lines.clear();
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
        std::string reused = std::move(m_lines.front());
        m_lines.pop_front();
        reused.assign(bytes);
        m_lines.push_back(std::move(reused));
        while (m_lines.size() > cap)
            m_lines.pop_front();
    } else {
        m_lines.emplace_back(bytes);
    }
    scheduleRepaint();
    if (m_changedWatched) // emitting to nobody costs more than the rest of this function
        emit changed();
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

std::vector<MemoView::Row> MemoView::layoutRows() const
{
    const int width = std::max(1, this->width() - kLeftMargin - kRightMargin);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    std::vector<QString> rows;
    for (const std::string& line : m_lines) {
        QString text = displayText(line);
        if (text.size() > kMaxLaidOutChars)
            text = text.right(kMaxLaidOutChars);
        if (text.isEmpty()) {
            rows.emplace_back();
            continue;
        }
        QTextLayout layout(text, font());
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine tl = layout.createLine(); tl.isValid(); tl = layout.createLine()) {
            tl.setLineWidth(width);
            rows.push_back(text.mid(tl.textStart(), tl.textLength()));
        }
        layout.endLayout();
    }
    const int inView = rowsInView();
    const int total = static_cast<int>(rows.size()) + (m_lines.empty() ? 0 : 1);
    // Short text starts at the top; longer text keeps its end and the empty row in view.
    const int first = total <= inView ? 0 : total - inView;
    std::vector<Row> out;
    for (int i = first; i < total; ++i) {
        const QString text =
            i < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(i)] : QString();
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
}
