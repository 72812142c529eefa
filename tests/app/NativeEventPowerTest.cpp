#include "app/NativeEventCounters.h"
#include "app/NativeEventFilter.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

// A program of its own: a process opens the system bus once, and this one must find
// the private bus there.
namespace {

// The login manager's stand-in on a private bus that the program takes for the system bus.
class NativeEventFilterPower : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString socket = testsupport::scratchDir() + QStringLiteral("/system-bus");
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket,
                        "--print-address=1"});
        ASSERT_TRUE(m_daemon.waitForStarted());
        ASSERT_TRUE(testsupport::waitFor([this] { return m_daemon.canReadLine(); }, 15000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    static void prepareForSleep(QDBusConnection &bus, bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
            QStringLiteral("PrepareForSleep"));
        signal << start;
        ASSERT_TRUE(bus.send(signal));
    }

    QProcess m_daemon;
    QString m_address;
};

TEST_F(NativeEventFilterPower, EachResumeIsNumberedAndOnlyTheLoginManagerCounts)
{
    QDBusConnection logind = QDBusConnection::connectToBus(m_address, QStringLiteral("logind"));
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusConnection stranger = QDBusConnection::connectToBus(m_address, QStringLiteral("stranger"));
    ASSERT_TRUE(stranger.isConnected());

    NativeEventFilter filter;
    filter.registerNotifications({QStringLiteral("mem")});
    QList<int> resumes;
    NativeEventCounters counters(nullptr, [&](int n) { resumes.append(n); });
    counters.watch(&filter);
    testsupport::waitFor([] { return false; }, 300); // the match rule reaches the bus

    prepareForSleep(logind, true); // going to sleep is only logged
    prepareForSleep(stranger, false); // not the login manager
    prepareForSleep(logind, false);
    EXPECT_TRUE(testsupport::waitFor([&] { return resumes.size() == 1; }));
    prepareForSleep(logind, false);
    EXPECT_TRUE(testsupport::waitFor([&] { return resumes.size() == 2; }));
    EXPECT_EQ(resumes, (QList<int>{1, 2}));

    // Once the application is exiting, a resume reaches nothing.
    counters.setExiting(true);
    prepareForSleep(logind, false);
    testsupport::waitFor([] { return false; }, 500);
    EXPECT_EQ(resumes, (QList<int>{1, 2}));
}

} // namespace
