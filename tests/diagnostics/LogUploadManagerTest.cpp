// The log-report queue against the stand-in's diagnostics sink: what an upload
// carries, each kind of reply, and reports that cross a restart of the program.
#include "diagnostics/LogFileWorker.h"
#include "diagnostics/LogUploadManager.h"

#include "account/UserInfoManager.h"
#include "config/Logging.h"

#include "DiagnosticsTestEnv.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Supplies the user data the manager asks for, without owning it, and has no network monitor to
// offer. The tests declare users, host and manager in this order, so the manager is destroyed
// first and does not outlive what it points to.
class TestHost : public LogUploadHost
{
public:
    UserInfoManager *users = nullptr;
    UserInfoManager *userInfoManager() const override { return users; }
    NetworkMonitor *networkMonitor() const override { return nullptr; }
};

// The tests write down just the reply; the path is added here, so a rule applies to the upload
// request and to no other.
QJsonObject scriptRule(const char *json)
{
    QJsonObject rule = QJsonDocument::fromJson(json).object();
    rule.insert(QStringLiteral("path"), QStringLiteral("/saveWithFile.do"));
    return rule;
}

// Upload requests the stand-in has logged since the given count of all requests.
int uploadAttempts(int from = 0)
{
    int n = 0;
    const QList<QJsonObject> all = testsupport::standinRequests();
    // The comparison yields 0 or 1 and is added directly. Since from is an index into the request
    // log, the log must not be reset between taking it and counting.
    for (int i = from; i < all.size(); ++i)
        n += all[i].value(QStringLiteral("path")).toString() == QLatin1String("/saveWithFile.do");
    return n;
}

// Counts what is stored on disk, independently of the manager's own list. A queue folder that does
// not exist gives 0.
int taskFolders()
{
    return QDir(LogFileWorker::reportQueuePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

class LogUploadManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The back-off of 300 ms lets a retry happen well within the waits below. It also gives
        // the 800 ms pause its meaning, since an unwanted retry would show up in that time.
        writeDevConfig("logReportRetryMs=300\n");
    }
    void SetUp() override
    {
        // Clears the sink, the queue and the dumps, so a start-up pass finds no work from the test
        // before. The log folder is not cleared, so logs made by one test are there for the next.
        testsupport::standinReset();
        QDir(LogFileWorker::reportQueuePath()).removeRecursively();
        QDir(Util::getDumpBasePath()).removeRecursively();
    }
};

} // namespace

// Runs first: the process has made no log file yet.
TEST_F(LogUploadManagerTest, A_NothingToReportStoresNothing)
{
    UserInfoManager users;
    TestHost host;
    host.users = &users;
    LogUploadManager manager(&host);
    QString error;
    // With no file to send, the call is refused with a message before a task folder is made.
    EXPECT_FALSE(manager.reportLogs(1, 0, QString(), &error));
    EXPECT_EQ(error, QStringLiteral("没有可上报的日志文件"));
    EXPECT_EQ(taskFolders(), 0);
}

TEST_F(LogUploadManagerTest, RepliesDecideBetweenDoneFailedAndRetried)
{
    initLogging();
    // Gives the log file some content for the archive.
    for (int i = 0; i < 50; ++i)
        qInfo("[Test] line=%d", i);
    UserInfoManager users;
    users.userInfo()->loggedIn = true;
    users.userInfo()->loginId = QStringLiteral("10086001");
    TestHost host;
    host.users = &users;

    struct Row {
        const char *name;
        const char *rule;     // scripted first reply, then the sink answers 200
        bool failed;          // kept out until failures are cleared
    };
    // Success takes both a good HTTP status and a JSON body with a numeric status: the text "200"
    // and an HTML page count as failures, like a 404. A 503 and a dropped connection may pass, so
    // these are tried again without help. Each rule holds for one request, after which the sink
    // accepts the upload.
    const Row rows[] = {
        {"200", nullptr, false},
        {"404", R"({"status":404,"body":"nope","times":1})", true},
        {"string status", R"({"status":200,"body":"{\"status\":\"200\"}","times":1})", true},
        {"not JSON", R"({"status":200,"body":"<html>ok</html>","times":1})", true},
        {"503", R"({"status":503,"body":"busy","times":1})", false},
        {"dropped", R"({"drop":true,"times":1})", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::standinReset();
        // Taken after the reset, so the attempts counted below belong to this row.
        const int from = testsupport::standinRequests().size();
        if (row.rule) {
            ASSERT_TRUE(testsupport::standinScript(scriptRule(row.rule)));
        }
        // A new manager for each row: trigger 1 is limited to one report a minute, and a shared
        // manager would refuse the second row.
        LogUploadManager manager(&host);
        manager.recoverAfterLogin(manager.currentIdentity());
        ASSERT_TRUE(testsupport::waitFor([&] { return manager.isRestored(); }));
        QString error;
        ASSERT_TRUE(manager.reportLogs(1, 2, QString(), &error)) << error.toStdString(); // stored, not run
        // The report was stored without being started, so this second call is what sets the queue
        // going.
        manager.recoverAfterLogin(manager.currentIdentity());
        // Both conditions are needed. The manager is also idle before it begins, so being idle
        // alone would end the wait too early.
        ASSERT_TRUE(testsupport::waitFor([&] { return uploadAttempts(from) >= 1 && !manager.isBusy(); }));
        if (row.failed) {
            // skipped by later processing, until a report or a sign-in clears the failure
            QTest::qWait(800);
            EXPECT_EQ(uploadAttempts(from), 1);
            EXPECT_EQ(manager.tasks().size(), 1);
            // Stands for a new sign-in, which clears the failure. The rule is used up by now, so
            // this attempt is accepted.
            manager.recoverAfterLogin(manager.currentIdentity());
        }
        // retryable replies come back after the back-off on their own
        ASSERT_TRUE(testsupport::waitFor([&] { return manager.tasks().isEmpty(); }, 15000));
        // A plain 200 takes one attempt. The scripted rows take two, the scripted reply and the
        // accepted one, whether the second came from a retry or from the sign-in.
        EXPECT_EQ(uploadAttempts(from), row.rule ? 2 : 1);
        EXPECT_EQ(taskFolders(), 0);
    }

    const QJsonArray uploads = receivedUploads();
    ASSERT_FALSE(uploads.isEmpty());
    const QJsonObject up = uploads.last().toObject();
    const QJsonObject f = up.value("fields").toObject();
    // The order of the form fields is part of the request, with the file last.
    QStringList order;
    for (const QJsonValue &v : up.value("order").toArray())
        order.append(v.toString());
    EXPECT_EQ(order, QStringList({"roomid", "uid", "anchorUid", "uuid", "type", "auto", "sver", "content",
                                  "fileType", "os", "file"}));
    // The report was made with an empty room, which is sent as "0" and not as an empty field.
    EXPECT_EQ(f.value("roomid").toString().toStdString(), "0");
    EXPECT_EQ(f.value("uid").toString().toStdString(), "10086001");
    EXPECT_EQ(f.value("type").toString().toStdString(), "10501");
    EXPECT_EQ(f.value("auto").toString().toStdString(), "0");
    EXPECT_EQ(f.value("content").toString(), QStringLiteral("Windows端H5指令上报"));
    EXPECT_EQ(f.value("fileType").toString().toStdString(), "2");
    const QJsonObject file = up.value("file").toObject();
    EXPECT_EQ(file.value("contentType").toString().toStdString(), "application/zip");
    EXPECT_TRUE(file.value("filename").toString().endsWith(".zip"));
    // There are no dumps in this test, so the archive holds logs alone.
    const QStringList entries = soundZipEntries(file.value("path").toString());
    ASSERT_FALSE(entries.isEmpty());
    for (const QString &e : entries)
        EXPECT_TRUE(e.startsWith("Logs/")) << e.toStdString();
}

TEST_F(LogUploadManagerTest, ARetriedTaskDoesNotHoldUpTheOthers)
{
    UserInfoManager users;
    users.userInfo()->loggedIn = true;
    users.userInfo()->loginId = QStringLiteral("5");
    TestHost host;
    host.users = &users;
    LogUploadManager manager(&host);
    manager.recoverAfterLogin(manager.currentIdentity());
    ASSERT_TRUE(testsupport::waitFor([&] { return manager.isRestored(); }));
    // the first upload keeps failing for a while; the second task goes through meanwhile
    ASSERT_TRUE(testsupport::standinScript(scriptRule(R"({"status":503,"times":3})")));
    QString error;
    // Policy 2 just stores r1. The call for r2 with policy 0 starts the queue, which then holds
    // both tasks with r1 in front.
    ASSERT_TRUE(manager.reportLogs(0, 2, QStringLiteral("r1"), &error));
    ASSERT_TRUE(manager.reportLogs(0, 0, QStringLiteral("r2"), &error));
    ASSERT_TRUE(testsupport::waitFor([&] { return manager.tasks().isEmpty(); }, 20000));
    QStringList rooms;
    for (const QJsonValue &u : receivedUploads())
        rooms.append(u.toObject().value("fields").toObject().value("roomid").toString());
    // The list is in order of arrival. r2 was queued second but comes first, because r1 was
    // waiting out its back-off and did not block the queue.
    EXPECT_EQ(rooms, QStringList({"r2", "r1"}));
}

TEST_F(LogUploadManagerTest, APageReportIsTakenOncePerMinuteTheProgramsAlways)
{
    initLogging();
    qInfo("[Test] a line to report");
    UserInfoManager users;
    users.userInfo()->loggedIn = true;
    users.userInfo()->loginId = QStringLiteral("7");
    TestHost host;
    host.users = &users;
    LogUploadManager manager(&host);
    manager.recoverAfterLogin(manager.currentIdentity());
    ASSERT_TRUE(testsupport::waitFor([&] { return manager.isRestored(); }));
    struct Call { int trigger; bool taken; };
    // Trigger 1 is taken once and then refused. Triggers 0 and 3 pass each time, and they neither
    // use up nor renew the allowance of trigger 1, as the refusal in the last entry shows. Five of
    // the eight calls are taken.
    const Call calls[] = {{1, true}, {1, false}, {1, false}, {0, true}, {0, true}, {3, true}, {3, true}, {1, false}};
    int taken = 0;
    for (const Call &c : calls) {
        QString error;
        // Asking must not use up the allowance, or the report right after it would already be
        // refused in the first row. The error pointer may be null.
        EXPECT_EQ(manager.mayReport(c.trigger, nullptr), c.taken) << c.trigger;
        EXPECT_EQ(manager.reportLogs(c.trigger, 2, QStringLiteral("r"), &error), c.taken) << c.trigger;
        if (c.taken)
            ++taken;
        else
            EXPECT_EQ(error, QStringLiteral("日志上报过于频繁，请一分钟后再试"));
    }
    // Policy 2 keeps the tasks stored without sending them, so each accepted call can still be
    // counted, in the list and on disk. A refused call leaves nothing behind.
    EXPECT_EQ(manager.tasks().size(), taken);
    EXPECT_EQ(taskFolders(), taken);
}

TEST_F(LogUploadManagerTest, DeferredReportIsSentAfterARestart)
{
    // The tool runs the report as a program run of its own. Policy 1 stores the task and leaves
    // the sending to a later run.
    const QJsonObject first = runDiagtool({"report", "--trigger", "3", "--policy", "1", "--room", "900",
                                           "--login", "4711"});
    ASSERT_TRUE(first.value("queued").toBool()) << QJsonDocument(first).toJson().toStdString();
    EXPECT_TRUE(receivedUploads().isEmpty()) << "never sent in the run that stored it";
    ASSERT_EQ(taskFolders(), 1);

    // Signed in under another name on purpose: the upload must carry the uid saved with the task
    // and not that of the current user.
    const QJsonObject second = runDiagtool({"run", "--login", "someone-else"});
    EXPECT_TRUE(second.value("tasks").toArray().isEmpty());
    const QJsonArray uploads = receivedUploads();
    ASSERT_EQ(uploads.size(), 1);
    const QJsonObject f = uploads[0].toObject().value("fields").toObject();
    EXPECT_EQ(f.value("roomid").toString().toStdString(), "900");
    EXPECT_EQ(f.value("uid").toString().toStdString(), "4711") << "the identity of the run that made it";
    // Trigger 3 is sent as an automatic report, unlike trigger 1 in the test of replies, which
    // sends 0. The content text follows the trigger as well.
    EXPECT_EQ(f.value("auto").toString().toStdString(), "1");
    EXPECT_EQ(f.value("content").toString(), QStringLiteral("Windows端直播中退出自动上报"));
    EXPECT_EQ(taskFolders(), 0);
}

TEST_F(LogUploadManagerTest, PlantedDumpIsReportedOnce)
{
    const QString dump = Util::getDumpBasePath() + QStringLiteral("/reports/crash-1.dmp");
    // The dump needs some content, since empty dumps are not reported.
    ASSERT_TRUE(writeFile(dump, QByteArray(4096, 'd')));
    runDiagtool({"run", "--login", "1"});
    // The second run meets the same file again and must recognise it from what the first run
    // recorded.
    runDiagtool({"run", "--login", "1"});
    const QJsonArray uploads = receivedUploads();
    ASSERT_EQ(uploads.size(), 1);
    const QJsonObject up = uploads[0].toObject();
    EXPECT_EQ(up.value("fields").toObject().value("content").toString(),
              QStringLiteral("Windows端启动发现未上报dump"));
    const QStringList entries = soundZipEntries(up.value("file").toObject().value("path").toString());
    ASSERT_FALSE(entries.isEmpty());
    // Dumps come before logs in a task's source list, so the dump is the first entry of the
    // archive.
    EXPECT_EQ(entries.first().toStdString(), "Dumps/reports/crash-1.dmp");
}

TEST_F(LogUploadManagerTest, QuittingDuringAStalledUploadIsQuickAndKeepsTheTask)
{
    // The reply would take two minutes, while the tool is told to wait two seconds, so the program
    // quits with the upload still open.
    ASSERT_TRUE(testsupport::standinScript(scriptRule(R"({"status":200,"delay_ms":120000,"times":1})")));
    const QJsonObject out = runDiagtool({"report", "--trigger", "0", "--policy", "0", "--login", "8",
                                         "--wait-ms", "2000"});
    EXPECT_TRUE(out.value("queued").toBool());
    // Without a reply the upload does not count as done, so the task has to survive on disk.
    EXPECT_EQ(taskFolders(), 1);
    // Removes the delay, so the next run gets a normal reply and can finish the same task.
    testsupport::standinReset();
    runDiagtool({"run", "--login", "8"});
    EXPECT_EQ(taskFolders(), 0);
}
