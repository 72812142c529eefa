/*
 * Takes a report request, stores it as a task on disk, has the worker thread zip it and posts the
 * zip over HTTP, one task at a time. processQueue picks the next task, and callbacks from the
 * worker and the HTTP client carry it on; m_busy stays set from the pick until its archive, upload
 * or clean-up has ended. No task is processed before a user is logged in and recoverAfterLogin has
 * merged the tasks found on disk with those made in this run. The worker gets copies of tasks and
 * answers through backOnGui, so the queue and its id sets are used on the GUI thread alone.
 */
#include "diagnostics/LogUploadManager.h"

#include "diagnostics/LogFileWorker.h"

#include "account/UserInfoManager.h"
#include "config/DevConfig.h"
#include "config/Logging.h"
#include "config/PrivStorage.h"
#include "config/ServiceConfig.h"
#include "platform/os/osinfo/OsInfo.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/NetworkMonitor.h"
#include "platform/utility/Util.h"
#include "quillon/BuildInfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <limits>

namespace {

// Counts from the first call in this process, so just the difference of two results means
// something. Setting the system clock does not move it, which keeps the interval in mayReport
// true.
qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

constexpr int kUploadTimeoutMs = 120000;
constexpr int kDefaultRetryMs = 30000;
// Caps both the back-off of a task and a single run of the retry timer.
constexpr int kMaxRetryMs = 10 * 60 * 1000;
constexpr int kDefaultJoinMs = 5000;

// A setting that does not convert to an int gives the fallback; a number is raised to least but
// has no upper limit. With fallback 30000 and least 1, "abc" gives 30000, 0 gives 1 and 500 stays
// 500.
int devInt(const char *key, int fallback, int least)
{
    bool ok = false;
    const int v = DevConfig::instance()->value(QLatin1String(key)).toInt(&ok);
    return ok ? qMax(least, v) : fallback;
}

// Current log files that exist, once each (case does not tell two paths apart).
QStringList existingFiles(const QStringList &candidates)
{
    QStringList kept;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty())
            continue;
        const QFileInfo info(candidate);
        if (!info.isFile())
            continue;
        // Made absolute before the comparison, so a relative and a full spelling of one file count
        // once. The first one seen keeps its place in the order.
        const QString path = info.absoluteFilePath();
        if (!kept.contains(path, Qt::CaseInsensitive))
            kept.append(path);
    }
    return kept;
}

// Runs fn on the GUI thread, only while the manager still exists.
template<typename Fn>
void backOnGui(QPointer<LogUploadManager> guard, Fn fn)
{
    // This is called on the worker thread, where the manager could vanish at any moment. So qApp
    // is the target of the call, and the guard is tested inside it, on the GUI thread, where
    // nothing can delete the manager between the test and fn.
    QMetaObject::invokeMethod(qApp, [guard, fn] {
        if (guard)
            fn(guard.data());
    }, Qt::QueuedConnection);
}

} // namespace

LogUploadManager::LogUploadManager(LogUploadHost *host, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_workerThread(new QThread)
    , m_exiting(std::make_shared<std::atomic<bool>>(false))
    , m_retryTimer(new QTimer(this))
{
    m_worker = new LogFileWorker(m_exiting.get());
    m_worker->moveToThread(m_workerThread);
    // Once moved, the worker belongs to its thread, so its deletion is tied to the end of that
    // thread and no code here deletes m_worker directly.
    connect(m_workerThread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_workerThread->setObjectName(QStringLiteral("LogFileWorker"));
    m_workerThread->start(QThread::InheritPriority);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &LogUploadManager::processQueue);
    // Raises the exit flag as soon as the event loop is left, ahead of the destructor, which gives
    // the worker more time to stop.
    if (qApp)
        connect(qApp, &QCoreApplication::aboutToQuit, this, &LogUploadManager::onAboutToQuit);
}

LogUploadManager::~LogUploadManager()
{
    // The order counts: the flag must be up before quit and wait, because quit takes effect only
    // after the call the worker is running has returned.
    m_exiting->store(true);
    delete m_upload; // a pending upload ends without its completion
    m_upload = nullptr;
    m_workerThread->quit();
    // The flag cancels every loop and a running archive, so the worker stops soon;
    // a worker stuck in the file system still must not hold the program's exit.
    const int joinMs = devInt("App/logReportJoinMs", kDefaultJoinMs, 0);
    // Qt aborts the program when a running QThread is destroyed, so the thread is deleted here
    // only after wait has confirmed its end. With a join time of 0 this is just a check whether it
    // has already finished.
    if (m_workerThread->wait(joinMs)) {
        delete m_workerThread;
    } else {
        qCritical("LogUploadManager worker did not stop within %d ms; leaving it", joinMs);
        QThread *thread = m_workerThread;
        std::shared_ptr<std::atomic<bool>> flag = m_exiting;
        // The thread and the flag it reads stay alive until it ends (or the process does).
        connect(thread, &QThread::finished, thread, [thread, flag] { thread->deleteLater(); });
    }
    m_workerThread = nullptr;
    m_worker = nullptr;
    m_queue.clear();
    m_deferredIds.clear();
    m_failedIds.clear();
}

// The uid stays empty when there is no user info. recoverAfterLogin turns such an identity away,
// while enqueueTask stores it as it is.
ReportIdentity LogUploadManager::currentIdentity() const
{
    ReportIdentity identity;
    UserInfoManager *users = m_host ? m_host->userInfoManager() : nullptr;
    if (users && users->userInfo())
        identity.uid = users->userInfo()->loginId;
    identity.uuid = PrivStorage::deviceUuid();
    identity.sver = QLatin1String(BuildInfo::kVersion);
    identity.os = OsInfo::versionTriple();
    return identity;
}

void LogUploadManager::onAboutToQuit()
{
    m_exiting->store(true);
}

bool LogUploadManager::isOnline() const
{
    NetworkMonitor *monitor = m_host ? m_host->networkMonitor() : nullptr;
    return !monitor || monitor->isOnline();
}

// Callbacks look their task up by id because the queue may have grown or been replaced while the
// worker or the network was busy, so a remembered index would not hold.
int LogUploadManager::indexOfTask(const QString &id) const
{
    for (int i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i].id == id)
            return i;
    }
    return -1;
}

// Gives failed and waiting tasks a fresh start: the next pass may take them at once, and their
// back-off begins again at the first step. m_deferredIds is left alone, so deferred tasks still
// sit out this run.
void LogUploadManager::clearFailures()
{
    m_failedIds.clear();
    m_retryAtMs.clear();
    m_retryCount.clear();
    m_retryTimer->stop();
}

bool LogUploadManager::mayReport(int trigger, QString *error) const
{
    if (trigger != PageCommand)
        return true;
    // The time is kept per trigger and set by reportLogs only after a report was stored, so a
    // refused or failed request does not start the minute again. With a report stored at 10000, a
    // request at 69999 is refused and one at 70000 passes.
    const auto last = m_lastReportMs.constFind(trigger);
    if (last == m_lastReportMs.constEnd() || monotonicMs() - *last >= kPageReportIntervalMs)
        return true;
    if (error)
        *error = QStringLiteral("日志上报过于频繁，请一分钟后再试");
    return false;
}

bool LogUploadManager::reportLogs(int trigger, int policy, const QString &roomId, QString *error)
{
    if (m_exiting->load()) {
        if (error)
            *error = QStringLiteral("程序正在退出");
        return false;
    }
    if (!mayReport(trigger, error)) {
        qWarning("LogUploadManager refused a report trigger=%d: the last one was less than %lld ms ago", trigger,
                 static_cast<long long>(kPageReportIntervalMs));
        return false;
    }
    // Must come before the archive is built, so that the report holds the newest lines. A deferred
    // report skips it.
    if (policy == FlushAndProcess)
        flushAllLogs();
    const QStringList files = existingFiles({Util::getAppLogFile(), Util::getLiveLogFile(),
                                             Util::getPlayerLogFile(), Util::getCefLogFile()});
    if (!enqueueTask(trigger, policy, roomId, files, error))
        return false;
    m_lastReportMs.insert(trigger, monotonicMs());
    return true;
}

bool LogUploadManager::enqueueTask(int trigger, int policy, const QString &roomId,
                                   const QStringList &files, QString *error)
{
    // Checked again here, so a task has at least one existing file whoever the caller is.
    const QStringList kept = existingFiles(files);
    if (kept.isEmpty()) {
        if (error)
            *error = QStringLiteral("没有可上报的日志文件");
        return false;
    }
    const ReportIdentity identity = currentIdentity();
    LogUploadTask task;
    task.id = LogFileWorker::newTaskId();
    task.dir = LogFileWorker::reportQueuePath() + QDir::separator() + task.id;
    task.trigger = trigger;
    task.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    task.roomid = roomId.isEmpty() ? QStringLiteral("0") : roomId;
    task.uid = identity.uid;
    task.anchorUid = identity.uid;
    task.uuid = identity.uuid;
    task.sver = identity.sver;
    task.os = identity.os;
    task.content = reportContentText(trigger);
    // Paths are stored, not contents.
    task.sourceFiles = kept;
    task.autoReport = trigger != PageCommand;
    // The task has to be on disk before it joins m_queue, or a restart could not bring it back.
    // When either step fails the folder is removed again, so that no half-made task is found
    // later.
    if (!Util::makePrivateFolder(task.dir) || !LogFileWorker::saveTask(task)) {
        if (error)
            *error = QStringLiteral("无法持久化日志上报任务");
        QDir(task.dir).removeRecursively();
        return false;
    }
    qInfo("LogUploadManager queued task=%s trigger=%d files=%d policy=%d", qUtf8Printable(task.id),
          trigger, int(kept.size()), policy);
    if (indexOfTask(task.id) < 0)
        m_queue.append(task);
    // A deferred task stays in m_queue but processQueue passes over it. The set lives in memory
    // only, so the next run sees its folder as an ordinary unfinished task.
    if (policy == DeferToNextRun) {
        m_deferredIds.insert(task.id);
    } else if (policy == FlushAndProcess) {
        // An immediate report also gives tasks that failed earlier another try.
        clearFailures();
        processQueue();
    }
    return true;
}

// Starts at most one step, an archive or an upload, and returns; the end of that step leads to the
// next pass.
void LogUploadManager::processQueue()
{
    // Until the restore is done, new tasks just gather in m_queue, and onTasksRecovered then makes
    // the first pass over the merged list.
    if (m_exiting->load() || m_busy || !m_restoredFromDisk)
        return;
    UserInfoManager *users = m_host ? m_host->userInfoManager() : nullptr;
    if (!users || !users->userInfo() || !users->userInfo()->loggedIn)
        return;
    // Wall-clock time, like the values in m_retryAtMs; it must not be mixed with monotonicMs.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool online = isOnline();
    for (const LogUploadTask &task : qAsConst(m_queue)) {
        if (task.completed || m_deferredIds.contains(task.id) || m_failedIds.contains(task.id))
            continue;
        if (!task.archiveReady) {
            m_busy = true;
            buildArchive(task);
            return;
        }
        if (!online)
            continue; // later archives are still built while offline
        if (m_retryAtMs.value(task.id, 0) > now)
            continue; // waiting out its back-off; the others go first
        // Set before the call because uploadArchive can fail on the spot when no base address is
        // configured, and onUploadFinished then clears the flag. Set afterwards, it would stay
        // true and block the queue.
        m_busy = true;
        uploadArchive(task);
        return;
    }
    armRetryTimer();
}

void LogUploadManager::armRetryTimer()
{
    if (m_retryAtMs.isEmpty())
        return;
    // Starts at the largest value so that the first entry replaces it; the map is known not to be
    // empty here.
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (auto it = m_retryAtMs.cbegin(); it != m_retryAtMs.cend(); ++it)
        earliest = qMin(earliest, it.value());
    const qint64 wait = qMax<qint64>(0, earliest - QDateTime::currentMSecsSinceEpoch());
    // Starting a running timer replaces its wait, so one timeout at most is pending. The cap also
    // keeps the 64-bit wait within int.
    m_retryTimer->start(int(qMin<qint64>(wait, kMaxRetryMs)));
}

// Queued, so the callback that ended one step returns first. When tasks fail at once, a direct
// call would nest deeper with each of them and re-enter the loop in processQueue.
void LogUploadManager::processQueueLater()
{
    QMetaObject::invokeMethod(this, &LogUploadManager::processQueue, Qt::QueuedConnection);
}

void LogUploadManager::buildArchive(const LogUploadTask &task)
{
    QPointer<LogUploadManager> guard(this);
    LogFileWorker *worker = m_worker;
    // The worker as context makes the lambda run on its thread, with its own copy of the task. The
    // guard is merely passed along there; backOnGui tests it.
    QMetaObject::invokeMethod(worker, [worker, task, guard] {
        worker->buildArchive(task, [guard](const LogUploadTask &built, ArchiveResult result,
                                           const QString &error) {
            backOnGui(guard, [built, result, error](LogUploadManager *self) {
                self->onArchiveBuilt(built, result, error);
            });
        });
    }, Qt::QueuedConnection);
}

void LogUploadManager::onArchiveBuilt(const LogUploadTask &task, int result, const QString &error)
{
    const int index = indexOfTask(task.id);
    if (index < 0) {
        m_busy = false;
        return;
    }
    if (result == ArchiveReady) {
        // From here on the queue holds the worker's copy, including what it changed in the task.
        m_queue[index] = task;
        // Goes straight on to the upload with m_busy still set, so no other task gets in between.
        // Offline or during a back-off the task stays queued for a later pass.
        if (isOnline() && m_retryAtMs.value(task.id, 0) <= QDateTime::currentMSecsSinceEpoch()) {
            uploadArchive(task);
            return;
        }
    } else if (result == ArchiveDropped) {
        qWarning("LogUploadManager dropped task=%s error=%s", qUtf8Printable(task.id), qUtf8Printable(error));
        m_queue.removeAt(index);
    } else {
        // An archive cut short by the exit is expected and not logged as an error. The id joins
        // m_failedIds either way, which keeps the task out of each pass until clearFailures.
        if (!m_exiting->load())
            qCritical("LogUploadManager archive failed task=%s error=%s", qUtf8Printable(task.id),
                      qUtf8Printable(error));
        m_failedIds.insert(task.id);
    }
    m_busy = false;
    processQueueLater();
}

void LogUploadManager::uploadArchive(const LogUploadTask &task)
{
    const QString base = ServiceConfig::require(QStringLiteral("Diagnostics/logReportBase"));
    if (base.isEmpty()) {
        // nowhere to send it: fail at once rather than guess an address
        onUploadFinished(task, false, false, QStringLiteral("网络错误=%1 HTTP=%2").arg(301).arg(0));
        return;
    }
    delete m_upload;
    m_upload = new HttpClient(base + QStringLiteral("/saveWithFile.do"));
    // The identity fields come from the task, not from the user signed in now. On disk the zip has
    // the same name in each task folder, so the task id is sent as its file name.
    m_upload->addTextPart(QStringLiteral("roomid"), task.roomid)
        .addTextPart(QStringLiteral("uid"), task.uid)
        .addTextPart(QStringLiteral("anchorUid"), task.anchorUid)
        .addTextPart(QStringLiteral("uuid"), task.uuid)
        .addTextPart(QStringLiteral("type"), QStringLiteral("10501"))
        .addTextPart(QStringLiteral("auto"), task.autoReport ? QStringLiteral("1") : QStringLiteral("0"))
        .addTextPart(QStringLiteral("sver"), task.sver)
        .addTextPart(QStringLiteral("content"), task.content)
        .addTextPart(QStringLiteral("fileType"), QStringLiteral("2"))
        .addTextPart(QStringLiteral("os"), task.os)
        .addFilePart(QStringLiteral("application/zip"), task.dir + QDir::separator() + QStringLiteral("report.zip"),
                     QStringLiteral("file"), task.id + QStringLiteral(".zip"))
        .setTimeout(kUploadTimeoutMs);
    QPointer<LogUploadManager> guard(this);
    HttpClient *client = m_upload;
    client->post([guard, client, task](HttpClient::Error error, int httpStatus, const QString &body) {
        if (!guard)
            return;
        if (guard->m_upload == client) {
            guard->m_upload = nullptr;
            delete client;
        }
        if (error != HttpClient::NoError || httpStatus != 200) {
            // Retried are the statuses that may pass with time (408, 425, 429 and 5xx) and
            // transport errors that brought no status. So 503 is tried again, while 404, or a
            // transport error after a 200, is final until clearFailures.
            const bool retryable = httpStatus == 408 || httpStatus == 425 || httpStatus == 429
                                   || httpStatus >= 500 || (error != HttpClient::NoError && httpStatus <= 0);
            guard->onUploadFinished(task, false, retryable,
                                    QStringLiteral("网络错误=%1 HTTP=%2").arg(int(error)).arg(httpStatus));
            return;
        }
        // HTTP 200 alone is not success: the body must be a JSON object whose status is the number
        // 200, and the string "200" does not count. Only the first 256 characters of a refused
        // body reach the log.
        const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
        const QJsonValue status = doc.isObject() ? doc.object().value(QLatin1String("status")) : QJsonValue();
        if (!status.isDouble() || status.toInt() != 200) {
            guard->onUploadFinished(task, false, false, QStringLiteral("服务端未返回成功状态：") + body.left(256));
            return;
        }
        guard->onUploadFinished(task, true, false, QString());
    }, "UTF-8");
}

void LogUploadManager::onUploadFinished(const LogUploadTask &task, bool ok, bool retryable, const QString &message)
{
    // m_busy stays set while the worker finalizes the task, so it cannot be picked and sent a
    // second time before it leaves the queue.
    if (ok) {
        m_retryAtMs.remove(task.id);
        m_retryCount.remove(task.id);
        QPointer<LogUploadManager> guard(this);
        LogFileWorker *worker = m_worker;
        QMetaObject::invokeMethod(worker, [worker, task, guard] {
            worker->finalizeTask(task, [guard](const QString &id, bool done, const QString &error) {
                backOnGui(guard, [id, done, error](LogUploadManager *self) {
                    self->onTaskFinalized(id, done, error);
                });
            });
        }, Qt::QueuedConnection);
        return;
    }
    qCritical("LogUploadManager upload failed task=%s error=%s", qUtf8Printable(task.id), qUtf8Printable(message));
    m_busy = false;
    if (!retryable) {
        m_failedIds.insert(task.id);
        processQueueLater();
        return;
    }
    // Try it again after a growing pause, and let the other tasks go meanwhile.
    const int count = ++m_retryCount[task.id];
    const qint64 base = devInt("App/logReportRetryMs", kDefaultRetryMs, 1);
    // Doubles with each failure: a base of 30000 gives 30, 60, 120, 240 and 480 seconds, and the
    // sixth, 960, is cut to 600. The shift stops at 16, so a high count cannot overflow the 64-bit
    // value.
    const qint64 delay = qMin<qint64>(kMaxRetryMs, base << qMin(count - 1, 16));
    m_retryAtMs.insert(task.id, QDateTime::currentMSecsSinceEpoch() + delay);
    qInfo("[LogUpload] retry task=%s attempt=%d inMs=%lld", qUtf8Printable(task.id), count, delay);
    processQueueLater();
}

void LogUploadManager::onTaskFinalized(const QString &id, bool ok, const QString &error)
{
    if (!ok) {
        qCritical("LogUploadManager failed to finalize uploaded task=%s error=%s", qUtf8Printable(id),
                  qUtf8Printable(error));
        m_busy = false;
        return;
    }
    const int index = indexOfTask(id);
    if (index >= 0)
        m_queue.removeAt(index);
    qInfo("LogUploadManager upload succeeded task=%s", qUtf8Printable(id));
    m_busy = false;
    processQueueLater();
}

// The disk is read once per run. A login during the restore changes nothing, and a later one just
// retries the failed tasks.
void LogUploadManager::recoverAfterLogin(const ReportIdentity &identity)
{
    if (m_exiting->load() || identity.uid.isEmpty())
        return;
    if (m_restoredFromDisk) {
        clearFailures();
        processQueue();
        return;
    }
    if (m_restoring)
        return;
    m_restoring = true;
    QPointer<LogUploadManager> guard(this);
    LogFileWorker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, identity, guard] {
        worker->recover(identity, [guard](const QList<LogUploadTask> &tasks) {
            backOnGui(guard, [tasks](LogUploadManager *self) { self->onTasksRecovered(tasks); });
        });
    }, Qt::QueuedConnection);
}

void LogUploadManager::onTasksRecovered(const QList<LogUploadTask> &tasks)
{
    m_restoring = false;
    if (m_exiting->load())
        return;
    // Tasks from disk go first, followed by those queued in this run. One stored while the scan
    // was running can be in both lists, and known keeps it from being queued twice.
    QList<LogUploadTask> queue = tasks;
    QSet<QString> known;
    for (const LogUploadTask &task : tasks)
        known.insert(task.id);
    for (const LogUploadTask &task : qAsConst(m_queue)) {
        if (!known.contains(task.id))
            queue.append(task);
    }
    m_queue = queue;
    // Must be set before processQueue, which does nothing without it.
    m_restoredFromDisk = true;
    clearFailures();
    processQueue();
}
