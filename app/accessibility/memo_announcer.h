// SPDX-License-Identifier: MIT
// The notification that speaks new lines. Screen readers leave text changes of a widget without
// the focus unsaid, but speak a notification when it shows: this object is that notification,
// shown again with each line that SpeechPacer releases. Its text is what it says, and only while
// that is on the display: a clear empties it at once.
#pragma once

#include "app/accessibility/speech_pacer.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

class QWidget;

class MemoAnnouncer : public QObject
{
    Q_OBJECT
public:
    using NowMs = std::function<std::int64_t()>;

    // A child of `display`, which is its parent to assistive technology too; `nowMs` paces speech.
    MemoAnnouncer(QWidget* display, NowMs nowMs);

    void lineAdded(const QString& line);
    void cleared();
    // What the notification says now (its accessible name).
    QString text() const { return m_text; }
    // Hands over what is due by the clock now, and waits for what comes next; a timer calls it.
    void announceDue();

private:
    void setText(QString text);

    NowMs m_nowMs;
    SpeechPacer m_pacer;
    QTimer m_due;
    QString m_text;
};
