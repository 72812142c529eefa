/*
 * Holds off suspend, and on request the idle action, through one of two D-Bus services. apply()
 * tries the desktop portal and turns to logind only if that fails, so at most one inhibition is
 * held at a time. What is held shows in the state: a request path for the portal, an open
 * descriptor for logind, and isApplied() reads both. clear() releases whichever is there, and the
 * destructor calls it.
 */
#include "platform/os/power/PowerInhibitor.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QVariant>
#include <QVariantMap>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The calls block the calling thread for up to this long each; an apply() that goes on from a
// silent portal to a silent logind can take about twice that.
constexpr int kCallTimeoutMs = 3000;

const char kPortalService[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
// the portal's Inhibit flags
constexpr uint kPortalSuspend = 4;
// The flags are bits: suspend and idle together are 4 | 8 = 12.
constexpr uint kPortalIdle = 8;

// A desktop session names its bus; without one, asking for the session bus could
// start a bus of its own (D-Bus autolaunch) just to find no portal on it.
bool sessionBusNamed()
{
    // Only the presence of the variable is tested here; whether the bus answers shows when apply()
    // connects.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // Without the variable, the usual socket "bus" in the user's runtime folder also counts as a
    // session bus.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(QFile::decodeName(runtime + "/bus")).exists();
}

} // namespace

PowerInhibitor::PowerInhibitor(int mode)
    : m_mode(mode)
{
}

PowerInhibitor::~PowerInhibitor()
{
    clear();
}

void PowerInhibitor::apply()
{
    // A second lock would overwrite the stored path or descriptor, and the first could then no
    // longer be released.
    if (isApplied())
        return;
    if (!applyPortal())
        applyLogind();
}

bool PowerInhibitor::applyPortal()
{
    if (!sessionBusNamed())
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // Any mode other than SystemAwake also blocks the idle action.
    const uint flags = m_mode == SystemAwake ? kPortalSuspend : kPortalSuspend | kPortalIdle;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    call << QString() << flags << QVariantMap{{QStringLiteral("reason"), QStringLiteral("live")}};
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // The path stays empty on an error, a timeout or a reply of another type, so the one test
    // below covers them all.
    QDBusObjectPath request;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        request = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst());
    if (request.path().isEmpty()) {
        // No portal on this desktop is common: said once, then logind is asked.
        if (!m_portalNoted) {
            const QString reason = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName()
                                                                              : QStringLiteral("no-request-in-reply");
            qInfo("[PowerInhibitor] portal unavailable reason=%s", qUtf8Printable(reason));
        }
        m_portalNoted = true;
        return false;
    }
    // Storing the path makes isApplied() true, and clear() needs it as the address of its Close
    // call.
    m_portalRequest = request.path();
    qInfo("[PowerInhibitor] applied via=portal flags=%u", flags);
    return true;
}

bool PowerInhibitor::applyLogind()
{
    // logind takes a colon-separated list, so one lock can cover both kinds.
    const char *what = m_mode == SystemAwake ? "sleep" : "sleep:idle";
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        // m_warned is never reset: repeated apply() calls on a machine without logind do not fill
        // the log.
        if (!m_warned)
            qWarning("[PowerInhibitor] unavailable reason=no-system-bus");
        m_warned = true;
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QString::fromLatin1(what) << QStringLiteral("Quillon") << QStringLiteral("live")
         << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    QDBusUnixFileDescriptor lock;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!lock.isValid()) {
        if (!m_warned) {
            const QString reason = reply.type() == QDBusMessage::ErrorMessage
                                       ? reply.errorName()
                                       : QStringLiteral("no-lock-in-reply");
            qWarning("[PowerInhibitor] unavailable reason=%s", qUtf8Printable(reason));
        }
        m_warned = true;
        return false;
    }
    // the descriptor object closes its copy with it: keep one of our own
    m_fd = fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    // With no copy of our own, the lock ends when the reply and its descriptor object go out of
    // scope; m_fd is negative, so isApplied() stays false.
    if (m_fd < 0) {
        qWarning("[PowerInhibitor] lock not kept errno=%d", errno);
        return false;
    }
    qInfo("[PowerInhibitor] applied what=%s", what);
    return true;
}

void PowerInhibitor::clear()
{
    if (!m_portalRequest.isEmpty()) {
        QDBusMessage close = QDBusMessage::createMethodCall(
            QString::fromLatin1(kPortalService), m_portalRequest,
            QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
        // Sent over the same shared session connection that made the request, because the request
        // belongs to that connection.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(close, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage)
            qWarning("[PowerInhibitor] portal close failed error=%s", qUtf8Printable(reply.errorName()));
        // Forgotten even if Close failed, so that the next apply() asks for a new inhibition
        // instead of trusting the old one.
        m_portalRequest.clear();
        qInfo("[PowerInhibitor] cleared");
    }
    if (m_fd < 0)
        return;
    ::close(m_fd);
    // Marks the lock as gone: a second clear() must not close a descriptor number that may since
    // have been given to something else.
    m_fd = -1;
    qInfo("[PowerInhibitor] cleared");
}
