// `cmake --install` into a folder of the test's own, then the installed studio started
// from there: its layout, its launcher file, and the files the program finds.
#include "platform/utility/Util.h"

#include "StudioDevConfig.h"
#include "StudioWindows.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

struct Done
{
    int code = -1;
    QString out;
};

Done runTool(const QString &program, const QStringList &args, int ms = 300000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Done d;
    if (!p.waitForStarted(10000))
        return d;
    if (!testsupport::waitFor([&] { return p.state() == QProcess::NotRunning; }, ms)) {
        p.kill();
        p.waitForFinished(5000);
        return d;
    }
    d.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    d.out = QString::fromLocal8Bit(p.readAll());
    return d;
}

QString appLogText()
{
    QString text;
    QDirIterator it(Util::getLogPath() + QStringLiteral("/App"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

QSet<QString> entries(const QString &dir)
{
    const QStringList list = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    return QSet<QString>(list.begin(), list.end());
}

// A process runs that was started as this program (the render process keeps the
// name it was started by when it becomes the engine's).
bool runningProgram(const QString &program)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').value(0) == program.toUtf8())
            return true;
    }
    return false;
}

} // namespace

TEST(Install, InstalledStudioFindsItsFilesAndItsLauncherIsValid)
{
    const QString prefix = testsupport::scratchDir() + QStringLiteral("/prefix");
    const Done install = runTool(QStringLiteral(QUILLON_CMAKE_COMMAND),
                                 {QStringLiteral("--install"), qEnvironmentVariable("QUILLON_BINARY_DIR"),
                                  QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(install.code, 0) << install.out.toStdString();

    // the program in bin/, nothing else: its helpers are not the user's commands and
    // sit in libexec/ZyOrvenna/; their files in share/ZyOrvenna/
    EXPECT_EQ(entries(prefix + QStringLiteral("/bin")), QSet<QString>({"ZyOrvenna"}));
    const QString helpers = prefix + QStringLiteral("/libexec/ZyOrvenna");
    EXPECT_EQ(entries(helpers), QSet<QString>({"Corvane", "crashpad_handler"}));
    const QString share = prefix + QStringLiteral("/share/ZyOrvenna");
    EXPECT_TRUE(QFileInfo::exists(share + QStringLiteral("/ZyOrvennaService.ini")));
    EXPECT_EQ(QDir(share + QStringLiteral("/fonts")).entryList({QStringLiteral("*.ttf")}).size(), 3);
    EXPECT_TRUE(QFileInfo::exists(share + QStringLiteral("/images/logo.ico")));
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/ZyOrvenna.svg")));
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/icons/hicolor/256x256/apps/ZyOrvenna.png")));

    // the launcher as a desktop reads it
    const QString desktop = prefix + QStringLiteral("/share/applications/ZyOrvenna.desktop");
    const Done valid = runTool(QStringLiteral("desktop-file-validate"), {desktop});
    EXPECT_EQ(valid.code, 0);
    EXPECT_TRUE(valid.out.trimmed().isEmpty()) << valid.out.toStdString();
    QSettings entry(desktop, QSettings::IniFormat);
    const QString program = prefix + QStringLiteral("/bin/ZyOrvenna");
    EXPECT_EQ(entry.value(QStringLiteral("Desktop Entry/Exec")).toString(), program);
    EXPECT_EQ(entry.value(QStringLiteral("Desktop Entry/Icon")).toString(), QStringLiteral("ZyOrvenna"));

    // the installed studio, on a profile without a page host (the dialog stays on its
    // built-in page): it finds its fonts and service settings beside it, loads its
    // libraries from the prefix, and a second start closes it
    QDir(Util::getAppdataPath()).removeRecursively();
    testsupport::writeStudioDevConfig();
    {
        QSettings dev(DevConfig::filePath(), QSettings::IniFormat);
        dev.remove(QStringLiteral("App/h5Host"));
    }
    QProcess studio;
    studio.setProcessChannelMode(QProcess::ForwardedChannels);
    studio.start(program, QStringList());
    ASSERT_TRUE(studio.waitForStarted(10000));
    const QString fonts = QStringLiteral("[Fonts] loaded=3 folder=") + share + QStringLiteral("/fonts");
    const QString services = QStringLiteral("[ServiceConfig] file=") + share + QStringLiteral("/ZyOrvennaService.ini present=1");
    EXPECT_TRUE(testsupport::waitFor([&] { return appLogText().contains(fonts); }, 60000)) << appLogText().toStdString();
    EXPECT_TRUE(appLogText().contains(services));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(studio.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromLatin1(maps.readAll());
    EXPECT_TRUE(mapped.contains(prefix + QStringLiteral("/lib/ZyOrvenna/libUtility.so")));
    EXPECT_FALSE(mapped.contains(qEnvironmentVariable("QUILLON_BINARY_DIR") + QStringLiteral("/lib/")));

    EXPECT_TRUE(testsupport::waitFor([&] { return appLogText().contains(QLatin1String("no need to login")); }, 60000));
    // Without a page host the login page is not there: the dialog shows the studio's
    // own message (not the engine's error page), under the icons installed for the
    // launcher.
    EXPECT_TRUE(testsupport::waitFor([&] { return appLogText().contains(QLatin1String("[Login] page not reached")); },
                                     60000));
    QStringList windows;
    EXPECT_TRUE(testsupport::waitFor([&] { return !(windows = testsupport::studioWindows()).isEmpty(); }, 30000));
    for (const QString &w : windows)
        EXPECT_EQ(testsupport::iconSizes(w), QList<int>({48, 64, 128, 256})) << "window " << w.toStdString();
    // the login page renders in the installed Corvane, and the crash reporter found its helper
    const QString corvane = helpers + QStringLiteral("/Corvane");
    EXPECT_TRUE(testsupport::waitFor([&] { return runningProgram(corvane); }, 60000));
    EXPECT_FALSE(appLogText().contains(QLatin1String("render process program missing")));
    EXPECT_FALSE(appLogText().contains(QLatin1String("upload helper missing")));
    EXPECT_EQ(runTool(program, {QStringLiteral("/ForceQuit")}, 60000).code, 1);
    EXPECT_TRUE(testsupport::waitFor([&] { return studio.state() == QProcess::NotRunning; }, 60000));
    if (studio.state() != QProcess::NotRunning) {
        studio.kill();
        studio.waitForFinished(5000);
    }
    EXPECT_EQ(studio.exitCode(), 0);
}
