#pragma once

#include <QString>

// Paths of the data folder and the log files, and the helpers that keep secrets
// out of log lines. initPaths() comes first, before any log file is made.
class Util
{
public:
    static void initPaths(const QString &appName);

    static QString getAppdataPath();     // <GenericDataLocation>/ZyOrvenna, 0700
    static QString getConfigsPath();     // <data>/Configs, 0700
    static QString getLogPath();         // <data>/Logs, 0700 as every folder below it
    static QString getDumpBasePath();    // <data>/Dumps, 0700 as every folder below it
    static QString getDumpPath();        // the crash reporter's database, below the dump base
    static QString getApprunningPath();  // the program folder
    // The program's own files (fonts, images, service settings): the program folder
    // in the build tree; <prefix>/share/<app> when installed to <prefix>/bin.
    static QString getResourcePath();
    // The helper programs the studio starts (Corvane, crashpad_handler): the program
    // folder in the build tree; <prefix>/libexec/<app> when installed to <prefix>/bin.
    static QString getHelperPath();
    static QString getTempPath();        // a private per-user temporary folder, 0700

    // Removes what an interrupted whole-file rewrite of finalPath left beside it (the
    // writer's "<name>.XXXXXX" temporary file, when the process was killed mid-save);
    // the number removed.
    static int removeSaveLeftovers(const QString &finalPath);
    // Replaces the file at path by one holding exactly bytes, or leaves it as it was:
    // the new file takes the old one's place only once every byte reached the disk
    // (a full disk fails the last flush, which a plain commit would not notice).
    // ownerOnly makes the new file 0600. false with the reason in *error.
    static bool saveWholeFile(const QString &path, const QByteArray &bytes, bool ownerOnly,
                              QString *error = nullptr);
    // Makes the folder, and every missing one above it, 0700; a folder that existed is
    // made 0700 again. false: there is no such folder afterwards.
    static bool makePrivateFolder(const QString &path);

    // A new file <log path>/<App|Player|Live|Cef>/<yyyy-MM-dd>/<hh-mm-ss>.log
    static QString makeAppLogFile();
    static QString makePlayerLogFile();
    static QString maketLiveLogFile();
    static QString makeCefLogFile();
    // The file the last make* call of that channel returned
    static QString getAppLogFile();
    static QString getPlayerLogFile();
    static QString getLiveLogFile();
    static QString getCefLogFile();

    // "fp=<8 hex>" of a secret (empty text: "fp=<empty>"); never the secret itself
    static QString logSecretFingerprint(const QString &secret);
    // A passport with most of its characters replaced by '*'
    static QString maskPassportForLog(const QString &passport);
    // An address cut to scheme, host, port and at most the first path segment + "/<redacted>"
    static QString redactEndpoint(const QString &url);
};
