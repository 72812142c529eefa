// No secret setting reaches a log, wherever the service settings file is (or is not):
// the program is started from a folder of its own for each layout, with every secret
// setting given a value of its own in the developer settings.
#include "config/DevConfig.h"
#include "config/Logging.h"
#include "config/ServiceConfig.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

const char kChildSwitch[] = "QUILLON_SECRETS_CHILD";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Every secret the program knows of, plus settings that are secret by their name only.
QStringList secretKeys()
{
    QStringList keys = ServiceConfig::knownKeys();
    keys << QStringLiteral("App/uploadToken") << QStringLiteral("Diagnostics/proxyPassword")
         << QStringLiteral("Web/sessionCookie") << QStringLiteral("LiveService/extraSignKey");
    return keys;
}

// A value no log line could hold by chance: the key's position in a fixed pattern.
QString uniqueValue(int n)
{
    return QStringLiteral("sEcReT%1vAlUe").arg(n, 4, 10, QLatin1Char('0'));
}

struct Layout
{
    const char *name;
    bool beside;     // a service settings file beside the program
    bool empty;      // that file has no content
    bool elsewhere;  // the shipped file lies in a shared data folder instead
};

class SecretSettingsLog : public ::testing::TestWithParam<Layout> {};

} // namespace

// The program's side: its own logging set-up, then every service value read once.
TEST(SecretSettingsChild, Run)
{
    if (qEnvironmentVariableIsEmpty(kChildSwitch))
        GTEST_SKIP() << "only run as the child of SecretSettingsLog";
    initLogging();
    for (const QString &key : ServiceConfig::knownKeys())
        ServiceConfig::value(key);
    qInfo("[SecretSettingsChild] done");
    flushAllLogs();
}

TEST_P(SecretSettingsLog, NoValueInAnyLog)
{
    const Layout &layout = GetParam();
    const QString root = testsupport::scratchDir() + QStringLiteral("/") + QString::fromLatin1(layout.name);
    QDir(root).removeRecursively();
    const QString bin = root + QStringLiteral("/bin");
    const QString exe = bin + QStringLiteral("/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), exe));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray shipped = readAll(testsupport::sourceDir() + QStringLiteral("/resources/ZyOrvennaService.ini"));
    ASSERT_FALSE(shipped.isEmpty());
    if (layout.beside) {
        ASSERT_TRUE(writeFile(bin + QStringLiteral("/ZyOrvennaService.ini"), layout.empty ? QByteArray() : shipped));
    }
    if (layout.elsewhere) {
        ASSERT_TRUE(writeFile(root + QStringLiteral("/share/ZyOrvenna/ZyOrvennaService.ini"), shipped));
    }

    const QString config = root + QStringLiteral("/config");
    const QString data = root + QStringLiteral("/data");
    const QStringList keys = secretKeys();
    {
        QDir().mkpath(config);
        QSettings dev(config + QStringLiteral("/ZyOrvennaDevConfig.ini"), QSettings::IniFormat);
        dev.setValue(QStringLiteral("App/recordDebugLogs"), true);
        for (int n = 0; n < keys.size(); ++n)
            dev.setValue(keys.at(n), uniqueValue(n));
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildSwitch), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(exe, {QStringLiteral("--gtest_filter=SecretSettingsChild.Run")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray console = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << console.constData();

    // What was written: every log file of the run, and the console the program wrote to.
    QList<QPair<QString, QByteArray>> outputs{{QStringLiteral("console"), console}};
    int logFiles = 0;
    QDirIterator it(data, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        outputs.append({path, readAll(path)});
        logFiles += path.endsWith(QLatin1String(".log"));
    }
    ASSERT_GT(logFiles, 0) << "the run wrote no log";
    bool sawDone = false;
    for (const auto &output : outputs)
        sawDone = sawDone || output.second.contains("[SecretSettingsChild] done");
    ASSERT_TRUE(sawDone) << "the log does not hold the run's own line";

    for (int n = 0; n < keys.size(); ++n) {
        const QByteArray value = uniqueValue(n).toUtf8();
        for (const auto &output : outputs)
            EXPECT_FALSE(output.second.contains(value))
                << qPrintable(keys.at(n)) << " shows in " << qPrintable(output.first);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SecretSettingsLog, ::testing::Values(
    Layout{"present", true, false, false},
    Layout{"missing", false, false, false},
    Layout{"empty", true, true, false},
    Layout{"installed", false, false, true}),
    [](const ::testing::TestParamInfo<Layout> &caseInfo) { return std::string(caseInfo.param.name); });

// The code's list is the one that hides values: the shipped file lists no key it lacks.
TEST(SecretSettingsLog, ShippedFileListsOnlyKnownKeys)
{
    const QString path = testsupport::sourceDir() + QStringLiteral("/resources/ZyOrvennaService.ini");
    const QSettings shipped(path, QSettings::IniFormat);
    const QStringList fileKeys = shipped.allKeys();
    ASSERT_FALSE(fileKeys.isEmpty());
    for (const QString &key : fileKeys)
        EXPECT_TRUE(ServiceConfig::knownKeys().contains(key)) << qPrintable(key) << " is not known to the code";
    for (const QString &key : ServiceConfig::knownKeys())
        EXPECT_TRUE(fileKeys.contains(key)) << qPrintable(key) << " is not in the shipped file";
}
