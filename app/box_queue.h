// SPDX-License-Identifier: MIT
// The boxes that come up while the program runs: one at a time, in the order they were asked for.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <string>

class QMessageBox;
class QWidget;

// No box runs an event loop of its own: a box is shown, the loop goes on, and what waits for the
// box's answer is called back when it closes. So no read handler is ever entered inside another,
// and the box a person sees is always the oldest one asked for: a sender whose line needs a box is
// never buried under boxes that came after it. Only the sender whose line opened an invalid-data
// box waits for it (its connection is not read meanwhile); everyone else goes on.
//
// A standard error box that says what one already waiting or shown says is not asked again: it is
// counted, and the count goes to standard error once that box is closed, so a storm of failures
// of one kind (resets, a full disk) costs one box.
class BoxQueue : public QObject
{
    Q_OBJECT
public:
    // Standard error boxes beyond this many waiting are only counted on standard error.
    static constexpr std::size_t kMostReportsWaiting = 64;

    explicit BoxQueue(QWidget* invalidDataOwner);
    ~BoxQueue() override;

    // The invalid-data box for the line; `answered` runs once it has been closed.
    void askInvalidData(std::string line, std::function<void()> answered);
    // The standard error box for the failure (its file named on standard error as it opens).
    void askStandardError(std::exception_ptr failure);

    // Boxes shown or waiting.
    std::size_t size() const { return m_waiting.size(); }
    bool showing() const { return !m_shown.isNull(); }

    // The run ends: no box comes up any more, and no `answered` runs; the one on screen is left
    // for the end of the process.
    void close();

private:
    struct Request
    {
        bool invalidData = false;
        std::string text; // the line's bytes, or the failure's message
        std::string object;
        std::function<void()> answered;
        std::size_t repeats = 0;
    };

    void showFirst();
    void firstAnswered();

    QWidget* m_owner;
    std::deque<Request> m_waiting; // the first is the one shown
    std::size_t m_reportsWaiting = 0;
    QPointer<QMessageBox> m_shown;
    bool m_closed = false;
};
