// SPDX-License-Identifier: MIT
#include "app/memo_announcer.h"

#include "app/memo_accessible.h"
#include "app/memo_view.h"

#include <QAccessible>

#include <algorithm>

MemoAnnouncer::MemoAnnouncer(MemoView* view) : QObject(view), m_view(view)
{
    setObjectName(QStringLiteral("MemoAnnouncer"));
    m_clock.start();
    m_due.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, &MemoAnnouncer::announceDue);
    m_textNews.setSingleShot(true);
    connect(&m_textNews, &QTimer::timeout, this, &MemoAnnouncer::tellTextNews);
}

void MemoAnnouncer::lineAdded(const QString& line)
{
    m_pacer.lineAdded(line);
    announceDue();
    scheduleTextNews();
}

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
    if (const std::optional<std::int64_t> due = m_pacer.nextDue(); due && !m_due.isActive())
        m_due.start(static_cast<int>(std::max<std::int64_t>(0, *due - m_clock.elapsed())));
}

void MemoAnnouncer::scheduleTextNews()
{
    if (m_textNews.isActive())
        return;
    const qint64 since = m_clock.elapsed() - m_lastTextNews;
    m_textNews.start(static_cast<int>(std::max<qint64>(0, kTextNewsMs - since)));
}

void MemoAnnouncer::tellTextNews()
{
    m_lastTextNews = m_clock.elapsed();
    QStringList now = m_view->linesInView();
    announceLineChange(m_view, m_toldLines, now);
    m_toldLines = std::move(now);
}
