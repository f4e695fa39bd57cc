// SPDX-License-Identifier: MIT
// How the display's lines become rows: each line wrapped at the view's width, and the cut that keeps
// the rows that fit the view. Plain functions of text, font and sizes; no widget.
#pragma once

#include <QFont>
#include <QString>

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

// The last `keep` rows of `text` wrapped at `width` pixels in `font`, exactly as one layout of the
// whole text wraps it (at word boundaries, anywhere in a word wider than the row); an empty text
// is one empty row.
std::vector<QString> wrapLastRows(const QString& text, const QFont& font, int width, int keep);

// A line as the cut needs it: the length of its text and its last rows, which end that text. A
// line without rows (one not laid out yet) shows nothing, yet takes a row's room in view as every
// line does.
struct LineRows
{
    qsizetype length;
    std::span<const QString> lastRows;
};

// A row in view: where its first character lies in the text of the lines in view joined by LF,
// its text, and its top in the view.
struct ViewRow
{
    qsizetype offset;
    QString text;
    int y;
};

struct RowsInView
{
    std::size_t firstLine; // the oldest line with a row in view; the line count when none has
    // Top to bottom; once there is any line, the last is the empty row below the newest line.
    std::vector<ViewRow> rows;
};

// The rows in view of `lineCount` lines, oldest first, given by `line`, which is asked only for the
// lines that reach into view, newest first, and must give at least min(rowsInView, all) of a line's
// last rows. Text shorter than the view starts at its top; longer text keeps its end and the empty
// row in view.
RowsInView cutRows(std::size_t lineCount, const std::function<LineRows(std::size_t)>& line, int rowsInView,
                   int rowHeight);
