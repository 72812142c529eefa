#pragma once

#include "diagnostics/LogUploadTask.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Everything the log-report queue keeps on disk: the ReportQueue task folders with
// their request.json and report.zip, the record of crash dumps already reported and
// the clean-up of old log and dump day folders. Lives on the queue's worker thread
// and is reached only through queued calls, except for the static saveTask.
class LogFileWorker : public QObject
{
public:
    using RecoverDone = std::function<void(const QList<LogUploadTask> &)>;
    using ArchiveDone = std::function<void(const LogUploadTask &, ArchiveResult, const QString &error)>;
    using FinalizeDone = std::function<void(const QString &id, bool ok, const QString &error)>;

    explicit LogFileWorker(const std::atomic<bool> *exiting);

    // The start-up pass; done always receives the unfinished tasks (possibly none).
    void recover(const ReportIdentity &identity, RecoverDone done);
    void buildArchive(const LogUploadTask &task, ArchiveDone done);
    void finalizeTask(const LogUploadTask &task, FinalizeDone done);

    // Writes request.json into task.dir (which must exist); any thread.
    static bool saveTask(const LogUploadTask &task);
    static bool loadTask(const QString &folder, LogUploadTask *task);

    static QString reportQueuePath();
    static QString dumpStatePath();
    static QString dumpFingerprint(const QString &path);
    static QString archiveEntryName(const QString &path);
    // Whether a path read back from a task lies inside the log or the dump folder:
    // request.json is a file on disk, and only our own logs and dumps may leave in a report.
    static bool isReportablePath(const QString &path);
    static QString newTaskId();

    QList<LogUploadTask> loadTasks();
    QStringList loadUploadedDumps();
    bool saveUploadedDumps(const QStringList &list);
    void cleanOldFolders(const QString &folder, const QStringList &protectedFiles);
    bool removeDirRecursively(const QString &path);

private:
    bool exiting() const { return m_exitingFlag && m_exitingFlag->load(); }
    void scanDumps(const ReportIdentity &identity, QList<LogUploadTask> &tasks);
    LogUploadTask createDumpTask(const ReportIdentity &identity, const QStringList &files,
                                 const QStringList &fingerprints);
    QStringList collectLogsForDump(const QString &dump);

    const std::atomic<bool> *m_exitingFlag = nullptr;
};
