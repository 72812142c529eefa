#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// Who a report speaks for; copied into every task when it is made, so a task read
// back after a restart is sent with the identity of the run that created it.
struct ReportIdentity
{
    QString uid;
    QString uuid;
    QString sver;
    QString os;
};

// What caused a report; selects the "content" text the server receives.
enum ReportTrigger {
    LiveEnded = 0,
    PageCommand = 1,
    StartupDump = 2,
    ExitDuringLive = 3,
};

// How reportLogs treats a new task (not stored with it).
enum ReportPolicy {
    FlushAndProcess = 0,
    DeferToNextRun = 1,
};

enum ArchiveResult {
    ArchiveReady = 0,
    ArchiveFailed = 1,  // the task stays on disk
    ArchiveDropped = 2, // the task folder has been removed
};

// One report task, in memory and as request.json in its task folder.
struct LogUploadTask
{
    QString id;
    QString dir; // not stored: the folder the task lives in
    int trigger = 0;
    QString createdAt;
    QString roomid;
    QString uid;
    QString anchorUid;
    QString uuid;
    QString sver;
    QString os;
    QString content;
    bool autoReport = true;
    QStringList sourceFiles;
    QStringList dumpFingerprints;
    int archiveFormatVersion = 2;
    bool archiveReady = false;
    bool completed = false;
};

// The content text of a trigger.
QString reportContentText(int trigger);

Q_DECLARE_METATYPE(LogUploadTask)
Q_DECLARE_METATYPE(ReportIdentity)
