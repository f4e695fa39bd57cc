// SPDX-License-Identifier: MIT
#include "desktop/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

const QString kFollowerName = QStringLiteral("qzr-placement-follower");

void placeNow(QWidget& window, PositionRule rule)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const qreal ratio = screen->devicePixelRatio();
    const QRect logical = screen->geometry(); // origin in device pixels, the rest in logical ones
    const QPoint origin = logical.topLeft();
    const auto device = [&](const QRect& r) {
        return QRect(origin + (r.topLeft() - origin) * ratio, r.size() * ratio);
    };
    const QPoint at =
        rule(device(logical), device(screen->availableGeometry()), window.frameGeometry().size() * ratio);
    window.move(origin + (at - origin) / ratio);
}

// Places the window again once a change of the screens has settled: Qt tells one unplugged monitor
// as several signals (a screen removed, a new primary, geometries), and only the last state counts.
class PlacementFollower : public QObject
{
public:
    PlacementFollower(QWidget& window, PositionRule rule) : QObject(&window), m_window(window), m_rule(rule)
    {
        setObjectName(kFollowerName);
        auto* app = qGuiApp;
        connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { schedule(); });
        connect(app, &QGuiApplication::screenRemoved, this, [this] { schedule(); });
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            follow(screen);
            schedule();
        });
        for (QScreen* screen : QGuiApplication::screens())
            follow(screen);
    }

private:
    void follow(QScreen* screen)
    {
        connect(screen, &QScreen::geometryChanged, this, [this] { schedule(); });
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { schedule(); });
    }
    void schedule()
    {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            placeNow(m_window, m_rule);
        });
    }

    QWidget& m_window;
    PositionRule m_rule;
    bool m_pending = false;
};

} // namespace

void placeOnPrimaryScreen(QWidget& window, PositionRule rule)
{
    delete window.findChild<QObject*>(kFollowerName, Qt::FindDirectChildrenOnly);
    placeNow(window, rule);
    if (qGuiApp)
        new PlacementFollower(window, rule);
}
