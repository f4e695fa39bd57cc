// SPDX-License-Identifier: MIT
// The display: grey text on black, newest line at the bottom above an empty row.
#pragma once

#include "app/memo_announcer.h"
#include "platform/exact_timer.h"

#include <QElapsedTimer>
#include <QFont>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class MemoView : public QWidget, public ShownLines
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 13; // at 96 dpi; Qt scales logical pixels on denser screens
    static constexpr int kLeftMargin = 2;
    static constexpr int kRightMargin = 2;

    explicit MemoView(QWidget* parent = nullptr);

    void clear();
    void addLine(std::string_view bytes);

    // The rows as they stand in view, top to bottom, the empty bottom row included once the
    // text fills the view.
    QStringList visibleRows() const;
    // The lines with at least one row in view, whole and as drawn, oldest first: what assistive
    // technology reads as the display's text.
    QStringList linesInView() const override;
    // A row in view as assistive technology measures it: where its first character lies in the
    // text of linesInView() joined by LF, and the row's top in the view.
    struct TextRow
    {
        qsizetype offset;
        QString text;
        int y;
    };
    std::vector<TextRow> textRowsInView() const;
    // What tells assistive technology of changes; made at the first while some listens.
    MemoAnnouncer* announcer() const { return m_announcer; }
    std::size_t keptLines() const { return m_lines.size(); }
    int rowsInView() const { return std::max(1, height() / kRowHeight); }
    // The width, in pixels, that each line is wrapped at.
    int wrapWidth() const { return std::max(1, width() - kLeftMargin - kRightMargin); }

signals:
    void changed();

protected:
    void connectNotify(const QMetaMethod& signal) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row
    {
        QString text;
        int y;
    };
    // A kept line and, once a repaint or visibleRows() has needed them, its last rows (at most
    // rowsInView()): a long line is laid out once, not on every repaint, and one that scrolls out
    // before any repaint is never laid out.
    struct Line
    {
        std::string bytes;
        mutable std::vector<QString> lastRows;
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
    std::size_t firstLineInView() const;
    std::vector<Row> layoutRows() const;
    const std::vector<QString>& lastRows(const Line& line) const;
    void waitForRoom() const;
    void trim();
    void scheduleRepaint();
    MemoAnnouncer& ensureAnnouncer();

    // Only lines that can still be on screen are kept: every line takes at least one row, so
    // older ones have scrolled out for good and keeping them would only grow memory.
    std::deque<Line> m_lines;
    mutable WrapKey m_wrapKey;
    // Senders can write lines far faster than anyone reads them, and a repaint costs as much as
    // hundreds of lines: a burst is drawn at most once per frame of the screen (less often when a
    // paint takes long), a line on an idle display at once.
    ExactTimer m_repaint;
    QElapsedTimer m_sincePaint;
    qint64 m_paintNs = 0;        // the processor time of the last paint
    bool m_repaintAsked = false; // until the next paint, new lines need no further request
    // A line waits for room to be laid out (see lastRows); it was said once, until one is again.
    mutable QTimer m_roomWait;
    mutable bool m_toldNoRoom = false;
    bool m_changedWatched = false;        // someone is connected to changed()
    MemoAnnouncer* m_announcer = nullptr; // a child, made only while assistive technology listens
};
