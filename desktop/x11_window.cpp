// SPDX-License-Identifier: MIT
#include "desktop/x11_window.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

std::vector<xcb_atom_t> internAtoms(xcb_connection_t* c, std::initializer_list<const char*> names)
{
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const char* name : names)
        cookies.push_back(xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name));
    std::vector<xcb_atom_t> atoms;
    for (const xcb_intern_atom_cookie_t cookie : cookies) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
        atoms.push_back(reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE));
        std::free(reply);
    }
    return atoms;
}

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

namespace {

constexpr uint32_t kEveryDesktop = 0xFFFFFFFF;

// GNOME Shell takes a transient window that is activated, and every window it is transient for,
// off the other workspaces (a box, and the window with it): each asks for all of them again as
// soon as its desktop is set to one. Lives as the window's child.
class EveryDesktopAgain final : public QObject, public QAbstractNativeEventFilter
{
public:
    // Its name, by which a window that has one is found: the class declares no meta-object.
    static constexpr const char* kName = "qzr-every-desktop-again";

    EveryDesktopAgain(QWidget& window, xcb_window_t id, xcb_atom_t desktop)
        : QObject(&window), m_id(id), m_desktop(desktop)
    {
        setObjectName(kName);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~EveryDesktopAgain() override
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }
    EveryDesktopAgain(const EveryDesktopAgain&) = delete;
    EveryDesktopAgain& operator=(const EveryDesktopAgain&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        // A deleted desktop is a window withdrawn, which is let be.
        if (change->window == m_id && change->atom == m_desktop && change->state == XCB_PROPERTY_NEW_VALUE &&
            !onEveryDesktop())
            askEveryDesktop();
        return false;
    }

private:
    bool onEveryDesktop() const
    {
        xcb_connection_t* c = x11Connection();
        const auto cookie = xcb_get_property(c, 0, m_id, m_desktop, XCB_ATOM_CARDINAL, 0, 1);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
        const bool every = reply && xcb_get_property_value_length(reply) == 4 &&
                           *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == kEveryDesktop;
        std::free(reply);
        return every;
    }

    // The request the window manager reads once the window is mapped (EWMH): the property alone
    // is read at the first map only.
    void askEveryDesktop() const
    {
        xcb_connection_t* c = x11Connection();
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = m_id;
        request.type = m_desktop;
        request.data.data32[0] = kEveryDesktop;
        request.data.data32[1] = 1; // from an application
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&request));
        xcb_flush(c);
    }

    xcb_window_t m_id;
    xcb_atom_t m_desktop;
};

} // namespace

void keepOffTaskbar(QWidget& window)
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const auto wid = static_cast<xcb_window_t>(window.winId());
    const std::vector<xcb_atom_t> atoms =
        internAtoms(c, {"_NET_WM_DESKTOP", "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR",
                        "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"});
    // Before the first map: GNOME Shell and KWin read the property only then.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, wid, atoms[0], XCB_ATOM_CARDINAL, 32, 1, &kEveryDesktop);
    if (!window.findChild<QObject*>(EveryDesktopAgain::kName, Qt::FindDirectChildrenOnly))
        new EveryDesktopAgain(window, wid, atoms[0]);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, wid, atoms[1], XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size() - 2), atoms.data() + 2);
    xcb_flush(c);
}

namespace {

// The name the running window manager gives itself on its check window, or empty. The atoms come
// from the caller, interned with its own in one round trip.
std::string windowManagerName(xcb_connection_t* c, xcb_window_t root, xcb_atom_t supportingWmCheck,
                              xcb_atom_t wmName, xcb_atom_t utf8String)
{
    const auto read = [c](xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
        auto cookie = xcb_get_property(c, 0, w, property, type, 0, 64);
        std::string value;
        if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return value;
    };
    const std::string check = read(root, supportingWmCheck, XCB_ATOM_WINDOW);
    if (check.size() != sizeof(xcb_window_t))
        return {};
    xcb_window_t wm = 0;
    std::memcpy(&wm, check.data(), sizeof wm);
    return read(wm, wmName, utf8String);
}

// Moves the window, once it is first mapped, where it was as it was shown. Lives as the window's
// child.
class PlaceAgainAfterMap final : public QObject
{
public:
    explicit PlaceAgainAfterMap(QWidget& window) : QObject(&window), m_window(window)
    {
        window.installEventFilter(this);
        window.windowHandle()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Show)
            m_place = nativePosition();
        else if (watched == m_window.windowHandle() && event->type() == QEvent::Expose && m_place &&
                 m_window.windowHandle()->isExposed())
            moveOnce();
        return false;
    }

private:
    std::optional<QPoint> nativePosition() const
    {
        const QScreen* screen = m_window.screen();
        if (!screen)
            return std::nullopt;
        const QPoint origin = screen->geometry().topLeft();
        return origin + (m_window.pos() - origin) * screen->devicePixelRatio();
    }

    void moveOnce()
    {
        if (xcb_connection_t* c = x11Connection()) {
            const uint32_t xy[2] = {static_cast<uint32_t>(m_place->x()), static_cast<uint32_t>(m_place->y())};
            xcb_configure_window(c, static_cast<xcb_window_t>(m_window.winId()),
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, xy);
            xcb_flush(c);
        }
        deleteLater();
        m_place.reset();
    }

    QWidget& m_window;
    std::optional<QPoint> m_place;
};

} // namespace

OnlyCloseType onlyCloseTypeUnder(std::string_view windowManager)
{
    return windowManager == "KWin" || windowManager == "Fluxbox" ? OnlyCloseType::None
                                                                 : OnlyCloseType::ToolbarThenUtility;
}

bool placesAnewAfterMapUnder(std::string_view windowManager)
{
    return windowManager == "i3";
}

void offerOnlyClose(QWidget& window)
{
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const auto wid = static_cast<xcb_window_t>(window.winId());
    // The Motif hints: flags, functions, decorations, input mode, status.
    constexpr uint32_t kFunctionsGiven = 1U << 0;
    constexpr uint32_t kDecorationsGiven = 1U << 1;
    constexpr uint32_t kFunctionClose = 1U << 5;
    const uint32_t hints[5] = {kFunctionsGiven | kDecorationsGiven, kFunctionClose, 0, 0, 0};
    const std::vector<xcb_atom_t> atoms = internAtoms(
        c, {"_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_TOOLBAR",
            "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME", "UTF8_STRING"});
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, wid, atoms[0], atoms[0], 32, 5, hints);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::string windowManager = windowManagerName(c, root, atoms[4], atoms[5], atoms[6]);
    if (placesAnewAfterMapUnder(windowManager))
        new PlaceAgainAfterMap(window);
    if (onlyCloseTypeUnder(windowManager) == OnlyCloseType::None)
        xcb_delete_property(c, wid, atoms[1]);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, wid, atoms[1], XCB_ATOM_ATOM, 32, 2, atoms.data() + 2);
    xcb_flush(c);
}

void sendPendingRequests()
{
    if (xcb_connection_t* c = x11Connection())
        xcb_flush(c);
}
