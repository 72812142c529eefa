// The report queue's start-up pass over 1,000 tasks and 200 dumps, against a bare
// read of the same request files; and the archive of 200 MB of logs, against
// `python3 -m zipfile -c` on the same files. Printed as ratios.
#include "diagnostics/LogFileWorker.h"

#include "diagnostics/CancellableZipWriter.h"
#include "platform/utility/Util.h"
#include "quillon/BuildInfo.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// Missing parent folders are created first because QFile::open does not make them. If the file
// cannot be opened, nothing is written and the caller is not told.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    // Set before QCoreApplication and Util::initPaths, so that the data location Qt derives from
    // this variable lies inside the temporary directory, which is deleted when root goes out of
    // scope.
    qputenv("XDG_DATA_HOME", root.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QString log = Util::getLogPath() + QStringLiteral("/App/") + day + QStringLiteral("/00-00-01.log");
    writeFile(log, "a log line\n");

    // Each task gets a directory named after its own id under the queue path, while all 1,000
    // share the one log as their source, so the queue grows without more log data.
    for (int i = 0; i < 1000; ++i) {
        LogUploadTask t;
        t.id = LogFileWorker::newTaskId();
        t.dir = LogFileWorker::reportQueuePath() + QLatin1Char('/') + t.id;
        t.sourceFiles = QStringList{log};
        QDir().mkpath(t.dir);
        LogFileWorker::saveTask(t);
    }
    for (int i = 0; i < 200; ++i)
        writeFile(Util::getDumpBasePath() + QStringLiteral("/db/%1.dmp").arg(i), QByteArray(1024, 'd'));

    // reference: open and parse every request.json, nothing else
    QElapsedTimer clock;
    clock.start();
    int parsed = 0;
    // The bare read runs before recover, so it sees the queue exactly as saveTask left it. Only
    // files that open and hold a JSON object count towards parsed.
    for (const QFileInfo &dir : QDir(LogFileWorker::reportQueuePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(dir.absoluteFilePath() + QStringLiteral("/request.json"));
        if (f.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(f.readAll()).isObject())
            ++parsed;
    }
    const qint64 refNs = clock.nsecsElapsed();

    // Stays false for the whole run. The worker and the zip writer both get its address, so
    // neither is asked to stop early.
    std::atomic<bool> exiting{false};
    LogFileWorker worker(&exiting);
    int recovered = 0;
    clock.restart();
    // The callback stores its count through a reference to recovered. The printed text expects
    // 1001: the 1,000 saved tasks plus one for the dumps.
    worker.recover(ReportIdentity{"1", "u", BuildInfo::kVersion, "os"}, [&](const QList<LogUploadTask> &t) { recovered = t.size(); });
    const qint64 recoverNs = clock.nsecsElapsed();
    std::printf("recover tasks=%d (1000 and one dump task) parsed=%d ratio_vs_bare_read=%.2f\n", recovered, parsed,
                double(recoverNs) / double(qMax<qint64>(1, refNs)));

    // 200 MB of log text in four files
    QList<CancellableZipSource> sources;
    QStringList paths;
    QByteArray chunk;
    // The running number makes each line different, so the text is not one repeated line. The loop
    // may overshoot by part of a line, and the truncate below cuts the chunk to exactly 1 MiB.
    for (int i = 0; chunk.size() < (1 << 20); ++i)
        chunk += QByteArray("2024-01-01 10:00:00.000 [I] [PushQuality] kbps=2500 fps=30 n=") + QByteArray::number(i) + '\n';
    chunk.truncate(1 << 20);
    for (const char *channel : {"App", "Live", "Player", "Cef"}) {
        const QString path = Util::getLogPath() + QLatin1Char('/') + QLatin1String(channel) + QLatin1Char('/') + day
                             + QStringLiteral("/10-00-00.log");
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (int mb = 0; mb < 50; ++mb)
            f.write(chunk);
        // Closing flushes the 50 chunks, so both archivers later find four complete files of 50
        // MiB, 209,715,200 bytes in all.
        f.close();
        sources.append({path, LogFileWorker::archiveEntryName(path)});
        paths.append(path);
    }
    const QString ours = root.path() + QStringLiteral("/ours.zip");
    const QString theirs = root.path() + QStringLiteral("/python.zip");
    clock.restart();
    QString error;
    const bool ok = CancellableZipWriter::write(ours, sources, &exiting, &error);
    const qint64 zipNs = clock.nsecsElapsed();
    clock.restart();
    QProcess py;
    // This time includes starting the Python interpreter. The wait has no limit, since a timeout
    // would cut the reference short.
    py.start(QStringLiteral("python3"), QStringList{"-m", "zipfile", "-c", theirs} + paths);
    py.waitForFinished(-1);
    const qint64 pyNs = clock.nsecsElapsed();
    std::printf("zip 200MB ok=%d ours=%lld bytes python=%lld bytes ratio_vs_python=%.2f\n", int(ok),
                QFileInfo(ours).size(), QFileInfo(theirs).size(), double(zipNs) / double(qMax<qint64>(1, pyNs)));
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
