// NetworkMonitor: the forced switch, and the kernel's own view followed in a
// private network namespace where the test makes and breaks a link itself.
#include "platform/utility/NetworkMonitor.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace testsupport;

TEST(NetworkMonitor, ForcedStateOverridesAndSignalsEachChange)
{
    // Start comes before the spy is attached, so a signal sent while the monitor finds its first
    // state is not counted.
    NetworkMonitor monitor;
    monitor.start();
    const bool initial = monitor.isOnline();
    QSignalSpy spy(&monitor, &NetworkMonitor::networkStateChanged);

    // The forced value is the opposite of what the monitor found, so the test works with or
    // without a network: an initial true forces Offline and isOnline must turn false.
    NetworkMonitor::setForcedState(initial ? NetworkMonitor::ForcedState::Offline
                                           : NetworkMonitor::ForcedState::Online);
    EXPECT_EQ(monitor.isOnline(), !initial);
    NetworkMonitor::setForcedState(initial ? NetworkMonitor::ForcedState::Offline
                                           : NetworkMonitor::ForcedState::Online);
    // None hands the answer back to the monitor's own view, which is the second and last change.
    // It also matters for later tests, since the switch belongs to the class and outlives this
    // monitor.
    NetworkMonitor::setForcedState(NetworkMonitor::ForcedState::None);
    EXPECT_EQ(monitor.isOnline(), initial);

    ASSERT_EQ(spy.count(), 2); // the repeated force changed nothing
    EXPECT_EQ(spy[0][0].toBool(), !initial);
    EXPECT_EQ(spy[1][0].toBool(), initial);
}

TEST(NetworkMonitor, EnvironmentSwitchStartsOffline)
{
    // The variable has to be set before the monitor exists and starts. It is removed before the
    // check, so the state must hold without it.
    qputenv("QUILLON_FORCE_OFFLINE", "1");
    NetworkMonitor monitor;
    monitor.start();
    qunsetenv("QUILLON_FORCE_OFFLINE");
    EXPECT_FALSE(monitor.isOnline());
    NetworkMonitor::setForcedState(NetworkMonitor::ForcedState::None);
}

namespace {

// True only when the command started, ended within 10 seconds, did not crash and returned 0. A
// missing ip tool therefore fails the caller's assertion.
bool ip(const QStringList &args)
{
    QProcess process;
    process.start("ip", args);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

// Runs only inside the namespace that the next test makes.
TEST(NetworkMonitorNamespace, DISABLED_FollowsLinkAndAddressChanges)
{
    // Guards the host: run by hand with disabled tests enabled, the commands below would otherwise
    // change the machine's real interfaces.
    if (qEnvironmentVariable("QUILLON_NETNS_CHILD") != "1")
        GTEST_SKIP() << "only in a private network namespace";
    NetworkMonitor monitor;
    ASSERT_TRUE(monitor.start());
    EXPECT_FALSE(monitor.isOnline()); // nothing but a loopback that is down
    QSignalSpy spy(&monitor, &NetworkMonitor::networkStateChanged);

    ASSERT_TRUE(ip({"link", "set", "lo", "up"}));
    // The condition is never true, so this waits out its whole timeout and gives an unwanted
    // signal time to arrive.
    waitFor([] { return false; }, 500);
    EXPECT_EQ(spy.count(), 0); // loopback does not count
    EXPECT_FALSE(monitor.isOnline());

    // A veth end has a carrier only while its peer is up too. The address and the peer come first,
    // so raising qv0 completes the link and a single change to online is expected.
    ASSERT_TRUE(ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"}));
    ASSERT_TRUE(ip({"addr", "add", "10.77.0.1/24", "dev", "qv0"}));
    ASSERT_TRUE(ip({"link", "set", "qv1", "up"}));
    ASSERT_TRUE(ip({"link", "set", "qv0", "up"}));
    ASSERT_TRUE(waitFor([&spy] { return spy.count() >= 1; }));
    EXPECT_TRUE(spy.last()[0].toBool());
    EXPECT_TRUE(monitor.isOnline());

    ASSERT_TRUE(ip({"link", "set", "qv0", "down"}));
    ASSERT_TRUE(waitFor([&spy] { return spy.count() >= 2; }));
    EXPECT_FALSE(spy.last()[0].toBool());
    EXPECT_FALSE(monitor.isOnline());
    // One signal for online and one for offline: the steps in between must not add any.
    EXPECT_EQ(spy.count(), 2);
}

TEST(NetworkMonitorNamespace, KernelChangesReachTheSignal)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUILLON_NETNS_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The test binary runs itself again in a new network namespace. The filter repeats the
    // disabled test's name, so a rename must be made here too, or the child runs no test.
    child.start("unshare", {"--net", "--", QCoreApplication::applicationFilePath(),
                            "--gtest_also_run_disabled_tests",
                            "--gtest_filter=NetworkMonitorNamespace.DISABLED_FollowsLinkAndAddressChanges"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    // A child that fails before gtest prints its first RUN line never got its namespace, which is
    // a skip. A failure after that line is a real one.
    if (output.contains("unshare failed") || (child.exitCode() != 0 && !output.contains("[ RUN")))
        GTEST_SKIP() << "no private network namespace here: " << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 is not enough, because a child that skipped or matched no test also returns it.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
