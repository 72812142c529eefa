// Service settings: the file beside the program, overrides from the developer settings.
#include "config/DevConfig.h"
#include "config/ServiceConfig.h"

#include "platform/utility/Util.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Never cleared, so the expected size of 1 holds because a single test installs capture().
QStringList g_messages;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

// A failed ASSERT leaves only this helper, not the calling test. The file is closed when it goes
// out of scope, so the content is written by the time the caller goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class ServiceConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Util::initPaths(QStringLiteral("ZyOrvenna"));
        m_path = testsupport::scratchDir() + QStringLiteral("/ZyOrvennaService.ini");
        // signKey is set in both files and "empty" has a blank value here, so the tests can tell
        // an override from a fallback.
        writeFile(m_path,
                  "[Live]\nbaseUrl=https://live.example/api\nsignKey=fileKey\n"
                  "[Account]\nhost=https://account.example\nempty=\n");
        writeFile(DevConfig::filePath(), "[Live]\nsignKey=devKey\n[Account]\nempty=http://127.0.0.1:9\n");
        // The instance outlives a single test while SetUp rewrites its file for each one, hence
        // the sync after writing.
        DevConfig::instance()->sync();
    }

    QString m_path;
};

} // namespace

TEST_F(ServiceConfigTest, FileValuesAndDeveloperOverrides)
{
    const ServiceConfig config(m_path);
    struct Row { const char *key; const char *expected; };
    const Row rows[] = {
        {"Live/baseUrl", "https://live.example/api"},   // from the file
        {"Account/host", "https://account.example"},
        {"Live/signKey", "devKey"},                     // the developer settings win
        {"Account/empty", "http://127.0.0.1:9"},        // also over an empty file value
        {"Live/missing", ""},                           // unset
    };
    for (const Row &row : rows)
        EXPECT_EQ(config.lookup(QLatin1String(row.key)).toStdString(), row.expected) << row.key;
}

TEST_F(ServiceConfigTest, RequireNamesTheMissingKeyButNoValue)
{
    // Built before the handler is installed, so only messages of the two lookups are counted.
    const ServiceConfig config(m_path);
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    const QString present = config.lookupRequired(QStringLiteral("Live/signKey"));
    const QString missing = config.lookupRequired(QStringLiteral("Live/missing"));
    qInstallMessageHandler(previous);

    EXPECT_EQ(present.toStdString(), "devKey");
    EXPECT_TRUE(missing.isEmpty());
    ASSERT_EQ(g_messages.size(), 1);
    EXPECT_EQ(g_messages.first().toStdString(), "[ServiceConfig] not configured key=Live/missing");
}

// Uses the shared instance, not m_path. The overrides written by SetUp still apply, so the loop
// holds only while the shipped file lists neither Live/signKey nor Account/empty.
TEST_F(ServiceConfigTest, ShippedFileListsItsKeysEmpty)
{
    const QStringList keys = ServiceConfig::instance().keys();
    EXPECT_FALSE(keys.isEmpty());
    for (const QString &key : keys)
        EXPECT_TRUE(ServiceConfig::value(key).isEmpty()) << key.toStdString();
    // The scratch file does set this key, so an empty result shows that the shared instance
    // doesn't read it.
    EXPECT_TRUE(ServiceConfig::value(QStringLiteral("Live/baseUrl")).isEmpty());
}
