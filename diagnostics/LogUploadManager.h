#pragma once

#include "diagnostics/LogUploadTask.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>

class HttpClient;
class LogFileWorker;
class NetworkMonitor;
class QThread;
class QTimer;
class UserInfoManager;

// What the queue reads of the program that owns it: the signed-in user and the
// network state. The application implements it; tools and tests give their own.
class LogUploadHost
{
public:
    virtual ~LogUploadHost() = default;
    virtual UserInfoManager *userInfoManager() const = 0;
    // May be null: then the machine counts as online.
    virtual NetworkMonitor *networkMonitor() const = 0;
};

// The durable log-report queue: every report is a task folder on disk first, then
// archived by the worker thread and sent as one multipart POST, across restarts.
// GUI thread only; file work runs on the worker's own thread.
class LogUploadManager : public QObject
{
    Q_OBJECT
public:
    explicit LogUploadManager(LogUploadHost *host, QObject *parent = nullptr);
    ~LogUploadManager() override;

    ReportIdentity currentIdentity() const;
    void recoverAfterLogin(const ReportIdentity &identity);
    // Stores and queues a report of the current log files; false (and a message in
    // *error) when nothing was stored.
    bool reportLogs(int trigger, int policy, const QString &roomId, QString *error);
    // Whether a report of this kind would be taken now: a page may ask for one at most
    // once a minute (each report uploads every log file); false with a message in
    // *error when not. The other kinds are made by the program itself and always taken.
    bool mayReport(int trigger, QString *error) const;
    static constexpr qint64 kPageReportIntervalMs = 60000;

    // The tasks known in this run, in processing order (for tools and tests).
    QList<LogUploadTask> tasks() const { return m_queue; }
    bool isBusy() const { return m_busy; }
    bool isRestored() const { return m_restoredFromDisk; }

private:
    bool enqueueTask(int trigger, int policy, const QString &roomId, const QStringList &files,
                     QString *error);
    void processQueue();
    void processQueueLater();
    void buildArchive(const LogUploadTask &task);
    void onArchiveBuilt(const LogUploadTask &task, int result, const QString &error);
    void uploadArchive(const LogUploadTask &task);
    void onUploadFinished(const LogUploadTask &task, bool ok, bool retryable, const QString &message);
    void onTaskFinalized(const QString &id, bool ok, const QString &error);
    void onTasksRecovered(const QList<LogUploadTask> &tasks);
    int indexOfTask(const QString &id) const;
    void onAboutToQuit();
    bool isOnline() const;
    void clearFailures();
    void armRetryTimer();

    LogUploadHost *m_host = nullptr;
    QThread *m_workerThread = nullptr;    // may outlive this when it does not stop in time
    LogFileWorker *m_worker = nullptr;    // lives on m_workerThread; deleted when it finishes
    QList<LogUploadTask> m_queue;
    QSet<QString> m_deferredIds;
    QSet<QString> m_failedIds;
    // Shared with the worker, which may outlive this object when its join times out.
    std::shared_ptr<std::atomic<bool>> m_exiting;
    QHash<int, qint64> m_lastReportMs; // trigger -> when its last report was stored (monotonic)
    bool m_busy = false;
    bool m_restoredFromDisk = false;
    bool m_restoring = false;
    HttpClient *m_upload = nullptr;       // the upload in flight, owned
    // Retryable upload failures wait out a back-off, so one task never holds up the rest.
    QHash<QString, qint64> m_retryAtMs;
    QHash<QString, int> m_retryCount;
    QTimer *m_retryTimer = nullptr;       // child of this
};
