// SPDX-License-Identifier: MIT
#include "desktop/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace {

const QString kFollowerName = QStringLiteral("qzr-placement-follower");

// Where the rule puts the window on the primary screen now, in Qt's coordinates.
std::optional<QPoint> ruledPosition(const QWidget& window, PositionRule rule)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const qreal ratio = screen->devicePixelRatio();
    const QRect logical = screen->geometry(); // origin in device pixels, the rest in logical ones
    const QPoint origin = logical.topLeft();
    const auto device = [&](const QRect& r) {
        return QRect(origin + (r.topLeft() - origin) * ratio, r.size() * ratio);
    };
    const QPoint at =
        rule(device(logical), device(screen->availableGeometry()), window.frameGeometry().size() * ratio);
    return origin + (at - origin) / ratio;
}

// Places the window again once a change of the screens has settled: Qt tells one unplugged monitor
// as several signals (a screen removed, a new primary, geometries), and only the last state counts.
// A window manager may also move the window by itself as the screens change, from a state it has
// not caught up with (openbox pulls a window it finds off the screen back until a tenth of it
// shows, over a later request): a move away from the rule's place is undone, a few times after
// each change, so that no fight with a window manager that insists goes on for ever.
class PlacementFollower : public QObject
{
public:
    PlacementFollower(QWidget& window, PositionRule rule) : QObject(&window), m_window(window), m_rule(rule)
    {
        setObjectName(kFollowerName);
        auto* app = qGuiApp;
        connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { changed(); });
        connect(app, &QGuiApplication::screenRemoved, this, [this] { changed(); });
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
            follow(screen);
            changed();
        });
        for (QScreen* screen : QGuiApplication::screens())
            follow(screen);
        window.installEventFilter(this);
    }

    void placeNow()
    {
        if (const auto at = ruledPosition(m_window, m_rule))
            m_window.move(*at);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Move && m_undoes > 0 &&
            ruledPosition(m_window, m_rule) != m_window.pos()) {
            --m_undoes;
            schedule();
        }
        return false;
    }

private:
    static constexpr int kUndoes = 3;

    void follow(QScreen* screen)
    {
        connect(screen, &QScreen::geometryChanged, this, [this] { changed(); });
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { changed(); });
    }
    void changed()
    {
        m_undoes = kUndoes;
        schedule();
    }
    void schedule()
    {
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            placeNow();
        });
    }

    QWidget& m_window;
    PositionRule m_rule;
    int m_undoes = kUndoes;
    bool m_pending = false;
};

} // namespace

void placeOnPrimaryScreen(QWidget& window, PositionRule rule)
{
    delete window.findChild<QObject*>(kFollowerName, Qt::FindDirectChildrenOnly);
    if (qGuiApp)
        (new PlacementFollower(window, rule))->placeNow();
}
