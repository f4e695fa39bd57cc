// SPDX-License-Identifier: MIT
#include "desktop/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void placeOnPrimaryScreen(QWidget& window, PositionRule rule)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const qreal ratio = screen->devicePixelRatio();
    const QRect logical = screen->geometry(); // origin in device pixels, size in logical ones
    const QPoint origin = logical.topLeft();
    const QPoint device = rule(QRect(origin, logical.size() * ratio), window.frameGeometry().size() * ratio);
    window.move(origin + (device - origin) / ratio);
}
