// SPDX-License-Identifier: MIT
#include "app/memo_announcer.h"

#include "app/memo_accessible.h"

#include <QAccessible>
#include <QWidget>

#include <algorithm>

namespace {

QString joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

} // namespace

MemoAnnouncer::MemoAnnouncer(QWidget* view, const ShownLines& lines)
    : QObject(view), m_view(view), m_lines(lines)
{
    setObjectName(QStringLiteral("MemoAnnouncer"));
    m_clock.start();
    m_due.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, &MemoAnnouncer::announceDue);
    m_textNews.setSingleShot(true);
    connect(&m_textNews, &QTimer::timeout, this, &MemoAnnouncer::tellTextNews);
}

// A line that the pacer releases at once is spoken within this call; one it holds back is left to
// the timer that announceDue() starts.
void MemoAnnouncer::lineAdded(const QString& line)
{
    m_pacer.lineAdded(line);
    announceDue();
    scheduleTextNews();
}

// Nothing is spoken for an emptied display; only the text difference goes out, as a removal of the
// lines last told.
void MemoAnnouncer::cleared()
{
    scheduleTextNews();
}

void MemoAnnouncer::announceDue()
{
    if (std::optional<QString> text = m_pacer.take(m_clock.elapsed())) {
        m_text = std::move(*text);
        if (QAccessible::isActive()) {
            // The name first: a reader that keeps the names it has seen learns the new one before
            // the notification shows and it reads it.
            QAccessibleEvent named(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&named);
            QAccessibleEvent shown(this, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&shown);
        }
    }
    // A running timer is left alone, since its timeout comes back here and asks the pacer again. A
    // due time already past becomes a wait of 0, as a timer takes no negative interval.
    if (const std::optional<std::int64_t> due = m_pacer.nextDue(); due && !m_due.isActive())
        m_due.start(static_cast<int>(std::max<std::int64_t>(0, *due - m_clock.elapsed())));
}

void MemoAnnouncer::scheduleTextNews()
{
    // The pending report reads the lines when it fires, so it covers this change too.
    if (m_textNews.isActive())
        return;
    const qint64 since = m_clock.elapsed() - m_lastTextNews;
    // With the last report at 1000 ms and a change at 1100, the wait is 150 ms. The first change
    // waits 0 ms, because m_lastTextNews starts at -kTextNewsMs, but is still told from the event
    // loop, together with others of the same turn.
    m_textNews.start(static_cast<int>(std::max<qint64>(0, kTextNewsMs - since)));
}

void MemoAnnouncer::tellTextNews()
{
    m_lastTextNews = m_clock.elapsed();
    QStringList now = m_lines.linesInView();
    announceLineChange(m_view, m_toldLines, now);
    announceDescribedChange(m_view);
    m_toldLines = std::move(now);
}

// For example, A, B, C becoming B, C, D gives "A\n" removed at 0, then "\nD" inserted at 3, the
// length of "B\nC". With no line in common, the whole old text is removed and the whole new one
// inserted at 0.
std::vector<TextChange> lineChanges(const QStringList& before, const QStringList& after)
{
    // The most lines that scrolled out at the top: what stays must be the start of `after`.
    qsizetype gone = 0;
    // The size test must come first: std::equal is given no end for `after` and would read past
    // it.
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
        if (kept == 0)
            changes.push_back({TextChange::Inserted, 0, rest});
        else
            changes.push_back({TextChange::Inserted, static_cast<int>(joined(after.mid(0, kept)).size()),
                               QLatin1Char('\n') + rest});
    }
    return changes;
}

void announceLineChange(QObject* view, const QStringList& before, const QStringList& after)
{
    if (!QAccessible::isActive())
        return;
    // The order matters: an insert position counts in the text as the removal left it.
    for (const TextChange& change : lineChanges(before, after)) {
        if (change.kind == TextChange::Removed) {
            QAccessibleTextRemoveEvent event(view, change.position, change.text);
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextInsertEvent event(view, change.position, change.text);
            QAccessible::updateAccessibility(&event);
        }
    }
}
