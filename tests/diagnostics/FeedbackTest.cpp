// The feedback form and its sender against the stand-in's feedback sink: the fields
// and the archive as received, the limits of the form, failures, and the archive's
// contents (order, secrets left out, the size cap per kind).
#include "diagnostics/EmailReporter.h"
#include "diagnostics/UIFeedback.h"
#include "diagnostics/ZipThread.h"

#include "account/LiveInfoManager.h"
#include "ui/kit/Toast.h"

#include "DiagnosticsTestEnv.h"
#include "quillon/BuildInfo.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTextCursor>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// The request is asynchronous, so the function waits until the callback has stored the reply. The
// client is deleted in one of two places: in the callback when a reply or an error arrives, or
// after the wait when it ran out. A failed request leaves the body empty, which parses to an empty
// array, so callers see a count of 0 and no error.
QJsonArray feedbackUploads()
{
    bool done = false;
    QString body;
    auto *client = new HttpClient(testsupport::standinUrl() + QStringLiteral("/__control/shared"));
    client->get([&](HttpClient::Error, int, const QString &reply) {
        body = reply;
        done = true;
        delete client;
    });
    testsupport::waitFor([&] { return done; });
    if (!done)
        delete client;
    return QJsonDocument::fromJson(body.toUtf8()).object().value(QStringLiteral("feedback_uploads")).toArray();
}

// The age counts back from now: 300 puts the modification time five minutes in the past, so a
// larger number means an older file. Setting a file time needs an open file, and ReadWrite opens
// it without cutting off the data just written.
bool writeAged(const QString &path, const QByteArray &data, int ageSeconds)
{
    if (!writeFile(path, data))
        return false;
    QFile f(path);
    return f.open(QIODevice::ReadWrite)
        && f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

// The fixed seed gives the same bytes on each run, and random data hardly compresses, so a zip
// entry stays about as large as its source. The size must be a multiple of four, because the
// buffer is filled in whole 32-bit words.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

// Matches regular files alone. A folder with such a name, as the failure test plants, is not
// listed.
QStringList privateZips()
{
    return QDir(Util::getTempPath()).entryList({QStringLiteral("ZyOrvenna_*.zip")}, QDir::Files);
}

class FeedbackTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        writeDevConfig();
        const QString log = Util::makeAppLogFile();
        writeFile(log, "app log line\n");
    }

    // Each test starts with empty config, dump and log folders, so the archive listings can be
    // compared exactly. Emptying the log folder also takes the program's own log, which is written
    // again because the feedback sends it as a second part. The stream name lives in a singleton
    // and would otherwise carry over from the live-show test.
    void SetUp() override
    {
        for (const QString &dir : {Util::getConfigsPath(), Util::getDumpBasePath(), Util::getLogPath()}) {
            QDir(dir).removeRecursively();
            QDir().mkpath(dir);
        }
        writeFile(Util::getAppLogFile(), "app log line\n");
        LiveInfoManager::GetInstance().streamName.clear();
    }
};

} // namespace

TEST_F(FeedbackTest, SubmittedFeedbackArrivesWithFieldsAndArchive)
{
    const QString configs = Util::getConfigsPath();
    // The ages decide the order expected below. Scene.json (100 s) is newer than AppConfig.ini
    // (300 s) and so comes first, although its name sorts later.
    ASSERT_TRUE(writeAged(configs + "/AppConfig.ini", "[Video]\nbitrate=6000\n", 300));
    ASSERT_TRUE(writeAged(configs + "/Scene.json", "{}", 100));
    // At 50 s these are the newest files in the folder, so they would head the listing if they
    // were not left out.
    for (const char *secret : {"UserInfo.json", "PrivStorage.ini", "LocalSecret.key"})
        ASSERT_TRUE(writeAged(configs + "/" + secret, "secret", 50));
    ASSERT_TRUE(writeAged(Util::getDumpBasePath() + "/old.dmp", "dump1", 500));
    ASSERT_TRUE(writeAged(Util::getDumpBasePath() + "/new.dmp", "dump2", 10));
    ASSERT_TRUE(writeAged(Util::getLogPath() + "/App/2024-05-02/10-00-00.log", "older", 900));
    ASSERT_TRUE(writeAged(Util::getLogPath() + "/App/2024-05-02/11-00-00.log", "newer", 20));

    // The sink may still hold uploads of earlier tests, so the check is on the growth of the count
    // and not on its value.
    const int before = feedbackUploads().size();
    UIFeedback form(nullptr);
    QStringList statuses;
    QObject::connect(&form, &UIFeedback::reportStatus, [&](const QString &t) { statuses.append(t); });
    form.show();
    form.descriptionEditor()->setPlainText(QStringLiteral("推流卡顿 & 100% lag"));
    form.button()->click();
    // Checked straight after the click, before events are processed again: the label has to change
    // inside the click handler, not when the upload starts or ends.
    EXPECT_EQ(form.button()->text(), QStringLiteral("提交中..."));
    // The wait covers the whole chain, from packing the archive to the server's reply.
    ASSERT_TRUE(testsupport::waitFor([&] { return !statuses.isEmpty(); }, 30000));
    EXPECT_EQ(statuses, QStringList{QStringLiteral("反馈成功")});
    EXPECT_FALSE(form.isVisible());

    const QJsonArray uploads = feedbackUploads();
    ASSERT_EQ(uploads.size(), before + 1);
    const QJsonObject up = uploads.last().toObject();
    // The raw query is compared because a decoded one would hide both the escaping and the order
    // of the parameters.
    const QString raw = up.value("rawQuery").toString();
    // The description holds characters that would break a query if sent as they are: a bare &
    // would begin a new parameter, so it must arrive as %26, the percent sign as %25 and a space
    // as %20. With the stream name empty, vinfo carries a fixed text, and contact and memo are
    // sent even when empty.
    const QRegularExpression shape(QStringLiteral(
        "^os=[^&]+&uid=[0-9]+&content=%E6%8E%A8%E6%B5%81%E5%8D%A1%E9%A1%BF%20%26%20100%25%20lag"
        "&contact=&memo=&subject=Quillon&v=" QUILLON_VERSION "&vinfo=%E6%9A%82%E6%9C%AA%E5%BC%80%E6%92%AD"
        "&ChannelID=" QUILLON_CHANNEL_ID "&type=win$"));
    EXPECT_TRUE(shape.match(raw).hasMatch()) << raw.toStdString();

    const QJsonArray files = up.value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    const QJsonObject zip = files[0].toObject();
    const QJsonObject log = files[1].toObject();
    EXPECT_EQ(zip.value("field").toString(), "logfiles");
    EXPECT_EQ(zip.value("contentType").toString(), "application/zip");
    EXPECT_TRUE(zip.value("filename").toString().endsWith("-All.zip"));
    EXPECT_EQ(log.value("field").toString(), "logfiles");
    EXPECT_EQ(log.value("contentType").toString(), "application/octet-stream");
    // "-All.zip" is eight characters long, so cutting eight off leaves the common stem: X-All.zip
    // gives X, and the log part must then be named X.log.
    const QString stem = zip.value("filename").toString().chopped(8);
    EXPECT_EQ(log.value("filename").toString(), stem + ".log");

    // The running program's own log lies in today's folder; it is in the archive
    // too, and besides it as the second file part.
    const QString today = QFileInfo(Util::getAppLogFile()).dir().dirName();
    // Today's folder has a different name on each day the test runs, so its entries are dropped
    // and the rest can be compared with a fixed list.
    QStringList entries;
    for (const QString &e : soundZipEntries(zip.value("path").toString())) {
        if (!e.startsWith("Logs/App/" + today))
            entries.append(e);
    }
    // A folder's own entry comes before its contents, and within a folder the newest file is
    // first: new.dmp (10 s) before old.dmp (500 s), the 11-00-00 log (20 s) before the 10-00-00
    // one (900 s). The three secret files must be missing.
    EXPECT_EQ(entries, (QStringList{
        "Configs/", "Configs/Scene.json", "Configs/AppConfig.ini",
        "Dumps/", "Dumps/new.dmp", "Dumps/old.dmp",
        "Logs/", "Logs/App/", "Logs/App/2024-05-02/", "Logs/App/2024-05-02/11-00-00.log",
        "Logs/App/2024-05-02/10-00-00.log"}))
        << entries.join(' ').toStdString();
    // The archive is gone from the private temporary folder once sent.
    EXPECT_TRUE(privateZips().isEmpty()) << privateZips().join(' ').toStdString();
}

TEST_F(FeedbackTest, DuringALiveShowTheStreamNameIsSent)
{
    // A name that is not empty takes the place of the fixed text in vinfo.
    LiveInfoManager::GetInstance().streamName = QStringLiteral("room_42");
    const int before = feedbackUploads().size();
    EmailReporter reporter;
    QList<EmailReporter::Status> results;
    QObject::connect(&reporter, &EmailReporter::reportFinished, [&](EmailReporter::Status s) { results.append(s); });
    // The first two arguments come back from the sink as contact and content. This goes to the
    // sender directly, without the form, which allows a choice of folders.
    reporter.report(QStringLiteral("qq 123"), QStringLiteral("no sound"), QString(), EmailReporter::Logs);
    ASSERT_TRUE(testsupport::waitFor([&] { return !results.isEmpty(); }, 30000));
    EXPECT_EQ(results.first(), EmailReporter::Sent);
    const QJsonObject up = feedbackUploads().last().toObject();
    ASSERT_EQ(feedbackUploads().size(), before + 1);
    const QJsonObject query = up.value("query").toObject();
    EXPECT_EQ(query.value("vinfo").toString(), "room_42");
    EXPECT_EQ(query.value("contact").toString(), "qq 123");
    EXPECT_EQ(query.value("content").toString(), "no sound");
    // Logs only: no other folder in the archive.
    const QStringList entries = soundZipEntries(up.value("files").toArray()[0].toObject().value("path").toString());
    ASSERT_FALSE(entries.isEmpty());
    for (const QString &e : entries)
        EXPECT_TRUE(e.startsWith("Logs/")) << e.toStdString();
}

TEST_F(FeedbackTest, TwoQuickSubmitsUploadOnce)
{
    // Enough to zip that the first job is still running when the second comes.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(writeFile(Util::getLogPath() + QStringLiteral("/Live/2024-05-02/%1.log").arg(i),
                              QByteArray(100000, char('a' + i))));
    const int before = feedbackUploads().size();

    // The form refuses a second click while the first is on its way.
    {
        // The block ends the form and its reporter before the sender is tested by itself below.
        UIFeedback form(nullptr);
        QStringList statuses;
        QObject::connect(&form, &UIFeedback::reportStatus, [&](const QString &t) { statuses.append(t); });
        form.show();
        form.descriptionEditor()->setPlainText(QStringLiteral("twice"));
        form.button()->click();
        form.button()->click();
        // The toast is the answer to the second click. The first submission goes on untouched and
        // still has to reach its status.
        ASSERT_NE(form.toastWidget(), nullptr);
        EXPECT_EQ(form.toastWidget()->label()->text(), QStringLiteral("提交中请稍等"));
        ASSERT_TRUE(testsupport::waitFor([&] { return !statuses.isEmpty(); }, 30000));
    }
    // The sender itself: a second report replaces the first, only the second is sent.
    EmailReporter reporter;
    QList<EmailReporter::Status> results;
    QObject::connect(&reporter, &EmailReporter::reportFinished, [&](EmailReporter::Status s) { results.append(s); });
    // No events are processed between the two calls, so the second report meets the first while it
    // is unfinished.
    reporter.report(QString(), QStringLiteral("first"), QString(), EmailReporter::AllFolders);
    reporter.report(QString(), QStringLiteral("second"), QString(), EmailReporter::AllFolders);
    ASSERT_TRUE(testsupport::waitFor([&] { return !results.isEmpty(); }, 30000));
    // The result of this wait is ignored on purpose: running out is the expected outcome. The
    // extra 1.5 s give a late result of the replaced report time to show up.
    testsupport::waitFor([&] { return results.size() > 1; }, 1500);
    // One result for two calls: the replaced report ends without a signal of its own, neither as
    // sent nor as failed.
    EXPECT_EQ(results, QList<EmailReporter::Status>{EmailReporter::Sent});

    const QJsonArray uploads = feedbackUploads();
    // One upload from the form and one from the sender. A second click that got through, or a
    // first report that was still sent, would make it three or more.
    ASSERT_EQ(uploads.size(), before + 2);
    EXPECT_EQ(uploads.last().toObject().value("query").toObject().value("content").toString(), "second");
}

TEST_F(FeedbackTest, FailuresAreReportedAsFailures)
{
    // An upload the server drops: the failure notice, the texts kept, the archive removed.
    {
        // The rule drops up to four requests to this path, so a repeated attempt by the sender
        // would fail as well.
        ASSERT_TRUE(testsupport::standinScript(QJsonObject{
            {"path", "/upload/uploadLog"}, {"drop", true}, {"times", 4}}));
        UIFeedback form(nullptr);
        form.show();
        form.descriptionEditor()->setPlainText(QStringLiteral("dropped"));
        form.contactEditor()->setText(QStringLiteral("me"));
        form.button()->click();
        // A failure leaves the form open, so the end is read from the form's own state and not
        // from its closing.
        ASSERT_TRUE(testsupport::waitFor([&] { return !form.isSubmitting(); }, 30000));
        ASSERT_NE(form.failureNotice(), nullptr);
        EXPECT_TRUE(form.failureNotice()->isVisible());
        // The label is back from its busy text and both fields keep their input, so the user can
        // submit again without retyping.
        EXPECT_EQ(form.button()->text(), QStringLiteral("提交反馈"));
        EXPECT_EQ(form.descriptionEditor()->toPlainText(), QStringLiteral("dropped"));
        EXPECT_EQ(form.contactEditor()->text(), QStringLiteral("me"));
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(privateZips().isEmpty());
        // The notice goes away on its own.
        EXPECT_TRUE(testsupport::waitFor([&] { return !form.failureNotice()->isVisible(); }, 5000));
        testsupport::standinReset();
    }
    // An archive that cannot be written is a failure, not a silent end: the archive's
    // place is taken by a folder for the next seconds.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (qint64 s = now; s < now + 4; ++s)
        QDir().mkpath(Util::getTempPath() + QStringLiteral("/ZyOrvenna_%1.zip/x").arg(s));
    // Counted after the reset above, so nothing the reset does to the sink can disturb the
    // comparison.
    const int before = feedbackUploads().size();
    EmailReporter reporter;
    QList<EmailReporter::Status> results;
    QObject::connect(&reporter, &EmailReporter::reportFinished, [&](EmailReporter::Status s) { results.append(s); });
    reporter.report(QString(), QStringLiteral("no archive"), QString(), EmailReporter::Logs);
    ASSERT_TRUE(testsupport::waitFor([&] { return !results.isEmpty(); }, 30000));
    EXPECT_EQ(results.first(), EmailReporter::Failed);
    // Without an archive the sender gives up before any request: the log alone is not uploaded.
    EXPECT_EQ(feedbackUploads().size(), before);
    // Left in place, these folders would block an archive of the same name later.
    for (qint64 s = now; s < now + 4; ++s)
        QDir(Util::getTempPath() + QStringLiteral("/ZyOrvenna_%1.zip").arg(s)).removeRecursively();
}

TEST_F(FeedbackTest, FormLimitsAndRefusals)
{
    UIFeedback form(nullptr);
    form.show();
    QPlainTextEdit *edit = form.descriptionEditor();
    edit->setPlainText(QString(200, QLatin1Char('a')));
    // Setting the text puts the cursor at the start, so it is moved to the end first to make the
    // next insertion the 201st character.
    edit->moveCursor(QTextCursor::End);
    edit->insertPlainText(QStringLiteral("b")); // the 201st character
    EXPECT_EQ(edit->toPlainText(), QString(200, QLatin1Char('a')));
    // The cursor must stay behind the last character. Putting the old text back as a whole would
    // throw it to 0 and disturb someone who is typing.
    EXPECT_EQ(edit->textCursor().position(), 200);
    ASSERT_NE(form.toastWidget(), nullptr);
    EXPECT_EQ(form.toastWidget()->label()->text(), QStringLiteral("最多可输入200个字符"));

    // Text set by code passes the same limit as typed text: 51 characters are cut to 50, and the
    // toast now shows the message of this field.
    form.contactEditor()->setText(QString(51, QLatin1Char('c')));
    EXPECT_EQ(form.contactEditor()->text().size(), 50);
    EXPECT_EQ(form.toastWidget()->label()->text(), QStringLiteral("最多可输入50个字符"));

    const int before = feedbackUploads().size();
    // Blanks, tabs and line ends count as no description.
    edit->setPlainText(QStringLiteral("  \n\t \n"));
    form.button()->click();
    EXPECT_FALSE(form.isSubmitting());
    EXPECT_EQ(form.toastWidget()->label()->text(), QStringLiteral("请输入问题描述"));
    // Gives an upload that was started against the rule time to arrive before the count is
    // compared.
    QTest::qWait(300);
    EXPECT_EQ(feedbackUploads().size(), before);
}

TEST_F(FeedbackTest, ArchiveKeepsLogsBesideALargeDumpAndStaysUnderTheCap)
{
    // The large dump is also the newest, so it comes up before small.dmp. It must be passed over
    // without ending the folder, and it must not use up the room of the logs, which come from the
    // last of the three source folders.
    ASSERT_TRUE(writeAged(Util::getDumpBasePath() + "/huge.dmp", randomBytes(4700000), 10));
    ASSERT_TRUE(writeAged(Util::getDumpBasePath() + "/small.dmp", randomBytes(200000), 20));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(writeAged(Util::getLogPath() + QStringLiteral("/App/2024-05-02/0%1-00-00.log").arg(i),
                              randomBytes(400000), 100 + i));
    const QString zipPath = Util::getTempPath() + "/cap-test.zip";
    ZipThread job(zipPath, {Util::getConfigsPath(), Util::getDumpBasePath(), Util::getLogPath()});
    bool finished = false;
    bool status = false;
    // The status is stored before the flag that ends the wait, so it is set by the time the test
    // reads it.
    QObject::connect(&job, &ZipThread::zipFinished, [&](bool s) { status = s; finished = true; });
    job.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return finished; }, 30000));
    EXPECT_TRUE(status);
    EXPECT_LE(QFileInfo(zipPath).size(), qint64(ZipThread::kMaxZipBytes));
    const QStringList entries = soundZipEntries(zipPath);
    EXPECT_FALSE(entries.contains("Dumps/huge.dmp"));
    EXPECT_TRUE(entries.contains("Dumps/small.dmp"));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(entries.contains(QStringLiteral("Logs/App/2024-05-02/0%1-00-00.log").arg(i)))
            << entries.join(' ').toStdString();
    // The job leaves its archive to whoever started it, so the test removes it.
    QFile::remove(zipPath);
}

TEST_F(FeedbackTest, ClosingTheFormDuringTheUploadEndsIt)
{
    // The reply is held back for three seconds, which leaves time to delete the form while the
    // request is open.
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{
        {"path", "/upload/uploadLog"}, {"status", 200}, {"delay_ms", 3000}, {"times", 1}}));
    // Created on the heap so that it can be deleted in the middle of the upload. The status list
    // is outside the form and can still be read afterwards.
    auto *form = new UIFeedback(nullptr);
    QStringList statuses;
    QObject::connect(form, &UIFeedback::reportStatus, [&](const QString &t) { statuses.append(t); });
    form->show();
    form->descriptionEditor()->setPlainText(QStringLiteral("closing early"));
    form->button()->click();
    QTest::qWait(800);
    delete form; // the upload is on its way: it ends with the form's reporter
    // Together with the 800 ms above this makes 4.3 s since the click, longer than the 3 s delay,
    // so a late reply would have come by now.
    QTest::qWait(3500);
    // Closing is neither a success nor a failure: no status is reported, and the archive is still
    // cleaned up.
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(privateZips().isEmpty());
    testsupport::standinReset();
}
