// SPDX-License-Identifier: MIT
#include "app/box_queue.h"

#include "app/boxes.h"
#include "app/display_text.h"

#include <QMessageBox>

#include <cstdio>
#include <utility>

BoxQueue::BoxQueue(QWidget* invalidDataOwner) : m_owner(invalidDataOwner) {}

BoxQueue::~BoxQueue()
{
    close();
    delete m_shown.data();
}

void BoxQueue::askInvalidData(std::string line, std::function<void()> answered)
{
    if (m_closed)
        return;
    Request request;
    request.invalidData = true;
    request.text = std::move(line);
    request.answered = std::move(answered);
    m_waiting.push_back(std::move(request));
    showFirst();
}

void BoxQueue::askStandardError(std::exception_ptr failure)
{
    if (m_closed)
        return;
    FailureFacts facts = classify(failure);
    const std::string& message = facts.message;
    for (Request& request : m_waiting) {
        if (!request.invalidData && request.text == message) {
            ++request.repeats;
            return;
        }
    }
    if (m_reportsWaiting >= kMostReportsWaiting) {
        std::fprintf(stderr, "%s: too many boxes waiting; not shown: %s\n", kApplicationTitle,
                     message.c_str());
        return;
    }
    ++m_reportsWaiting;
    Request request;
    request.text = std::move(facts.message);
    request.object = std::move(facts.object);
    m_waiting.push_back(std::move(request));
    showFirst();
}

void BoxQueue::showFirst()
{
    if (m_shown || m_waiting.empty() || m_closed)
        return;
    const Request& first = m_waiting.front();
    std::unique_ptr<QMessageBox> box;
    if (first.invalidData) {
        box = invalidDataBox(m_owner, first.text);
    } else {
        tellFailureObject(first.object, first.text);
        box = standardErrorBox(first.text);
    }
    m_shown = box.release();
    connect(m_shown.data(), &QDialog::finished, this, &BoxQueue::firstAnswered);
    m_shown->show();
    boxShown(*m_shown);
    // The keyboard goes to the box at once, so a person who answers by keyboard never reaches for
    // the mouse.
    m_shown->activateWindow();
}

void BoxQueue::firstAnswered()
{
    if (m_shown) {
        boxClosed(*m_shown);
        m_shown->deleteLater(); // it is still returning from its own answer
    }
    m_shown = nullptr;
    if (m_waiting.empty())
        return;
    Request answered = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (!answered.invalidData)
        --m_reportsWaiting;
    if (answered.repeats > 0)
        std::fprintf(stderr, "%s: the same again %zu more times while the box was open: %s\n",
                     kApplicationTitle, answered.repeats, messageText(answered.text).toUtf8().constData());
    // The next box first: what the answer sets going may ask for one more, which must queue behind.
    showFirst();
    if (answered.answered)
        answered.answered();
}

void BoxQueue::close()
{
    m_closed = true;
    m_waiting.clear();
    m_reportsWaiting = 0;
    // The box on screen stays until the process ends: this may run inside exit(), where Qt can no
    // longer take a window down.
    if (m_shown)
        m_shown->disconnect(this);
}
