// SPDX-License-Identifier: MIT
// The display: grey text on black, newest line at the bottom above an empty row.
#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>

class MemoView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 13; // at 96 dpi; Qt scales logical pixels on denser screens

    explicit MemoView(QWidget* parent = nullptr);

    void clear();
    void addLine(std::string_view bytes);

    // The rows as they stand in view, top to bottom, the empty bottom row included once the
    // text fills the view.
    QStringList visibleRows() const;
    std::size_t keptLines() const { return m_lines.size(); }
    int rowsInView() const { return std::max(1, height() / kRowHeight); }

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
    std::vector<Row> layoutRows() const;
    void trim();
    void scheduleRepaint();

    // Only lines that can still be on screen are kept: every line takes at least one row, so
    // older ones have scrolled out for good and keeping them would only grow memory.
    std::deque<std::string> m_lines;
    // Senders can write lines far faster than anyone reads them, and a repaint costs as much as
    // hundreds of lines: a burst is drawn at most once per interval, a lone line at once.
    QTimer m_repaint;
    QElapsedTimer m_sincePaint;
    bool m_changedWatched = false; // someone is connected to changed()
};
