/*
 * Drives a NativeEventFilter with real kernel uevents, made by writing to sysfs, and with a forged
 * netlink broadcast, then checks what comes out. Events for a registered subsystem pass through
 * the filter's quiet period and reach NativeEventCounters, which hands its callback a running
 * number. The filter must be registered and watched before the first poke, and the waits run the
 * event loop so that its notifications and timers can fire.
 */
#include "app/NativeEventCounters.h"
#include "app/NativeEventFilter.h"

#include "TestSupport.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A device this test may poke: the kernel re-announces it, nothing else changes.
const char kDeviceUevent[] = "/sys/class/mem/null/uevent";
const char kOtherUevent[] = "/sys/class/vc/vcs/uevent";

bool poke(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write("add\n") == 4;
}

TEST(NativeEventFilterDevices, ABurstOfKernelEventsSettlesIntoOneChange)
{
    NativeEventFilter filter;
    filter.registerNotifications({QStringLiteral("mem")});
    QList<int> sequences;
    NativeEventCounters counters([&](int n) { sequences.append(n); }, nullptr);
    counters.watch(&filter);

    if (!poke(kDeviceUevent))
        GTEST_SKIP() << "sysfs is read-only here";
    // With the first poke this makes five events about 300 ms apart. Each gap is shorter than the
    // quiet period, so the five must collapse into one change.
    for (int i = 0; i < 4; ++i) {
        testsupport::waitFor([] { return false; }, 300);
        ASSERT_TRUE(poke(kDeviceUevent));
    }
    // Timers never fire early: nothing before the quiet period has passed.
    testsupport::waitFor([] { return false; }, 1000);
    EXPECT_TRUE(sequences.isEmpty());
    EXPECT_TRUE(testsupport::waitFor([&] { return !sequences.isEmpty(); }, 10000));
    // Outlasts another full quiet period, so a wrongly split burst would show up as a second
    // number.
    testsupport::waitFor([] { return false; }, NativeEventFilter::kDebounceMs + 500);
    EXPECT_EQ(sequences, QList<int>{1});

    // The next burst is number 2; a device class not watched starts nothing.
    ASSERT_TRUE(poke(kOtherUevent));
    testsupport::waitFor([] { return false; }, NativeEventFilter::kDebounceMs + 800);
    EXPECT_EQ(sequences, QList<int>{1});
    ASSERT_TRUE(poke(kDeviceUevent));
    EXPECT_TRUE(testsupport::waitFor([&] { return sequences.size() == 2; }, 10000));
    EXPECT_EQ(sequences, (QList<int>{1, 2}));
}

TEST(NativeEventFilterDevices, EventsFromProcessesAreIgnored)
{
    NativeEventFilter filter;
    filter.registerNotifications({QStringLiteral("mem")});
    int changes = 0;
    QObject::connect(&filter, &NativeEventFilter::deviceChanged, [&] { ++changes; });

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(fd, 0);
    sockaddr_nl to {};
    to.nl_family = AF_NETLINK;
    to.nl_groups = 1;
    static const char fake[] = "add@/devices/virtual/mem/null\0ACTION=add\0"
                               "DEVPATH=/devices/virtual/mem/null\0SUBSYSTEM=mem\0";
    // The fields are separated by NUL bytes, so the length must come from sizeof; strlen would
    // stop after the first field.
    const ssize_t sent = ::sendto(fd, fake, sizeof fake, 0, reinterpret_cast<sockaddr *>(&to),
                                  sizeof to);
    ::close(fd);
    if (sent < 0)
        GTEST_SKIP() << "this process may not broadcast uevents";
    testsupport::waitFor([] { return false; }, NativeEventFilter::kDebounceMs + 800);
    EXPECT_EQ(changes, 0);
}

TEST(NativeEventFilterMessages, NeverConsumesAMessage)
{
    NativeEventFilter filter;
    long result = 0;
    int dummy = 0;
    // Returning false lets Qt go on handling the message.
    EXPECT_FALSE(filter.nativeEventFilter("xcb_generic_event_t", &dummy, &result));
}

} // namespace
