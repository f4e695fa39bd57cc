// SPDX-License-Identifier: MIT
// Presses OK on every message box that comes up while it lives, and records what each showed.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <vector>

// Polls every 5 ms for the active modal widget and, when it is a message box not yet handled,
// copies what it shows and then closes it. The timer fires inside the box's own event loop, so a
// test can call a function that blocks on a box and read the records once it returns.
struct SeenBox
{
    QString caption;
    QString text;
    QString detailedText;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat textFormat;
    Qt::WindowModality modality;
    bool staysOnTop;
    QWidget* owner;
};

class BoxAnswerer
{
public:
    BoxAnswerer()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        m_timer.start();
    }
    const std::vector<SeenBox>& seen() const { return m_seen; }

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A box can still be active at the next tick; without this check it would be recorded
        // twice.
        if (!box || box == m_answered)
            return;
        m_answered = box;
        m_seen.push_back({box->windowTitle(), box->text(), box->detailedText(), box->icon(), box->standardButtons(),
                          box->textFormat(), box->windowModality(),
                          box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), box->parentWidget()});
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    QTimer m_timer;
    // Becomes null when the box is destroyed, so a later box at the same address still counts as
    // new.
    QPointer<QMessageBox> m_answered;
    std::vector<SeenBox> m_seen;
};
