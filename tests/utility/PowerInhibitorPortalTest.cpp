/*
 * Checks the order in which an inhibitor looks for help: the desktop portal first, logind only
 * when the portal is absent. Both fakes live on one worker thread and keep recording through the
 * whole test, so the expected counts grow from block to block. The portal's hold ends with a close
 * of its request, logind's with the closing of a descriptor.
 */
#include "platform/os/power/PowerInhibitor.h"

#include "BusStandIns.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QThread>

#include <gtest/gtest.h>

using busstandins::FakeLogind;
using busstandins::FakePortal;
using busstandins::hungUp;

namespace {

// A desktop session: a session bus with the portal's stand-in, a system bus with
// logind's, each on a dbus-daemon of the test's own.
class PowerInhibitorPortal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both daemons must be up before their addresses are read, and both variables set before
        // the inhibitor opens either bus.
        ASSERT_TRUE(m_session.start(QStringLiteral("session-bus")));
        ASSERT_TRUE(m_system.start(QStringLiteral("system-bus")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_session.address().toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_system.address().toUtf8());
        m_thread.start();
        m_portal.moveToThread(&m_thread); // calls are answered while the test thread waits
        m_logind.moveToThread(&m_thread);

        m_portalBus = QDBusConnection::connectToBus(m_session.address(), QStringLiteral("fake-portal"));
        // On each bus the object is registered before the service name, so a caller that finds the
        // name never meets a missing object.
        ASSERT_TRUE(m_portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal,
                                               QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        m_logindBus = QDBusConnection::connectToBus(m_system.address(), QStringLiteral("fake-logind"));
        ASSERT_TRUE(m_logindBus.registerObject(QStringLiteral("/org/freedesktop/login1"), &m_logind,
                                               QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_logindBus.registerService(QStringLiteral("org.freedesktop.login1")));
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        // The buses are dropped first, then the thread is stopped and waited for: a QThread must
        // not be destroyed while it runs.
        m_thread.quit();
        m_thread.wait();
    }

    busstandins::Daemon m_session;
    busstandins::Daemon m_system;
    QThread m_thread;
    // The same name that SetUp gives to the portal's bus connection; change both together.
    FakePortal m_portal{QStringLiteral("fake-portal")};
    FakeLogind m_logind;
    // An empty name gives an unconnected placeholder, replaced in SetUp once the daemon has an
    // address.
    QDBusConnection m_portalBus{QString()};
    QDBusConnection m_logindBus{QString()};
};

} // namespace

TEST_F(PowerInhibitorPortal, PortalInhibitsIdleAndSuspendAndLogindIsTheFallBack)
{
    {
        PowerInhibitor inhibitor(PowerInhibitor::SystemAndDisplayAwake);
        inhibitor.apply();
        inhibitor.apply();
        ASSERT_TRUE(inhibitor.isApplied());
        const QList<FakePortal::Call> calls = m_portal.calls();
        // Two applies but one request: an inhibitor that already holds must not ask again. The
        // assertion also guards the index used below.
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].window, QString());
        EXPECT_EQ(calls[0].flags, 4u | 8u); // suspend and idle
        EXPECT_EQ(calls[0].options.value(QStringLiteral("reason")).toString(), QStringLiteral("live"));
        EXPECT_TRUE(m_logind.calls().isEmpty()) << "the portal answered: logind is not asked";
        EXPECT_TRUE(m_portal.closed().isEmpty());

        inhibitor.clear();
        EXPECT_FALSE(inhibitor.isApplied());
        // There is no wait here, so the close must have reached the portal by the time clear
        // returns. It has to name the very request that apply received.
        EXPECT_EQ(m_portal.closed(), QStringList{calls[0].request});
        inhibitor.clear();
        // Still one: a second clear has nothing left to close.
        EXPECT_EQ(m_portal.closed().size(), 1);
    }
    {
        // suspend alone; the end of the holder closes its request
        PowerInhibitor inhibitor(PowerInhibitor::SystemAwake);
        inhibitor.apply();
        // The count includes the request of the block above, so this one sits at index 1.
        ASSERT_EQ(m_portal.calls().size(), 2);
        EXPECT_EQ(m_portal.calls()[1].flags, 4u);
    }
    // No clear was called in that block; the destructor closed the second request.
    EXPECT_EQ(m_portal.closed().size(), 2);

    // a session without the portal: logind's lock instead
    ASSERT_TRUE(m_portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop")));
    // Only the service name is gone, the session bus still runs. A new inhibitor must notice that
    // and turn to logind.
    PowerInhibitor inhibitor(PowerInhibitor::SystemAndDisplayAwake);
    inhibitor.apply();
    ASSERT_TRUE(inhibitor.isApplied());
    // Unchanged at two, since the request no longer reaches the portal.
    EXPECT_EQ(m_portal.calls().size(), 2);
    const QList<FakeLogind::Call> locks = m_logind.calls();
    ASSERT_EQ(locks.size(), 1);
    EXPECT_EQ(locks[0].args, QStringList({"sleep:idle", "Quillon", "live", "block"}));
    inhibitor.clear();
    // Logind has no close call to record, so the release is seen by polling the read end, which
    // the test then closes itself.
    EXPECT_TRUE(testsupport::waitFor([&] { return hungUp(locks[0].readEnd); }, 5000));
    ::close(locks[0].readEnd);
}
