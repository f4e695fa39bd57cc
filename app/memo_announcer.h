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

#include <vector>

class QWidget;

// What the display shows assistive technology: the lines with a row in view, whole and as drawn,
// oldest first. MemoView implements it, so that this file needs nothing else of the view.
class ShownLines
{
public:
    virtual QStringList linesInView() const = 0;

protected:
    ~ShownLines() = default;
};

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

// Sends lineChanges() to assistive technology; costs nothing while none listens.
void announceLineChange(QObject* view, const QStringList& before, const QStringList& after);

class MemoAnnouncer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTextNewsMs = 250;

    // Tells of the changes of `lines`, shown by `view`, its parent.
    MemoAnnouncer(QWidget* view, const ShownLines& lines);

    void lineAdded(const QString& line);
    void cleared();
    // What the notification says now (its accessible name).
    QString text() const { return m_text; }

private:
    void announceDue();
    void scheduleTextNews();
    void tellTextNews();

    QWidget* m_view;
    const ShownLines& m_lines;
    SpeechPacer m_pacer;
    QElapsedTimer m_clock;
    QTimer m_due;
    QString m_text;
    QTimer m_textNews;
    qint64 m_lastTextNews = -kTextNewsMs;
    QStringList m_toldLines; // the display's lines as assistive technology was last told them
};
