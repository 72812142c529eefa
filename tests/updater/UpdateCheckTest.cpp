// The manifest check against the update server: the version table, failures and
// what a failed manifest leaves in the log.
#include "UpdateServer.h"

#include "core/updater/JsonParser.h"
#include "core/updater/JsonUpdater.h"
#include "TestSupport.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <util/base.h>

#include <cstdarg>

using updater::JsonUpdater;

namespace {

// One row of the version table: the query that shapes the server's manifest, and the status the
// check must end in.
struct CheckCase {
    const char *query;
    Updater::Status expected;
};

// The server and its installer file are shared by the tests of a suite. GoogleTest treats the
// parameterized rows and the plain TEST_F as two suites, so set-up and teardown run for each and
// the pointers are made anew.
class UpdateCheck : public ::testing::TestWithParam<CheckCase>
{
protected:
    static void SetUpTestSuite()
    {
        s_installer = new QTemporaryFile;
        s_installer->open();
        s_installer->write("#!/bin/sh\n");
        // Puts the bytes on disk, where a reader that opens the file by name can see them.
        s_installer->flush();
        s_server = new UpdateServer(s_installer->fileName(), QString());
    }
    static void TearDownTestSuite()
    {
        // The server goes first, as it was given the path of the file that is removed next.
        delete s_server;
        delete s_installer;
    }
    static QTemporaryFile *s_installer;
    static UpdateServer *s_server;
};

QTemporaryFile *UpdateCheck::s_installer = nullptr;
UpdateServer *UpdateCheck::s_server = nullptr;

// Fit for an updater's first check only: after that the status has already left NotChecked and the
// wait would end at once. The 40 s lie above the updater's default time-out of 30 s, so a stalled
// check can still end by itself.
Updater::Status checkOnce(JsonUpdater &u)
{
    u.checkUpdate();
    testsupport::waitFor([&] { return u.getStatus() != Updater::NotChecked; }, 40000);
    return u.getStatus();
}

} // namespace

TEST_P(UpdateCheck, EndsInTheStatusOfTheManifest)
{
    ASSERT_TRUE(s_server->ok());
    const CheckCase &c = GetParam();
    JsonUpdater u;
    u.setLocalVersion(QStringLiteral("1.1.3.0"));
    u.setManifestUrl(QUrl(s_server->manifest(QString::fromUtf8(c.query))));
    EXPECT_EQ(checkOnce(u), c.expected) << c.query;
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateCheck, ::testing::Values(
    CheckCase{"version=1.1.3.0", Updater::NoUpdate},
    CheckCase{"version=1.1.3", Updater::NoUpdate},
    CheckCase{"version=1.1.4", Updater::UpdateAvailable},
    CheckCase{"version=1.1.4&type=1", Updater::ForcedUpdateAvailable},
    CheckCase{"version=1.1.4&typeText=1", Updater::UpdateAvailable},
    CheckCase{"version=1.1.10", Updater::UpdateAvailable},
    CheckCase{"version=", Updater::NoUpdate},
    CheckCase{"version=not-a-version", Updater::NoUpdate},
    CheckCase{"raw=%7Bnot%20json", Updater::NoUpdate},
    CheckCase{"raw=%7B%22data%22%3A%5B1%5D%7D", Updater::NoUpdate},
    CheckCase{"status=500", Updater::NoUpdate},
    CheckCase{"status=304", Updater::NoUpdate}));

TEST_F(UpdateCheck, ReadsTheManifestAndARepeatedCheckChangesNothing)
{
    ASSERT_TRUE(s_server->ok());
    JsonUpdater u;
    u.setLocalVersion(QStringLiteral("1.1.3.0"));
    u.setManifestUrl(QUrl(s_server->manifest(QStringLiteral("version=1.2.0&type=1"))));
    // Attached before the first check, so the count of 1 at the end covers both checks.
    QSignalSpy changes(&u, &Updater::statusChanged);
    ASSERT_EQ(checkOnce(u), Updater::ForcedUpdateAvailable);
    EXPECT_EQ(u.getRemoteVersion(), QStringLiteral("1.2.0"));
    EXPECT_TRUE(u.getForceUpdate());
    EXPECT_EQ(u.getUpdateInfo(), QStringLiteral("release notes"));
    EXPECT_EQ(u.getDownloadUrl().toString(), s_server->base() + QStringLiteral("/") + QFileInfo(s_installer->fileName()).fileName());
    EXPECT_EQ(u.getParser()->value(QStringLiteral("channelId")), QStringLiteral("4703811821"));

    // A second check with the same answer: the status stays, no signal.
    const int before = s_server->requests().size();
    // checkOnce() would not wait here, so the server's request count shows that the second check
    // arrived. That count can rise before the updater has handled the answer, hence the further
    // half second of events.
    u.checkUpdate();
    testsupport::waitFor([&] { return s_server->requests().size() > before; }, 10000);
    testsupport::waitFor([] { return false; }, 500); // let its completion run
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(u.getStatus(), Updater::ForcedUpdateAvailable);
}

TEST(JsonParserValues, TypesOfTheManifestMembers)
{
    struct Row { const char *json; const char *key; const char *value; bool failed; };
    // A missing channelId or a quoted upgradeType reads as "0", while a numeric version or an
    // unknown key reads as empty. The numeric channelId is above the 32-bit range and must keep
    // all its digits. Data that is not an object, or an array at the top, fails the parse.
    const Row rows[] = {
        {R"({"data":{"channelId":"4703811821"}})", "channelId", "4703811821", false},
        {R"({"data":{"channelId":4703811821}})", "channelId", "4703811821", false},
        {R"({"data":{}})", "channelId", "0", false},
        {R"({"data":{"upgradeType":"1"}})", "upgradeType", "0", false},
        {R"({"data":{"upgradeType":1}})", "upgradeType", "1", false},
        {R"({"data":{"version":110}})", "version", "", false},
        {R"({"data":{"version":"1.1.4"}})", "other", "", false},
        {R"({"data":"x"})", "version", "", true},
        {R"([1,2])", "version", "", true},
    };
    // One parser takes all rows, so old values must not survive: the 1.1.4 read in the seventh row
    // has to be gone when the eighth fails and version is expected empty.
    updater::JsonParser p;
    for (const Row &r : rows) {
        p.parse(QByteArray(r.json));
        EXPECT_EQ(p.failed, r.failed) << r.json;
        EXPECT_EQ(p.value(QString::fromLatin1(r.key)).toStdString(), r.value) << r.json;
    }
}

namespace {
QStringList g_lines;
void captureLog(int, const char *format, va_list args, void *)
{
    // Large enough for the whole 5000-character body, so a line logged unshortened would show its
    // real length and miss the 400 limit.
    char buf[8192];
    vsnprintf(buf, sizeof buf, format, args);
    g_lines << QString::fromUtf8(buf);
}
} // namespace

TEST(JsonParserLog, AnUnreadableManifestIsLoggedShortAndRedacted)
{
    log_handler_t previous = nullptr;
    void *previousParam = nullptr;
    base_get_log_handler(&previous, &previousParam);
    base_set_log_handler(captureLog, nullptr);
    g_lines.clear();
    updater::JsonParser p;
    // Each part serves one check: the token for redaction, the line break for staying on one line,
    // the filler for shortening.
    const QByteArray body = "<html>see https://cdn.example/pkg/setup.exe?token=SECRET123\n"
                            + QByteArray(5000, 'x') + "</html>";
    p.parse(body);
    // Restored before the assertions, because a failing ASSERT leaves the function and would keep
    // captureLog installed for later tests.
    base_set_log_handler(previous, previousParam);

    ASSERT_TRUE(p.failed);
    ASSERT_EQ(g_lines.size(), 1);
    const QString line = g_lines.first();
    EXPECT_TRUE(line.startsWith(QStringLiteral("invalid json format: "))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("SECRET123"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QLatin1Char('\n')));
    EXPECT_LT(line.size(), 400);
}
