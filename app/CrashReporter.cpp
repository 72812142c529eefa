/*
 * Builds the crash reporter's options, starts it and then locks its signal handlers. Set-up and
 * crash time meet in one static buffer, the log channel name, which set-up fills and the crash
 * callback reads. The buffer and the callback must therefore be in place before the reporter
 * starts. The signed-in user can be set or cleared separately, as sign-in changes.
 */
#include "app/CrashReporter.h"

#include "config/ServiceConfig.h"
#include "platform/utility/Util.h"
#include "quillon/BuildInfo.h"

#include <QFileInfo>

#include <csignal>
#include <cstring>

namespace {

const char kHandlerName[] = "crashpad_handler";
constexpr int kCriticalLevel = 5;

// The crash log channel, fixed at set-up; read while crashing, so a plain buffer.
char g_channel[64] = {};

} // namespace

void setupCrashReporter(const QString &appId)
{
    sentry_options_t *options = sentry_options_new();
    sentry_options_set_database_pathw(options, Util::getDumpPath().toStdWString().c_str());
    const QString handler = Util::getHelperPath() + QLatin1Char('/') + QLatin1String(kHandlerName);
    // A missing helper is only logged; set-up goes on with the same path.
    if (!QFileInfo(handler).isExecutable())
        qWarning("[CrashReport] upload helper missing: %s", qUtf8Printable(handler));
    sentry_options_set_handler_pathw(options, handler.toStdWString().c_str());
    const QString logFile = Util::getAppLogFile();
    // The same path is registered for the crash channel below, so the attached log is the one
    // onCrash writes to.
    sentry_options_add_attachmentw(options, logFile.toStdWString().c_str());

    // The endpoint is a setting; empty sends nothing.
    sentry_options_set_dsn(options, ServiceConfig::value(QStringLiteral("CrashReport/uploadUrl"))
                                        .toUtf8()
                                        .constData());
    sentry_options_set_traces_sample_rate(options, 1.0);
    sentry_options_set_crashpad_wait_for_upload(options, 1);
    sentry_options_set_auto_session_tracking(options, 1);
    sentry_options_set_symbolize_stacktraces(options, 0);
    sentry_options_set_release(options, (appId + QLatin1Char('@') + QLatin1String(BuildInfo::kVersion))
                                            .toUtf8()
                                            .constData());
    sentry_options_set_proxy(options, "");
    sentry_options_set_environment(options, "production");
    sentry_options_set_debug(options, 0);

    sentry_set_transaction(appId.toUtf8().constData());
    sentry_set_level(SENTRY_LEVEL_ERROR);

    // Leaves one byte for the terminator: a 70-byte id is cut to 63 bytes, and the zero goes to
    // index 63.
    const QByteArray channel = appId.toUtf8().left(int(sizeof g_channel) - 1);
    std::memcpy(g_channel, channel.constData(), size_t(channel.size()));
    g_channel[channel.size()] = '\0';
    crashreport::registerCrashLogChannel(g_channel, logFile.toUtf8().constData());

    sentry_options_set_on_crash(options, onCrash, nullptr);
    // Takes ownership of the options, so every setting, the crash callback included, has to be
    // made before this call.
    sentry_init(options);

    // Comes after sentry_init: locking earlier would shut out the reporter's own handlers too.
    if (!DisableSetUnhandledExceptionFilter())
        qCritical("DisableSetUnhandledExceptionFilter Failed!");
}

// Returning the event keeps the report; the id text belongs to the event and is not freed here.
sentry_value_t onCrash(const sentry_ucontext_t *, sentry_value_t event, void *)
{
    const char *eventId = sentry_value_as_string(sentry_value_get_by_key(event, "event_id"));
    crashreport::writeCrashLogLine(g_channel, kCriticalLevel, "sentry event_id:", eventId);
    crashreport::writeCrashLogLine(g_channel, kCriticalLevel, "崩溃了,555~~~");
    // The process is about to die, so the lines are flushed before control goes back to the
    // reporter.
    crashreport::flushCrashLog(g_channel);
    return event;
}

bool DisableSetUnhandledExceptionFilter()
{
    // The fatal signals' handlers are this system's unhandled-exception filter: any
    // later signal() or sigaction() on them is kept from replacing the reporter's.
    return crashreport::lockCrashHandlers();
}

void setCrashReportUser(const QString &id)
{
    if (id.isEmpty()) {
        sentry_remove_user();
        return;
    }
    sentry_value_t user = sentry_value_new_object();
    const QByteArray text = id.toUtf8();
    sentry_value_set_by_key(user, "id", sentry_value_new_string(text.constData()));
    sentry_value_set_by_key(user, "username", sentry_value_new_string(text.constData()));
    // Hands over the user object, so it is not released here; the strings were copied from the
    // local byte array.
    sentry_set_user(user);
}
