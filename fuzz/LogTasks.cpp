// The log-report queue's files: a task's request.json (first byte even) or the
// record of crash dumps already reported (odd), read as the queue reads them at
// start, with the paths a task names checked and archived as the queue does.
#include "FuzzSupport.h"

#include "diagnostics/LogFileWorker.h"
#include "platform/utility/Util.h"

#include <QDir>

#include <atomic>

namespace {

std::atomic<bool> g_exiting{false};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::init(argc, argv, fuzz::App::Core);
    // A log file a task may name, so that an archive gets written.
    fuzz::writeFile(Util::getLogPath() + QStringLiteral("/studio.log"), QByteArray("a log line\n"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const bool dumps = in.byte() & 1;
    const QByteArray text = in.rest();
    LogFileWorker worker(&g_exiting);
    if (dumps) {
        fuzz::writeFile(LogFileWorker::dumpStatePath(), text);
        for (const QString &fingerprint : worker.loadUploadedDumps())
            fingerprint.size();
        return 0;
    }
    const QString folder = LogFileWorker::reportQueuePath() + QStringLiteral("/task");
    fuzz::writeFile(folder + QStringLiteral("/request.json"), text);
    for (const LogUploadTask &task : worker.loadTasks()) {
        reportContentText(task.trigger);
        for (const QString &file : task.sourceFiles) {
            if (LogFileWorker::isReportablePath(file))
                LogFileWorker::archiveEntryName(file);
        }
        worker.buildArchive(task, [](const LogUploadTask &, ArchiveResult, const QString &) {});
    }
    return 0;
}
