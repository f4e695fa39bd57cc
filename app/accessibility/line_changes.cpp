// SPDX-License-Identifier: MIT
#include "app/accessibility/line_changes.h"

#include <QAccessible>

#include <algorithm>

// Finds how a list of lines moved on and reports it to assistive technology. lineChanges() yields
// at most one removal and then one insertion, and announceLineChange() sends them in that order.
// The order matters, since the insertion's position counts in the text left after the removal.
QString joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

std::vector<TextChange> lineChanges(const QStringList& before, const QStringList& after)
{
    // The most lines that scrolled out at the top: what stays must be the start of `after`.
    qsizetype gone = 0;
    // Tries the longest overlap first: A, B, C followed by B, C, D stops at `gone` 1, `kept` 2.
    // Without overlap `kept` ends at 0. The size test precedes std::equal, which would otherwise
    // read past the end of `after`.
    while (gone < before.size() && !(before.size() - gone <= after.size() &&
                                     std::equal(before.begin() + gone, before.end(), after.begin())))
        ++gone;
    const qsizetype kept = before.size() - gone;
    std::vector<TextChange> changes;
    if (gone > 0) {
        QString removed = joined(before.mid(0, gone));
        if (kept > 0)
            removed += QLatin1Char('\n');
        changes.push_back({TextChange::Removed, 0, removed});
    }
    if (after.size() > kept) {
        const QString rest = joined(after.mid(kept));
        // When lines stay, the joining LF belongs to the insertion: after "B LF C", D goes in at 3
        // as "LF D".
        if (kept == 0)
            changes.push_back({TextChange::Inserted, 0, rest});
        else
            changes.push_back({TextChange::Inserted, static_cast<int>(joined(after.mid(0, kept)).size()),
                               QLatin1Char('\n') + rest});
    }
    return changes;
}

void announceLineChange(QObject* display, const QStringList& before, const QStringList& after)
{
    if (!QAccessible::isActive())
        return;
    for (const TextChange& change : lineChanges(before, after)) {
        if (change.kind == TextChange::Removed) {
            QAccessibleTextRemoveEvent event(display, change.position, change.text);
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextInsertEvent event(display, change.position, change.text);
            QAccessible::updateAccessibility(&event);
        }
    }
}
