// The data disk fills up, before the studio starts or while it runs: a save that
// cannot be written whole leaves the previous file as it was, says so in the log and
// lands once the disk has room again; the log writer loses lines, not the program.
//
// Each case runs in a child of this program inside a user and mount namespace of its
// own, on a small tmpfs that is the data folder (no root needed, nothing mounted
// outside the child).
#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "platform/utility/LogWrapper.h"
#include "platform/utility/Util.h"
#include "scene/SceneConfig.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Environment variable that tells the two roles of this program apart: unset in the parent, and
// set to the mount point in the child.
constexpr char kInside[] = "QUILLON_FULL_DISK";

enum class Store { Scene, Account, Settings, Log };

struct DiskCase
{
    // Serves as the test's name suffix and as part of its mount folder, so it must be unique and
    // made of letters, digits or underscores.
    const char *name;
    Store store;
    bool fullAtStart; // else the disk fills while the store is in use
};

// The tmpfs the child runs on: filled with one file until the disk refuses, emptied by
// removing it.
struct Disk
{
    // Read when the object is built, so a Disk makes sense only in the child, where the variable
    // names the tmpfs.
    QString filler = qEnvironmentVariable(kInside) + QStringLiteral("/filler");

    void fill()
    {
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        static const char block[4096] = {};
        // Ends at the first write that stores nothing. With 1 MiB of tmpfs and 4096-byte blocks
        // that takes at most 256 full blocks; a short write just leads to another try.
        while (::write(fd, block, sizeof block) > 0) {
        }
        // Saved at once, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        // Makes sure the loop stopped for lack of space and not for some other error, which would
        // leave room for the saves under test.
        ASSERT_EQ(error, ENOSPC);
    }
    // The descriptor is already closed by then, so removing the name really gives the space back.
    void free() { ASSERT_TRUE(QFile::remove(filler)); }
};

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file distinct from an empty one, so comparing before and after
    // also notices a file that has vanished.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QJsonArray oneImage(const QString &name)
{
    return QJsonArray{QJsonObject{{"type", 0}, {"prototype", "Pictora"}, {"name", name}, {"path", "/pictures/" + name}}};
}

// The names of the current scene's sources as the file holds them.
QStringList sourcesInFile()
{
    // A missing or half-written file parses to an empty object and so gives an empty list, which
    // lets callers poll this function while a save is still pending.
    const QJsonObject root = QJsonDocument::fromJson(bytesOf(SceneConfig::filePath())).object();
    const QJsonObject set = root.value(QStringLiteral("scenes0")).toObject();
    // The current scene's number is also its key: with current at 0 the names come from scenes0,
    // then "0", then inputs.
    const QJsonObject scene = set.value(QString::number(set.value(QStringLiteral("current")).toInt())).toObject();
    QStringList names;
    for (const QJsonValue &input : scene.value(QStringLiteral("inputs")).toArray())
        names << input.toObject().value(QStringLiteral("name")).toString();
    return names;
}

void sceneCase(const DiskCase &c, Disk &disk)
{
    const QString path = SceneConfig::filePath();
    {
        // The scope ends this store before the file is checked. That check does not wait, so the
        // save has to be complete once the store is gone.
        SceneConfig first(nullptr);
        first.setInputSources(oneImage(QStringLiteral("before.png")));
    }
    ASSERT_EQ(sourcesInFile(), QStringList{QStringLiteral("before.png")});
    const QString failed = QStringLiteral("[SceneConfig] save failed, the previous file is kept");

    if (c.fullAtStart) {
        disk.fill();
        // Taken after the disk is full and before the change, so it is exactly what the failed
        // save must leave behind.
        const QByteArray previous = bytesOf(path);
        auto store = std::make_unique<SceneConfig>(nullptr);
        store->setInputSources(oneImage(QStringLiteral("full.png")));
        // The save does not happen inside setInputSources, so the test waits for its log line
        // before looking at the file.
        ASSERT_TRUE(testsupport::waitFor([&] { return testsupport::logHas(failed); }));
        EXPECT_EQ(bytesOf(path), previous);
        // The next save, once there is room, writes it whole.
        disk.free();
        store->setInputSources(oneImage(QStringLiteral("after.png")));
        EXPECT_TRUE(testsupport::waitFor([] { return sourcesInFile() == QStringList{QStringLiteral("after.png")}; }));
        EXPECT_TRUE(testsupport::waitFor([] { return testsupport::logHas(QStringLiteral("[SceneConfig] save works again")); }));
    } else {
        auto store = std::make_unique<SceneConfig>(nullptr);
        store->setInputSources(oneImage(QStringLiteral("live.png")));
        // live.png has to be on disk before the disk fills; otherwise its own save could be the
        // one that fails, and the previous file would still hold before.png.
        ASSERT_TRUE(testsupport::waitFor([] { return sourcesInFile() == QStringList{QStringLiteral("live.png")}; }));
        disk.fill();
        const QByteArray previous = bytesOf(path);
        store->setInputSources(oneImage(QStringLiteral("full.png")));
        ASSERT_TRUE(testsupport::waitFor([&] { return testsupport::logHas(failed); }));
        EXPECT_EQ(bytesOf(path), previous);
        // No change follows: the store's end tries the failed save again.
        disk.free();
        // Destroying the store must write full.png before reset returns, as the next check does
        // not wait.
        store.reset();
        EXPECT_EQ(sourcesInFile(), QStringList{QStringLiteral("full.png")});
    }
}

void accountCase(const DiskCase &c, Disk &disk)
{
    const QString path = userInfoFilePath();
    // Reads through a new manager, so the answer comes from the file and not from the name the
    // tested manager holds in memory.
    auto nickOnDisk = [] {
        UserInfoManager reader;
        return reader.readUserInfoFile(false) ? reader.userInfo()->nickName : QStringLiteral("<unreadable>");
    };
    auto manager = std::make_unique<UserInfoManager>();
    manager->userInfo()->passport = QStringLiteral("streamer@example.com");
    manager->userInfo()->token = QStringLiteral("stored-token");
    manager->userInfo()->loggedIn = true;
    manager->userInfo()->nickName = QStringLiteral("before");
    manager->saveUserInfoFile();
    ASSERT_EQ(nickOnDisk(), QStringLiteral("before"));
    if (c.fullAtStart) {
        // A new run over the stored account.
        manager = std::make_unique<UserInfoManager>();
        // The disk fills before the account is read: loading must work without any free space.
        disk.fill();
        ASSERT_TRUE(manager->readUserInfoFile(false));
    } else {
        disk.fill();
    }
    const QByteArray previous = bytesOf(path);
    manager->userInfo()->nickName = QStringLiteral("full");
    manager->saveUserInfoFile();
    EXPECT_EQ(bytesOf(path), previous);
    // No waiting here, unlike the scene case: saveUserInfoFile reports its failure before it
    // returns.
    EXPECT_TRUE(testsupport::logHas(QStringLiteral("the previous file is kept")));
    disk.free();
    // The nickname is not set again, so the second save also proves that the failed one kept the
    // new value in memory.
    manager->saveUserInfoFile();
    EXPECT_EQ(nickOnDisk(), QStringLiteral("full"));
}

void settingsCase(const DiskCase &c, Disk &disk)
{
    const QString path = Util::getConfigsPath() + QStringLiteral("/AppConfig.ini");
    const QString failed = QStringLiteral("[Config] settings save failed, the previous file is kept name=AppConfig.ini");
    if (c.fullAtStart) {
        {
            // The earlier settings object must be destroyed before the disk fills, since QSettings
            // writes its pending values at the latest in its destructor. AppConfig is first asked
            // for after that, so it starts from this file.
            QDir().mkpath(Util::getConfigsPath());
            QSettings earlier(path, QSettings::IniFormat);
            earlier.setValue(QStringLiteral("Video/bitrate"), 5000);
            earlier.setValue(QStringLiteral("App/streamMode"), 1);
        }
        disk.fill();
        const QByteArray previous = bytesOf(path);
        AppConfig *config = AppConfig::instance();
        config->setValue(QStringLiteral("Video/fps"), 25);
        // sync reports the failure to its caller and also in the log; the value set just before
        // stays readable and goes out with the next sync.
        EXPECT_FALSE(config->sync());
        EXPECT_TRUE(testsupport::logHas(failed));
        EXPECT_EQ(bytesOf(path), previous);
        EXPECT_EQ(config->value(QStringLiteral("Video/fps")).toInt(), 25) << "the new value is not forgotten";
        disk.free();
        EXPECT_TRUE(config->sync());
    } else {
        AppConfig *config = AppConfig::instance();
        config->setValue(QStringLiteral("Video/bitrate"), 5000);
        config->setValue(QStringLiteral("App/streamMode"), 1);
        // Puts the two values on disk while there is room, so the previous file is known to hold
        // them.
        ASSERT_TRUE(config->sync());
        disk.fill();
        const QByteArray previous = bytesOf(path);
        // Saved on Qt's own schedule, from the event loop.
        config->setValue(QStringLiteral("Video/fps"), 25);
        // sync is not called in this branch; waiting lets the event loop run, and that is what
        // triggers the save.
        ASSERT_TRUE(testsupport::waitFor([&] { return testsupport::logHas(failed); }));
        EXPECT_EQ(bytesOf(path), previous);
        disk.free();
        // Tried again by itself once the disk has room.
        EXPECT_TRUE(testsupport::waitFor([] { return testsupport::logHas(QStringLiteral("[Config] settings saved again")); }));
    }
    // The file itself (another settings object would share the store's cache).
    const QByteArray written = bytesOf(path);
    // The line breaks on both sides make each match a whole line, so bitrate=50000 would not pass
    // for bitrate=5000. The two older values must survive next to the new one.
    for (const char *line : {"\nbitrate=5000\n", "\nstreamMode=1\n", "\nfps=25\n"})
        EXPECT_TRUE(written.contains(line)) << line << written.toStdString();
}

void logCase(const DiskCase &c, Disk &disk)
{
    const QString path = Util::getLogPath() + QStringLiteral("/full.log");
    // The folder is made before the disk can fill, so a case that starts full tests the log file
    // and not the creation of its folder.
    QDir().mkpath(Util::getLogPath());
    if (c.fullAtStart)
        disk.fill();
    LogWrapper::Init({{"Full", path.toStdWString()}});
    LogWrapper::WriteLogA("Full", LogWrapper::Info, "%s", "first line");
    // Flushed so that this line is written before the disk fills in the case that starts with
    // room.
    LogWrapper::FlushLog("Full");
    if (!c.fullAtStart)
        disk.fill();
    // More than one page, so that the disk takes part of a block where it has room.
    for (int n = 0; n < 2000; ++n)
        LogWrapper::WriteLogA("Full", LogWrapper::Info, "line lost to the full disk %d", n);
    // Flushed while the disk is still full; lines left waiting could otherwise be written after
    // space returns and nothing would be lost. The 2000 texts alone come to over 56,000 bytes.
    LogWrapper::FlushLog("Full");
    disk.free();
    LogWrapper::WriteLogA("Full", LogWrapper::Critical, "%s", "line after the disk had room");
    // Ends the log writer before the file is read, so the last line is in it.
    LogWrapper::Uninit();

    // Skipping empty parts drops the piece after the final line break, which would otherwise count
    // as the last line.
    const QStringList lines = QString::fromUtf8(bytesOf(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2) << bytesOf(path).right(2000).toStdString();
    // The bracket closes the line's prefix, so this shows that the line came out with its prefix
    // and not just its text.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] line after the disk had room")))
        << lines.last().toStdString();
    // The loss is noted directly before the first line that could be written again, hence the
    // second line from the end. On Linux errno 28 is ENOSPC.
    const QString note = lines.at(lines.size() - 2);
    EXPECT_TRUE(note.startsWith(QStringLiteral("[LogWrapper] ")) && note.contains(QStringLiteral("bytes of log lines lost: write failed errno=28")))
        << note.toStdString();
}

// Carries nothing but the parameter; each case builds its own state in a new process, which also
// gives it fresh singletons.
class FullDisk : public ::testing::TestWithParam<DiskCase> {};

} // namespace

// Runs twice for each case. The parent prepares a folder, starts this same program again with a
// filter for this one case, and judges it by its exit code. The child finds the variable set,
// skips that part and runs the function for its store.
TEST_P(FullDisk, ASaveThatCannotBeWrittenWholeLeavesThePreviousFile)
{
    const DiskCase &c = GetParam();
    if (qEnvironmentVariableIsEmpty(kInside)) {
        const QString mount = testsupport::scratchDir() + QStringLiteral("/disk-") + QLatin1String(c.name);
        // Clears what an earlier run may have left in the folder that serves as mount point.
        QDir(mount).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(mount));
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kInside), mount);
        // Qt takes the data location from this variable on Linux, so the files the child saves
        // land on the small disk.
        env.insert(QStringLiteral("XDG_DATA_HOME"), mount + QStringLiteral("/data"));
        QProcess probe;
        // Tries the same unshare options on a command that does nothing, so a system that forbids
        // them, or has no unshare, leads to a skip and not a failure.
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-Urm"), QStringLiteral("true")});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            GTEST_SKIP() << "no user and mount namespace here (unshare -Urm failed: "
                         << probe.readAllStandardError().trimmed().toStdString() << ")";
        QProcess child;
        child.setProcessEnvironment(env);
        // Passes the child's output through, so its failed expectations show up in the parent's
        // output.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // In the script $1 is the mount point; after the shift, "$@" is this program and its
        // filter. exec replaces the shell, so the exit code the parent sees is the program's own,
        // and 77 stands for a failed mount.
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("mount -t tmpfs -o size=1m,mode=0700 quillon-full \"$1\" || exit 77; shift; "
                                    "exec \"$@\""),
                     QStringLiteral("sh"), mount, QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(info->test_suite_name()),
                                                                QLatin1String(info->name()))});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForFinished(120000));
        // 77 differs from the 0 and 1 a test program returns, so a refused mount is not mistaken
        // for a failed test.
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 77)
            GTEST_SKIP() << "a tmpfs cannot be mounted in a user and mount namespace here";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        // The parent must stop here: going on would run the store's case on its own data folder.
        return;
    }

    // Capturing starts before any store is used, so the log lines the cases wait for are recorded.
    testsupport::captureLogs();
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    // If the data folder lay elsewhere, filling the tmpfs would not touch the saves and the cases
    // would prove nothing.
    ASSERT_TRUE(Util::getAppdataPath().startsWith(qEnvironmentVariable(kInside)));
    Disk disk;
    switch (c.store) {
    case Store::Scene: sceneCase(c, disk); break;
    case Store::Account: accountCase(c, disk); break;
    case Store::Settings: settingsCase(c, disk); break;
    case Store::Log: logCase(c, disk); break;
    }
}

// Pairs each store with both moments of filling. The last argument turns the case's name into the
// suffix of the test name, which the child's filter then picks out.
INSTANTIATE_TEST_SUITE_P(Stores, FullDisk, ::testing::Values(
    DiskCase{"SceneFullAtStart", Store::Scene, true},
    DiskCase{"SceneFullWhileLive", Store::Scene, false},
    DiskCase{"AccountFullAtStart", Store::Account, true},
    DiskCase{"AccountFullWhileLive", Store::Account, false},
    DiskCase{"SettingsFullAtStart", Store::Settings, true},
    DiskCase{"SettingsFullWhileLive", Store::Settings, false},
    DiskCase{"LogFullAtStart", Store::Log, true},
    DiskCase{"LogFullWhileLive", Store::Log, false}),
    [](const ::testing::TestParamInfo<DiskCase> &caseInfo) { return std::string(caseInfo.param.name); });
