#pragma once

#include "platform/sonarel/SonarelTypes.h"

#include <QJsonObject>
#include "config/ConfigFiles.h"
#include "config/StreamMode.h"

#include <QSettings>
#include <QSize>
#include <QString>

// The user's settings, AppConfig.ini in the Configs folder. Every read passes its
// default, so an absent key or file, or one from an older version, gives the default.
class AppConfig : public OwnerOnlySettings
{
    Q_OBJECT
public:
    static AppConfig *instance();

    static int bitrate();                  // Video/bitrate, kbps
    static int fps();                      // Video/fps
    static QSize frameSize();              // Video/frameSize, landscape
    static StreamMode streamMode();        // App/streamMode
    static void setStreamMode(StreamMode mode);
    static ThirdPartyMode thirdPartyStreamMode(); // App/thirdPartyStreamMode
    static void setThirdPartyStreamMode(ThirdPartyMode mode);
    static bool useSystemProxy();          // App/useSystemProxy of the user settings
    static MicEnhanceConfig micEnhanceConfig();
    static QString uploadImageDir();       // App/uploadImageDir, default the desktop
    static QString imageOpenDir();         // App/imageOpenDir, default the pictures folder
    // Stored as the player reports it: never below 0, truncated to an integer.
    static void setThirdPartyPreviewVolume(double volume);

    // Audio/inputSonarel (input) or Audio/outputSonarel; empty object when absent or not JSON
    static QJsonObject deviceSetting(bool input);
    static void setDeviceSetting(bool input, const QJsonObject &setting);

    // App/thirdPartyPushKey: kept protected on disk; a value that cannot be opened reads empty
    static QString thirdPartyPushKey();
    static void setThirdPartyPushKey(const QString &key);

private:
    AppConfig();
    ~AppConfig() override;
};

QJsonObject audioSettingToJson(const AudioBasicSetting &setting);
AudioBasicSetting audioSettingFromJson(const QJsonObject &json);
