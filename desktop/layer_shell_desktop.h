// SPDX-License-Identifier: MIT
// The desktop of Qt's Wayland platform where the compositor offers the wlr layer shell (KWin, Sway,
// labwc and the other wlroots compositors): the window is a layer surface of the overlay layer.
#pragma once

#include "desktop/desktop_windows.h"

#include <QMargins>

// A layer surface is on every workspace, in no task bar or window list, has no decorations and
// cannot be moved, minimised or covered by a fullscreen window; the compositor keeps it anchored
// to its output's corner through every change of outputs. What is left to ask is its layer, its
// corner and its margins. Boxes stay ordinary windows: the protocol has no hints for them.
class LayerShellDesktopWindows final : public DesktopWindows
{
public:
    // Qt's Wayland platform registers with no session manager.
    void stayOutOfTheSession() override {}
    std::unique_ptr<WindowWatch> watchBoxes() override { return nullptr; }
    // Anchored to the bottom-right corner of the output the compositor chooses, with the margins
    // that the rule leaves there; off Qt's Wayland platform, Qt's own placement.
    void place(QWidget& window, PositionRule rule) override;
    void keepOffTaskbar(QWidget&) override {}
    void offerOnlyClose(QWidget&) override {}
    void refuseMinimise(QWidget&) override {}
    // A compositor asks no layer surface to close.
    std::unique_ptr<WindowWatch> watchBlockedClose(QWidget&, std::function<void()>) override
    {
        return nullptr;
    }
    void sendPendingRequests() override;
};

// The layer surface's margins from its output's bottom-right corner: those the rule leaves on a
// screen without panels, in the compositor's logical pixels (the rule's, at 96 dpi). A panel's
// exclusive zone is then the compositor's to keep clear of.
QMargins layerMargins(PositionRule rule, const QSize& window);

// Whether the Wayland compositor at `display` (the default one for nullptr) offers the layer shell
// and this program's Qt can use it (its Wayland platform is installed). False in a build without
// the layer-shell library. Before the application object exists; a quick connection of its own.
bool compositorOffersLayerShell(const char* display);
