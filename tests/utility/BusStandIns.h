#pragma once

// Stand-ins of the system services that power inhibition talks to, each answering on
// a private bus of its own dbus-daemon, and the daemon itself.
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace busstandins {

// A dbus-daemon on a socket in the test's scratch folder; address() is what a
// DBUS_*_BUS_ADDRESS variable takes.
class Daemon
{
public:
    bool start(const QString &name)
    {
        const QString socket = testsupport::scratchDir() + QLatin1Char('/') + name;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                         QStringLiteral("--address=unix:path=") + socket, QStringLiteral("--print-address=1")});
        if (!m_process.waitForStarted()
            || !testsupport::waitFor([this] { return m_process.canReadLine(); }, 15000))
            return false;
        m_address = QString::fromUtf8(m_process.readLine()).trimmed();
        return true;
    }
    ~Daemon()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }
    QString address() const { return m_address; }

private:
    QProcess m_process;
    QString m_address;
};

// logind's manager: hands out the write end of a pipe per Inhibit call, so the test
// sees the lock released when the pipe hangs up.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Call { QStringList args; int readEnd; };

    QList<Call> calls()
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return QDBusUnixFileDescriptor();
        QDBusUnixFileDescriptor lock(fds[1]); // keeps its own copy
        ::close(fds[1]);
        QMutexLocker guard(&m_mutex);
        m_calls.append({{what, who, why, mode}, fds[0]});
        return lock;
    }

private:
    QMutex m_mutex;
    QList<Call> m_calls;
};

inline bool hungUp(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

class FakePortal;

// One inhibition of the portal: it lasts until Close is called on it.
class FakePortalRequest : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    FakePortalRequest(FakePortal &portal, QString path, QObject *parent)
        : QObject(parent), m_portal(portal), m_path(std::move(path)) {}

public slots:
    void Close();

private:
    FakePortal &m_portal;
    QString m_path;
};

// The desktop portal's Inhibit: records each call and the requests closed since.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    struct Call { QString window; uint flags; QVariantMap options; QString request; };

    explicit FakePortal(QString connectionName) : m_connectionName(std::move(connectionName)) {}

    QList<Call> calls()
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    QStringList closed()
    {
        QMutexLocker lock(&m_mutex);
        return m_closed;
    }
    void noteClosed(const QString &path)
    {
        QMutexLocker lock(&m_mutex);
        m_closed << path;
    }

public slots:
    QDBusObjectPath Inhibit(const QString &window, uint flags, const QVariantMap &options)
    {
        QMutexLocker lock(&m_mutex);
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t%1").arg(m_calls.size());
        auto *request = new FakePortalRequest(*this, path, this);
        QDBusConnection(m_connectionName).registerObject(path, request, QDBusConnection::ExportAllSlots);
        m_calls.append({window, flags, options, path});
        return QDBusObjectPath(path);
    }

private:
    QString m_connectionName;
    QMutex m_mutex;
    QList<Call> m_calls;
    QStringList m_closed;
};

inline void FakePortalRequest::Close()
{
    m_portal.noteClosed(m_path);
}

} // namespace busstandins
