#include "platform/utility/LogWrapper.h"
#include "platform/utility/Util.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(UtilPaths, FoldersLieBelowTheDataFolder)
{
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(dataHome.isEmpty());
    const QString data = dataHome + QStringLiteral("/ZyOrvenna");
    EXPECT_EQ(Util::getAppdataPath(), data);
    EXPECT_EQ(Util::getConfigsPath(), data + QStringLiteral("/Configs"));
    EXPECT_EQ(testsupport::fileMode(Util::getConfigsPath()), 0700);
    EXPECT_EQ(Util::getLogPath(), data + QStringLiteral("/Logs"));
    EXPECT_EQ(Util::getDumpBasePath(), data + QStringLiteral("/Dumps"));
    // dumps written by the crash reporter are found below the dump base
    EXPECT_TRUE(Util::getDumpPath().startsWith(Util::getDumpBasePath() + QLatin1Char('/')));
    EXPECT_TRUE(QFileInfo(Util::getDumpPath()).isDir());
    EXPECT_EQ(Util::getApprunningPath(), QCoreApplication::applicationDirPath());

    const QString temp = Util::getTempPath();
    EXPECT_TRUE(QFileInfo(temp).isDir());
    EXPECT_EQ(testsupport::fileMode(temp), 0700);
}

TEST(UtilPaths, ConfigsFolderIsMadePrivateAgain)
{
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    const QString configs = Util::getConfigsPath();
    ::chmod(QFile::encodeName(configs).constData(), 0755);
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    EXPECT_EQ(testsupport::fileMode(Util::getConfigsPath()), 0700);
}

TEST(UtilPaths, DataLogAndDumpFoldersAndLogFilesAreTheUsersAlone)
{
    // The usual desktop mask, under which plain folders and files are open to all.
    const mode_t mask = ::umask(022);
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    QDir(Util::getAppdataPath()).removeRecursively();
    const auto folders = [] {
        Util::initPaths(QStringLiteral("ZyOrvenna"));
        const QString log = Util::makeAppLogFile();
        const QString day = QFileInfo(log).absolutePath();
        return QStringList{Util::getAppdataPath(), Util::getConfigsPath(), Util::getLogPath(),
                           QFileInfo(day).absolutePath(), day, Util::getDumpBasePath(),
                           Util::getDumpPath()};
    };
    // Made fresh, then made so again after an earlier version left them open.
    const QStringList fresh = folders();
    for (const QString &folder : fresh) {
        EXPECT_EQ(testsupport::fileMode(folder), 0700) << folder.toStdString();
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    EXPECT_EQ(folders(), fresh);
    for (const QString &folder : fresh)
        EXPECT_EQ(testsupport::fileMode(folder), 0700) << "again: " << folder.toStdString();

    const QString log = Util::makePlayerLogFile();
    LogWrapper::Init({{"PlayerLog", log.toStdWString()}});
    LogWrapper::WriteLogA("PlayerLog", LogWrapper::Info, "%s", "[Player] opened");
    LogWrapper::FlushLog("PlayerLog");
    LogWrapper::Uninit();
    EXPECT_EQ(testsupport::fileMode(log), 0600);
    ::umask(mask);
}

TEST(UtilPaths, TempFolderTakenByAnotherOwnerIsNotUsed)
{
    // A link planted under our temp name must not lead our files elsewhere.
    const QString tmp = QDir::tempPath();
    const QString planted = tmp + QStringLiteral("/Planted-") + QString::number(::getuid());
    const QString target = tmp + QStringLiteral("/planted-target");
    QDir().mkpath(target);
    QFile::remove(planted);
    ASSERT_TRUE(QFile::link(target, planted));
    Util::initPaths(QStringLiteral("Planted"));
    const QString temp = Util::getTempPath();
    EXPECT_FALSE(temp.isEmpty());
    EXPECT_NE(temp, planted);
    EXPECT_FALSE(QFileInfo(temp).isSymLink());
    EXPECT_EQ(testsupport::fileMode(temp), 0700);
    Util::initPaths(QStringLiteral("ZyOrvenna"));
}

TEST(UtilPaths, LogFileMakersUseChannelDayAndTimeFolders)
{
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    struct Maker { const char *channel; QString (*make)(); QString (*current)(); };
    const Maker makers[] = {
        {"App", &Util::makeAppLogFile, &Util::getAppLogFile},
        {"Player", &Util::makePlayerLogFile, &Util::getPlayerLogFile},
        {"Live", &Util::maketLiveLogFile, &Util::getLiveLogFile},
        {"Cef", &Util::makeCefLogFile, &Util::getCefLogFile},
    };
    const QRegularExpression layout(QStringLiteral("^(.*)/Logs/(\\w+)/(\\d{4}-\\d{2}-\\d{2})/\\d{2}-\\d{2}-\\d{2}\\.log$"));
    for (const Maker &m : makers) {
        const QDate before = QDate::currentDate();
        const QString path = m.make();
        const QDate after = QDate::currentDate();
        const auto match = layout.match(path);
        ASSERT_TRUE(match.hasMatch()) << path.toStdString();
        EXPECT_EQ(match.captured(1), Util::getAppdataPath());
        EXPECT_EQ(match.captured(2), QLatin1String(m.channel));
        const QDate day = QDate::fromString(match.captured(3), QStringLiteral("yyyy-MM-dd"));
        EXPECT_TRUE(day == before || day == after);
        EXPECT_TRUE(QFileInfo(QFileInfo(path).absolutePath()).isDir());
        EXPECT_EQ(m.current(), path);
    }
}

struct RedactCase { const char *in; const char *out; };
class RedactEndpoint : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactEndpoint, KeepsSchemeHostPortAndFirstSegment)
{
    const RedactCase &c = GetParam();
    EXPECT_EQ(Util::redactEndpoint(QString::fromUtf8(c.in)).toStdString(), c.out);
}

INSTANTIATE_TEST_SUITE_P(Rows, RedactEndpoint, ::testing::Values(
    RedactCase{"https://h.example/live/open?sign=9f", "https://h.example/live/<redacted>"},
    RedactCase{"rtmp://h.example/app/key1", "rtmp://h.example/app/<redacted>"},
    RedactCase{"rtmp://h.example:1935/app/key1?auth=x", "rtmp://h.example:1935/app/<redacted>"},
    RedactCase{"https://h.example/one", "https://h.example/one/<redacted>"},
    RedactCase{"https://h.example", "https://h.example"},
    RedactCase{"https://h.example/?token=abc#frag", "https://h.example"},
    RedactCase{"https://user:pass@h.example/a/b", "https://h.example/a/<redacted>"},
    RedactCase{"http://[::1]:8080/x/y", "http://[::1]:8080/x/<redacted>"},
    RedactCase{"HTTPS://H.Example//double/slash", "https://h.example/double/<redacted>"},
    RedactCase{"not a url with key123", "<redacted>"},
    RedactCase{"h.example/app/key", "<redacted>"},
    RedactCase{"", ""}));

TEST(UtilSecrets, FingerprintAndMaskHideTheSecret)
{
    const QString fp = Util::logSecretFingerprint(QStringLiteral("streamkey-123"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^fp=[0-9a-f]{8}$")).match(fp).hasMatch()) << fp.toStdString();
    EXPECT_EQ(fp, Util::logSecretFingerprint(QStringLiteral("streamkey-123")));
    EXPECT_NE(fp, Util::logSecretFingerprint(QStringLiteral("streamkey-124")));
    EXPECT_EQ(Util::logSecretFingerprint(QString()), QStringLiteral("fp=<empty>"));

    struct MaskCase { const char *in; const char *out; };
    const MaskCase rows[] = {
        {"", ""},
        {"ab", "**"},
        {"abc", "***"},
        {"abcd", "a***"},
        {"abcdef", "a****f"},
        {"user@sohu.com", "us*********om"},
        {"\xe7\x94\xa8\xe6\x88\xb7\xe5\x90\x8d\xe5\xad\x97\xe5\xbe\x88\xe9\x95\xbf", "\xe7\x94\xa8****\xe9\x95\xbf"},
    };
    for (const MaskCase &row : rows) {
        const QString masked = Util::maskPassportForLog(QString::fromUtf8(row.in));
        EXPECT_EQ(masked.toStdString(), row.out) << row.in;
        // fewer than half of the characters stay visible
        EXPECT_LE(masked.size() - masked.count(QLatin1Char('*')), masked.size() / 2);
    }
}
