// SPDX-License-Identifier: MIT
// The display: grey text on black, newest line at the bottom above an empty row.
#pragma once

#include "app/layout_room.h"
#include "app/memo_observer.h"
#include "app/memo_rows.h"
#include "app/repaint_pacer.h"
#include "platform/exact_timer.h"

#include <QFont>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class MemoView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 13; // at 96 dpi; Qt scales logical pixels on denser screens
    static constexpr int kLeftMargin = 2;
    static constexpr int kRightMargin = 2;

    // `clocks` pace the repaints; tests pass their own.
    explicit MemoView(QWidget* parent = nullptr, RepaintPacer::Clocks clocks = RepaintPacer::systemClocks());

    void clear();
    void addLine(std::string_view bytes);

    // Tells `observer` of every change from now on; it must live as long as the display (a child
    // of it does).
    void addObserver(MemoObserver& observer);

    // The rows as they stand in view, top to bottom, the empty bottom row included once the
    // text fills the view.
    QStringList visibleRows() const;
    // The lines with at least one row in view, whole and as drawn, oldest first: what assistive
    // technology reads as the display's text.
    QStringList linesInView() const;
    // The rows of text in view, with where each starts in the text of linesInView() joined by LF.
    using TextRow = ViewRow;
    std::vector<TextRow> textRowsInView() const;
    std::size_t keptLines() const { return m_lines.size(); }
    int rowsInView() const { return std::max(1, height() / kRowHeight); }
    // The width, in pixels, that each line is wrapped at.
    int wrapWidth() const { return std::max(1, width() - kLeftMargin - kRightMargin); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A kept line and, once a repaint or a reading of the rows has needed them, its last rows (at
    // most rowsInView()): a long line is laid out once, not on every repaint, and one that scrolls
    // out before any repaint is never laid out.
    struct Line
    {
        std::string bytes;
        mutable std::vector<QString> lastRows;
        mutable qsizetype length = 0; // of the text as drawn, once laid out
        mutable bool laidOut = false;
    };
    // What the kept rows were wrapped for; when any of it changes every line is wrapped again.
    struct WrapKey
    {
        int width = 0;
        int rows = 0;
        QFont font;
        bool operator==(const WrapKey&) const = default;
    };
    void checkWrapKey() const;
    // The rows in view; their offsets are right only `withOffsets`, which may convert the text of a
    // line that waits for room.
    RowsInView cut(bool withOffsets) const;
    LineRows rowsOf(const Line& line, bool withOffsets) const;
    void trim();
    void scheduleRepaint();
    template <typename Tell> void tellObservers(Tell tell);

    // Only lines that can still be on screen are kept: every line takes at least one row, so
    // older ones have scrolled out for good and keeping them would only grow memory.
    std::deque<Line> m_lines;
    mutable WrapKey m_wrapKey;
    RepaintPacer m_pacer;
    ExactTimer m_repaint;
    mutable LayoutRoom m_room;
    std::vector<MemoObserver*> m_observers;
};
