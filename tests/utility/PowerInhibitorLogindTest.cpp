#include "platform/utility/PowerInhibitor.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A stand-in for logind's manager on a private bus: it hands out the write end of a
// pipe per Inhibit call, so the test sees the lock released when the pipe hangs up.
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

bool hungUp(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

class PowerInhibitorLogind : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString socket = testsupport::scratchDir() + "/system-bus";
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile",
                                       "--address=unix:path=" + socket, "--print-address=1"});
        ASSERT_TRUE(m_daemon.waitForStarted());
        ASSERT_TRUE(testsupport::waitFor([this] { return m_daemon.canReadLine(); }, 15000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
        m_thread.start();
    }

    void TearDown() override
    {
        if (m_service.isConnected())
            QDBusConnection::disconnectFromBus("fake-logind");
        m_thread.quit();
        m_thread.wait();
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    bool startLogind()
    {
        m_service = QDBusConnection::connectToBus(m_address, "fake-logind");
        m_logind.moveToThread(&m_thread); // calls are answered while the test thread waits
        return m_service.isConnected()
               && m_service.registerObject("/org/freedesktop/login1", &m_logind,
                                           QDBusConnection::ExportAllSlots)
               && m_service.registerService("org.freedesktop.login1");
    }

    QProcess m_daemon;
    QString m_address;
    QThread m_thread;
    FakeLogind m_logind;
    QDBusConnection m_service{QString()};
};

} // namespace

TEST_F(PowerInhibitorLogind, HoldsTheLockFromApplyUntilClear)
{
    {
        // bus present, logind absent: a no-op
        PowerInhibitor early(PowerInhibitor::SystemAndDisplayAwake);
        early.apply();
        EXPECT_FALSE(early.isApplied());
    }
    ASSERT_TRUE(startLogind());

    PowerInhibitor inhibitor(PowerInhibitor::SystemAndDisplayAwake);
    inhibitor.apply();
    inhibitor.apply();
    ASSERT_TRUE(inhibitor.isApplied());
    QList<FakeLogind::Call> calls = m_logind.calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].args, QStringList({"sleep:idle", "Quillon", "live", "block"}));
    EXPECT_FALSE(hungUp(calls[0].readEnd));

    inhibitor.clear();
    EXPECT_FALSE(inhibitor.isApplied());
    EXPECT_TRUE(testsupport::waitFor([&] { return hungUp(calls[0].readEnd); }, 5000));
    inhibitor.clear();

    // a new live takes a new lock, and destruction lets it go
    {
        PowerInhibitor second(PowerInhibitor::SystemAndDisplayAwake);
        second.apply();
        calls = m_logind.calls();
        ASSERT_EQ(calls.size(), 2);
        EXPECT_FALSE(hungUp(calls[1].readEnd));
    }
    EXPECT_TRUE(testsupport::waitFor([&] { return hungUp(calls[1].readEnd); }, 5000));
    for (const FakeLogind::Call &call : calls)
        ::close(call.readEnd);
}

#include "PowerInhibitorLogindTest.moc"
