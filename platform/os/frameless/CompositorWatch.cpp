/*
 * Keeps a cached answer to whether a compositor runs and signals when it changes. On X11 with
 * XFixes, the server reports owner changes of the compositor selection, and the native event
 * filter turns them into a deferred check(). If that can't be set up, a timer calls check()
 * instead. On other platforms the first answer stands for good. However it is triggered, check()
 * asks the server afresh and emits only on a real change.
 */
#include "platform/os/frameless/CompositorWatch.h"

#include "platform/os/frameless/WindowHelpers.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QX11Info>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace {

CompositorWatch *s_watch = nullptr;

// Without XFixes the owner is asked for now and then instead.
constexpr int kPollMs = 2000;

} // namespace

CompositorWatch *CompositorWatch::instance()
{
    if (!s_watch)
        s_watch = new CompositorWatch;
    return s_watch;
}

CompositorWatch::CompositorWatch()
    : QObject(QCoreApplication::instance())
{
    m_onX11 = QGuiApplication::platformName() == QLatin1String("xcb") && QX11Info::isPlatformX11();
    m_running = frameless::compositorRunning();
    if (!m_onX11)
        return;
    xcb_connection_t *c = QX11Info::connection();
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present) {
        // XFixes expects a client to negotiate the version before its other requests; the reply
        // itself isn't needed.
        xcb_xfixes_query_version_reply_t *version = xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr);
        free(version);
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(QX11Info::appScreen());
        // The 0 has the atom created if it doesn't exist, so the selection can be watched before
        // any compositor has started.
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
        if (atom) {
            m_selectionNotify = quint8(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
            xcb_xfixes_select_selection_input(c, xcb_window_t(QX11Info::appRootWindow()), atom->atom,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            xcb_flush(c);
            free(atom);
            QCoreApplication::instance()->installNativeEventFilter(this);
            // the owner may have changed between the first look and the selection
            check();
            return;
        }
    }
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &CompositorWatch::check);
    poll->start(kPollMs);
}

CompositorWatch::~CompositorWatch()
{
    // The watch is a child of the application, which clears its instance pointer before it deletes
    // its children.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    s_watch = nullptr;
}

bool CompositorWatch::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    // X errors carry type 0, so an unset code must be ruled out before the comparison below.
    if (!m_selectionNotify || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client; 0xD7 and 0x57 are the same type.
    if ((event->response_type & ~0x80) == m_selectionNotify)
        QTimer::singleShot(0, this, &CompositorWatch::check); // not from inside the event loop's read
    return false;
}

void CompositorWatch::check()
{
    const bool running = frameless::compositorRunning();
    if (running == m_running)
        return;
    m_running = running;
    qInfo("[Look] compositor running=%d", int(running));
    emit runningChanged(running);
}
