// SPDX-License-Identifier: MIT
// Close requests that reach the main window while a modal box blocks it.
#pragma once

#include "desktop/desktop_windows.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

class QWidget;

// Qt drops a window manager's close request (WM_DELETE_WINDOW) for a window that a modal box
// blocks, yet a close sent by the system or another program must not be lost. This watches the
// X11 display connection for such a request and calls `onBlockedClose` on the next turn of the
// loop. Without an X11 display it does nothing.
class BlockedCloseWatcher : public WindowWatch, public QAbstractNativeEventFilter
{
public:
    BlockedCloseWatcher(QWidget& window, std::function<void()> onBlockedClose);
    ~BlockedCloseWatcher() override;
    BlockedCloseWatcher(const BlockedCloseWatcher&) = delete;
    BlockedCloseWatcher& operator=(const BlockedCloseWatcher&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& m_window;
    std::function<void()> m_onBlockedClose;
    std::uint32_t m_windowId = 0;
    std::uint32_t m_protocols = 0;
    std::uint32_t m_deleteWindow = 0;
};
