// diagtool: the program's log-report queue and beacon sender, without the studio.
//
//   diagtool report [--trigger N] [--policy P] [--room R] [--login UID] [--offline]
//   diagtool run --login UID [--offline]         (start-up pass and queue only)
//   diagtool beacon --type T [--stype N] [--memo JSON] [--login UID]
//
// Common: --lines N writes N log lines first (default 20), --wait-ms N bounds the run
// (default 20000). With --login the user counts as signed in with that login id and
// the queue is started as after sign-in. The result is one JSON object on stdout.
#include "diagnostics/LogFileWorker.h"
#include "diagnostics/LogUploadManager.h"
#include "diagnostics/Pingback.h"

#include "account/UserInfoManager.h"
#include "config/Logging.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/NetworkMonitor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Runs the log-report queue or the beacon sender from the command line and prints the outcome as
// one JSON object. ToolHost gives the queue its user info and network monitor through plain
// pointers that main sets and owns, so both must outlive the manager. main prepares logging, the
// user and the network state first, then sends a beacon or builds a manager. runFor keeps the Qt
// event loop turning until the work has settled or the time is up, and taskJson describes the
// tasks still held at the end.
class ToolHost : public LogUploadHost
{
public:
    UserInfoManager *users = nullptr;
    NetworkMonitor *monitor = nullptr;
    UserInfoManager *userInfoManager() const override { return users; }
    NetworkMonitor *networkMonitor() const override { return monitor; }
};

QJsonObject taskJson(const LogUploadTask &t)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), t.id);
    o.insert(QStringLiteral("trigger"), t.trigger);
    o.insert(QStringLiteral("archiveReady"), t.archiveReady);
    o.insert(QStringLiteral("files"), QJsonArray::fromStringList(t.sourceFiles));
    // Only the number of dumps is given, while the source files are listed by name.
    o.insert(QStringLiteral("dumps"), t.dumpFingerprints.size());
    return o;
}

// Returns once done() has held for ten polls in a row, or after ms. One false answer starts the
// count again, so a short idle moment between two steps does not end the run. With the 20 ms
// pauses, settling takes about 200 ms at least.
void runFor(int ms, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    int stable = 0;
    while (clock.elapsed() < ms) {
        // Timers and network replies of this thread are delivered only here. The call does not
        // wait when nothing is pending, so the sleep below keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        stable = done() ? stable + 1 : 0;
        if (stable >= 10)
            return;
        QThread::msleep(20);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("report, run or beacon"));
    const QCommandLineOption trigger(QStringLiteral("trigger"), QStringLiteral("report trigger"), QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption policy(QStringLiteral("policy"), QStringLiteral("report policy"), QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption room(QStringLiteral("room"), QStringLiteral("room id"), QStringLiteral("id"));
    const QCommandLineOption login(QStringLiteral("login"), QStringLiteral("signed-in login id"), QStringLiteral("uid"));
    const QCommandLineOption offline(QStringLiteral("offline"), QStringLiteral("count the machine as offline"));
    const QCommandLineOption type(QStringLiteral("type"), QStringLiteral("beacon type"), QStringLiteral("t"));
    const QCommandLineOption stype(QStringLiteral("stype"), QStringLiteral("beacon sub-type"), QStringLiteral("n"), QStringLiteral("-1"));
    const QCommandLineOption memo(QStringLiteral("memo"), QStringLiteral("beacon memo (JSON object)"), QStringLiteral("json"));
    const QCommandLineOption lines(QStringLiteral("lines"), QStringLiteral("log lines to write first"), QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption waitMs(QStringLiteral("wait-ms"), QStringLiteral("longest run"), QStringLiteral("ms"), QStringLiteral("20000"));
    parser.addOptions({trigger, policy, room, login, offline, type, stype, memo, lines, waitMs});
    parser.addHelpOption();
    parser.process(app);
    const QString command = parser.positionalArguments().value(0);
    if (command != QLatin1String("report") && command != QLatin1String("run")
        && command != QLatin1String("beacon")) {
        std::fprintf(stderr, "diagtool: unknown command\n");
        return 2;
    }

    initLogging();
    HttpClient::initManagerForThread();
    // Text that is not a number converts to 0, so no lines are written.
    for (int i = 0; i < parser.value(lines).toInt(); ++i)
        qInfo("[DiagTool] line=%d filler=%s", i, "the quick brown fox jumps over the lazy dog");

    UserInfoManager users;
    if (parser.isSet(login)) {
        // The user is filled in before the sender or the manager exists, so neither sees a
        // signed-out state first.
        users.userInfo()->loggedIn = true;
        users.userInfo()->loginId = parser.value(login);
    }
    std::unique_ptr<NetworkMonitor> monitor;
    // The state is forced before the monitor is created and started. Without this option monitor
    // stays empty and the host returns a null pointer for it.
    if (parser.isSet(offline)) {
        NetworkMonitor::setForcedState(NetworkMonitor::ForcedState::Offline);
        monitor = std::make_unique<NetworkMonitor>();
        monitor->start();
    }
    ToolHost host;
    host.users = &users;
    host.monitor = monitor.get();
    const int limit = parser.value(waitMs).toInt();
    QJsonObject out;

    if (command == QLatin1String("beacon")) {
        Pingback pingback(&users);
        // Missing or malformed JSON gives an empty object, not an error.
        const QJsonObject memoObject = QJsonDocument::fromJson(parser.value(memo).toUtf8()).object();
        pingback.send(parser.value(type), parser.value(stype).toInt(), memoObject);
        // The condition is never true, so a beacon run lasts the whole wait-ms, 20 seconds by
        // default. That time lets the request proceed.
        runFor(limit, [] { return false; });
        // This says that send() was called, not that a server accepted the beacon.
        out.insert(QStringLiteral("sent"), true);
    } else {
        auto manager = std::make_unique<LogUploadManager>(&host);
        if (command == QLatin1String("report")) {
            QString error;
            const bool queued = manager->reportLogs(parser.value(trigger).toInt(), parser.value(policy).toInt(),
                                                    parser.value(room), &error);
            out.insert(QStringLiteral("queued"), queued);
            // The error text is added in either case and is empty if reportLogs() left it
            // untouched.
            out.insert(QStringLiteral("error"), error);
        }
        if (parser.isSet(login))
            manager->recoverAfterLogin(manager->currentIdentity());
        LogUploadManager *m = manager.get();
        // Without a login the queue is not started, so the condition holds at once and the run
        // ends after the ten polls. With one, the queue must be both restored and idle.
        runFor(limit, [m, &login, &parser] {
            return !parser.isSet(login) || (m->isRestored() && !m->isBusy());
        });
        QJsonArray tasks;
        for (const LogUploadTask &t : m->tasks())
            tasks.append(taskJson(t));
        out.insert(QStringLiteral("tasks"), tasks);
        // The manager goes before the final log flush, so lines it logs while being destroyed are
        // flushed too, and while host and users still exist.
        manager.reset();
    }
    std::printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    flushAllLogs();
    return 0;
}
