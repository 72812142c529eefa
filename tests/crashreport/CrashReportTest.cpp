/*
 * Starts a separate probe program that crashes on demand, then checks from outside what the dead
 * process left behind: dump, log lines, exit signal, file modes and upload. Each test calls
 * crash(), which runs the probe in folders named after the run and gathers the results in a
 * ProbeRun. field() then picks single values out of the dump text, and expectCrashLines() ties the
 * dump to the log through the event id they share. Run names within a scratch folder must differ,
 * because crash() does not empty a folder first and an earlier dump would be counted again.
 */
#include "TestSupport.h"
#include "quillon/BuildInfo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// Results of one probe run, read from disk after waiting for the process. With several dumps, dump
// and dumpFile hold the last one found, so tests check that dumpCount is 1 before they rely on
// them.
struct ProbeRun
{
    // The folder handed over as XDG_DATA_HOME; the application's own files lie one level down, in
    // ZyOrvenna.
    QString data;
    // Holds a signal number only when crashed is true. After a normal end it is the plain exit
    // code, so 0 for a clean run.
    int signal = 0;
    bool crashed = false;
    QString dump;    // the one dump file's text
    QString dumpFile;
    QStringList logFiles; // the application log files
    int dumpCount = 0;
    // Text of all log files joined in the order the directory iterator finds them, which is not
    // sorted.
    QString appLog;  // the application log's text
    QString output;  // what the probe printed
};

// One probe in its own data and config folders.
ProbeRun crash(const QString &name, const QStringList &args, const QString &uploadUrl = QString())
{
    // The name becomes a folder, so it must be a valid path part and unique among the runs that
    // share the scratch folder.
    ProbeRun run;
    const QString base = testsupport::scratchDir() + QLatin1Char('/') + name;
    run.data = base + QStringLiteral("/data");
    QDir().mkpath(run.data);
    QDir().mkpath(base + QStringLiteral("/config"));
    // With an empty URL no ini file is written, and the probe finds an empty config folder.
    if (!uploadUrl.isEmpty()) {
        // The file is closed, and its buffered text flushed, when ini leaves this block. That has
        // to happen before the probe starts and reads it.
        QFile ini(base + QStringLiteral("/config/ZyOrvennaDevConfig.ini"));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[CrashReport]\nuploadUrl=" + uploadUrl.toUtf8() + "\n");
    }
    // A copy of the test's own environment with just the two folders replaced, so the probe still
    // gets variables such as the library path.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), run.data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), base + QStringLiteral("/config"));
    QProcess probe;
    probe.setProcessEnvironment(env);
    // The probe's error output goes straight to the test's error output; run.output therefore
    // holds standard output alone.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(CRASHPROBE), args);
    // The wait also covers the time the crashing process spends on its dump and upload. A timeout
    // is recorded as a failure, but the function goes on and returns what it can read.
    EXPECT_TRUE(probe.waitForFinished(30000));
    run.crashed = probe.exitStatus() == QProcess::CrashExit;
    run.signal = probe.exitCode(); // the signal number of a crashed process
    run.output = QString::fromUtf8(probe.readAllStandardOutput());

    // Searched with subfolders, so the checks don't depend on how dumps are sorted into folders
    // below Dumps.
    QDirIterator dumps(run.data + QStringLiteral("/ZyOrvenna/Dumps"), {QStringLiteral("*.dmp")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (dumps.hasNext()) {
        run.dumpFile = dumps.next();
        QFile file(run.dumpFile);
        if (file.open(QIODevice::ReadOnly))
            run.dump = QString::fromUtf8(file.readAll());
        ++run.dumpCount;
    }
    QDirIterator logs(run.data + QStringLiteral("/ZyOrvenna/Logs/App"), {QStringLiteral("*.log")},
                      QDir::Files, QDirIterator::Subdirectories);
    while (logs.hasNext()) {
        run.logFiles.append(logs.next());
        QFile file(run.logFiles.last());
        if (file.open(QIODevice::ReadOnly))
            run.appLog += QString::fromUtf8(file.readAll());
    }
    return run;
}

// Value of the first line that starts with "key=", or an empty string when there is none. The
// multiline option lets ^ and $ match at each line: "pid=42\nthread=43" with key "thread" gives
// "43". Escaping keeps the dot in "user.id" literal.
QString field(const QString &text, const QString &key)
{
    const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(key)
                                + QStringLiteral("=(.*)$"),
                                QRegularExpression::MultilineOption);
    return re.match(text).captured(1);
}

// The two critical lines of the crash, the event id first, in the application log.
void expectCrashLines(const ProbeRun &run)
{
    // The length check also rejects a missing id: an empty one would match any line that ends in
    // the bare prefix. A failed ASSERT leaves this helper only, and the calling test carries on.
    const QString id = field(run.dump, QStringLiteral("event_id"));
    ASSERT_EQ(id.size(), 36);
    const QStringList lines = run.appLog.split(QLatin1Char('\n'));
    int idLine = -1;
    // No break, so the last matching line counts.
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].endsWith(QStringLiteral("sentry event_id:") + id))
            idLine = i;
    }
    ASSERT_GE(idLine, 0) << run.appLog.toStdString();
    EXPECT_TRUE(lines[idLine].contains(QStringLiteral("[C]")));
    // Guards the index of the following line, in case the id line ends the log.
    ASSERT_LT(idLine + 1, lines.size());
    EXPECT_TRUE(lines[idLine + 1].endsWith(QStringLiteral("崩溃了,555~~~")));
    EXPECT_TRUE(lines[idLine + 1].contains(QStringLiteral("[C]")));
}

TEST(CrashReport, EveryWayOfCrashingLeavesADumpAndTheTwoLines)
{
    // mode is the probe's argument and also names the run's folder; logged is text that the
    // probe's log is searched for.
    struct Case { const char *mode; int signal; const char *logged; };
    const Case cases[] = {
        {"segv", SIGSEGV, "[CrashProbe] mode=segv"},
        {"abort", SIGABRT, "[CrashProbe] mode=abort"},
        {"qfatal", SIGABRT, "[CrashProbe] fatal on purpose"},
        {"terminate", SIGABRT, "[CrashProbe] mode=terminate"},
        {"fpe", SIGFPE, "[CrashProbe] mode=fpe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        const ProbeRun run = crash(QString::fromLatin1(c.mode), {QString::fromLatin1(c.mode)});
        EXPECT_TRUE(run.crashed);
        EXPECT_EQ(run.signal, c.signal);
        ASSERT_EQ(run.dumpCount, 1);
        EXPECT_EQ(field(run.dump, QStringLiteral("release")), QStringLiteral("ZyOrvenna@") + QLatin1String(BuildInfo::kVersion));
        EXPECT_EQ(field(run.dump, QStringLiteral("environment")), QStringLiteral("production"));
        EXPECT_EQ(field(run.dump, QStringLiteral("transaction")), QStringLiteral("ZyOrvenna"));
        // Compares the start only, so the field may carry more text after the number.
        EXPECT_TRUE(field(run.dump, QStringLiteral("signal")).startsWith(QString::number(c.signal)));
        for (const char *section : {"[registers]", "[backtrace]", "[memory map]", "[last log lines]"})
            EXPECT_TRUE(run.dump.contains(QLatin1String(section))) << section;
        EXPECT_TRUE(run.dump.contains(QStringLiteral("crashprobe"))) << "the map names the program";
        // terminate and abort both end in SIGABRT, so the reason field is what tells them apart.
        if (QLatin1String(c.mode) == QLatin1String("terminate")) {
            EXPECT_EQ(field(run.dump, QStringLiteral("reason")), QStringLiteral("std::terminate"));
        }

        expectCrashLines(run);
        const QString id = field(run.dump, QStringLiteral("event_id"));
        EXPECT_TRUE(run.appLog.indexOf(QLatin1String(c.logged)) < run.appLog.indexOf(id));
    }
}

TEST(CrashReport, EveryKindOfCrashOnEveryThreadLeavesADump)
{
    struct Kind { const char *mode; int signal; };
    const Kind kinds[] = {{"segv", SIGSEGV}, {"abort", SIGABRT}, {"overflow", SIGSEGV}};
    const char *threads[] = {"main", "qthread", "stdthread", "pool"};
    // Three kinds on four threads make twelve runs, with names such as "segv-main" and
    // "overflow-pool".
    for (const Kind &kind : kinds) {
        for (const char *thread : threads) {
            const QString name = QStringLiteral("%1-%2").arg(QLatin1String(kind.mode), QLatin1String(thread));
            SCOPED_TRACE(name.toStdString());
            const ProbeRun run = crash(name, {QLatin1String(kind.mode), QStringLiteral("--thread"),
                                              QLatin1String(thread)});
            EXPECT_TRUE(run.crashed);
            EXPECT_EQ(run.signal, kind.signal);
            ASSERT_EQ(run.dumpCount, 1);
            EXPECT_TRUE(field(run.dump, QStringLiteral("signal")).startsWith(QString::number(kind.signal)));
            // The dump is written on the thread that crashed.
            const QString pid = field(run.dump, QStringLiteral("pid"));
            const QString tid = field(run.dump, QStringLiteral("thread"));
            // Two missing fields would both be empty and compare as equal, so the pid has to be
            // there first.
            ASSERT_FALSE(pid.isEmpty());
            // On Linux the main thread's id equals the process id. The check works both ways:
            // equal for "main", different for the other three.
            EXPECT_EQ(tid == pid, QLatin1String(thread) == QLatin1String("main")) << "thread=" << tid.toStdString();
            expectCrashLines(run);
        }
    }
}

TEST(CrashReport, HandlersInstalledLaterKeepTheDumpAndStillRun)
{
    // A library loaded after set-up installs its own handlers on the crash signals.
    struct Case { const char *how; const char *mode; int signal; };
    const Case cases[] = {
        {"signal", "segv", SIGSEGV},
        {"signal", "abort", SIGABRT},
        {"sigaction", "segv", SIGSEGV},
        {"sigaction", "fpe", SIGFPE},
    };
    for (const Case &c : cases) {
        const QString name = QStringLiteral("later-%1-%2").arg(QLatin1String(c.how), QLatin1String(c.mode));
        SCOPED_TRACE(name.toStdString());
        // The names start with "later-", which keeps these runs out of the folders of the plain
        // crash tests.
        const ProbeRun run = crash(name, {QLatin1String(c.mode), QStringLiteral("--later"), QLatin1String(c.how)});
        EXPECT_TRUE(run.crashed) << run.output.toStdString();
        EXPECT_EQ(run.signal, c.signal);
        ASSERT_EQ(run.dumpCount, 1);
        expectCrashLines(run);
        // The later handler ran once, after the crash (it was chained, not lost).
        const QString ran = QStringLiteral("LATER HANDLER %1").arg(c.signal, 2, 10, QLatin1Char('0'));
        // The number is padded to two digits, so SIGSEGV (11) looks for "LATER HANDLER 11" and
        // SIGFPE (8) for "LATER HANDLER 08".
        EXPECT_EQ(run.output.count(ran), 1) << run.output.toStdString();
        EXPECT_GT(run.output.indexOf(ran), run.output.indexOf(QStringLiteral("CRASHING")));
    }
}

TEST(CrashReport, DumpsAndLogsAreTheUsersAlone)
{
    // The usual desktop mask, under which plain folders and files are open to all.
    const mode_t mask = ::umask(022);
    // The probe inherits the mask. Under 022 a default folder would get 0755 and a default file
    // 0644, so the modes expected below must come from the probe itself.
    const ProbeRun run = crash(QStringLiteral("modes"), {QStringLiteral("segv")});
    ::umask(mask);
    ASSERT_EQ(run.dumpCount, 1);
    ASSERT_FALSE(run.logFiles.isEmpty());
    const QString data = run.data + QStringLiteral("/ZyOrvenna");
    // Every folder from the data folder down to the dump and to the log.
    QStringList folders{data};
    for (const QString &file : {run.dumpFile, run.logFiles.first()}) {
        // Climbs from the file's folder towards the data folder, adding each step. The slash in
        // the prefix ends the loop at the data folder, which is already in the list: a log in
        // Logs/App adds App, then Logs.
        for (QString at = QFileInfo(file).absolutePath(); at.startsWith(data + QLatin1Char('/'));
             at = QFileInfo(at).path())
            folders.append(at);
    }
    for (const QString &folder : folders)
        EXPECT_EQ(testsupport::fileMode(folder), 0700) << folder.toStdString();
    for (const QString &file : QStringList{run.dumpFile} + run.logFiles)
        EXPECT_EQ(testsupport::fileMode(file), 0600) << file.toStdString();
}

TEST(CrashReport, DumpGoesToTheConfiguredEndpointOnly)
{
    // The reply has to be scripted before the probe runs, since the upload takes place while it is
    // crashing.
    ASSERT_TRUE(testsupport::standinScript(
        {{"method", "POST"}, {"path", "/crash/upload"}, {"status", 200}, {"body", "{}"}}));
    const ProbeRun sent = crash(QStringLiteral("upload"), {QStringLiteral("segv"), "--user", "u4711"},
                           testsupport::standinUrl() + QStringLiteral("/crash/upload"));
    EXPECT_TRUE(sent.crashed);
    const QString id = field(sent.dump, QStringLiteral("event_id"));
    ASSERT_FALSE(id.isEmpty());
    EXPECT_EQ(field(sent.dump, QStringLiteral("user.id")), QStringLiteral("u4711"));

    // The crashed process waited for the upload, so the request is there now.
    QJsonObject upload;
    for (const QJsonObject &request : testsupport::standinRequests()) {
        if (request.value("path").toString() == QLatin1String("/crash/upload"))
            upload = request;
    }
    ASSERT_FALSE(upload.isEmpty());
    QByteArray body = upload.value("body").toString().toUtf8();
    if (upload.value("bodyEncoding").toString() == QLatin1String("base64"))
        body = QByteArray::fromBase64(body);
    EXPECT_TRUE(body.contains(id.toUtf8()));
    EXPECT_TRUE(body.contains("\"release\":\"ZyOrvenna@" QUILLON_VERSION "\""));
    EXPECT_TRUE(body.contains("\"environment\":\"production\""));
    EXPECT_TRUE(body.contains("\"id\":\"u4711\""));
    EXPECT_TRUE(body.contains("name=\"upload_file_minidump\""));
    EXPECT_TRUE(body.contains("崩溃了,555~~~")) << "the attached log holds the crash lines";

    // Without an endpoint nothing leaves the machine.
    const int before = testsupport::standinRequests().size();
    // A new run name means a new config folder, without the ini file of the upload run.
    const ProbeRun quiet = crash(QStringLiteral("quiet"), {QStringLiteral("segv")});
    EXPECT_TRUE(quiet.crashed);
    EXPECT_EQ(quiet.dumpCount, 1);
    EXPECT_EQ(testsupport::standinRequests().size(), before);
}

TEST(CrashReport, CleanExitLeavesNoDump)
{
    // Shows that a dump comes from a crash and not from merely starting the probe.
    const ProbeRun run = crash(QStringLiteral("clean"), {QStringLiteral("none")});
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.dumpCount, 0);
}

} // namespace
