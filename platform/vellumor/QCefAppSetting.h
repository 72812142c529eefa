#pragma once

#include <QString>

// Start-up settings of the browser runtime, filled field by field by the program.
struct QCefAppSetting
{
    void *instance = nullptr;      // the program's module; unused on this system
    QString cachePath;             // HTTP cache of the one profile
    QString cookiePath;            // cookies and other persistent storage
    QString logFile;               // the browser log file (console lines of pages)
    QString userDataPath;          // the profile's own data
    QString userAgent;
    int logSeverity = -1;          // -1: the engine's default
    int remoteDebuggingPort = 0;   // 0: off; otherwise bound to 127.0.0.1 only
    bool persistentStorage = true; // local storage and IndexedDB kept on disk
    bool javascriptEnabled = true;
    bool pluginsDisabled = true;
    QString bridgeScript;          // page-side bridge, injected where the bridge is allowed
    QString appPath;               // the helper programs' folder (the render process program)
    QString webRoot;               // files served under the local page host
    int cookiesPolicy = 2;         // QWebEngineProfile::PersistentCookiesPolicy, 2 = forced
};
