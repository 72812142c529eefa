/*
 * Keeps a queue of log and dump reports on disk, one folder per task holding its JSON state and
 * its ZIP, so pending reports outlive the process. recover loads that queue, brings the stored
 * state in line with the files, queues new dumps as one task and clears old dated folders.
 * buildArchive packs a task's sources, and finalizeTask records the sent dumps and deletes the
 * folder. The lengthy loops poll a shared exit flag, and the outcomes go back through the done
 * callbacks.
 */
#include "diagnostics/LogFileWorker.h"

#include "diagnostics/CancellableZipWriter.h"
#include "platform/utility/Util.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace {

const char kRequestFile[] = "request.json";
const char kArchiveFile[] = "report.zip";
const char kArchiveTmpFile[] = "report.zip.tmp";
// Changing this number makes recover delete stored archives of another version, so that they are
// packed again from their sources.
constexpr int kArchiveFormat = 2;
constexpr int kKeepDays = 3;

QString inDir(const QString &dir, const char *name)
{
    return dir + QDir::separator() + QLatin1String(name);
}

// Only presence and size are tested, not the contents. That is enough because buildArchive writes
// to report.zip.tmp and renames it once the ZIP has been closed.
bool hasUsableArchive(const QString &dir)
{
    const QFileInfo zip(inDir(dir, kArchiveFile));
    return zip.isFile() && zip.size() > 0;
}

// A value that is not an array gives an empty list, and items that are not strings are dropped.
QStringList jsonStringList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray()) {
        if (item.isString())
            out.append(item.toString());
    }
    return out;
}

// A missing key and a value of the wrong type both give the fallback; a number is not converted to
// text.
QString stringOr(const QJsonObject &o, const char *key, const QString &fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

// Writes a whole document or nothing: the old file stays until the new one is complete.
bool saveJson(const QString &path, const QJsonObject &object)
{
    // A report names the streamer and what was sent: the user's alone, also when an
    // earlier version left the file open to all.
    return Util::saveWholeFile(path, QJsonDocument(object).toJson(QJsonDocument::Indented), true);
}

void appendUnique(QStringList &list, const QString &path)
{
    if (!list.contains(path, Qt::CaseInsensitive))
        list.append(path);
}

// The trailing slash makes prefix tests stop at a folder boundary: "C:/Log/" does not match
// "C:/LogOld/a.log". A folder that does not exist gives an empty string, which callers must test,
// since every path starts with it.
QString canonicalDir(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QString() : canonical + QLatin1Char('/');
}

} // namespace

QString reportContentText(int trigger)
{
    switch (trigger) {
    case LiveEnded:
        return QStringLiteral("Windows端直播结束自动上报");
    case PageCommand:
        return QStringLiteral("Windows端H5指令上报");
    case StartupDump:
        return QStringLiteral("Windows端启动发现未上报dump");
    case ExitDuringLive:
        return QStringLiteral("Windows端直播中退出自动上报");
    default:
        return QStringLiteral("Windows端日志上报");
    }
}

// The flag is borrowed, not copied, so it has to outlive the worker. buildArchive also passes it
// to the ZIP writer.
LogFileWorker::LogFileWorker(const std::atomic<bool> *exiting)
    : m_exitingFlag(exiting)
{
}

QString LogFileWorker::reportQueuePath()
{
    return Util::getAppdataPath() + QDir::separator() + QStringLiteral("ReportQueue");
}

QString LogFileWorker::dumpStatePath()
{
    return reportQueuePath() + QDir::separator() + QStringLiteral("dump-state.json");
}

// The UTC time comes first so that loadTasks, which sorts folders by name, returns tasks in order
// of creation. The UUID keeps two tasks from the same millisecond apart.
QString LogFileWorker::newTaskId()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"))
           + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Identifies a dump by path, size and modification time without reading it, for example
// "c:/dumps/a.dmp|4096|1700000000000". A file rewritten under the same name therefore counts as
// new once its size or time differs. Lower case makes differently cased spellings of one path
// equal.
QString LogFileWorker::dumpFingerprint(const QString &path)
{
    const QFileInfo info(path);
    QString where = info.canonicalFilePath();
    if (where.isEmpty())
        where = info.absoluteFilePath();
    return QStringLiteral("%1|%2|%3")
        .arg(QDir::cleanPath(where).toLower())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

// Keeps the folder structure below the application data folder: with a base of C:/Data,
// C:/Data/Log/App/a.log becomes Log/App/a.log. A file outside it, such as D:/x/b.log, becomes
// Files/b.log, so no entry name climbs out with "..".
QString LogFileWorker::archiveEntryName(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString base = QDir::cleanPath(Util::getAppdataPath());
    const QString rel = QDir::fromNativeSeparators(QDir(base).relativeFilePath(clean));
    // relativeFilePath returns an absolute path when the file is on another drive, hence the third
    // test beside the two for "..".
    if (rel == QLatin1String("..") || rel.startsWith(QLatin1String("../"), Qt::CaseInsensitive)
        || QDir::isAbsolutePath(rel))
        return QStringLiteral("Files/") + QFileInfo(clean).fileName();
    return rel;
}

// Source lists are read back from JSON on disk, so buildArchive checks each path here before
// packing it. Canonical paths resolve links and "..": a link inside the log folder that leads
// elsewhere is judged by its target. A missing file is not reportable.
bool LogFileWorker::isReportablePath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    for (const QString &root : {Util::getLogPath(), Util::getDumpBasePath()}) {
        const QString dir = canonicalDir(root);
        if (!dir.isEmpty() && canonical.startsWith(dir))
            return true;
    }
    return false;
}

// dir is not written, because loadTask takes it from the folder it reads. The keys and their types
// must stay in step with loadTask, which replaces a missing or mistyped value with a default and
// reports no error.
bool LogFileWorker::saveTask(const LogUploadTask &task)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), task.id);
    o.insert(QStringLiteral("trigger"), task.trigger);
    o.insert(QStringLiteral("createdAt"), task.createdAt);
    o.insert(QStringLiteral("roomid"), task.roomid);
    o.insert(QStringLiteral("uid"), task.uid);
    o.insert(QStringLiteral("anchorUid"), task.anchorUid);
    o.insert(QStringLiteral("uuid"), task.uuid);
    o.insert(QStringLiteral("sver"), task.sver);
    o.insert(QStringLiteral("os"), task.os);
    o.insert(QStringLiteral("content"), task.content);
    o.insert(QStringLiteral("auto"), task.autoReport ? 1 : 0);
    o.insert(QStringLiteral("type"), 10501);
    o.insert(QStringLiteral("fileType"), 2);
    o.insert(QStringLiteral("sourceFiles"), QJsonArray::fromStringList(task.sourceFiles));
    o.insert(QStringLiteral("dumpFingerprints"), QJsonArray::fromStringList(task.dumpFingerprints));
    o.insert(QStringLiteral("archiveFormatVersion"), task.archiveFormatVersion);
    o.insert(QStringLiteral("archiveReady"), task.archiveReady);
    o.insert(QStringLiteral("completed"), task.completed);
    // Without a folder the path would begin with the separator and point at the root of the drive.
    if (task.dir.isEmpty())
        return false;
    return saveJson(inDir(task.dir, kRequestFile), o);
}

bool LogFileWorker::loadTask(const QString &folder, LogUploadTask *task)
{
    QFile file(inDir(folder, kRequestFile));
    if (!task || !file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    LogUploadTask t;
    // createDumpTask names the folder after the id, so the folder name can stand in for an id that
    // is missing.
    t.id = stringOr(o, "id", QFileInfo(folder).fileName());
    t.dir = folder;
    t.trigger = o.value(QLatin1String("trigger")).toInt(0);
    t.createdAt = stringOr(o, "createdAt", QString());
    t.roomid = stringOr(o, "roomid", QStringLiteral("0"));
    t.uid = stringOr(o, "uid", QString());
    t.anchorUid = stringOr(o, "anchorUid", QString());
    t.uuid = stringOr(o, "uuid", QString());
    t.sver = stringOr(o, "sver", QString());
    t.os = stringOr(o, "os", QString());
    t.content = stringOr(o, "content", QString());
    t.autoReport = o.value(QLatin1String("auto")).toInt(1) != 0;
    t.sourceFiles = jsonStringList(o.value(QLatin1String("sourceFiles")));
    t.dumpFingerprints = jsonStringList(o.value(QLatin1String("dumpFingerprints")));
    // A file without a version loads as 0, which differs from kArchiveFormat and sends the task
    // through the upgrade in recover.
    t.archiveFormatVersion = o.value(QLatin1String("archiveFormatVersion")).toInt(0);
    t.archiveReady = o.value(QLatin1String("archiveReady")).toBool(false);
    t.completed = o.value(QLatin1String("completed")).toBool(false);
    *task = t;
    return !t.id.isEmpty();
}

// Folders whose request cannot be loaded are skipped but stay on disk. When the exit flag is set,
// the list holds just the tasks read so far.
QList<LogUploadTask> LogFileWorker::loadTasks()
{
    QList<LogUploadTask> tasks;
    const QFileInfoList folders = QDir(reportQueuePath())
        .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &folder : folders) {
        if (exiting())
            break;
        LogUploadTask task;
        if (loadTask(folder.absoluteFilePath(), &task))
            tasks.append(task);
    }
    return tasks;
}

// A missing or unreadable state file gives an empty list, so scanDumps then knows only the dumps
// of queued tasks.
QStringList LogFileWorker::loadUploadedDumps()
{
    QFile file(dumpStatePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return {};
    return jsonStringList(doc.object().value(QLatin1String("uploaded")));
}

bool LogFileWorker::saveUploadedDumps(const QStringList &list)
{
    QJsonObject o;
    o.insert(QStringLiteral("uploaded"), QJsonArray::fromStringList(list));
    return saveJson(dumpStatePath(), o);
}

// A folder that is already gone counts as success. The exit flag or the first failed delete stops
// the walk and returns false, with some entries possibly removed already, so callers must allow
// for a half-emptied folder.
bool LogFileWorker::removeDirRecursively(const QString &path)
{
    QDir dir(path);
    if (!dir.exists())
        return true;
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (exiting())
            return false;
        // A link is removed as an entry and not walked into, so the files it leads to survive.
        if (entry.isSymLink() || !entry.isDir()) {
            if (!QFile::remove(entry.absoluteFilePath()))
                return false;
        } else if (!removeDirRecursively(entry.absoluteFilePath())) {
            return false;
        }
    }
    // rmdir takes only an empty folder, so it has to come after the entries.
    return QDir().rmdir(path);
}

// Only direct subfolders named as a date, such as 2024-05-06, are candidates; other names are left
// alone. One protected file keeps its whole day folder.
void LogFileWorker::cleanOldFolders(const QString &folder, const QStringList &protectedFiles)
{
    const QDate today = QDate::currentDate();
    const QFileInfoList days = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &day : days) {
        if (exiting())
            return;
        const QDate date = QDate::fromString(day.fileName(), QStringLiteral("yyyy-MM-dd"));
        // A folder exactly kKeepDays old stays: on the 10th, the one from the 7th (3 days) is kept
        // and the one from the 6th (4 days) goes. A date in the future gives a negative count and
        // is kept too.
        if (!date.isValid() || date.daysTo(today) <= kKeepDays)
            continue;
        const QString prefix = QDir::fromNativeSeparators(QDir::cleanPath(day.absoluteFilePath()))
                               + QLatin1Char('/');
        bool keep = false;
        for (const QString &file : protectedFiles) {
            if (QDir::fromNativeSeparators(QDir::cleanPath(file)).startsWith(prefix, Qt::CaseInsensitive)) {
                keep = true;
                break;
            }
        }
        if (!keep)
            removeDirRecursively(day.absoluteFilePath());
    }
}

// Picks at most one log per channel, the last one started no later than the dump, taken from the
// folder of the dump's day. For a dump at 14:30 and logs 09-00-00, 13-15-00 and 15-00-00, the
// choice is 13-15-00.
QStringList LogFileWorker::collectLogsForDump(const QString &dump)
{
    QStringList out;
    const QDateTime dumpTime = QFileInfo(dump).lastModified();
    const QString day = dumpTime.date().toString(QStringLiteral("yyyy-MM-dd"));
    for (const char *channel : {"App", "Live", "Player", "Cef"}) {
        if (exiting())
            break;
        const QDir dir(Util::getLogPath() + QDir::separator() + QLatin1String(channel)
                       + QDir::separator() + day);
        const QFileInfoList logs = dir.entryInfoList({QStringLiteral("*.log")},
                                                     QDir::Files | QDir::NoSymLinks, QDir::Time);
        QString picked;
        QDateTime pickedStart;
        for (const QFileInfo &log : logs) {
            const QTime time = QTime::fromString(log.completeBaseName(), QStringLiteral("hh-mm-ss"));
            // The start time comes from the file name; a log named otherwise is ranked by its
            // modification time instead.
            const QDateTime start = time.isValid() ? QDateTime(dumpTime.date(), time) : log.lastModified();
            if (start > dumpTime)
                continue;
            if (picked.isEmpty() || start > pickedStart) {
                picked = log.absoluteFilePath();
                pickedStart = start;
            }
        }
        if (!picked.isEmpty())
            out.append(picked);
    }
    return out;
}

// Returns a task with an empty id on failure, which is what scanDumps tests. The folder has to
// exist before saveTask can write the request into it.
LogUploadTask LogFileWorker::createDumpTask(const ReportIdentity &identity, const QStringList &files,
                                            const QStringList &fingerprints)
{
    LogUploadTask task;
    task.id = newTaskId();
    task.dir = reportQueuePath() + QDir::separator() + task.id;
    task.trigger = StartupDump;
    task.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    task.roomid = QStringLiteral("0");
    task.uid = identity.uid;
    task.anchorUid = identity.uid;
    task.uuid = identity.uuid;
    task.sver = identity.sver;
    task.os = identity.os;
    task.content = reportContentText(StartupDump);
    task.sourceFiles = files;
    task.dumpFingerprints = fingerprints;
    if (!Util::makePrivateFolder(task.dir) || !saveTask(task)) {
        qCritical("LogFileWorker failed to persist startup dump task");
        // Removing the half-made folder keeps a later loadTasks from meeting it. The dumps were
        // not recorded anywhere else, so a later scan finds them again.
        removeDirRecursively(task.dir);
        return LogUploadTask();
    }
    qInfo("LogFileWorker queued dump task=%s files=%d dumps=%d", qUtf8Printable(task.id),
          int(files.size()), int(fingerprints.size()));
    return task;
}

// Gathers all new dumps into a single task and appends it to tasks. Until createDumpTask runs
// nothing is written, so leaving early on exit loses nothing: the dumps are still new at the next
// scan.
void LogFileWorker::scanDumps(const ReportIdentity &identity, QList<LogUploadTask> &tasks)
{
    // Uploaded and still queued fingerprints together form the known set; without the queued ones,
    // a dump waiting for its upload would get a second task at the next start.
    QStringList known = loadUploadedDumps();
    for (const LogUploadTask &task : tasks)
        known += task.dumpFingerprints;

    QStringList dumps;
    QStringList fingerprints;
    QDirIterator it(Util::getDumpBasePath(), QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (exiting())
            return;
        const QFileInfo info(it.next());
        if (info.isSymLink() || info.suffix().compare(QLatin1String("dmp"), Qt::CaseInsensitive) != 0
            || info.size() <= 0)
            continue;
        const QString fingerprint = dumpFingerprint(info.absoluteFilePath());
        if (known.contains(fingerprint))
            continue;
        known.append(fingerprint);
        dumps.append(info.absoluteFilePath());
        fingerprints.append(fingerprint);
    }
    if (exiting() || dumps.isEmpty())
        return;
    QStringList files = dumps;
    for (const QString &dump : dumps) {
        if (exiting())
            return;
        // Dumps from the same session can pick the same log, and appendUnique packs it once.
        for (const QString &log : collectLogsForDump(dump))
            appendUnique(files, log);
    }
    if (exiting())
        return;
    const LogUploadTask task = createDumpTask(identity, files, fingerprints);
    if (!task.id.isEmpty())
        tasks.append(task);
}

// done is called on each path, also on exit or when the queue folder cannot be made; the list may
// then be empty or only partly repaired.
void LogFileWorker::recover(const ReportIdentity &identity, RecoverDone done)
{
    QList<LogUploadTask> tasks;
    if (!exiting() && Util::makePrivateFolder(reportQueuePath())) {
        tasks = loadTasks();
        // Walking from the end lets removeAt(i) drop a task without shifting those not yet
        // visited.
        for (int i = tasks.size() - 1; i >= 0 && !exiting(); --i) {
            LogUploadTask &task = tasks[i];
            if (task.completed) {
                // sent in an earlier run, which quit before the folder was gone
                removeDirRecursively(task.dir);
                tasks.removeAt(i);
                continue;
            }
            if (task.archiveFormatVersion != kArchiveFormat) {
                const QString zip = inDir(task.dir, kArchiveFile);
                const QString tmp = inDir(task.dir, kArchiveTmpFile);
                // QFile::remove returns false for a missing file, so absence is tested first and
                // counts as gone.
                const bool zipGone = !QFileInfo::exists(zip) || QFile::remove(zip);
                const bool tmpGone = !QFileInfo::exists(tmp) || QFile::remove(tmp);
                // The version moves up only when both files are gone. Otherwise the old number is
                // saved, the archive is not treated as ready below, and the next recover tries
                // again.
                if (zipGone && tmpGone)
                    task.archiveFormatVersion = kArchiveFormat;
                else
                    qCritical("LogFileWorker failed to remove outdated archive task=%s", qUtf8Printable(task.id));
                task.archiveReady = false;
                if (!saveTask(task))
                    qCritical("LogFileWorker failed to upgrade archive format task=%s", qUtf8Printable(task.id));
            }
            // The file on disk outranks the stored flag. If a run ended after the rename in
            // buildArchive but before its save, the flag is still false while report.zip exists,
            // and it is corrected to true here; a vanished archive corrects it to false.
            const bool ready = task.archiveFormatVersion == kArchiveFormat && hasUsableArchive(task.dir);
            if (ready != task.archiveReady) {
                task.archiveReady = ready;
                if (!saveTask(task))
                    qCritical("LogFileWorker failed to recover archive state task=%s", qUtf8Printable(task.id));
            }
        }
        if (!exiting())
            scanDumps(identity, tasks);

        // Logs a pending task still has to pack survive the clean-up, however old.
        QStringList protectedFiles;
        for (const LogUploadTask &task : tasks) {
            // A task with a usable archive no longer needs its sources, so they may age out.
            if (task.completed || hasUsableArchive(task.dir))
                continue;
            for (const QString &file : task.sourceFiles)
                appendUnique(protectedFiles, file);
        }
        const QString logs = Util::getLogPath() + QDir::separator();
        for (const QString &folder : {Util::getDumpBasePath(), logs + QStringLiteral("App"),
                                      logs + QStringLiteral("Cef"), logs + QStringLiteral("Live"),
                                      logs + QStringLiteral("Player")}) {
            if (exiting())
                break;
            cleanOldFolders(folder, protectedFiles);
        }
    }
    done(tasks);
}

// Calls done once on each path, with a copy of the task whose archive fields change only when an
// archive is there to send. ArchiveDropped means that the task has nothing to send and its folder
// was deleted; after ArchiveFailed the folder remains.
void LogFileWorker::buildArchive(const LogUploadTask &task, ArchiveDone done)
{
    LogUploadTask result = task;
    QList<CancellableZipSource> sources;
    int refused = 0;
    for (const QString &path : task.sourceFiles) {
        if (exiting()) {
            done(result, ArchiveFailed, QStringLiteral("压缩已取消"));
            return;
        }
        if (!QFileInfo(path).isFile())
            continue; // rotated away since the task was made
        if (!isReportablePath(path)) {
            ++refused;
            continue;
        }
        sources.append({path, archiveEntryName(path)});
    }
    if (refused > 0)
        qWarning("LogFileWorker skipped sources outside the log and dump folders task=%s count=%d",
                 qUtf8Printable(task.id), refused);

    const QString zip = inDir(task.dir, kArchiveFile);
    const QString tmp = inDir(task.dir, kArchiveTmpFile);
    if (sources.isEmpty()) {
        if (!hasUsableArchive(task.dir)) {
            removeDirRecursively(task.dir);
            done(result, ArchiveDropped, QStringLiteral("任务中的源文件均不存在"));
            return;
        }
        // The sources are gone but their archive is not: send that one rather than
        // overwrite it with an archive of nothing.
        result.archiveFormatVersion = kArchiveFormat;
        result.archiveReady = true;
        if (!saveTask(result)) {
            done(result, ArchiveFailed, QStringLiteral("无法保存ZIP完成状态"));
            return;
        }
        done(result, ArchiveReady, QString());
        return;
    }

    // Clears what an interrupted earlier build may have left behind.
    QFile::remove(tmp);
    QString error;
    const bool written = CancellableZipWriter::write(tmp, sources, m_exitingFlag, &error);
    // Tested before written, so a run stopped by the flag is reported as cancelled and not as a
    // write error. A ZIP completed just before the flag was set stays under its temporary name
    // until the next build removes it.
    if (exiting()) {
        done(result, ArchiveFailed, QStringLiteral("压缩已取消"));
        return;
    }
    if (!written) {
        QFile::remove(tmp);
        done(result, ArchiveFailed, error);
        return;
    }
    // An empty result never takes the place of an archive that is already there.
    if (QFileInfo(tmp).size() <= 0) {
        QFile::remove(tmp);
        done(result, ArchiveFailed, QStringLiteral("无法完成ZIP文件"));
        return;
    }
    // QFile::rename does not overwrite, so the old archive has to go first. If the process ends
    // between the two calls, report.zip is missing and recover marks the task as not ready.
    QFile::remove(zip);
    if (!QFile::rename(tmp, zip) || QFileInfo(zip).size() <= 0) {
        QFile::remove(tmp);
        done(result, ArchiveFailed, QStringLiteral("无法完成ZIP文件"));
        return;
    }
    result.archiveFormatVersion = kArchiveFormat;
    result.archiveReady = true;
    // The state is saved after the rename, so a stored archiveReady does not run ahead of the
    // file. If this save fails, the archive stays and recover sets the flag from it.
    if (!saveTask(result)) {
        done(result, ArchiveFailed, QStringLiteral("无法保存ZIP完成状态"));
        return;
    }
    done(result, ArchiveReady, QString());
}

// Works on the task as stored on disk; of the caller's copy only dir and id are used. Each failed
// save ends the call with the folder still in place.
void LogFileWorker::finalizeTask(const LogUploadTask &task, FinalizeDone done)
{
    LogUploadTask stored;
    if (!loadTask(task.dir, &stored)) {
        done(task.id, false, QStringLiteral("无法读取已上传任务"));
        return;
    }
    if (!stored.dumpFingerprints.isEmpty()) {
        // The fingerprints are saved before the task is marked completed. In the reverse order, a
        // stop in between would let recover delete the folder with the only record of these dumps,
        // and scanDumps would queue them again.
        QStringList uploaded = loadUploadedDumps();
        for (const QString &fingerprint : stored.dumpFingerprints) {
            if (!uploaded.contains(fingerprint))
                uploaded.append(fingerprint);
        }
        if (!saveUploadedDumps(uploaded)) {
            done(task.id, false, QStringLiteral("无法保存dump上传状态"));
            return;
        }
    }
    stored.completed = true;
    if (!saveTask(stored)) {
        done(task.id, false, QStringLiteral("无法保存任务完成状态"));
        return;
    }
    // The result is ignored because completed is already on disk: recover deletes a folder left
    // behind here without sending it again.
    removeDirRecursively(stored.dir);
    done(task.id, true, QString());
}
