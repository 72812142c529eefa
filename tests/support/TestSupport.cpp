/*
 * Gives the tests their waiting, their view of the helper servers and their log checks. Settings
 * come from environment variables through env(), and the request logs and state files those
 * variables name are read afresh on each call. Waits for a condition go through waitFor(), which
 * keeps the Qt event loop running meanwhile. Captured Qt messages sit in one list guarded by a
 * mutex, and captureLogs() has to run before the messages a test wants to count.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <sys/stat.h>

namespace testsupport {

QString stacksOf(qint64 pid, int maxChars)
{
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    // gdb attaches to the live process, which stands still meanwhile, and prints up to 25 frames
    // per thread. -nx keeps a user's gdb start-up files from changing the output.
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-nx"),
                                     QStringLiteral("-p"), QString::number(pid),
                                     QStringLiteral("-ex"), QStringLiteral("thread apply all bt 25")});
    if (!gdb.waitForStarted(5000))
        return {};
    // After a minute gdb is killed, but what it had printed by then is still returned.
    if (!gdb.waitForFinished(60000))
        gdb.kill();
    QString out = QString::fromLocal8Bit(gdb.readAll());
    // The main thread comes last in gdb's list and is the one a stuck test wants most.
    return out.size() > maxChars ? out.right(maxChars) : out;
}

// The condition is tested before the clock, so one that already holds returns at once without
// running any events. The time-out is looked at between rounds only, so a slow handler or pred can
// overrun it.
bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        // One last look, since the events of the latest round may have made the condition true.
        if (timer.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() returns early when nothing is pending; the short sleep keeps the loop
        // from taking a full core.
        QThread::msleep(2);
    }
    return true;
}

namespace {

bool modifiedAt(const QString &path, timespec *at)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *at = st.st_mtim;
    return true;
}

// Equal stamps count as not before, so a marker made in the same clock tick as the last write is
// accepted. Nanoseconds matter only within one second: 10 s 5 ns against 9 s 900 ns is decided by
// 10 > 9.
bool notBefore(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

} // namespace

bool waitForRecordingClosed(const QString &path, int timeoutMs)
{
    // nginx touches <path>.done once it closed the file (tests/peers/with_peers.py).
    const QString done = path + QStringLiteral(".done");
    const bool closed = waitFor([&] {
        // A missing file just means waiting on. A marker left by an earlier publish is older than
        // the new writes and does not count.
        timespec written {}, marked {};
        return modifiedAt(path, &written) && modifiedAt(done, &marked) && notBefore(marked, written);
    }, timeoutMs);
    if (closed)
        QFile::remove(done);
    return closed;
}

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

QString standinUrl() { return env("QUILLON_STANDIN_URL"); }
QString rtmpUrl() { return env("QUILLON_RTMP_URL"); }
QString scratchDir() { return env("QUILLON_TEST_TMP"); }

int fileMode(const QString &path)
{
    struct stat st {};
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
QString sourceDir() { return env("QUILLON_SOURCE_DIR"); }

// A log that cannot be opened reads as no requests. A line that is not a JSON object still adds an
// empty one, so the size counts non-blank lines.
static QList<QJsonObject> requestLog(const char *variable)
{
    QList<QJsonObject> out;
    QFile file(env(variable));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

QList<QJsonObject> standinRequests() { return requestLog("QUILLON_STANDIN_LOG"); }
QString elsewhereUrl() { return env("QUILLON_ELSEWHERE_URL"); }
QList<QJsonObject> elsewhereRequests() { return requestLog("QUILLON_ELSEWHERE_LOG"); }

static bool control(const QString &path, const QByteArray &body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(standinUrl() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = manager.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks in a nested event loop, so the test's own timers and slots can run before this
    // returns.
    loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

bool standinScript(const QJsonObject &rule)
{
    return control("/__control/script", QJsonDocument(rule).toJson(QJsonDocument::Compact));
}

bool standinReset()
{
    return control("/__control/reset", "{}");
}

namespace {
QMutex s_logMutex;
QStringList s_logLines;
QtMessageHandler s_previousHandler = nullptr;

void collectLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends with this block, so the previous handler runs without it and other threads
        // can log meanwhile.
        QMutexLocker lock(&s_logMutex);
        s_logLines.append(message);
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}
} // namespace

void captureLogs()
{
    // Installed once: a second installation would return collectLog as its own previous handler,
    // and the next message would recurse without end.
    static const bool installed = [] {
        s_previousHandler = qInstallMessageHandler(collectLog);
        return true;
    }();
    (void)installed;
}

void clearCapturedLogs()
{
    QMutexLocker lock(&s_logMutex);
    s_logLines.clear();
}

int logCount(const QString &fragment)
{
    QMutexLocker lock(&s_logMutex);
    int n = 0;
    for (const QString &line : s_logLines)
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

bool logHas(const QString &fragment)
{
    return logCount(fragment) > 0;
}

QStringList logLines(const QString &fragment)
{
    QMutexLocker lock(&s_logMutex);
    QStringList out;
    for (const QString &line : s_logLines)
        if (line.contains(fragment))
            out << line;
    return out;
}

static bool signalSoundServer(int signal, const char *state)
{
    const qint64 pid = env("QUILLON_SOUND_SERVER_PID").toLongLong();
    const QString path = env("QUILLON_SOUND_SERVER_STATE");
    // An unset variable gives pid 0, and kill() with 0 would signal the test's own process group.
    if (pid <= 0 || path.isEmpty() || ::kill(pid_t(pid), signal) != 0)
        return false;
    // kill() only sends the signal, so success is read from the state file, which must hold
    // exactly the wanted word apart from surrounding white space.
    return waitFor([&path, state] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == state;
    }, 60000);
}

bool killSoundServer() { return signalSoundServer(SIGUSR1, "down"); }
bool restartSoundServer() { return signalSoundServer(SIGUSR2, "up"); }

} // namespace testsupport
