/*
 * Starts the built program as a separate process for each command line and compares its exit code
 * and the beginning of its output. The run helper strips the display settings and turns a timeout
 * or a crash into a negative code, so neither can pass for the expected 0. After all runs the test
 * looks for a data folder, which would show that more than the answer had run.
 */
#include "TestSupport.h"
#include "quillon/BuildInfo.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

struct Answer
{
    // Stays at -1 when the process does not start or does not finish in time.
    int code = -1;
    QString out;
};

// The program itself, without a display: an answered command line needs none.
Answer run(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    // A platform plugin chosen by the surrounding environment could hide that the program needs a
    // display, so that setting goes too.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("QUILLON_BINARY_DIR") + QStringLiteral("/bin/ZyOrvenna"), args);
    Answer a;
    if (!p.waitForFinished(30000)) {
        p.kill();
        // Waits for the killed process to end before the QProcess object goes out of scope.
        p.waitForFinished();
        return a;
    }
    // exitCode means nothing after a crash, hence the separate -2.
    a.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    a.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return a;
}

struct Case
{
    QStringList args;
    const char *starts; // what the output begins with
};

} // namespace

TEST(CommandLine, HelpAndVersionAnswerAndExitWithoutStartingTheStudio)
{
    const Case cases[] = {
        {{"--version"}, "ZyOrvenna " QUILLON_VERSION "\n"},
        {{"-v"}, "ZyOrvenna " QUILLON_VERSION "\n"},
        {{"--help"}, "Usage: "},
        {{"-h"}, "Usage: "},
        {{"--help-all"}, "Usage: "},
        // the studio's own arguments beside it change nothing
        {{"/Reboot", "--version"}, "ZyOrvenna " QUILLON_VERSION "\n"},
    };
    for (const Case &c : cases) {
        const Answer a = run(c.args);
        EXPECT_EQ(a.code, 0) << c.args.join(' ').toStdString();
        EXPECT_TRUE(a.out.startsWith(QLatin1String(c.starts))) << a.out.toStdString();
        // Only help output gets these extra checks: it has to list the standard options and the
        // studio's own ones.
        if (a.out.startsWith(QLatin1String("Usage: "))) {
            EXPECT_TRUE(a.out.contains(QLatin1String("--version")));
            EXPECT_TRUE(a.out.contains(QLatin1String("/ForceQuit")));
        }
    }
    // nothing of the studio ran: no data folder, no log
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Holds only if nothing else has created this folder under the same data location before the
    // check.
    EXPECT_FALSE(QDir(data + QStringLiteral("/ZyOrvenna")).exists());
}
