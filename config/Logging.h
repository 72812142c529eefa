#pragma once

#include <QString>
#include <QtGlobal>

// The main program's log set-up: the three log channels, the one Qt message handler
// that writes every message to the application channel, and the debug switch.

// Called once by main, before the application object exists.
void initLogging();

// Installed as Qt's message handler; any thread may call it.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Flushes the application channel, "LiveLog" and "PlayerLog", in this order.
void flushAllLogs();

// initLogging() ends by calling this with the application id; the crash reporter
// sets it before initLogging() runs. Empty: no crash reporter.
using CrashReporterSetup = void (*)(const QString &appId);
void setCrashReporterSetup(CrashReporterSetup setup);
