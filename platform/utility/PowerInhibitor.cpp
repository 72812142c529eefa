/*
 * Takes one logind inhibitor lock over the system bus and holds it as an open file descriptor,
 * since logind releases the lock when the last copy of that descriptor closes. The descriptor
 * doubles as the state: apply does nothing while it is open, and clear, which the destructor also
 * calls, closes it. A failed apply leaves no lock, and a later call tries again.
 */
#include "platform/utility/PowerInhibitor.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The call blocks its thread, so this limits the wait for an unresponsive logind to three seconds.
constexpr int kCallTimeoutMs = 3000;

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
    if (m_fd >= 0)
        return;
    // A mode value other than SystemAwake, even one outside the enum, blocks both sleep and idle.
    const char *what = m_mode == SystemAwake ? "sleep" : "sleep:idle";
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (!m_warned)
            qWarning("[PowerInhibitor] unavailable reason=no-system-bus");
        m_warned = true;
        return;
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
    // An error reply, a timeout, an empty reply and an argument of another type all end here,
    // since each leaves an invalid descriptor.
    if (!lock.isValid()) {
        if (!m_warned) {
            const QString reason = reply.type() == QDBusMessage::ErrorMessage
                                       ? reply.errorName()
                                       : QStringLiteral("no-lock-in-reply");
            qWarning("[PowerInhibitor] unavailable reason=%s", qUtf8Printable(reason));
        }
        m_warned = true;
        return;
    }
    // the descriptor object closes its copy with it: keep one of our own
    m_fd = fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (m_fd < 0) {
        qWarning("[PowerInhibitor] lock not kept errno=%d", errno);
        return;
    }
    qInfo("[PowerInhibitor] applied what=%s", what);
}

void PowerInhibitor::clear()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    qInfo("[PowerInhibitor] cleared");
}
