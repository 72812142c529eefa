/*
 * Gives typed access to the settings store through static functions that share one instance.
 * Setters change the value in memory; the base class writes the file when Qt asks for an update,
 * and once more when the instance is destroyed. The push key passes through SecretProtector in
 * both directions, so the store holds only its protected form. The two free functions at the end
 * convert an AudioBasicSetting to and from JSON and do not touch the store.
 */
#include "config/AppConfig.h"

#include "config/ConfigFiles.h"
#include "config/SecretProtector.h"

#include <QEvent>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace {

// Only the storage key; the context passed to SecretProtector repeats this text as a literal, and
// changing either one loses a saved push key.
const char kPushKey[] = "App/thirdPartyPushKey";

} // namespace

AppConfig::AppConfig()
    : OwnerOnlySettings(QStringLiteral("AppConfig.ini"))
{
}

AppConfig::~AppConfig() = default;

AppConfig *AppConfig::instance()
{
    // Built on first use and destroyed at program exit, where the base destructor saves what is
    // still pending.
    static AppConfig config;
    return &config;
}

int AppConfig::bitrate()
{
    return instance()->value(QStringLiteral("Video/bitrate"), 6000).toInt();
}

int AppConfig::fps()
{
    return instance()->value(QStringLiteral("Video/fps"), 30).toInt();
}

QSize AppConfig::frameSize()
{
    return instance()->value(QStringLiteral("Video/frameSize"), QSize(1920, 1080)).toSize();
}

StreamMode AppConfig::streamMode()
{
    // The file holds the enumerator's number, so renumbering StreamMode would change what existing
    // files mean.
    return StreamMode(instance()->value(QStringLiteral("App/streamMode"), int(StreamModeNormal)).toInt());
}

void AppConfig::setStreamMode(StreamMode mode)
{
    instance()->setValue(QStringLiteral("App/streamMode"), int(mode));
}

ThirdPartyMode AppConfig::thirdPartyStreamMode()
{
    return ThirdPartyMode(instance()->value(QStringLiteral("App/thirdPartyStreamMode"), int(ThirdPartyPush)).toInt());
}

void AppConfig::setThirdPartyStreamMode(ThirdPartyMode mode)
{
    instance()->setValue(QStringLiteral("App/thirdPartyStreamMode"), int(mode));
}

bool AppConfig::useSystemProxy()
{
    return instance()->value(QStringLiteral("App/useSystemProxy"), false).toBool();
}

MicEnhanceConfig AppConfig::micEnhanceConfig()
{
    AppConfig *s = instance();
    MicEnhanceConfig config;
    // Out-of-range numbers are pulled to the nearest bound: a stored noise of 7 gives 3, and -2
    // gives 0. The defaults cover only absent keys; text that is no number converts to 0.
    config.noise = std::clamp(s->value(QStringLiteral("Audio/enhanceNoise"), 1).toInt(), 0, 3);
    config.aec = s->value(QStringLiteral("Audio/enhanceAec"), true).toBool();
    config.agcLevel = std::clamp(s->value(QStringLiteral("Audio/enhanceAgcLevel"), 5).toInt(), 0, 5);
    return config;
}

QString AppConfig::uploadImageDir()
{
    return instance()->value(QStringLiteral("App/uploadImageDir"),
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)).toString();
}

QString AppConfig::imageOpenDir()
{
    return instance()->value(QStringLiteral("App/imageOpenDir"),
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)).toString();
}

// 80.9 is stored as 80 and -3 as 0. The upper limit is applied while the value is still a double,
// because converting one beyond the int range is undefined; 1e12 becomes 2147483647.
void AppConfig::setThirdPartyPreviewVolume(double volume)
{
    // NaN compares false both ways; treat it as silence rather than storing garbage.
    const int stored = volume > 0 ? int(std::min(std::trunc(volume), double(INT32_MAX))) : 0;
    instance()->setValue(QStringLiteral("Audio/thirdPartyPreviewVolume"), stored);
}

QJsonObject AppConfig::deviceSetting(bool input)
{
    const QString key = input ? QStringLiteral("Audio/inputSonarel") : QStringLiteral("Audio/outputSonarel");
    const QByteArray bytes = instance()->value(key, QByteArray()).toByteArray();
    // Bytes that do not parse give a null document, whose object() is empty; so does a document
    // holding an array.
    return QJsonDocument::fromJson(bytes).object();
}

void AppConfig::setDeviceSetting(bool input, const QJsonObject &setting)
{
    AppConfig *s = instance();
    s->setValue(QStringLiteral("Audio/configVersion"), 0);
    const QString key = input ? QStringLiteral("Audio/inputSonarel") : QStringLiteral("Audio/outputSonarel");
    s->setValue(key, QJsonDocument(setting).toJson(QJsonDocument::Compact));
}

QString AppConfig::thirdPartyPushKey()
{
    const QString stored = instance()->value(QLatin1String(kPushKey), QString()).toString();
    if (stored.isEmpty())
        return QString();
    QString plain;
    if (!SecretProtector::unprotect(stored, QByteArrayLiteral("App/thirdPartyPushKey"), &plain)) {
        qWarning("[AppConfig] stored push key cannot be opened, treated as empty");
        return QString();
    }
    return plain;
}

void AppConfig::setThirdPartyPushKey(const QString &key)
{
    // Stays empty for an empty key and when protection fails, so in both cases an earlier saved
    // key is overwritten and later reads give an empty string.
    QString stored;
    if (!key.isEmpty()) {
        stored = SecretProtector::protect(key, QByteArrayLiteral("App/thirdPartyPushKey"));
        // Never fall back to clear text: without protection the key is not kept.
        if (stored.isEmpty())
            qWarning("[AppConfig] push key cannot be protected, not stored");
    }
    instance()->setValue(QLatin1String(kPushKey), stored);
}

QJsonObject audioSettingToJson(const AudioBasicSetting &setting)
{
    QJsonObject json;
    json.insert(QStringLiteral("default"), setting.isDefault);
    json.insert(QStringLiteral("use_device_time"), setting.useDeviceTime);
    json.insert(QStringLiteral("name"), setting.name);
    json.insert(QStringLiteral("id"), setting.id);
    json.insert(QStringLiteral("mute"), setting.mute);
    json.insert(QStringLiteral("volume"), double(setting.volume));
    return json;
}

AudioBasicSetting audioSettingFromJson(const QJsonObject &json)
{
    // Starts from the type's own defaults; a field that is absent or of another JSON type keeps
    // its default, so a "mute" holding the string "true" changes nothing.
    AudioBasicSetting setting;
    const auto flag = [&json](const char *key, bool &field) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isBool())
            field = v.toBool();
    };
    const auto text = [&json](const char *key, QString &field) {
        const QJsonValue v = json.value(QLatin1String(key));
        if (v.isString())
            field = v.toString();
    };
    flag("default", setting.isDefault);
    flag("use_device_time", setting.useDeviceTime);
    text("name", setting.name);
    text("id", setting.id);
    flag("mute", setting.mute);
    const QJsonValue volume = json.value(QLatin1String("volume"));
    if (volume.isDouble())
        setting.volume = float(volume.toDouble());
    return setting;
}
