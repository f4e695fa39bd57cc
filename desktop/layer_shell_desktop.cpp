// SPDX-License-Identifier: MIT
#include "desktop/layer_shell_desktop.h"

#include "desktop/window_placement.h"

#include <LayerShellQt/Window>
#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMargins>
#include <QWidget>
#include <QWindow>
#include <wayland-client.h>

#include <cstring>

namespace {

// A surface dismissed with its output is mapped again, on the output the compositor chooses then.
class RemapOnScreenLoss final : public QObject
{
public:
    explicit RemapOnScreenLoss(QWidget& window) : QObject(&window), m_window(window)
    {
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] {
            if (!m_window.isVisible())
                return;
            m_window.hide();
            m_window.show();
        });
    }

private:
    QWidget& m_window;
};

void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t)
{
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
        *static_cast<bool*>(data) = true;
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

bool waylandPlatformInstalled()
{
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
}

} // namespace

QMargins layerMargins(PositionRule rule, const QSize& window)
{
    // Any screen with room for the window and its margins: the rule's margins do not depend on it.
    const QRect screen(0, 0, 4 * window.width() + 200, 4 * window.height() + 200);
    const QPoint at = rule(screen, screen, window);
    return {0, 0, screen.width() - at.x() - window.width(), screen.height() - at.y() - window.height()};
}

void LayerShellDesktopWindows::place(QWidget& window, PositionRule rule)
{
    // A platform list may have fallen back past Wayland ("wayland;xcb").
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        placeOnPrimaryScreen(window, rule);
        return;
    }
    window.createWinId();
    LayerShellQt::Window* surface = LayerShellQt::Window::get(window.windowHandle());
    if (!surface) {
        placeOnPrimaryScreen(window, rule);
        return;
    }
    surface->setScope(QStringLiteral("qzr-signal-receiver"));
    surface->setLayer(LayerShellQt::Window::LayerOverlay);
    surface->setAnchors(LayerShellQt::Window::Anchors(LayerShellQt::Window::AnchorBottom |
                                                      LayerShellQt::Window::AnchorRight));
    surface->setMargins(layerMargins(rule, window.size()));
    surface->setExclusiveZone(0);
    // The focus only when clicked, for the "x": typing elsewhere goes on.
    surface->setKeyboardInteractivity(LayerShellQt::Window::KeyboardInteractivityOnDemand);
    surface->setScreenConfiguration(LayerShellQt::Window::ScreenFromCompositor);
    // Closing the window ends the run: an output unplugged must not.
    surface->setCloseOnDismissed(false);
    new RemapOnScreenLoss(window);
}

void LayerShellDesktopWindows::sendPendingRequests()
{
    if (auto* wayland = qGuiApp->nativeInterface<QNativeInterface::QWaylandApplication>())
        ::wl_display_flush(wayland->display());
}

bool compositorOffersLayerShell(const char* display)
{
    if (!waylandPlatformInstalled())
        return false;
    wl_display* connection = ::wl_display_connect(display);
    if (!connection)
        return false;
    bool offered = false;
    wl_registry* registry = ::wl_display_get_registry(connection);
    ::wl_registry_add_listener(registry, &kRegistryListener, &offered);
    ::wl_display_roundtrip(connection);
    ::wl_registry_destroy(registry);
    ::wl_display_disconnect(connection);
    return offered;
}
