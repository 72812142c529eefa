#pragma once

// The crash reporter: options in the shape of the crash-reporting library the studio
// uses, a handler for fatal signals and std::terminate that writes a dump file into
// the database folder, and an upload of that dump by a separate handler program when
// an endpoint is configured. Everything the crash path needs is prepared by
// sentry_init(), so that the handler itself takes no lock and allocates nothing.

#include <csignal>
#include <cstdint>
#include <ucontext.h>

struct sentry_options_s;
typedef struct sentry_options_s sentry_options_t;

struct sentry_value_node_s;
// A small value: null, a string, or an object of strings.
typedef struct { sentry_value_node_s *node; } sentry_value_t;

typedef struct
{
    int signum;
    siginfo_t *siginfo;
    ucontext_t *user_context;
} sentry_ucontext_t;

enum sentry_level_t {
    SENTRY_LEVEL_DEBUG = -1,
    SENTRY_LEVEL_INFO = 0,
    SENTRY_LEVEL_WARNING = 1,
    SENTRY_LEVEL_ERROR = 2,
    SENTRY_LEVEL_FATAL = 3,
};

// Runs on the crashing thread inside the signal handler: async-signal-safe calls only.
typedef sentry_value_t (*sentry_crash_function_t)(const sentry_ucontext_t *uctx,
                                                 sentry_value_t event, void *closure);

sentry_options_t *sentry_options_new();
void sentry_options_free(sentry_options_t *opts);
void sentry_options_set_database_pathw(sentry_options_t *opts, const wchar_t *path);
void sentry_options_set_handler_pathw(sentry_options_t *opts, const wchar_t *path);
void sentry_options_add_attachmentw(sentry_options_t *opts, const wchar_t *path);
void sentry_options_set_dsn(sentry_options_t *opts, const char *dsn); // empty: nothing sent
void sentry_options_set_traces_sample_rate(sentry_options_t *opts, double rate);
void sentry_options_set_crashpad_wait_for_upload(sentry_options_t *opts, int wait);
void sentry_options_set_auto_session_tracking(sentry_options_t *opts, int on);
void sentry_options_set_symbolize_stacktraces(sentry_options_t *opts, int on);
void sentry_options_set_release(sentry_options_t *opts, const char *release);
void sentry_options_set_proxy(sentry_options_t *opts, const char *proxy);
void sentry_options_set_environment(sentry_options_t *opts, const char *environment);
void sentry_options_set_debug(sentry_options_t *opts, int debug);
void sentry_options_set_on_crash(sentry_options_t *opts, sentry_crash_function_t func,
                                 void *closure);

void sentry_set_transaction(const char *transaction);
void sentry_set_level(int level);
// The user of later reports: an object with "id", "username", ... (strings).
void sentry_set_user(sentry_value_t user);
void sentry_remove_user();

// Takes the options. 0 on success.
int sentry_init(sentry_options_t *opts);
// Removes the handlers and stops the upload helper. 0 on success.
int sentry_close();

sentry_value_t sentry_value_new_null();
sentry_value_t sentry_value_new_object();
sentry_value_t sentry_value_new_string(const char *value);
int sentry_value_set_by_key(sentry_value_t object, const char *key, sentry_value_t value);
// Borrowed; null when missing. Safe in the crash path for the event handed to on_crash.
sentry_value_t sentry_value_get_by_key(sentry_value_t object, const char *key);
// Borrowed; "" for anything that is not a string.
const char *sentry_value_as_string(sentry_value_t value);
int sentry_value_is_null(sentry_value_t value);
void sentry_value_decref(sentry_value_t value);

namespace crashreport {

// A log channel the crash path may write to: its file is opened now, so that the
// lines written while crashing need neither a lock nor an allocation.
bool registerCrashLogChannel(const char *channel, const char *filePath);
// Async-signal-safe. One line "<local time> [C] [tid] <a><b>" for the level marks of
// the log writer (1 debug ... 5 critical), appended to the channel's file.
void writeCrashLogLine(const char *channel, int level, const char *a, const char *b = nullptr);
// Async-signal-safe; the lines above are already in the file, this makes them durable.
void flushCrashLog(const char *channel);

// From now on a later signal() or sigaction() on a crash signal, by any code of the
// process, leaves the reporter's handler in place; the later handler runs after the
// dump instead. false: the reporter is not armed or the lock cannot be made.
bool lockCrashHandlers();

// The folder dumps are written to, after sentry_init().
const char *databasePath();

} // namespace crashreport
