#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

// Runs the event loop until pred() is true or timeoutMs passed; returns pred().
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 10000);

// Waits until the test's nginx has closed the recording at path (an .flv of
// QUILLON_RTMP_RECORD_DIR) since it was last written, then takes the event away so
// the next publish of the same name is waited for afresh.
bool waitForRecordingClosed(const QString &path, int timeoutMs = 15000);

// Environment exported by tests/peers/with_peers.py.
QString env(const char *name);
QString standinUrl();            // http://127.0.0.1:<port>
QString rtmpUrl();               // rtmp://127.0.0.1:<port>/live
QString scratchDir();            // the test's own temporary folder
QString sourceDir();             // the source tree

// What every thread of a running process is doing (gdb's backtraces, at most about
// maxChars of them), for a test that found the process stuck; empty without gdb.
QString stacksOf(qint64 pid, int maxChars = 20000);

// The permission bits of a file or folder (0600, 0755, ...); -1 when there is none.
int fileMode(const QString &path);

// The stand-in server's JSON-lines request log, oldest first.
QList<QJsonObject> standinRequests();
// The second stand-in, on another host (peer "elsewhere"): what reached it.
QString elsewhereUrl(); // http://127.0.0.2:<port>
QList<QJsonObject> elsewhereRequests();
// Adds one scripted answer (see tests/peers/standin.py); blocks until accepted.
bool standinScript(const QJsonObject &rule);
bool standinReset();

// The test's own sound server (peer "pulse"): killed outright, as a crash does, and
// started again on the same socket with its null sink; each waits until it is done.
bool killSoundServer();
bool restartSoundServer();

// Keeps every Qt message of the test program from the first call on (messages still
// reach the handler that was there before), for tests that check log lines.
void captureLogs();
void clearCapturedLogs();
int logCount(const QString &fragment); // lines holding the fragment
bool logHas(const QString &fragment);
QStringList logLines(const QString &fragment); // the captured lines holding it, oldest first

} // namespace testsupport
