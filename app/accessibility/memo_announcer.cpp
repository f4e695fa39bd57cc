// SPDX-License-Identifier: MIT
#include "app/accessibility/memo_announcer.h"

#include <QAccessible>
#include <QWidget>

#include <algorithm>

// Turns added lines into notifications, one at a time. Each line goes to m_pacer, and
// announceDue() then takes what may be spoken now, or else empties a text whose time is over. It
// arms m_due for the next moment, and the timer leads back into announceDue() until the pacer has
// nothing left.
MemoAnnouncer::MemoAnnouncer(QWidget* display, NowMs nowMs) : QObject(display), m_nowMs(std::move(nowMs))
{
    setObjectName(QStringLiteral("MemoAnnouncer"));
    m_due.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, &MemoAnnouncer::announceDue);
}

void MemoAnnouncer::lineAdded(const QString& line)
{
    m_pacer.lineAdded(line);
    announceDue();
}

void MemoAnnouncer::cleared()
{
    m_pacer.cleared();
    if (!m_text.isEmpty())
        setText(QString());
}

void MemoAnnouncer::setText(QString text)
{
    m_text = std::move(text);
    if (QAccessible::isActive()) {
        // Before it shows: a reader that keeps the names it has seen learns the new one first.
        QAccessibleEvent named(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    }
}

void MemoAnnouncer::announceDue()
{
    const std::int64_t now = m_nowMs();
    if (std::optional<QString> text = m_pacer.take(now)) {
        setText(std::move(*text));
        if (QAccessible::isActive()) {
            QAccessibleEvent shown(this, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&shown);
        }
    } else if (m_pacer.forget(now)) {
        setText(QString());
    }
    // A timer already running is kept. If it fires too early, announceDue() finds nothing due and
    // arms it again for the right time.
    if (const std::optional<std::int64_t> due = m_pacer.nextDue(); due && !m_due.isActive())
        m_due.start(static_cast<int>(std::max<std::int64_t>(0, *due - now)));
}
