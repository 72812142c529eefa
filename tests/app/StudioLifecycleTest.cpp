// The whole program from start to exit, as a user meets it: it is started as its own
// process under Xvfb against the stand-in services and PulseAudio, and observed
// through its log, its files and a second start.
#include "account/UserInfoManager.h"
#include "platform/utility/Util.h"

#include "StudioDevConfig.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QSettings>

#include <gtest/gtest.h>


#include <memory>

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
    testsupport::standinReset();
    testsupport::writeStudioDevConfig();
}

void storeSignedInAccount()
{
    UserInfoManager writer;
    writer.userInfo()->passport = QStringLiteral("streamer@example.com");
    writer.userInfo()->token = QStringLiteral("stored-token");
    writer.userInfo()->loggedIn = true;
    writer.saveUserInfoFile();
}

struct Studio
{
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    void start(const QStringList &args = {})
    {
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(programPath(), args);
        ASSERT_TRUE(process->waitForStarted(10000)) << programPath().toStdString();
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
    storeSignedInAccount();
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
    storeSignedInAccount();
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
    storeSignedInAccount();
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
    storeSignedInAccount();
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
