#include "config/Logging.h"

#include "config/DevConfig.h"

#include "platform/utility/LogWrapper.h"
#include "platform/utility/Util.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QVector>

#include <atomic>
#include <utility>

namespace {

const char kAppId[] = "ZyOrvenna";
const char kPlayerChannel[] = "PlayerLog";
const char kLiveChannel[] = "LiveLog";

std::atomic<CrashReporterSetup> g_crashReporterSetup{nullptr};

// What is logged while the developer settings are first read, before the handler is
// installed: held here and written to the log once it is (the settings' content is
// the log's, not the terminal's).
QMutex g_heldMutex;
QVector<std::pair<QtMsgType, QString>> g_held;

void holdMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&g_heldMutex);
    g_held.append({type, message});
}

} // namespace

void setCrashReporterSetup(CrashReporterSetup setup)
{
    g_crashReporterSetup.store(setup);
}

void initLogging()
{
    Util::initPaths(QString::fromLatin1(kAppId));
    LogWrapper::Init({
        {kAppId, Util::makeAppLogFile().toStdWString()},
        {kPlayerChannel, Util::makePlayerLogFile().toStdWString()},
        {kLiveChannel, Util::maketLiveLogFile().toStdWString()},
    });

    // First use of the developer settings: its "DevConfig:" line is held until the
    // handler is installed below.
    qInstallMessageHandler(holdMessage);
    if (DevConfig::recordDebugLogs()) {
        LogWrapper::SetLogLevel(kAppId, LogWrapper::Debug);
        LogWrapper::SetLogLevel(kPlayerChannel, LogWrapper::Debug);
    } else {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        LogWrapper::SetLogLevel(kAppId, LogWrapper::Info);
        LogWrapper::SetLogLevel(kPlayerChannel, LogWrapper::Info);
    }

    qInstallMessageHandler(messageHandler);
    QVector<std::pair<QtMsgType, QString>> held;
    {
        QMutexLocker lock(&g_heldMutex);
        held.swap(g_held);
    }
    for (const auto &message : held)
        messageHandler(message.first, QMessageLogContext(), message.second);

    if (CrashReporterSetup setup = g_crashReporterSetup.load())
        setup(QString::fromLatin1(kAppId));
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Indexed by QtMsgType: debug, warning, critical, fatal, info.
    static const int kLevels[] = {LogWrapper::Debug, LogWrapper::Warning, LogWrapper::Critical,
                                  LogWrapper::Fatal, LogWrapper::Info};
    const int index = qBound(0, int(type), 4);
    const QByteArray text = message.toUtf8();
    LogWrapper::WriteLogA(kAppId, kLevels[index], "%s", text.constData());
    // Qt aborts right after a fatal message returns from here: the line that says
    // why must reach the file first.
    if (index == QtFatalMsg)
        LogWrapper::FlushLog(kAppId);
}

void flushAllLogs()
{
    LogWrapper::FlushLog(kAppId);
    LogWrapper::FlushLog(kLiveChannel);
    LogWrapper::FlushLog(kPlayerChannel);
}
