#pragma once

#include "platform/os/crashreport/CrashReport.h"

#include <QString>

// The program's crash reports: set up at the end of the logging set-up (before the
// application object exists), closed by the application's destructor.

// Called once by initLogging() through setCrashReporterSetup().
void setupCrashReporter(const QString &appId);

// Runs on the crashing thread inside the signal handler: it writes the two crash lines
// to the application log through descriptors opened at set-up.
sentry_value_t onCrash(const sentry_ucontext_t *context, sentry_value_t event, void *userData);

// Keeps a library loaded later from taking the crash handlers over. false: the lock
// could not be made (the reporter stays installed).
bool DisableSetUnhandledExceptionFilter();

// The signed-in user of later reports: {"id": id, "username": id}; empty clears it.
void setCrashReportUser(const QString &id);

// The application's destructor ends the reporter with sentry_close().
