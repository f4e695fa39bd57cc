// SPDX-License-Identifier: MIT
// The display as assistive technology sees it: a read-only text whose lines are those in view.
#pragma once

#include <QStringList>

#include <vector>

class QObject;

// A change of the display's text, as assistive technology is told it.
struct TextChange
{
    enum Kind { Removed, Inserted } kind;
    int position;
    QString text;
    bool operator==(const TextChange&) const = default;
};

// Makes every MemoView answer accessibility queries (through Qt's bridge to AT-SPI); once per
// process, any number of calls.
void installMemoAccessibility();

// How the display's lines changed from `before` to `after`: the lines that scrolled out are
// removed from the top and the new ones inserted at the bottom, so that a screen reader announces
// only the new line.
std::vector<TextChange> lineChanges(const QStringList& before, const QStringList& after);

// Sends lineChanges() to assistive technology; costs nothing while none listens.
void announceLineChange(QObject* view, const QStringList& before, const QStringList& after);
