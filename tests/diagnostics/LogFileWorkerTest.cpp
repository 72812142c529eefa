// The report queue's files: task records, the start-up pass, dump discovery, the
// clean-up of old day folders and the archive, on a private data folder.
#include "diagnostics/LogFileWorker.h"

#include "DiagnosticsTestEnv.h"
#include "quillon/BuildInfo.h"

#include <QDate>
#include <QDateTime>
#include <QHash>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QString appdata() { return Util::getAppdataPath(); }
// Builds the folder of one channel and day, for example App/2024-05-02 below the log path. The
// clean-up judges a folder by this date in its name.
QString logDay(const char *channel, const QDate &day)
{
    return Util::getLogPath() + QLatin1Char('/') + QLatin1String(channel) + QLatin1Char('/')
           + day.toString(QStringLiteral("yyyy-MM-dd"));
}

// The folder is named after the id because loading takes the id from the folder name. The task is
// on disk when this returns, but a later change to the returned copy gets there only with another
// saveTask, which the tests below use to plant particular states.
LogUploadTask makeTask(const QStringList &files)
{
    LogUploadTask t;
    t.id = LogFileWorker::newTaskId();
    t.dir = LogFileWorker::reportQueuePath() + QLatin1Char('/') + t.id;
    t.sourceFiles = files;
    QDir().mkpath(t.dir);
    LogFileWorker::saveTask(t);
    return t;
}

class LogFileWorkerTest : public ::testing::Test
{
protected:
    // The paths are set up before the removal, which takes its target from them. Wiping the whole
    // data folder also removes the record of uploaded dumps, so a dump with the same name in
    // another test is new again. Day folders are not created here: writeFile makes them as needed.
    void SetUp() override
    {
        Util::initPaths(QStringLiteral("ZyOrvenna"));
        QDir(appdata()).removeRecursively();
        QDir().mkpath(LogFileWorker::reportQueuePath());
        QDir().mkpath(Util::getDumpBasePath());
    }
    // The callback runs before recover returns, so the list can be handed back directly. The fixed
    // identity matters for tasks made from new dumps: they must carry uid 77.
    QList<LogUploadTask> recover()
    {
        QList<LogUploadTask> out;
        worker.recover(ReportIdentity{"77", "uu", BuildInfo::kVersion, "os"}, [&](const QList<LogUploadTask> &t) { out = t; });
        return out;
    }
    // The worker keeps a pointer to this flag. It is declared first so that it is destroyed last.
    std::atomic<bool> exiting{false};
    LogFileWorker worker{&exiting};
};

} // namespace

TEST_F(LogFileWorkerTest, RequestFileReadsDefaultsForMissingOrMistypedKeys)
{
    const QString folder = LogFileWorker::reportQueuePath() + QStringLiteral("/20240101000000000_x");
    // Nearly every key has a wrong type: trigger is a string, roomid a number, auto a bool,
    // archiveReady a number and completed a string. In the file list the 7 is dropped and its
    // neighbours stay. The format version is missing altogether and reads as 0, which marks an old
    // layout.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/request.json"),
                          R"({"trigger":"3","roomid":5,"auto":false,"sourceFiles":["/a",7,"/b"],
                              "archiveReady":1,"completed":"yes"})"));
    LogUploadTask t;
    ASSERT_TRUE(LogFileWorker::loadTask(folder, &t));
    EXPECT_EQ(t.id.toStdString(), "20240101000000000_x"); // the folder's name
    EXPECT_EQ(t.trigger, 0);
    EXPECT_EQ(t.roomid.toStdString(), "0");
    EXPECT_TRUE(t.autoReport) << "a JSON bool reads as the default 1";
    EXPECT_EQ(t.sourceFiles, QStringList({"/a", "/b"}));
    EXPECT_EQ(t.archiveFormatVersion, 0);
    EXPECT_FALSE(t.archiveReady);
    EXPECT_FALSE(t.completed);

    t.autoReport = false;
    t.trigger = 1;
    ASSERT_TRUE(LogFileWorker::saveTask(t));
    QFile f(folder + QStringLiteral("/request.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    // The flag is written as a number. The fallback of -1 tells a real 0 from a missing key or a
    // JSON false, both of which would give -1.
    EXPECT_EQ(o.value("auto").toInt(-1), 0);
    EXPECT_EQ(o.value("type").toInt(), 10501);
    EXPECT_EQ(o.value("fileType").toInt(), 2);
    // No temporary file may remain beside the request after a save.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/request.json.tmp")));

    // Valid JSON, but the top level is an array and not an object, so loading has to refuse it.
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/request.json"), "[1,2]"));
    EXPECT_FALSE(LogFileWorker::loadTask(folder, &t));
}

TEST_F(LogFileWorkerTest, StartupPassRepairsTaskStates)
{
    const QString log = logDay("App", QDate::currentDate()) + QStringLiteral("/10-00-00.log");
    ASSERT_TRUE(writeFile(log, "line\n"));

    // Finished, but its folder is still there, as after an end of the program between the two
    // steps. The pass removes the folder and does not return the task.
    LogUploadTask done = makeTask({log});
    done.completed = true;
    LogFileWorker::saveTask(done);

    LogUploadTask old = makeTask({log});
    // Version 0 stands for the old layout. The pass raises it to 2 and deletes the archive, so
    // that it is built again from the sources.
    old.archiveFormatVersion = 0;
    LogFileWorker::saveTask(old);
    writeFile(old.dir + QStringLiteral("/report.zip"), "old layout");

    LogUploadTask unmarked = makeTask({log}); // not ready, but its archive is there
    // Two bytes are enough, because the pass goes by the presence of the file and does not look
    // into it.
    writeFile(unmarked.dir + QStringLiteral("/report.zip"), "PK");

    LogUploadTask lost = makeTask({log}); // ready, but its archive is gone
    // The flag promises an archive that does not exist. It has to be taken back, or the upload
    // would look for a missing file.
    lost.archiveReady = true;
    LogFileWorker::saveTask(lost);

    const QList<LogUploadTask> tasks = recover();
    EXPECT_FALSE(QFileInfo::exists(done.dir));
    ASSERT_EQ(tasks.size(), 3);
    // Looked up by id, so the test does not depend on the order in which the pass returns the
    // tasks.
    QHash<QString, LogUploadTask> byId;
    for (const LogUploadTask &t : tasks)
        byId.insert(t.id, t);
    ASSERT_TRUE(byId.contains(old.id) && byId.contains(unmarked.id) && byId.contains(lost.id));
    EXPECT_EQ(byId[old.id].archiveFormatVersion, 2);
    EXPECT_FALSE(byId[old.id].archiveReady);
    EXPECT_FALSE(QFileInfo::exists(old.dir + QStringLiteral("/report.zip")));
    EXPECT_TRUE(byId[unmarked.id].archiveReady);
    EXPECT_FALSE(byId[lost.id].archiveReady);
    // Read from disk again: the repair must be saved, not just made in the returned copy.
    LogUploadTask reread;
    ASSERT_TRUE(LogFileWorker::loadTask(unmarked.dir, &reread));
    EXPECT_TRUE(reread.archiveReady);
}

TEST_F(LogFileWorkerTest, NewDumpsMakeOneTaskWithTheirLogs)
{
    const QDate today = QDate::currentDate();
    // Dumps are found in subfolders and whatever the case of their extension. The empty dump and
    // the text file must not be taken.
    const QString a = Util::getDumpBasePath() + QStringLiteral("/db/a.dmp");
    const QString b = Util::getDumpBasePath() + QStringLiteral("/db/sub/b.DMP");
    const QString empty = Util::getDumpBasePath() + QStringLiteral("/db/empty.dmp");
    // logs of the day: one that started before the dumps, one "after" them
    const QString before = logDay("App", today) + QStringLiteral("/00-00-01.log");
    const QString after = logDay("App", today) + QStringLiteral("/23-59-59.log");
    const QString live = logDay("Live", today) + QStringLiteral("/00-00-02.log");
    for (const QString &p : {before, after, live})
        writeFile(p, "log\n");
    // the dumps' time is the picking point
    ASSERT_TRUE(writeFile(a, "dump a"));
    ASSERT_TRUE(writeFile(b, "dump b"));
    ASSERT_TRUE(writeFile(empty, ""));
    writeFile(Util::getDumpBasePath() + QStringLiteral("/db/note.txt"), "not a dump");

    QList<LogUploadTask> tasks = recover();
    ASSERT_EQ(tasks.size(), 1);
    const LogUploadTask &t = tasks[0];
    EXPECT_EQ(t.trigger, 2);
    EXPECT_EQ(t.content, QStringLiteral("Windows端启动发现未上报dump"));
    EXPECT_EQ(t.uid.toStdString(), "77");
    ASSERT_EQ(t.dumpFingerprints.size(), 2);
    ASSERT_GE(t.sourceFiles.size(), 2);
    // The dumps come first in the source list, in no fixed order, so these two are sorted before
    // the comparison.
    QStringList dumps = t.sourceFiles.mid(0, 2);
    dumps.sort();
    EXPECT_EQ(dumps, QStringList({QFileInfo(a).absoluteFilePath(), QFileInfo(b).absoluteFilePath()}));
    // In the first seconds after midnight the two early logs do not lie before the dumps yet, so
    // the choice of logs is not checked then.
    if (QTime::currentTime() > QTime(0, 0, 3)) {
        EXPECT_EQ(t.sourceFiles.mid(2), QStringList({before, live})) << "one log per channel, no repeats";
    }
    // A fingerprint joins the lower-case canonical path, the size and the modification time in
    // milliseconds; 6 is the length of "dump a". A file rewritten under the same name with another
    // size or time therefore counts as a new dump.
    EXPECT_EQ(LogFileWorker::dumpFingerprint(a),
              QStringLiteral("%1|6|%2").arg(QFileInfo(a).canonicalFilePath().toLower())
                  .arg(QFileInfo(a).lastModified().toMSecsSinceEpoch()));

    // known through the pending task, then through dump-state.json once finalised
    EXPECT_EQ(recover().size(), 1);
    bool finalized = false;
    worker.finalizeTask(t, [&](const QString &, bool ok, const QString &) { finalized = ok; });
    ASSERT_TRUE(finalized);
    EXPECT_FALSE(QFileInfo::exists(t.dir));
    // Finalising has moved the knowledge from the task, whose folder is gone, into the state file.
    // The test leaves the dumps in place, so that record is what keeps the next pass from
    // reporting them again.
    EXPECT_EQ(worker.loadUploadedDumps().size(), 2);
    EXPECT_TRUE(recover().isEmpty());
}

TEST_F(LogFileWorkerTest, QueuedReportsAreTheUsersAlone)
{
    // The usual desktop mask, and a queue an earlier version left open to all.
    const mode_t mask = ::umask(022);
    const QString queue = LogFileWorker::reportQueuePath();
    ::chmod(QFile::encodeName(queue).constData(), 0755);
    const QString old = queue + QStringLiteral("/20240101000000000_old");
    const QString oldRequest = old + QStringLiteral("/request.json");
    ASSERT_TRUE(writeFile(oldRequest, R"({"sourceFiles":[]})"));
    ::chmod(QFile::encodeName(oldRequest).constData(), 0644);
    ASSERT_TRUE(writeFile(Util::getDumpPath() + QStringLiteral("/a.dmp"), "dump a"));

    LogUploadTask made;
    // The pass returns two tasks, the planted old one and the one made for the dump. The old one
    // has no fingerprints, which tells them apart.
    for (const LogUploadTask &t : recover()) {
        if (t.dumpFingerprints.size() == 1)
            made = t;
    }
    ASSERT_FALSE(made.id.isEmpty());
    // The queue folder existed with 0755 before the pass, so an existing folder has to be
    // tightened too, not just a new one.
    EXPECT_EQ(testsupport::fileMode(queue), 0700);
    EXPECT_EQ(testsupport::fileMode(made.dir), 0700);
    const QString request = made.dir + QStringLiteral("/request.json");
    EXPECT_EQ(testsupport::fileMode(request), 0600);

    // Loading and saving replaces the file that was set to 0644. The new one must not inherit that
    // mode.
    LogUploadTask earlier;
    ASSERT_TRUE(LogFileWorker::loadTask(old, &earlier));
    ASSERT_TRUE(LogFileWorker::saveTask(earlier));
    EXPECT_EQ(testsupport::fileMode(oldRequest), 0600) << "rewritten: the user's alone";

    bool finalized = false;
    worker.finalizeTask(made, [&](const QString &, bool ok, const QString &) { finalized = ok; });
    ASSERT_TRUE(finalized);
    // The state file is written when the task is finalised, so its mode can be checked from here
    // on.
    EXPECT_EQ(testsupport::fileMode(LogFileWorker::dumpStatePath()), 0600);
    ::umask(mask);
}

TEST_F(LogFileWorkerTest, OldDayFoldersGoUnlessAPendingTaskNeedsThem)
{
    // The limit lies between three and four days: the folder of three days ago stays and the one
    // of four days ago goes. Day folders of dumps follow the same clean-up, and a folder whose
    // name is not a date is left alone.
    const QDate today = QDate::currentDate();
    const QString four = logDay("App", today.addDays(-4));
    const QString three = logDay("App", today.addDays(-3));
    const QString named = Util::getLogPath() + QStringLiteral("/App/not-a-date");
    const QString held = logDay("Live", today.addDays(-9));
    const QString oldDump = Util::getDumpBasePath() + QLatin1Char('/') + today.addDays(-5).toString("yyyy-MM-dd");
    for (const QString &d : {four, three, named, held, oldDump})
        writeFile(d + QStringLiteral("/01-00-00.log"), "x");
    // At nine days the folder is well past the limit. It is kept because this task names a file in
    // it and has no archive yet.
    makeTask({held + QStringLiteral("/01-00-00.log")});

    recover();
    EXPECT_FALSE(QFileInfo::exists(four));
    EXPECT_FALSE(QFileInfo::exists(oldDump));
    EXPECT_TRUE(QFileInfo::exists(three));
    EXPECT_TRUE(QFileInfo::exists(named));
    EXPECT_TRUE(QFileInfo::exists(held)) << "a pending task without archive still needs it";
}

TEST_F(LogFileWorkerTest, EntryNamesAreRelativeToTheDataFolder)
{
    // The path is resolved before it is compared, so Logs/../Dumps/x.dmp becomes Dumps/x.dmp. The
    // last row shares the beginning of the data folder's name but is a sibling of it, so comparing
    // bare prefixes would be wrong. A file from outside keeps just its name, under Files/.
    struct Row { QString path; QString entry; };
    const Row rows[] = {
        {appdata() + QStringLiteral("/Logs/App/2024-01-01/10-00-00.log"), QStringLiteral("Logs/App/2024-01-01/10-00-00.log")},
        {appdata() + QStringLiteral("/Logs/../Dumps/x.dmp"), QStringLiteral("Dumps/x.dmp")},
        {QStringLiteral("/var/tmp/other.log"), QStringLiteral("Files/other.log")},
        {appdata() + QStringLiteral("/../ZyOrvennaX/a.log"), QStringLiteral("Files/a.log")},
    };
    for (const Row &r : rows)
        EXPECT_EQ(LogFileWorker::archiveEntryName(r.path), r.entry) << r.path.toStdString();
}

TEST_F(LogFileWorkerTest, ArchivePacksOnlyLogAndDumpFilesAndKeepsAGoodArchive)
{
    const QString log = logDay("App", QDate::currentDate()) + QStringLiteral("/10-00-00.log");
    const QString dump = Util::getDumpBasePath() + QStringLiteral("/db/c.dmp");
    const QString secret = Util::getConfigsPath() + QStringLiteral("/UserInfo.json");
    writeFile(log, QByteArray(100000, 'l'));
    writeFile(dump, "dump");
    writeFile(secret, "{\"token\":\"t\"}");
    // a request.json edited to name a file of its own choosing
    LogUploadTask t = makeTask({log, dump, secret, QStringLiteral("/etc/hostname"), log + QStringLiteral(".gone")});

    // Starts as a failure, so a callback that does not run cannot pass for a success.
    ArchiveResult result = ArchiveFailed;
    LogUploadTask built;
    worker.buildArchive(t, [&](const LogUploadTask &b, ArchiveResult r, const QString &) { built = b; result = r; });
    ASSERT_EQ(result, ArchiveReady);
    EXPECT_TRUE(built.archiveReady);
    EXPECT_FALSE(QFileInfo::exists(t.dir + QStringLiteral("/report.zip.tmp")));
    const QStringList entries = soundZipEntries(t.dir + QStringLiteral("/report.zip"));
    // The entries follow the order of the source list, under names relative to the data folder.
    EXPECT_EQ(entries, QStringList({LogFileWorker::archiveEntryName(log), QStringLiteral("Dumps/db/c.dmp")}));

    // the sources are gone: the archive that holds them stays and is used
    const qint64 size = QFileInfo(t.dir + QStringLiteral("/report.zip")).size();
    QFile::remove(log);
    QFile::remove(dump);
    // The mark is taken away while the archive stays, so the worker has to decide from the file on
    // disk. The equal size below shows that the good archive was not replaced by an empty one.
    built.archiveReady = false;
    worker.buildArchive(built, [&](const LogUploadTask &b, ArchiveResult r, const QString &) { built = b; result = r; });
    EXPECT_EQ(result, ArchiveReady);
    EXPECT_EQ(QFileInfo(t.dir + QStringLiteral("/report.zip")).size(), size);

    // neither sources nor archive: the task is dropped with its folder
    LogUploadTask none = makeTask({log});
    QString error;
    worker.buildArchive(none, [&](const LogUploadTask &, ArchiveResult r, const QString &e) { result = r; error = e; });
    EXPECT_EQ(result, ArchiveDropped);
    EXPECT_EQ(error, QStringLiteral("任务中的源文件均不存在"));
    EXPECT_FALSE(QFileInfo::exists(none.dir));
}

TEST_F(LogFileWorkerTest, QuittingCancelsTheBuildAndKeepsTheTask)
{
    const QString log = logDay("Live", QDate::currentDate()) + QStringLiteral("/11-00-00.log");
    writeFile(log, "x");
    LogUploadTask t = makeTask({log});
    // Set before the build starts, so the worker has to notice the flag before it finishes even
    // this tiny archive.
    exiting = true;
    QString error;
    // Starts as ready, so the failure checked below must come from the callback.
    ArchiveResult result = ArchiveReady;
    worker.buildArchive(t, [&](const LogUploadTask &, ArchiveResult r, const QString &e) { result = r; error = e; });
    EXPECT_EQ(result, ArchiveFailed);
    EXPECT_EQ(error, QStringLiteral("压缩已取消"));
    // A cancelled build counts as failed, not dropped: the request stays on disk for the next
    // start.
    EXPECT_TRUE(QFileInfo::exists(t.dir + QStringLiteral("/request.json")));
}
