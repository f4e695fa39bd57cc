// SPDX-License-Identifier: MIT
#include "app/receiver_application.h"

#include "app/box_queue.h"
#include "app/boxes.h"
#include "app/out_of_memory.h"

#include <cstdio>
#include <new>

ReceiverApplication::ReceiverApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromUtf8(kApplicationTitle));
    setQuitOnLastWindowClosed(false); // closing a box must never end the run
}

bool ReceiverApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        // A box needs memory too: one line says what was lost, and the loop goes on.
        tellOutOfMemory(kEventDropped);
        return false;
    } catch (...) {
        // Qt cannot unwind through its event loop: report here and let the loop go on.
        if (m_boxes)
            m_boxes->askStandardError(std::current_exception());
        else
            showStandardErrorBox(std::current_exception());
        return false;
    }
}
