// The whole program from start to exit, as a user meets it: it is started as its own
// process under Xvfb against the stand-in services and PulseAudio, and observed
// through its log, its files and a second start.
#include "account/UserInfoManager.h"
#include "platform/os/osinfo/OsInfo.h"
#include "platform/utility/Util.h"

#include "StoredAccount.h"
#include "StudioDevConfig.h"
#include "StudioWindows.h"
#include "StudioScene.h"
#include "TestSupport.h"
#include "quillon/BuildInfo.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSize>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

QString programPath()
{
    return qEnvironmentVariable("QUILLON_BINARY_DIR") + QStringLiteral("/bin/ZyOrvenna");
}

// Every application log line written so far (all runs of this test program).
QString appLogText()
{
    QString text;
    QDirIterator it(Util::getLogPath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFileInfo(path).fileName().contains(QStringLiteral("ZyOrvenna"), Qt::CaseInsensitive)
            && !path.contains(QStringLiteral("/app"), Qt::CaseInsensitive))
            continue;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

int countOf(const QString &needle)
{
    return appLogText().count(needle);
}

void withoutPageHost()
{
    QFile dev(DevConfig::filePath());
    ASSERT_TRUE(dev.open(QIODevice::ReadOnly));
    QByteArray text = dev.readAll();
    dev.close();
    const int at = text.indexOf("\nh5Host=");
    ASSERT_GE(at, 0);
    text.remove(at + 1, text.indexOf('\n', at + 1) - at);
    ASSERT_TRUE(dev.open(QIODevice::WriteOnly | QIODevice::Truncate));
    dev.write(text);
}

// A fresh profile: no data folder, the stand-in's settings, nothing scripted.
void freshProfile()
{
    QDir(Util::getAppdataPath()).removeRecursively();
    QDir().mkpath(Util::getConfigsPath());
    // What an earlier test scripted must not reach this one.
    ASSERT_TRUE(testsupport::standinReset());
    testsupport::writeStudioDevConfig();
}

struct Studio
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QString workingFolder; // empty: the test's own

    void start(const QStringList &args = {}, const QString &program = programPath())
    {
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        if (!workingFolder.isEmpty())
            process->setWorkingDirectory(workingFolder);
        process->start(program, args);
        ASSERT_TRUE(process->waitForStarted(10000)) << program.toStdString();
    }
    // Ends when it ends by itself; kills it only when a test has already failed.
    int waitExit(int ms = 60000)
    {
        if (!testsupport::waitFor([this] { return process->state() == QProcess::NotRunning; }, ms)) {
            process->kill();
            process->waitForFinished(5000);
            return -1;
        }
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
    }
    ~Studio()
    {
        if (process->state() != QProcess::NotRunning) {
            if (::testing::Test::HasFailure())
                std::fprintf(stderr, "---- the studio's threads when the test failed\n%s\n",
                             qUtf8Printable(testsupport::stacksOf(process->processId())));
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

// A second start of the program with these arguments; its exit code.
int secondStart(const QStringList &args)
{
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(programPath(), args);
    if (!second.waitForStarted(10000))
        return -1;
    if (!testsupport::waitFor([&] { return second.state() == QProcess::NotRunning; }, 60000)) {
        second.kill();
        second.waitForFinished(5000);
        return -1;
    }
    return second.exitCode();
}

bool waitForLog(const QString &needle, int atLeast, int ms = 60000)
{
    return testsupport::waitFor([&] { return countOf(needle) >= atLeast; }, ms);
}

} // namespace

TEST(StudioLifecycle, StoredTokenOpensStudioSecondStartRaisesItForceQuitSavesEverything)
{
    freshProfile();
    testsupport::storeSignedInAccount();
    const int shownBefore = countOf(QStringLiteral("[Application] main window shown"));
    const int exitsBefore = countOf(QStringLiteral("exit successfully"));

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Application] main window shown"), shownBefore + 1))
        << appLogText().right(4000).toStdString();
    EXPECT_GE(countOf(QStringLiteral("AutoLogin _exchange_cookie ok")), 1);

    // A second start with arguments hands them over and ends with 1.
    EXPECT_EQ(secondStart({QStringLiteral("a"), QStringLiteral("b")}), 1);
    EXPECT_GE(countOf(QStringLiteral("send argv to primary instance and exit...")), 1);

    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);

    const QString log = appLogText();
    EXPECT_EQ(log.count(QStringLiteral("[Application] devices shut down")), 1) << "once per quit";
    // The two second starts end before the log line of a clean exit: only the first writes it.
    EXPECT_EQ(log.count(QStringLiteral("exit successfully")), exitsBefore + 1);
    EXPECT_TRUE(QFile::exists(Util::getConfigsPath() + QStringLiteral("/SceneConfig.json")));
    QSettings config(Util::getConfigsPath() + QStringLiteral("/AppConfig.ini"), QSettings::IniFormat);
    EXPECT_TRUE(config.contains(QStringLiteral("Audio/inputSonarel")));
    EXPECT_TRUE(config.contains(QStringLiteral("Audio/outputSonarel")));
    const QJsonObject mic = QJsonDocument::fromJson(config.value(QStringLiteral("Audio/inputSonarel")).toByteArray()).object();
    EXPECT_TRUE(mic.contains(QStringLiteral("volume")));
}

TEST(StudioLifecycle, NoStoredTokenOpensLoginDialogAndForceQuitEndsCleanly)
{
    freshProfile();
    // Without a page host the dialog stays on the built-in page, which never signs in.
    withoutPageHost();
    const int needBefore = countOf(QStringLiteral("no need to login, token is empty"));
    const int exitsBefore = countOf(QStringLiteral("exit successfully"));
    const int shownBefore = countOf(QStringLiteral("[Application] main window shown"));

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("no need to login, token is empty"), needBefore + 1));
    // The login page is a browser view of the runtime: wait until it was asked for.
    ASSERT_TRUE(testsupport::waitFor([] {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                            QStringLiteral("--class"), QStringLiteral("ZyOrvenna")});
        p.waitForFinished(5000);
        return !p.readAllStandardOutput().trimmed().isEmpty();
    }, 30000)) << "a visible window of the program (the login dialog)";

    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);
    EXPECT_EQ(countOf(QStringLiteral("exit successfully")), exitsBefore + 1);
    EXPECT_EQ(countOf(QStringLiteral("[Application] main window shown")), shownBefore)
        << "no studio without a sign-in";
}

TEST(StudioLifecycle, UnreachableSignInRetriesOnceThenPromptsAndQuitEnds)
{
    freshProfile();
    testsupport::storeSignedInAccount();
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{{"path", "/sapi/exchange/c"}, {"drop", true}}));
    const int retryBefore = countOf(QStringLiteral("retry auto login 1/1 after 1000ms"));
    const int promptBefore = countOf(QStringLiteral("show prompt after retryCount=1/1"));
    const int exitsBefore = countOf(QStringLiteral("exit successfully"));

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("show prompt after retryCount=1/1"), promptBefore + 1));
    EXPECT_EQ(countOf(QStringLiteral("retry auto login 1/1 after 1000ms")), retryBefore + 1);

    // "/ForceQuit" ends the prompt as "退出" would.
    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);
    EXPECT_EQ(countOf(QStringLiteral("exit successfully")), exitsBefore + 1);
}

TEST(StudioLifecycle, StartedFromAFolderWithPluginsItTakesNoneOfThemAndNamesTheSystem)
{
    freshProfile();
    withoutPageHost();
    const QString mark = testsupport::scratchDir() + QStringLiteral("/plugin-mark");
    QFile::remove(mark);
    qputenv("QUILLON_PLUGIN_MARK", QFile::encodeName(mark));
    // The system's name and version as the reports and request headers give them.
    int major = 0, minor = 0, micro = 0;
    OsInfo::kernelVersion(&major, &minor, &micro);
    const QString startLine = QStringLiteral("os: %1 %2.%3.%4, version: " QUILLON_VERSION ", channel: " QUILLON_CHANNEL_ID ", "
                                             "commandLine: \"\"")
                                  .arg(OsInfo::osName()).arg(major).arg(minor).arg(micro);
    const int startsBefore = countOf(QStringLiteral("os: "));
    const int namedBefore = countOf(startLine);

    Studio studio;
    studio.workingFolder = QStringLiteral(START_FOLDER);
    studio.start();
    ASSERT_TRUE(testsupport::waitFor([&] {
        return countOf(QStringLiteral("os: ")) > startsBefore
               || studio.process->state() == QProcess::NotRunning;
    }, 60000));
    qunsetenv("QUILLON_PLUGIN_MARK");
    EXPECT_FALSE(QFile::exists(mark)) << "the start folder's platforms/libqxcb.so was loaded";
    ASSERT_EQ(studio.process->state(), QProcess::Running);

    EXPECT_EQ(countOf(startLine), namedBefore + 1) << appLogText().right(2000).toStdString();

    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);
}

TEST(StudioLifecycle, ItsLogsDumpsAndReportsAreTheUsersAlone)
{
    // The usual desktop mask, under which plain folders and files are open to all.
    const mode_t mask = ::umask(022);
    freshProfile();
    testsupport::storeSignedInAccount();
    // A dump an earlier run left: the start queues a report of it.
    QFile dump(Util::getDumpPath() + QStringLiteral("/earlier.dmp"));
    ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
    dump.write("ZyOrvenna crash dump\n");
    dump.close();
    ASSERT_TRUE(dump.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString shown = QStringLiteral("[Application] main window shown");
    const QString queued = QStringLiteral("LogFileWorker queued dump task=");
    const int shownBefore = countOf(shown);
    const int queuedBefore = countOf(queued);

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(shown, shownBefore + 1));
    ASSERT_TRUE(waitForLog(queued, queuedBefore + 1));
    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);
    ::umask(mask);

    const QString data = Util::getAppdataPath();
    EXPECT_EQ(testsupport::fileMode(data), 0700);
    int files = 0;
    for (const QString &folder : {QStringLiteral("/Logs"), QStringLiteral("/Dumps"), QStringLiteral("/ReportQueue")}) {
        EXPECT_EQ(testsupport::fileMode(data + folder), 0700) << folder.toStdString();
        QDirIterator it(data + folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const bool isFolder = it.fileInfo().isDir();
            files += isFolder ? 0 : 1;
            EXPECT_EQ(testsupport::fileMode(path), isFolder ? 0700 : 0600) << path.toStdString();
        }
    }
    EXPECT_GE(files, 3) << "logs, the dump and the queued report's request.json";
}

namespace {

struct WindowBox
{
    QString id;
    QRect rect;
};

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The program's visible top-level windows with their screen rectangles.
QList<WindowBox> visibleWindows(qint64 pid)
{
    QList<WindowBox> out;
    const QStringList ids = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--pid"), QString::number(pid), QStringLiteral("")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        const QString geometry = run(QStringLiteral("xdotool"),
                                     {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        QHash<QString, int> v;
        for (const QString &line : geometry.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                v.insert(line.left(eq), line.mid(eq + 1).toInt());
        }
        out.append({id, QRect(v.value(QStringLiteral("X")), v.value(QStringLiteral("Y")),
                              v.value(QStringLiteral("WIDTH")), v.value(QStringLiteral("HEIGHT")))});
    }
    return out;
}

void clickAt(const QPoint &p)
{
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                                    QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("click"),
                                    QStringLiteral("1")});
}

} // namespace

TEST(StudioLifecycle, CloseButtonAndConfirmedQuitPromptSaveSceneAndDevices)
{
    freshProfile();
    testsupport::storeSignedInAccount();
    const int shownBefore = countOf(QStringLiteral("[Application] main window shown"));
    const int exitsBefore = countOf(QStringLiteral("exit successfully"));

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Application] main window shown"), shownBefore + 1));
    const qint64 pid = studio.process->processId();
    WindowBox main;
    ASSERT_TRUE(testsupport::waitFor([&] {
        for (const WindowBox &w : visibleWindows(pid)) {
            if (w.rect.width() >= 1000)
                main = w;
        }
        return !main.id.isEmpty();
    }, 20000));

    // The stand-in's update server offers a new version: its prompt comes first ("取消").
    auto dialogOf = [&](int width, int height) {
        WindowBox found;
        testsupport::waitFor([&] {
            for (const WindowBox &w : visibleWindows(pid)) {
                if (w.rect.width() == width && w.rect.height() == height)
                    found = w;
            }
            return !found.id.isEmpty();
        }, 15000);
        return found;
    };
    const WindowBox update = dialogOf(434, 302);
    ASSERT_FALSE(update.id.isEmpty()) << "the update prompt";
    clickAt(update.rect.topLeft() + QPoint(153, 236));
    ASSERT_TRUE(testsupport::waitFor([&] {
        for (const WindowBox &w : visibleWindows(pid)) {
            if (w.id == update.id)
                return false;
        }
        return true;
    }, 10000));

    // The close button sits at the right end of the 48-pixel caption; then "确认".
    clickAt(QPoint(main.rect.right() - 26, main.rect.top() + 24));
    const WindowBox prompt = dialogOf(378, 208);
    ASSERT_FALSE(prompt.id.isEmpty()) << "the quit prompt";
    clickAt(prompt.rect.topLeft() + QPoint(255, 142));

    EXPECT_EQ(studio.waitExit(), 0);
    EXPECT_EQ(countOf(QStringLiteral("exit successfully")), exitsBefore + 1);
    EXPECT_TRUE(QFile::exists(Util::getConfigsPath() + QStringLiteral("/SceneConfig.json")));
    QSettings config(Util::getConfigsPath() + QStringLiteral("/AppConfig.ini"), QSettings::IniFormat);
    EXPECT_TRUE(config.contains(QStringLiteral("Audio/inputSonarel")));
    EXPECT_TRUE(config.contains(QStringLiteral("Audio/outputSonarel")));
}

TEST(StudioLifecycle, SilentUpdateServerDoesNotKeepTheStudioClosed)
{
    freshProfile();
    {
        QFile dev(DevConfig::filePath());
        ASSERT_TRUE(dev.open(QIODevice::Append));
        dev.write("\n[Update]\ngateTimeoutMs=1500\n");
    }
    testsupport::storeSignedInAccount();
    ASSERT_TRUE(testsupport::standinScript(
        QJsonObject{{"path", "/update/manifest.json"}, {"delay_ms", 60000}}));
    const int shownBefore = countOf(QStringLiteral("[Application] main window shown"));
    const int gateBefore = countOf(QStringLiteral("[Update] gate timeout"));

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Application] main window shown"), shownBefore + 1, 30000));
    EXPECT_EQ(countOf(QStringLiteral("[Update] gate timeout")), gateBefore + 1);

    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);
}

TEST(StudioLifecycle, LoginPageSignInOpensTheStudio)
{
    freshProfile(); // no stored account: the login page of the stand-in signs in
    const int needBefore = countOf(QStringLiteral("no need to login, token is empty"));
    const int shownBefore = countOf(QStringLiteral("[Application] main window shown"));
    const int exitsBefore = countOf(QStringLiteral("exit successfully"));

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("no need to login, token is empty"), needBefore + 1));
    ASSERT_TRUE(waitForLog(QStringLiteral("[Application] main window shown"), shownBefore + 1))
        << appLogText().right(4000).toStdString();

    // The page's own sign-in reached the account service with the page's token.
    bool pageToken = false;
    for (const QJsonObject &r : testsupport::standinRequests()) {
        if (r.value(QStringLiteral("path")).toString().startsWith(QStringLiteral("/sapi/exchange/c"))
            && r.value(QStringLiteral("body")).toString().contains(QStringLiteral("page-token")))
            pageToken = true;
    }
    EXPECT_TRUE(pageToken);

    const qint64 pid = studio.process->processId();
    WindowBox main;
    ASSERT_TRUE(testsupport::waitFor([&] {
        for (const WindowBox &w : visibleWindows(pid)) {
            if (w.rect.width() >= 1000)
                main = w;
        }
        return !main.id.isEmpty();
    }, 20000));

    // What the screen shows where the studio stands: painted, not a black hole.
    QImage shot;
    int painted = 0;
    const bool lit = testsupport::waitFor([&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QRect area = main.rect.intersected(shot.rect());
        painted = 0;
        int samples = 0;
        for (int y = area.top(); y <= area.bottom(); y += 8) {
            for (int x = area.left(); x <= area.right(); x += 8) {
                ++samples;
                if (qGray(shot.pixel(x, y)) > 16)
                    ++painted;
            }
        }
        return samples > 0 && painted * 4 >= samples;
    }, 15000);
    // Kept with the test's folder (QUILLON_KEEP_TEMP=1 keeps it) for a look by eye.
    shot.save(testsupport::scratchDir() + QStringLiteral("/studio.png"));
    EXPECT_TRUE(lit) << "lit samples " << painted << ": the main window area is black";

    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);
    EXPECT_EQ(countOf(QStringLiteral("exit successfully")), exitsBefore + 1);
}

namespace {

// The lines one process wrote. Each line names its thread, and the GUI thread's id is
// the process id.
QStringList linesOf(qint64 pid)
{
    QStringList out;
    const QString tag = QStringLiteral("] [%1] ").arg(pid);
    for (const QString &line : appLogText().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.contains(tag))
            out << line;
    }
    return out;
}

QString lineWith(const QStringList &lines, const QString &needle)
{
    for (const QString &line : lines) {
        if (line.contains(needle))
            return line;
    }
    return {};
}

QDateTime stampOf(const QString &line)
{
    return QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// The process id a line names.
qint64 pidOf(const QString &line)
{
    const int open = line.indexOf(QStringLiteral("] ["));
    const int close = open < 0 ? -1 : line.indexOf(QLatin1Char(']'), open + 3);
    return close < 0 ? 0 : line.mid(open + 3, close - open - 3).toLongLong();
}

// Running and not merely waiting to be reaped.
bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int at = text.lastIndexOf(')');
    return at > 0 && at + 2 < text.size() && text.at(at + 2) != 'Z';
}

void settle(int ms)
{
    testsupport::waitFor([] { return false; }, ms);
}

// The update server has nothing to offer, so no update prompt stands over the studio.
void noUpdateOnOffer()
{
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{{"path", "/update/manifest.json"}, {"status", 404}}));
}

// The studio is the one wide window; the search also names the screen's root window.
bool isStudioWindow(const WindowBox &w)
{
    return w.rect.width() >= 1000 && w.rect != QGuiApplication::primaryScreen()->geometry();
}

WindowBox studioWindowOf(qint64 pid)
{
    WindowBox main;
    testsupport::waitFor([&] {
        for (const WindowBox &w : visibleWindows(pid)) {
            if (isStudioWindow(w))
                main = w;
        }
        return !main.id.isEmpty();
    }, 20000);
    return main;
}

bool studioWindowVisible(qint64 pid)
{
    for (const WindowBox &w : visibleWindows(pid)) {
        if (isStudioWindow(w))
            return true;
    }
    return false;
}

WindowBox windowSized(qint64 pid, const QSize &size, int ms = 15000)
{
    WindowBox found;
    testsupport::waitFor([&] {
        for (const WindowBox &w : visibleWindows(pid)) {
            if (w.rect.size() == size)
                found = w;
        }
        return !found.id.isEmpty();
    }, ms);
    return found;
}

// The avatar and the name sit left of the caption's divider; a click there opens the
// user card, whose lower button logs out; its prompt is answered "确认".
void signOutThroughTheCard(qint64 pid, const WindowBox &main)
{
    WindowBox card;
    for (int fromRight : {155, 170, 185, 200}) {
        clickAt(QPoint(main.rect.right() - fromRight, main.rect.top() + 24));
        card = windowSized(pid, QSize(226, 217), 3000);
        if (card.id.isEmpty())
            card = windowSized(pid, QSize(226, 238), 500);
        if (!card.id.isEmpty())
            break;
    }
    ASSERT_FALSE(card.id.isEmpty()) << "the user card";
    clickAt(card.rect.topLeft() + QPoint(113, card.rect.height() == 217 ? 184 : 205));
    const WindowBox prompt = windowSized(pid, QSize(378, 208));
    ASSERT_FALSE(prompt.id.isEmpty()) << "the log-out prompt";
    clickAt(prompt.rect.topLeft() + QPoint(255, 142));
}

// The close button sits at the right end of the 48-pixel caption; then "确认".
void quitThroughThePrompt(qint64 pid, const WindowBox &main)
{
    clickAt(QPoint(main.rect.right() - 26, main.rect.top() + 24));
    const WindowBox prompt = windowSized(pid, QSize(378, 208));
    ASSERT_FALSE(prompt.id.isEmpty()) << "the quit prompt";
    clickAt(prompt.rect.topLeft() + QPoint(255, 142));
}

// A desktop opener that only notes what it is asked to open; it goes first on the
// studio's PATH.
struct RecordingOpener
{
    QString dir = testsupport::scratchDir() + QStringLiteral("/opener");
    QString record = dir + QStringLiteral("/opened.txt");

    RecordingOpener()
    {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        QFile script(dir + QStringLiteral("/xdg-open"));
        if (script.open(QIODevice::WriteOnly)) {
            script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(record).toUtf8());
            script.close();
        }
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), dir + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        return env;
    }
    QStringList opened() const
    {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

} // namespace

TEST(StudioLifecycle, LogShortcutOpensTheLogOncePerKeyPress)
{
    freshProfile();
    testsupport::storeSignedInAccount();
    noUpdateOnOffer();
    const int shownBefore = countOf(QStringLiteral("[Application] main window shown"));
    RecordingOpener opener;

    Studio studio;
    studio.process->setProcessEnvironment(opener.environment());
    studio.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Application] main window shown"), shownBefore + 1));
    const qint64 pid = studio.process->processId();
    const WindowBox main = studioWindowOf(pid);
    ASSERT_FALSE(main.id.isEmpty());
    run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), main.id});
    settle(500);

    struct KeyCase
    {
        const char *what;
        QStringList xdotool;
        int opens;
    };
    // The X server itself takes Control+Alt+F7 (the switch to console 7) before any
    // program sees the press; with Shift held too the key reaches the studio as F7.
    const QString f7 = QStringLiteral("ctrl+alt+shift+F7");
    const KeyCase cases[] = {
        {"one press", {QStringLiteral("key"), f7}, 1},
        {"two presses", {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("400"), f7, f7}, 2},
        {"held down while the key repeats",
         {QStringLiteral("keydown"), f7, QStringLiteral("sleep"), QStringLiteral("2"), QStringLiteral("keyup"), f7},
         1},
        {"without alt", {QStringLiteral("key"), QStringLiteral("ctrl+shift+F7")}, 0},
        {"without control", {QStringLiteral("key"), QStringLiteral("alt+shift+F7")}, 0},
        {"other key", {QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+F8")}, 0},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = opener.opened().size();
        run(QStringLiteral("xdotool"), c.xdotool);
        if (c.opens > 0) {
            EXPECT_TRUE(testsupport::waitFor([&] { return opener.opened().size() >= before + c.opens; }, 10000));
        }
        settle(1000); // a repeat or a second receiver would have opened it again by now
        EXPECT_EQ(opener.opened().size(), before + c.opens);
    }

    // What was opened is the log this run is writing, as a local file.
    const QStringList opened = opener.opened();
    ASSERT_FALSE(opened.isEmpty());
    const QUrl url(opened.first().trimmed());
    EXPECT_TRUE(url.isLocalFile()) << opened.first().toStdString();
    EXPECT_TRUE(url.toLocalFile().startsWith(Util::getLogPath())) << opened.first().toStdString();
    EXPECT_TRUE(QFile::exists(url.toLocalFile()));
    EXPECT_EQ(linesOf(pid).filter(QStringLiteral("[Log] shortcut opens the application log")).size(), opened.size());

    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);
}

TEST(StudioLifecycle, ShutDownWaitForTheBrowserRuntimeIsBounded)
{
    freshProfile();
    testsupport::storeSignedInAccount();
    noUpdateOnOffer();
    const int shownBefore = countOf(QStringLiteral("[Application] main window shown"));

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Application] main window shown"), shownBefore + 1));
    const qint64 pid = studio.process->processId();
    // The studio's pages are browser views of the runtime: wait until one has loaded.
    ASSERT_TRUE(testsupport::waitFor([&] {
        return !lineWith(linesOf(pid), QStringLiteral("OnDocumentComplete")).isEmpty();
    }, 30000));

    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);

    // From the end of the event loop to the runtime's stop: the views closed, the wait
    // for the runtime's clients and the stop itself.
    const QStringList lines = linesOf(pid);
    const QString loopEnded = lineWith(lines, QStringLiteral("exit successfully"));
    const QString stopped = lineWith(lines, QStringLiteral("[Vellumor] runtime stopped"));
    ASSERT_FALSE(loopEnded.isEmpty());
    ASSERT_FALSE(stopped.isEmpty()) << lines.join(QLatin1Char('\n')).right(3000).toStdString();
    const qint64 waited = stampOf(loopEnded).msecsTo(stampOf(stopped));
    EXPECT_GE(waited, 0);
    // At most the 3000 ms wait and one 100 ms tick, with room for a busy machine.
    EXPECT_LE(waited, 3000 + 100 + 1500) << stopped.toStdString();
    // A wait that ended early found no client left; one that ran out said so.
    if (lines.filter(QStringLiteral("FATAL cef cleanup timeout")).isEmpty()) {
        EXPECT_TRUE(lineWith(lines, QStringLiteral("runtime stopped with clients")).isEmpty());
    }
}

TEST(StudioLifecycle, AfterLogoutASecondStartLeavesTheStudioHiddenBehindTheLoginDialog)
{
    freshProfile();
    testsupport::storeSignedInAccount();
    noUpdateOnOffer();
    // Without a page host the login dialog stays on the built-in page, which never signs in.
    withoutPageHost();
    const int shownBefore = countOf(QStringLiteral("[Application] main window shown"));
    const int logoutBefore = countOf(QStringLiteral("用户退出登陆成功"));
    const int downBefore = countOf(QStringLiteral("[Application] devices shut down"));

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(QStringLiteral("[Application] main window shown"), shownBefore + 1));
    const qint64 pid = studio.process->processId();
    const WindowBox main = studioWindowOf(pid);
    ASSERT_FALSE(main.id.isEmpty());

    signOutThroughTheCard(pid, main);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(waitForLog(QStringLiteral("用户退出登陆成功"), logoutBefore + 1, 15000));

    const QSize loginSize(857, 570);
    ASSERT_FALSE(windowSized(pid, loginSize).id.isEmpty()) << "the login dialog";
    EXPECT_TRUE(testsupport::waitFor([&] { return !studioWindowVisible(pid); }, 5000));

    // A second start now finds nobody signed in: the studio stays hidden.
    EXPECT_EQ(secondStart({}), 1);
    settle(1500);
    EXPECT_FALSE(studioWindowVisible(pid)) << "the hidden studio came back without a sign-in";
    EXPECT_FALSE(windowSized(pid, loginSize, 1000).id.isEmpty()) << "the login dialog is still up";

    // Quitting from here still saves the scene and the devices.
    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_EQ(studio.waitExit(), 0);
    EXPECT_EQ(countOf(QStringLiteral("[Application] devices shut down")), downBefore + 1);
}

TEST(StudioLifecycle, StackOverflowOnAThreadOfTheRendererLeavesADumpAndTheCrashLines)
{
    for (const char *thread : {"render", "worker"}) {
        SCOPED_TRACE(thread);
        freshProfile();
        testsupport::storeSignedInAccount();
        noUpdateOnOffer();

        // The probe overflows the thread's stack once its main window shows.
        qputenv("QUILLON_PROBE_THREAD", thread);
        Studio studio;
        studio.start({}, qEnvironmentVariable("QUILLON_BINARY_DIR") + QStringLiteral("/bin/studiocrashprobe"));
        qunsetenv("QUILLON_PROBE_THREAD");
        EXPECT_EQ(studio.waitExit(), -2) << "a crash";
        EXPECT_EQ(studio.process->exitCode(), SIGSEGV);

        QStringList dumps;
        QDirIterator it(Util::getDumpPath(), {QStringLiteral("*.dmp")}, QDir::Files);
        while (it.hasNext())
            dumps.append(it.next());
        ASSERT_EQ(dumps.size(), 1);
        QFile file(dumps.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString dump = QString::fromUtf8(file.readAll());
        const auto field = [&dump](const char *key) {
            const QRegularExpression re(QStringLiteral("^%1=(\\S*)").arg(QLatin1String(key)),
                                        QRegularExpression::MultilineOption);
            return re.match(dump).captured(1);
        };
        EXPECT_EQ(field("signal"), QString::number(SIGSEGV));
        EXPECT_NE(field("thread"), field("pid")) << "written on the thread that overflowed";
        // An overflow faults next to the stack pointer: just below it, or a little above
        // where the faulting frame was already entered (an instrumented build does that).
        const qlonglong address = qlonglong(field("address").toULongLong(nullptr, 16));
#if defined(__x86_64__)
        const qlonglong sp = qlonglong(field("rsp").toULongLong(nullptr, 16));
#else
        const qlonglong sp = qlonglong(field("sp").toULongLong(nullptr, 16));
#endif
        EXPECT_LT(std::llabs(sp - address), 65536) << dump.left(3000).toStdString();
        const QString id = field("event_id");
        ASSERT_EQ(id.size(), 36);
        EXPECT_EQ(countOf(QStringLiteral("sentry event_id:") + id), 1);
    }
}

TEST(StudioLifecycle, RestartCodeStartsTheProgramAgainWithRebootOnceTheInstanceIsFree)
{
    freshProfile();
    testsupport::storeSignedInAccount();
    noUpdateOnOffer();
    const QString reboot = QStringLiteral("commandLine: \"/Reboot\"");
    const QString shown = QStringLiteral("[Application] main window shown");
    const int rebootsBefore = countOf(reboot);
    const int shownBefore = countOf(shown);
    const int forwardedBefore = countOf(QStringLiteral("send argv to primary instance and exit..."));
    const int refusedBefore = countOf(QStringLiteral("failed to create single instance mutex"));
    const int exitsBefore = countOf(QStringLiteral("exit successfully"));

    // The studio's own entry, told to end its event loop with the restart code.
    Studio studio;
    studio.start({}, qEnvironmentVariable("QUILLON_BINARY_DIR") + QStringLiteral("/bin/restartprobe"));
    const qint64 firstPid = studio.process->processId();
    // The exit status carries the code's low eight bits.
    EXPECT_EQ(studio.waitExit(), 2025 & 0xff);
    ASSERT_TRUE(waitForLog(reboot, rebootsBefore + 1, 30000));

    // The restarted process is not a child of this test: end it by its id if the test fails.
    qint64 rebootedPid = 0;
    for (const QString &line : appLogText().split(QLatin1Char('\n'))) {
        if (line.contains(reboot))
            rebootedPid = pidOf(line);
    }
    ASSERT_GT(rebootedPid, 0);
    struct Reaper
    {
        qint64 pid;
        ~Reaper()
        {
            if (processAlive(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
    } reaper{rebootedPid};

    // It found the lock and the socket free: it became the first instance and built the
    // studio, instead of handing "/Reboot" to the ending process.
    ASSERT_TRUE(waitForLog(shown, shownBefore + 2));
    const QStringList rebooted = linesOf(rebootedPid);
    EXPECT_FALSE(lineWith(rebooted, shown).isEmpty());
    EXPECT_EQ(countOf(QStringLiteral("send argv to primary instance and exit...")), forwardedBefore);
    EXPECT_EQ(countOf(QStringLiteral("failed to create single instance mutex")), refusedBefore);
    // It began after the first one had left its event loop.
    const QString firstExit = lineWith(linesOf(firstPid), QStringLiteral("exit successfully"));
    ASSERT_FALSE(firstExit.isEmpty());
    EXPECT_LE(stampOf(firstExit), stampOf(rebooted.value(0)));

    // An ordinary exit (code 0) starts nothing.
    EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
    EXPECT_TRUE(testsupport::waitFor([&] { return !processAlive(rebootedPid); }, 30000));
    EXPECT_EQ(countOf(QStringLiteral("exit successfully")), exitsBefore + 2);
    settle(2000);
    EXPECT_EQ(countOf(reboot), rebootsBefore + 1);
}

namespace {

// The stand-in offers an update of this kind (1 forced); its installer only records
// how it was started, beside itself in the program's temporary folder.
void offerUpdate(int upgradeType)
{
    const QJsonObject data{{"version", "1.1.4.0"},
                           {"downloadUrl", testsupport::standinUrl() + "/update/ZyOrvennaSetup.sh"},
                           {"upgradeTip", "Stand-in release notes"},
                           {"upgradeType", upgradeType},
                           {"channelId", 4703811821.0}};
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{
        {"path", "/update/manifest.json"}, {"body", QJsonObject{{"code", 200}, {"data", data}}}}));
}

QString installerRecord()
{
    return Util::getTempPath() + QStringLiteral("/installer-args.txt");
}

struct UpdateCase
{
    const char *name;
    bool signedIn;   // a stored account: the studio's prompt; else the login dialog's
    int upgradeType; // 1: forced
    bool download;   // "立即更新" (else the other button: "取消" or "退出应用")
    bool studioEnds;
    bool installerStarts;
};

class StudioUpdate : public ::testing::TestWithParam<UpdateCase> {};

} // namespace

TEST_P(StudioUpdate, ADownloadedOrForcedUpdateEndsTheStudio)
{
    const UpdateCase &c = GetParam();
    freshProfile();
    QFile::remove(installerRecord());
    if (c.signedIn)
        testsupport::storeSignedInAccount();
    else
        withoutPageHost(); // the built-in page never signs in: the login dialog stays
    offerUpdate(c.upgradeType);

    Studio studio;
    studio.start();
    const qint64 pid = studio.process->processId();
    WindowBox prompt;
    ASSERT_TRUE(testsupport::waitFor([&] {
        for (const WindowBox &w : visibleWindows(pid)) {
            if (w.rect.width() == 434 && w.rect.height() == 302)
                prompt = w;
        }
        return !prompt.id.isEmpty();
    }, 60000)) << "the update prompt";
    // The two buttons sit side by side, centred, 116 wide with 16 between them.
    clickAt(prompt.rect.topLeft() + QPoint(c.download ? 283 : 151, 236));

    if (c.studioEnds) {
        EXPECT_EQ(studio.waitExit(60000), 0);
    } else {
        // The prompt goes, the program stays.
        ASSERT_TRUE(testsupport::waitFor([&] {
            for (const WindowBox &w : visibleWindows(pid)) {
                if (w.id == prompt.id)
                    return false;
            }
            return true;
        }, 10000));
        QThread::msleep(1500);
        EXPECT_EQ(studio.process->state(), QProcess::Running);
        EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
        EXPECT_EQ(studio.waitExit(), 0);
    }
    if (c.installerStarts) {
        ASSERT_TRUE(testsupport::waitFor([] { return QFile::exists(installerRecord()); }, 10000));
        QFile record(installerRecord());
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        EXPECT_EQ(record.readAll().trimmed().toStdString(), "/AutoInstall=1");
    } else {
        EXPECT_FALSE(QFile::exists(installerRecord()));
    }
}

INSTANTIATE_TEST_SUITE_P(Callers, StudioUpdate, ::testing::Values(
    UpdateCase{"StudioDownload", true, 0, true, true, true},
    UpdateCase{"StudioForcedDownload", true, 1, true, true, true},
    UpdateCase{"StudioForcedQuitButton", true, 1, false, true, false},
    UpdateCase{"StudioCancel", true, 0, false, false, false},
    UpdateCase{"LoginDownload", false, 0, true, true, true},
    UpdateCase{"LoginForcedQuitButton", false, 1, false, true, false}),
    [](const ::testing::TestParamInfo<UpdateCase> &caseInfo) { return std::string(caseInfo.param.name); });

namespace {

struct Ended
{
    int code = -1; // -2: ended by a signal
    QString out;
    QString err;
};

// Runs the program to its end with these changes to the environment (an empty value
// removes the variable), its two output channels kept apart.
Ended runToEnd(const QStringList &args, const QMap<QString, QString> &changes = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(programPath(), args);
    Ended e;
    if (!p.waitForStarted(10000))
        return e;
    if (!testsupport::waitFor([&] { return p.state() == QProcess::NotRunning; }, 60000)) {
        p.kill();
        p.waitForFinished(5000);
        return e;
    }
    e.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    e.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    e.err = QString::fromLocal8Bit(p.readAllStandardError());
    return e;
}

QStringList dumpsUnder(const QString &folder)
{
    QStringList dumps;
    QDirIterator it(folder, {QStringLiteral("*.dmp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        dumps << it.next();
    return dumps;
}

enum class Ending { QuitPrompt, UpdateInstall, SignOut, ForcedQuit };

struct EndingCase
{
    const char *name;
    bool external; // the studio starts in the external-stream mode
    Ending ending;
};

class StudioEnding : public ::testing::TestWithParam<EndingCase> {};

// The picture paths of the current landscape scene's sources in the scene file.
QStringList currentScenePictures()
{
    QFile file(Util::getConfigsPath() + QStringLiteral("/SceneConfig.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no scene file>")};
    const QJsonObject set = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("scenes0")).toObject();
    const QJsonObject scene = set.value(QString::number(set.value(QStringLiteral("current")).toInt())).toObject();
    QStringList paths;
    for (const QJsonValue &input : scene.value(QStringLiteral("inputs")).toArray())
        paths << input.toObject().value(QStringLiteral("path")).toString();
    return paths;
}

} // namespace

// With no display to open a window on, one line on stderr says why and what to do,
// and the program ends with a failure code, not an abort, leaving no crash dump.
TEST(StudioLifecycle, WithoutADisplayOneLineSaysWhyAndNoDumpIsLeft)
{
    freshProfile();
    struct Case
    {
        const char *name;
        QMap<QString, QString> env;
        const char *says;
    };
    const Case cases[] = {
        {"no DISPLAY", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, "DISPLAY is not set"},
        {"a display nobody serves", {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
         "cannot open the display :97"},
        {"Wayland asked for, no compositor",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-97"}}, "no Wayland compositor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Ended e = runToEnd({}, c.env);
        EXPECT_EQ(e.code, 1) << e.err.toStdString();
        const QStringList lines = e.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << e.err.toStdString();
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("ZyOrvenna: "))) << e.err.toStdString();
        EXPECT_TRUE(lines.first().contains(QLatin1String(c.says))) << e.err.toStdString();
        EXPECT_TRUE(e.out.isEmpty()) << e.out.toStdString();
    }
    EXPECT_EQ(dumpsUnder(Util::getAppdataPath()), QStringList());
}

// A running studio: a second start says on stderr that it handed over, "/ForceQuit"
// that it asked the studio to close; the studio's windows carry the icon; the
// developer settings reach the log, not the terminal.
TEST(StudioLifecycle, SecondStartSaysItHandedOverWindowsHaveTheIconSettingsStayInTheLog)
{
    freshProfile();
    testsupport::storeSignedInAccount();
    const int shownBefore = countOf(QStringLiteral("[Application] main window shown"));
    const int settingsBefore = countOf(QStringLiteral("DevConfig:"));

    QProcess studio;
    studio.start(programPath(), QStringList());
    ASSERT_TRUE(studio.waitForStarted(10000));
    ASSERT_TRUE(waitForLog(QStringLiteral("[Application] main window shown"), shownBefore + 1))
        << appLogText().right(4000).toStdString();

    const Ended second = runToEnd({});
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.err.trimmed().toStdString(),
              "ZyOrvenna: the studio is already running: this start was handed over to it");

    // Every visible window of the studio carries the launcher's icon in the sizes
    // installed for it, so a taskbar never scales one big picture down.
    const QStringList windows = testsupport::studioWindows();
    ASSERT_FALSE(windows.isEmpty());
    for (const QString &w : windows)
        EXPECT_EQ(testsupport::iconSizes(w), QList<int>({48, 64, 128, 256})) << "window " << w.toStdString();

    const Ended quit = runToEnd({QStringLiteral("/ForceQuit")});
    EXPECT_EQ(quit.code, 1);
    EXPECT_EQ(quit.err.trimmed().toStdString(), "ZyOrvenna: the running studio was asked to close");
    ASSERT_TRUE(testsupport::waitFor([&] { return studio.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(studio.exitCode(), 0);

    const QString terminal = QString::fromLocal8Bit(studio.readAllStandardOutput() + studio.readAllStandardError());
    EXPECT_FALSE(terminal.contains(QStringLiteral("DevConfig:"))) << terminal.left(3000).toStdString();
    EXPECT_FALSE(terminal.contains(QStringLiteral("[LiveService]"))) << terminal.left(3000).toStdString();
    EXPECT_FALSE(second.err.contains(QStringLiteral("DevConfig:")));
    // the studio's and the two second starts' own
    EXPECT_EQ(countOf(QStringLiteral("DevConfig:")), settingsBefore + 3);
}

TEST_P(StudioEnding, TheSceneFileKeepsEverySource)
{
    const EndingCase &c = GetParam();
    freshProfile();
    QFile::remove(installerRecord());
    testsupport::storeSignedInAccount();
    const QString picture = testsupport::scratchDir() + QStringLiteral("/ending.png");
    testsupport::writePictureScene(picture, QColor(20, 60, 160), QColor(200, 120, 40));
    if (c.external) {
        QSettings config(Util::getConfigsPath() + QStringLiteral("/AppConfig.ini"), QSettings::IniFormat);
        config.setValue(QStringLiteral("App/streamMode"), 1);
    }
    if (c.ending == Ending::UpdateInstall)
        offerUpdate(0);
    else
        noUpdateOnOffer();
    if (c.ending == Ending::SignOut)
        withoutPageHost(); // the login dialog after the sign-out stays on its built-in page
    const QString shown = QStringLiteral("[Application] main window shown");
    const int shownBefore = countOf(shown);
    const int logoutBefore = countOf(QStringLiteral("用户退出登陆成功"));

    Studio studio;
    studio.start();
    ASSERT_TRUE(waitForLog(shown, shownBefore + 1));
    const qint64 pid = studio.process->processId();
    const WindowBox main = studioWindowOf(pid);
    ASSERT_FALSE(main.id.isEmpty());
    // The mode the studio started in has the display: the external stream's player, or
    // the scene with its picture.
    if (c.external) {
        ASSERT_TRUE(testsupport::waitFor([&] {
            return !lineWith(linesOf(pid), QStringLiteral("[Preview] update player geometry")).isEmpty();
        }, 30000)) << "the external-stream mode";
    }
    settle(1500);

    switch (c.ending) {
    case Ending::QuitPrompt:
        quitThroughThePrompt(pid, main);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        break;
    case Ending::UpdateInstall: {
        const WindowBox prompt = windowSized(pid, QSize(434, 302), 30000);
        ASSERT_FALSE(prompt.id.isEmpty()) << "the update prompt";
        clickAt(prompt.rect.topLeft() + QPoint(283, 236)); // "立即更新"
        break;
    }
    case Ending::SignOut:
        signOutThroughTheCard(pid, main);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(waitForLog(QStringLiteral("用户退出登陆成功"), logoutBefore + 1, 15000));
        EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
        break;
    case Ending::ForcedQuit:
        EXPECT_EQ(secondStart({QStringLiteral("/ForceQuit")}), 1);
        break;
    }
    EXPECT_EQ(studio.waitExit(60000), 0);
    if (c.ending == Ending::UpdateInstall) {
        EXPECT_TRUE(testsupport::waitFor([] { return QFile::exists(installerRecord()); }, 10000))
            << "the update was installed";
    }
    EXPECT_EQ(currentScenePictures().join(QLatin1Char('|')).toStdString(), picture.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Modes, StudioEnding, ::testing::Values(
    EndingCase{"NormalQuitPrompt", false, Ending::QuitPrompt},
    EndingCase{"NormalUpdateInstall", false, Ending::UpdateInstall},
    EndingCase{"NormalSignOut", false, Ending::SignOut},
    EndingCase{"NormalForcedQuit", false, Ending::ForcedQuit},
    EndingCase{"ExternalQuitPrompt", true, Ending::QuitPrompt},
    EndingCase{"ExternalUpdateInstall", true, Ending::UpdateInstall},
    EndingCase{"ExternalSignOut", true, Ending::SignOut},
    EndingCase{"ExternalForcedQuit", true, Ending::ForcedQuit}),
    [](const ::testing::TestParamInfo<EndingCase> &caseInfo) { return std::string(caseInfo.param.name); });
