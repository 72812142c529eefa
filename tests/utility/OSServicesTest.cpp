/*
 * Checks thin wrappers over operating system services against the system itself: the clock, lock
 * files, uname and environment variables, with a temporary directory tree in place of sysfs. The
 * lock test needs XDG_RUNTIME_DIR and the identity test QUILLON_TEST_TMP in the environment
 * beforehand. Environment and scale factor are shared by the whole process, so the tests that
 * change them undo it at their end.
 */
#include "platform/os/osinfo/OsInfo.h"
#include "platform/utility/HighDpiScaling.h"
#include "platform/utility/OSUtility.h"
#include "platform/utility/PerfCounter.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/utsname.h>

TEST(PerfCounter, AbsoluteSleepsAndPastDeadlines)
{
    const uint64_t start = PerfCounter::nanoSeconds();
    EXPECT_GT(start, 0u);
    // a deadline already gone: no sleep, and the caller learns it was late
    EXPECT_FALSE(PerfCounter::sleepToNanoSeconds(start - 1));
    EXPECT_FALSE(PerfCounter::sleepToNanoSeconds(0));

    // 20 ms ahead, far enough that the call really has to sleep; true means the deadline was met
    // by sleeping.
    const uint64_t deadline = PerfCounter::nanoSeconds() + 20'000'000;
    EXPECT_TRUE(PerfCounter::sleepToNanoSeconds(deadline));
    EXPECT_GE(PerfCounter::nanoSeconds(), deadline);

    // a paced call in time advances the reference by exactly one interval; one that a
    // busy machine let run past its slot starts afresh from its own time
    uint64_t last = PerfCounter::nanoSeconds();
    int onTime = 0;
    for (int i = 0; i < 5; ++i) {
        // Worked out before the call, which overwrites last. With last at 1000 ms the target is
        // 1050 ms: a call in time leaves exactly 1050, a late one leaves its own later time.
        const uint64_t target = last + 50'000'000;
        PerfCounter::sleepToTargetInterval(&last, 50'000'000);
        EXPECT_GE(last, target);
        EXPECT_GE(PerfCounter::nanoSeconds(), last);
        onTime += last == target;
    }
    // One kept slot out of five is enough, so a loaded machine does not fail the test.
    EXPECT_GE(onTime, 1) << "no paced call kept its slot";

    // a reference far in the past restarts from now instead of racing to catch up
    uint64_t stale = PerfCounter::nanoSeconds() - 1'000'000'000;
    // Adding one 5 ms interval to a reference 1 s old would leave it about 995 ms behind. The 500
    // ms bound below tells that apart from a restart at the present time.
    PerfCounter::sleepToTargetInterval(&stale, 5'000'000);
    EXPECT_LE(stale, PerfCounter::nanoSeconds());
    EXPECT_GT(stale, PerfCounter::nanoSeconds() - 500'000'000);
}

TEST(OSUtility, SingleInstanceIsHeldOnce)
{
    const QString name = QStringLiteral("{D6A4F623-B303-4EF9-8C56-A2F7A7B6F299}");
    const quint64 first = OSUtility::createSingleInstance(name);
    ASSERT_NE(first, 0u);
    // A zero handle means refused, and this holds for a second request from the same process too.
    EXPECT_EQ(OSUtility::createSingleInstance(name), 0u);

    // another process is refused as well while the handle is held
    const QString lockFile = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/ZyOrvenna-")
                             + name + QStringLiteral(".lock");
    // flock creates a missing file and would then lock it without trouble, so a wrong path has to
    // be caught first.
    ASSERT_TRUE(QFile::exists(lockFile));
    // With -n flock does not wait: it returns 1 when the lock is held elsewhere, otherwise the
    // exit code of true, which is 0.
    EXPECT_EQ(QProcess::execute(QStringLiteral("flock"),
                                {QStringLiteral("-n"), lockFile, QStringLiteral("true")}),
              1);

    // a name that looks like a path stays in the runtime folder
    const quint64 other = OSUtility::createSingleInstance(QStringLiteral("../../escape"));
    ASSERT_NE(other, 0u);
    // For a runtime folder /run/user/1000 the path checked here resolves to /run/escape.lock.
    EXPECT_FALSE(QFile::exists(QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR")
                                               + QStringLiteral("/../../escape.lock"))));
    OSUtility::destroySingleInstance(other);

    OSUtility::destroySingleInstance(first);
    OSUtility::destroySingleInstance(first); // twice, or a foreign value: nothing happens
    OSUtility::destroySingleInstance(12345);
    // The lock must be free after the first destroy, whether or not the file itself is still
    // there.
    EXPECT_EQ(QProcess::execute(QStringLiteral("flock"),
                                {QStringLiteral("-n"), lockFile, QStringLiteral("true")}),
              0);
    const quint64 again = OSUtility::createSingleInstance(name);
    EXPECT_NE(again, 0u);
    OSUtility::destroySingleInstance(again);
    // An empty name gets no handle.
    EXPECT_EQ(OSUtility::createSingleInstance(QString()), 0u);
}

TEST(OSUtility, MachineIdentityFromTheSystem)
{
    // a fake sysfs tree stands for the firmware tables
    const QString root = qEnvironmentVariable("QUILLON_TEST_TMP") + QStringLiteral("/sysfs");
    const QString dmi = root + QStringLiteral("/class/dmi/id");
    QDir().mkpath(dmi);
    // Truncating lets a later call replace a value. The assertion leaves only the lambda, so a
    // failed open is reported but the test goes on.
    auto put = [&](const char *name, const char *value) {
        QFile f(dmi + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(value);
    };
    // The values end in a newline as in sysfs, while the expected strings have none: the reader
    // has to trim.
    put("product_name", "Quill Book 14\n");
    put("board_name", "QB14-MB\n");
    put("board_serial", "SN-4711\n");
    qputenv("QUILLON_SYSFS_ROOT", QFile::encodeName(root));

    EXPECT_EQ(OSUtility::machineName(), QStringLiteral("Quill Book 14"));
    EXPECT_EQ(OSUtility::baseboardSerialNumber(), QStringLiteral("SN-4711"));
    // Filled beforehand to show that the call overwrites what the caller passed in.
    QString serial = QStringLiteral("stale");
    const QString code = OSUtility::machineCode(&serial);
    EXPECT_EQ(serial, QStringLiteral("SN-4711"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(code).hasMatch());
    EXPECT_EQ(code, OSUtility::machineCode(nullptr)); // stable
    QFile machineId(QStringLiteral("/etc/machine-id"));
    // Not every system has this file; without it the check is left out. Otherwise the code must
    // not show the raw machine id, compared without case because the code is in capitals.
    if (machineId.open(QIODevice::ReadOnly)) {
        const QByteArray raw = machineId.readAll().trimmed();
        EXPECT_FALSE(code.contains(QString::fromLatin1(raw), Qt::CaseInsensitive));
    }

    // firmware placeholders name no machine
    put("product_name", "To Be Filled By O.E.M.\n");
    // The files change while the root stays the same, so the expectations below also require
    // values to be read again on each call. The name falls back to the board's, and the serial,
    // still SN-4711 from before, must be cleared.
    put("board_serial", "Default string\n");
    EXPECT_EQ(OSUtility::machineName(), QStringLiteral("QB14-MB"));
    OSUtility::machineCode(&serial);
    EXPECT_TRUE(serial.isEmpty());
    qunsetenv("QUILLON_SYSFS_ROOT");

    EXPECT_FALSE(OSUtility::computerName().isEmpty());
}

TEST(OsInfo, NamesThisSystemWithTheKernelVersion)
{
    struct utsname uts {};
    ASSERT_EQ(::uname(&uts), 0);
    // A release such as 6.8.0-45-generic splits into 6, 8, 0, 45 and generic, giving "Linux
    // 6.8.0". A third part that is missing or not a number, as in 6.9-rc1, counts as 0.
    const QStringList parts = QString::fromLatin1(uts.release).split(QRegularExpression(QStringLiteral("[.-]")));
    ASSERT_GE(parts.size(), 2);
    const QString expected = QStringLiteral("Linux %1.%2.%3")
                                 .arg(parts[0].toInt())
                                 .arg(parts[1].toInt())
                                 .arg(parts.size() > 2 ? parts[2].toInt() : 0);
    EXPECT_EQ(OsInfo::versionTriple(), expected);
    EXPECT_EQ(OsInfo::osName(), QStringLiteral("Linux"));
    EXPECT_EQ(OsInfo::osText(), QString::fromUtf8("\xe5\xb9\xb3\xe5\x8f\xb0\xef\xbc\x9aLinux"));
}

TEST(HighDpiScaling, OneFactorForTheWholeDesktop)
{
    // the shared test main already made the application: only the bookkeeping is checked
    HighDpiScaling::initialize(1.5);
    EXPECT_FLOAT_EQ(HighDpiScaling::scaleFactor(), 1.5f);
    // The 1.0 passed in must not come back: a point far off and a null window both get the
    // desktop's 1.5.
    EXPECT_FLOAT_EQ(HighDpiScaling::monitorScaleFactor(QPoint(5000, 10), 1.0f), 1.5f);
    EXPECT_FLOAT_EQ(HighDpiScaling::monitorScaleFactor(nullptr, 1.0f), 1.5f);
    EXPECT_EQ(HighDpiScaling::dpiAwareness(), HighDpiScaling::PerMonitorDpiAware);
    HighDpiScaling::finalize();
    // Left set, the variable would be inherited by every process started later.
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_SCALE_FACTOR"));

    // A negative factor is not usable and falls back to 1.0.
    HighDpiScaling::initialize(-1.0);
    EXPECT_FLOAT_EQ(HighDpiScaling::scaleFactor(), 1.0f);
    HighDpiScaling::finalize();
}
