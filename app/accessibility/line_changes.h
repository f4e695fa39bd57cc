// SPDX-License-Identifier: MIT
// The display's text as assistive technology reads it, and how it changes as lines come and go.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QObject;

// The display's text: its lines in view joined by LF.
QString joined(const QStringList& lines);

// A change of the display's text, as assistive technology is told it.
struct TextChange
{
    enum Kind { Removed, Inserted } kind;
    int position;
    QString text;
    bool operator==(const TextChange&) const = default;
};

// How the display's lines changed from `before` to `after`: the lines that scrolled out are
// removed from the top and the new ones inserted at the bottom, so that a screen reader announces
// only the new line.
std::vector<TextChange> lineChanges(const QStringList& before, const QStringList& after);

// Sends lineChanges() to assistive technology as changes of `display`'s text; costs nothing while
// none listens.
void announceLineChange(QObject* display, const QStringList& before, const QStringList& after);
