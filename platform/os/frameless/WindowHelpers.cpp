/*
 * Window-system helpers for frameless windows: raising a window, detecting a compositor and
 * letting input pass through. Each does its work through Qt as far as that goes, and the first two
 * add direct xcb requests when the program runs on X11. They use Qt's own connection, so their
 * requests stay in order with Qt's. Replies from xcb are allocated with malloc and freed here.
 */
#include "platform/os/frameless/WindowHelpers.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstring>

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") && QX11Info::isPlatformX11();
}

// Waits for the server's answer, and creates the atom if the name is new. XCB_ATOM_NONE means the
// request failed.
xcb_atom_t atom(xcb_connection_t *c, const QByteArray &name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    free(reply);
    return a;
}

} // namespace

namespace frameless {

void raiseAndActivate(QWidget *window)
{
    if (!window)
        return;
    window->raise();
    window->activateWindow();
    // The id is 0 while no native window exists, and then there is nothing to address.
    if (!onX11() || !window->effectiveWinId())
        return;
    xcb_connection_t *c = QX11Info::connection();
    const xcb_window_t id = xcb_window_t(window->effectiveWinId());
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);

    xcb_client_message_event_t event;
    // The event is sent as a fixed 32-byte block, so the data words not filled in below must be
    // zero.
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(c, QByteArrayLiteral("_NET_ACTIVE_WINDOW"));
    event.data.data32[0] = 2; // source: pager, which window managers honour
    event.data.data32[1] = QX11Info::appUserTime();
    // Goes to the root window with the substructure masks because that is where a window manager
    // listens for such requests.
    xcb_send_event(c, 0, xcb_window_t(QX11Info::appRootWindow()),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&event));
    // Requests are merely queued until a flush; without it the raise could wait for later traffic.
    xcb_flush(c);
}

bool compositorRunning()
{
    if (!onX11())
        return true;
    xcb_connection_t *c = QX11Info::connection();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(QX11Info::appScreen());
    const xcb_atom_t selection = atom(c, name);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    if (!reply)
        return false;
    const bool owned = reply->owner != XCB_WINDOW_NONE;
    free(reply);
    return owned;
}

void setClickThrough(QWidget *window, bool on)
{
    if (!window)
        return;
    window->setAttribute(Qt::WA_TransparentForMouseEvents, on);
    // The window flag is what reaches the window system (an empty input shape on
    // X11); the attribute alone only stops Qt's own delivery.
    const bool visible = window->isVisible();
    // Changing the flag hides the window, which is why its visibility was read beforehand and it
    // is shown again.
    window->setWindowFlag(Qt::WindowTransparentForInput, on);
    if (visible)
        window->show();
}

} // namespace frameless
