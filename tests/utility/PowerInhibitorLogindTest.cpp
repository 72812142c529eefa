/*
 * Checks that an inhibitor takes one logind lock on apply and holds it until clear or destruction.
 * The fixture runs a private system bus, and a fake logind on a second thread records each call
 * with the read end of the lock it gave out. A hang-up on that read end shows that the inhibitor
 * has let go.
 */
#include "platform/os/power/PowerInhibitor.h"

#include "BusStandIns.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QThread>

#include <gtest/gtest.h>

using busstandins::FakeLogind;
using busstandins::hungUp;

namespace {

class PowerInhibitorLogind : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The daemon must run before its address is read, and the address must be in place before
        // anything in the process opens the system bus.
        ASSERT_TRUE(m_daemon.start(QStringLiteral("system-bus")));
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_daemon.address().toUtf8());
        // no desktop session, so no portal: logind is the one asked
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        m_thread.start();
    }

    void TearDown() override
    {
        // A test may end before startLogind, and then there is no connection to drop. The thread
        // is stopped and waited for, since destroying a running QThread aborts the process.
        if (m_service.isConnected())
            QDBusConnection::disconnectFromBus("fake-logind");
        m_thread.quit();
        m_thread.wait();
    }

    // Kept out of SetUp so that a test can first see the bus without logind. The object is
    // registered before the name, so whoever finds the service also finds the object.
    bool startLogind()
    {
        m_service = QDBusConnection::connectToBus(m_daemon.address(), "fake-logind");
        m_logind.moveToThread(&m_thread); // calls are answered while the test thread waits
        return m_service.isConnected()
               && m_service.registerObject("/org/freedesktop/login1", &m_logind,
                                           QDBusConnection::ExportAllSlots)
               && m_service.registerService("org.freedesktop.login1");
    }

    busstandins::Daemon m_daemon;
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
    // The second apply must not take another lock, hence the single call below.
    inhibitor.apply();
    ASSERT_TRUE(inhibitor.isApplied());
    QList<FakeLogind::Call> calls = m_logind.calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].args, QStringList({"sleep:idle", "Quillon", "live", "block"}));
    EXPECT_FALSE(hungUp(calls[0].readEnd));

    inhibitor.clear();
    EXPECT_FALSE(inhibitor.isApplied());
    // Polled, because the hang-up shows only once every copy of the other end is closed.
    EXPECT_TRUE(testsupport::waitFor([&] { return hungUp(calls[0].readEnd); }, 5000));
    inhibitor.clear();

    // a new live takes a new lock, and destruction lets it go
    {
        PowerInhibitor second(PowerInhibitor::SystemAndDisplayAwake);
        second.apply();
        // The fresh list still holds the first call, so the loop at the end closes both read ends.
        calls = m_logind.calls();
        ASSERT_EQ(calls.size(), 2);
        EXPECT_FALSE(hungUp(calls[1].readEnd));
    }
    EXPECT_TRUE(testsupport::waitFor([&] { return hungUp(calls[1].readEnd); }, 5000));
    for (const FakeLogind::Call &call : calls)
        ::close(call.readEnd);
}
