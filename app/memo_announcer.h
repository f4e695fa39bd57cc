// SPDX-License-Identifier: MIT
// What assistive technology is told as the display changes, made only while some listens.
//
// New lines are spoken as a notification: screen readers leave text changes of a widget without
// the focus unsaid, but speak a notification when it shows. This object is that notification,
// shown again with each line that SpeechPacer releases. The text changes themselves are told at
// most every kTextNewsMs, as one difference: a reader handles a few events a millisecond, and one
// per line in a burst would bury the notification under them (Orca drops events in such a flood).
#pragma once

#include "app/speech_pacer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class MemoView;

class MemoAnnouncer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTextNewsMs = 250;

    explicit MemoAnnouncer(MemoView* view);

    void lineAdded(const QString& line);
    void cleared();
    // What the notification says now (its accessible name).
    QString text() const { return m_text; }

private:
    void announceDue();
    void scheduleTextNews();
    void tellTextNews();

    MemoView* m_view;
    SpeechPacer m_pacer;
    QElapsedTimer m_clock;
    QTimer m_due;
    QString m_text;
    QTimer m_textNews;
    qint64 m_lastTextNews = -kTextNewsMs;
    QStringList m_toldLines; // the display's lines as assistive technology was last told them
};
