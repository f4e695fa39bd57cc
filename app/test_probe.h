// SPDX-License-Identifier: MIT
// Lets end-to-end tests read what the window shows: enabled only when QZR_TEST_PROBE names a
// folder, where the display's rows and every box's text are written as UTF-8.
#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

class MemoView;

namespace probe {

bool enabled();
// Replaces <folder>/display with the rows, one per line.
void display(const QStringList& rows);
// Writes the display's rows, as display() does, at the next turn of the event loop after each of
// its changes, for as long as it lives; only when enabled().
void followDisplay(MemoView& memo);
// Appends "<caption>\t<text with LF as \n>" to <folder>/boxes when a box opens, and records
// "closed" lines when it closes, so a test knows how many are open.
void boxOpened(const QString& caption, const QString& text);
void boxClosed(const QString& caption);
// Appends "button\t<x> <y> <width> <height>": where the open box's OK button lies in the box.
void boxButton(const QRect& geometry);

} // namespace probe
