// SPDX-License-Identifier: MIT
// The application object: the last place a failure escaping an event handler is caught.
#pragma once

#include <QApplication>

class BoxQueue;

class ReceiverApplication : public QApplication
{
public:
    ReceiverApplication(int& argc, char** argv);
    // Where failures go while the window runs; without one they get a box of their own at once.
    void setBoxQueue(BoxQueue* boxes) { m_boxes = boxes; }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    BoxQueue* m_boxes = nullptr;
};
