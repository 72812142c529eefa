#pragma once

#include "platform/sonarel/SonarelTypes.h"

#include <QSettings>
#include <QString>

// Developer switches: ZyOrvennaDevConfig.ini in the user's config folder, written by
// hand (or by tests and the studio script); the program only reads it.
class DevConfig : public QSettings
{
    Q_OBJECT
public:
    static DevConfig *instance();
    static QString filePath();

    static bool passportTest();                // App/passportTest
    static bool showDevTools();                // App/showDevTools
    static bool useSystemProxy();              // App/useSystemProxy
    static bool recordDebugLogs();             // App/recordDebugLogs
    static int renderProfileIntervalSeconds(); // App/renderProfileIntervalSeconds, at least 1
    static QString h5Host();                   // App/h5Host, empty: the local pages
    static MicEnhanceDebugOptions micEnhanceDebugOptions();

private:
    DevConfig();
};
