// SPDX-License-Identifier: MIT
#include "desktop/blocked_close.h"

#include "desktop/x11_window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

// Catches close requests on the X11 connection before Qt sees them and passes on those a modal box
// would swallow. The constructor stores the window's id and two atoms, then registers the filter.
// With no X11 connection the id stays 0, which the destructor reads as no filter to remove. The
// filter consumes a request only when some other window is modal; everything else goes on to Qt.
BlockedCloseWatcher::BlockedCloseWatcher(QWidget& window, std::function<void()> onBlockedClose)
    : m_window(window), m_onBlockedClose(std::move(onBlockedClose))
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    m_windowId = static_cast<std::uint32_t>(window.winId());
    const std::vector<xcb_atom_t> atoms = internAtoms(c, {"WM_PROTOCOLS", "WM_DELETE_WINDOW"});
    m_protocols = atoms[0];
    m_deleteWindow = atoms[1];
    QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedCloseWatcher::~BlockedCloseWatcher()
{
    if (m_windowId && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool BlockedCloseWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as close requests are, so it is masked
    // off: 0xa1 becomes 0x21, which is XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->window != m_windowId || client->type != m_protocols || client->format != 32 ||
        client->data.data32[0] != m_deleteWindow)
        return false;
    const QWindow* modal = QGuiApplication::modalWindow();
    if (!modal || modal == m_window.windowHandle())
        return false; // not blocked: Qt delivers it as a close event
    // Run from the loop, not from inside the display connection's event processing: the handler
    // may open a box of its own.
    QTimer::singleShot(0, &m_window, m_onBlockedClose);
    return true;
}
