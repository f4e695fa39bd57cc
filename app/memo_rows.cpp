// SPDX-License-Identifier: MIT
#include "app/memo_rows.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

namespace {

// A row whose first word is at most this long is left to Qt's own word-boundary pass.
constexpr qsizetype kShortWord = 64;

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

} // namespace

std::vector<QString> wrapLastRows(const QString& text, const QFont& font, int width, int keep)
{
    if (text.isEmpty())
        return {QString()};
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
    std::vector<QString> rows;
    for (int i = std::max(0, layout.lineCount() - keep); i < layout.lineCount(); ++i) {
        const QTextLine row = layout.lineAt(i);
        rows.push_back(text.mid(row.textStart(), row.textLength()));
    }
    return rows;
}

namespace {

// The lines that reach into view, oldest first: taken newest first until they fill it, the empty
// bottom row taking one row of it and every line at least one.
std::vector<LineRows> linesReaching(std::size_t lineCount, const std::function<LineRows(std::size_t)>& line,
                                    int rowsInView)
{
    std::vector<LineRows> reaching;
    int filled = lineCount == 0 ? 0 : 1;
    while (reaching.size() < lineCount && filled < rowsInView) {
        reaching.push_back(line(lineCount - 1 - reaching.size()));
        filled += std::max(1, static_cast<int>(reaching.back().lastRows.size()));
    }
    std::reverse(reaching.begin(), reaching.end());
    return reaching;
}

// The rows of `lines`, each with where it lies in their text joined by LF, then the empty bottom row.
std::vector<ViewRow> rowsOf(const std::vector<LineRows>& lines)
{
    std::vector<ViewRow> rows;
    qsizetype lineStart = 0;
    for (const LineRows& line : lines) {
        // The rows given are the end of the line's text.
        qsizetype offset = lineStart + line.length;
        for (const QString& row : line.lastRows)
            offset -= row.size();
        for (const QString& row : line.lastRows) {
            rows.push_back({offset, row, 0});
            offset += row.size();
        }
        lineStart += line.length + 1;
    }
    rows.push_back({std::max<qsizetype>(0, lineStart - 1), QString(), 0});
    return rows;
}

} // namespace

RowsInView cutRows(std::size_t lineCount, const std::function<LineRows(std::size_t)>& line, int rowsInView,
                   int rowHeight)
{
    const std::vector<LineRows> reaching = linesReaching(lineCount, line, rowsInView);
    RowsInView view{lineCount - reaching.size(), {}};
    if (lineCount == 0)
        return view;
    view.rows = rowsOf(reaching);
    // The rows at the top that do not fit go.
    const std::size_t fit = std::min(view.rows.size(), static_cast<std::size_t>(std::max(0, rowsInView)));
    view.rows.erase(view.rows.begin(), view.rows.end() - static_cast<std::ptrdiff_t>(fit));
    for (std::size_t i = 0; i < view.rows.size(); ++i)
        view.rows[i].y = static_cast<int>(i) * rowHeight;
    return view;
}
