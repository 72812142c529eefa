// The settings stores against real files in the test's own XDG folders.
#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "config/PrivStorage.h"
#include "config/SecretProtector.h"

#include "platform/utility/Util.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// GoogleTest runs this once before the first test, so the paths are set by the time configsFile()
// or a store is used. The object registered below belongs to GoogleTest, which deletes it.
class PathsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { Util::initPaths(QStringLiteral("ZyOrvenna")); }
};
::testing::Environment *const g_paths = ::testing::AddGlobalTestEnvironment(new PathsEnvironment);

QString configsFile(const QString &name)
{
    return Util::getConfigsPath() + QLatin1Char('/') + name;
}

// A file that can't be opened gives empty bytes, so a caller that polls for content simply sees it
// as not there yet.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes developer switches the way a developer does: into the file, by another hand.
void writeDevConfig(const QString &key, const QVariant &value)
{
    QSettings writer(DevConfig::filePath(), QSettings::IniFormat);
    // An invalid QVariant means the key should be absent, so it is removed rather than written as
    // an empty value.
    if (value.isValid())
        writer.setValue(key, value);
    else
        writer.remove(key);
    // The order matters: the writer first puts its change into the file, then the store's own
    // sync() picks up what changed there. The other way round, the store could still answer with
    // the old value.
    writer.sync();
    DevConfig::instance()->sync();
}

// Flattens the settings into one comparable string in the order noise, echo switch, gain level.
// Noise 1, the switch on and level 5 give "1,1,5".
QString text(const MicEnhanceConfig &c)
{
    return QStringLiteral("%1,%2,%3").arg(c.noise).arg(c.aec).arg(c.agcLevel);
}

// The quotes make empty strings visible: the defaults read "1,0,'','',0,1". Name and id go in by a
// single arg() call, so marker-like text in the name isn't replaced by the id.
QString text(const AudioBasicSetting &s)
{
    return QStringLiteral("%1,%2,'%3','%4',%5,%6")
        .arg(s.isDefault).arg(s.useDeviceTime).arg(s.name, s.id).arg(s.mute).arg(double(s.volume));
}

// Chooses how a row is prepared: App rows are set through the live AppConfig object, Dev rows
// through the file by writeDevConfig().
enum class Store { App, Dev };

// One check: prepare a key, read through the public getter, compare as text. A null key leaves the
// store as earlier rows left it, while a key with an invalid value is removed first. The expected
// text is a function too, so folder paths are looked up when the row runs.
struct KeyRow
{
    const char *what;
    Store store;
    const char *key;                       // nullptr: nothing to prepare
    QVariant stored;                       // invalid: the key is absent
    std::function<QString()> read;
    std::function<QString()> expected;
};

QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace

// The rows share one store and run in order, so their order is part of the test. "noise 2 kept"
// leaves 2 behind, which is why the gain rows after it expect "2,1,5" and "2,1,0". The last gain
// row leaves -1 stored, read as 0, so switching the echo setting off gives "2,0,0". A row inserted
// or moved among these changes what the later ones must expect.
TEST(ConfigStores, KeyTableDefaultsAndRules)
{
    // Wraps a constant as a function to fit KeyRow. The inner lambda holds its own copy of the
    // string, so it stays valid after this call returns.
    const auto fixed = [](QString s) { return [s] { return s; }; };
    const auto n = [](int v) { return QString::number(v); };
    const KeyRow rows[] = {
        {"bitrate default", Store::App, "Video/bitrate", {}, [&] { return n(AppConfig::bitrate()); }, fixed("6000")},
        {"fps default", Store::App, "Video/fps", {}, [&] { return n(AppConfig::fps()); }, fixed("30")},
        {"frame size default", Store::App, "Video/frameSize", {},
         [] { const QSize s = AppConfig::frameSize(); return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); },
         fixed("1920x1080")},
        {"stream mode default", Store::App, "App/streamMode", {}, [&] { return n(AppConfig::streamMode()); }, fixed("0")},
        {"third-party mode default", Store::App, "App/thirdPartyStreamMode", {},
         [&] { return n(AppConfig::thirdPartyStreamMode()); }, fixed("0")},
        {"user proxy default", Store::App, "App/useSystemProxy", {}, [&] { return n(AppConfig::useSystemProxy()); }, fixed("0")},
        {"enhancer default", Store::App, nullptr, {}, [] { return text(AppConfig::micEnhanceConfig()); }, fixed("1,1,5")},
        {"noise 7 clamps to 3", Store::App, "Audio/enhanceNoise", 7, [] { return text(AppConfig::micEnhanceConfig()); }, fixed("3,1,5")},
        {"noise -2 clamps to 0", Store::App, "Audio/enhanceNoise", -2, [] { return text(AppConfig::micEnhanceConfig()); }, fixed("0,1,5")},
        {"noise 2 kept", Store::App, "Audio/enhanceNoise", 2, [] { return text(AppConfig::micEnhanceConfig()); }, fixed("2,1,5")},
        {"agc 9 clamps to 5", Store::App, "Audio/enhanceAgcLevel", 9, [] { return text(AppConfig::micEnhanceConfig()); }, fixed("2,1,5")},
        {"agc -1 clamps to 0", Store::App, "Audio/enhanceAgcLevel", -1, [] { return text(AppConfig::micEnhanceConfig()); }, fixed("2,1,0")},
        {"aec off", Store::App, "Audio/enhanceAec", false, [] { return text(AppConfig::micEnhanceConfig()); }, fixed("2,0,0")},
        {"input device default", Store::App, "Audio/inputSonarel", {},
         [] { return text(audioSettingFromJson(AppConfig::deviceSetting(true))); }, fixed("1,0,'','',0,1")},
        {"output device default", Store::App, "Audio/outputSonarel", {},
         [] { return text(audioSettingFromJson(AppConfig::deviceSetting(false))); }, fixed("1,0,'','',0,1")},
        {"upload dir default", Store::App, "App/uploadImageDir", {}, [] { return AppConfig::uploadImageDir(); },
         [] { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }},
        {"image dir default", Store::App, "App/imageOpenDir", {}, [] { return AppConfig::imageOpenDir(); },
         [] { return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation); }},
        {"preview volume 57.9 stored 57", Store::App, nullptr, {},
         [] { AppConfig::setThirdPartyPreviewVolume(57.9);
              // Reads the raw stored value to see what the setter wrote: 57.9 loses its fraction
              // and is not rounded to 58. The fallback of 100 would show up here if nothing had
              // been stored.
              return AppConfig::instance()->value("Audio/thirdPartyPreviewVolume", 100).toString(); }, fixed("57")},
        {"preview volume -3 stored 0", Store::App, nullptr, {},
         [] { AppConfig::setThirdPartyPreviewVolume(-3);
              // A negative volume is raised to 0 before it is stored, so the file never gets the
              // -3.
              return AppConfig::instance()->value("Audio/thirdPartyPreviewVolume", 100).toString(); }, fixed("0")},
        {"profile interval default", Store::Dev, "App/renderProfileIntervalSeconds", {},
         [&] { return n(DevConfig::renderProfileIntervalSeconds()); }, fixed("30")},
        {"profile interval 0 gives 1", Store::Dev, "App/renderProfileIntervalSeconds", 0,
         [&] { return n(DevConfig::renderProfileIntervalSeconds()); }, fixed("1")},
        {"profile interval -5 gives 1", Store::Dev, "App/renderProfileIntervalSeconds", -5,
         [&] { return n(DevConfig::renderProfileIntervalSeconds()); }, fixed("1")},
        {"profile interval 1 gives 1", Store::Dev, "App/renderProfileIntervalSeconds", 1,
         [&] { return n(DevConfig::renderProfileIntervalSeconds()); }, fixed("1")},
        {"switches default", Store::Dev, nullptr, {},
         [] { return QStringLiteral("%1%2%3%4").arg(DevConfig::passportTest()).arg(DevConfig::showDevTools())
                  .arg(DevConfig::useSystemProxy()).arg(DevConfig::recordDebugLogs()); }, fixed("0000")},
        {"h5 host default", Store::Dev, "App/h5Host", {}, [] { return DevConfig::h5Host(); }, fixed("")},
        {"debug options default", Store::Dev, nullptr, {},
         [] { const MicEnhanceDebugOptions o = DevConfig::micEnhanceDebugOptions();
              // Joins all six options so that one row covers them. With no developer switch set,
              // the numbers and flags are 0 and the folder is empty.
              return QStringLiteral("%1,%2,%3,%4,%5,'%6'").arg(o.allowEmulated).arg(o.forceNoAvx2)
                  .arg(o.faultIntervalSec).arg(o.stallMs).arg(o.dropFrames).arg(QString::fromStdString(o.dumpDir)); },
         fixed("0,0,0,0,0,''")},
        {"stallMs -10 gives 0", Store::Dev, "AudioEnhance/stallMs", -10,
         [&] { return n(DevConfig::micEnhanceDebugOptions().stallMs); }, fixed("0")},
        {"faultIntervalSec -1 gives 0", Store::Dev, "AudioEnhance/faultIntervalSec", -1,
         [&] { return n(DevConfig::micEnhanceDebugOptions().faultIntervalSec); }, fixed("0")},
        {"dropFrames 4 kept", Store::Dev, "AudioEnhance/dropFrames", 4,
         [&] { return n(DevConfig::micEnhanceDebugOptions().dropFrames); }, fixed("4")},
        {"dump gives the dump folder", Store::Dev, "AudioEnhance/dump", true,
         [] { return QString::fromStdString(DevConfig::micEnhanceDebugOptions().dumpDir); },
         [] { return dataDir() + QStringLiteral("/ZyOrvenna/AudioDump"); }},
    };

    for (const KeyRow &row : rows) {
        // Names the row in any failure message, since all rows fail at the same source line.
        SCOPED_TRACE(row.what);
        if (row.key && row.store == Store::App) {
            // Removing the key, rather than trusting it to be absent, makes the default rows hold
            // even when another test in this process has stored a value.
            if (row.stored.isValid())
                AppConfig::instance()->setValue(QLatin1String(row.key), row.stored);
            else
                AppConfig::instance()->remove(QLatin1String(row.key));
        } else if (row.key) {
            writeDevConfig(QLatin1String(row.key), row.stored);
        }
        // Compared as std::string so that GoogleTest prints readable text on a mismatch.
        EXPECT_EQ(row.read().toStdString(), row.expected().toStdString());
    }
}

TEST(ConfigStores, DeviceSettingRoundTripsAndWritesConfigVersion)
{
    // Starts from 7 so that the 0 checked below means something: had setDeviceSetting() left the
    // key alone, it would still read 7.
    AppConfig::instance()->setValue(QStringLiteral("Audio/configVersion"), 7);
    AudioBasicSetting mic;
    // Each field is set to something other than its default, so one lost on the way falls back and
    // shows in the final comparison. The volume 0.25 is exact in binary, so going through JSON and
    // back to float can't change it.
    mic.isDefault = false;
    mic.useDeviceTime = true;
    mic.name = QStringLiteral("USB 麦克风 %d");
    mic.id = QStringLiteral("alsa_input.usb-1");
    mic.mute = true;
    mic.volume = 0.25f;
    AppConfig::setDeviceSetting(true, audioSettingToJson(mic));
    // Writes the pending values out before the separate reader below looks at the file.
    AppConfig::instance()->sync();

    QSettings reader(configsFile(QStringLiteral("AppConfig.ini")), QSettings::IniFormat);
    EXPECT_EQ(reader.value(QStringLiteral("Audio/configVersion")).toInt(), 0);
    const QJsonObject stored = QJsonDocument::fromJson(reader.value(QStringLiteral("Audio/inputSonarel")).toByteArray()).object();
    // QJsonObject returns its keys sorted, so the list must be in alphabetical order whatever
    // order they were inserted in. It also pins the stored names: a renamed or added key fails
    // here.
    EXPECT_EQ(stored.keys(), (QStringList{"default", "id", "mute", "name", "use_device_time", "volume"}));
    EXPECT_EQ(text(audioSettingFromJson(AppConfig::deviceSetting(true))).toStdString(), text(mic).toStdString());
}

// Text that isn't a JSON object, whether broken, an array or empty, gives the full defaults.
// Inside an object each key is judged alone: in the fourth row the number 1 for "mute" leaves it
// off and the text for "volume" leaves it at 1, yet "Mic" is still taken as the name.
TEST(ConfigStores, UnreadableDeviceSettingGivesDefaults)
{
    struct Row { const char *stored; const char *expected; };
    const Row rows[] = {
        {"not json {", "1,0,'','',0,1"},
        {"[1, 2]", "1,0,'','',0,1"},
        {"", "1,0,'','',0,1"},
        // wrong types keep the start values; the keys of the right type are taken
        {R"({"default":"no","mute":1,"volume":"loud","name":"Mic","id":7})", "1,0,'Mic','',0,1"},
        {R"({"volume":0.5,"use_device_time":true})", "1,1,'','',0,0.5"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        // Each row replaces the whole stored value, so nothing carries over from the row before.
        AppConfig::instance()->setValue(QStringLiteral("Audio/outputSonarel"), QByteArray(row.stored));
        EXPECT_EQ(text(audioSettingFromJson(AppConfig::deviceSetting(false))).toStdString(), row.expected);
    }
}

TEST(ConfigStores, PushKeyIsNeverStoredInClearText)
{
    const QString key = QStringLiteral("live_4711?secret=Zq%81x");
    AppConfig::setThirdPartyPushKey(key);
    AppConfig::instance()->sync();
    const QByteArray raw = fileBytes(configsFile(QStringLiteral("AppConfig.ini")));
    // Guards the negative checks that follow: an unreadable or empty file would pass them without
    // proving anything.
    ASSERT_TRUE(raw.contains("thirdPartyPushKey="));
    EXPECT_FALSE(raw.contains("live_4711"));
    // (long fragments: a short one turns up in the protected text by chance)
    EXPECT_FALSE(raw.contains("secret=Zq"));
    EXPECT_FALSE(raw.contains("Zq%81x"));
    // The getter must give back exactly what was set, including the characters that have a meaning
    // in URLs.
    EXPECT_EQ(AppConfig::thirdPartyPushKey(), key);
    // The key file that SecretProtector names must be readable and writable by its owner alone.
    EXPECT_EQ(testsupport::fileMode(configsFile(SecretProtector::keyFileName())), 0600);

    // A stored value that does not open reads as empty: tampered, clear text from
    // elsewhere, or protected for another setting.
    const QString stored = AppConfig::instance()->value(QStringLiteral("App/thirdPartyPushKey")).toString();
    // Changes one character in the middle. It becomes A, or B if it already was A, so the result
    // always differs from the stored text.
    QString flipped = stored;
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // The third value is properly protected, but under another setting's name. It must not open
    // here, which ties a protected value to the setting it was made for.
    const QString others[] = {flipped, key, SecretProtector::protect(key, "App/otherKey"), QStringLiteral("v1:@@")};
    for (const QString &other : others) {
        AppConfig::instance()->setValue(QStringLiteral("App/thirdPartyPushKey"), other);
        EXPECT_TRUE(AppConfig::thirdPartyPushKey().isEmpty());
    }

    // Clearing the key stores an empty string, not a protected form of an empty one, so the raw
    // value is checked as well as the getter.
    AppConfig::setThirdPartyPushKey(QString());
    EXPECT_TRUE(AppConfig::instance()->value(QStringLiteral("App/thirdPartyPushKey")).toString().isEmpty());
    EXPECT_TRUE(AppConfig::thirdPartyPushKey().isEmpty());
}

TEST(ConfigStores, FilesStayOwnerOnlyAfterQtRewritesThem)
{
    // No sync() follows these two writes, on purpose: the test is about the files Qt saves by
    // itself, and an explicit sync would take another path.
    PrivStorage::instance()->setValue(QStringLiteral("App/magicKey"), QStringLiteral("m-1"));
    AppConfig::instance()->setValue(QStringLiteral("Video/bitrate"), 4000);
    // Qt writes the files on its own schedule from the event loop.
    ASSERT_TRUE(testsupport::waitFor([] {
        // Both new values must be on disk before the modes are checked, otherwise the check could
        // see the files from before the rewrite.
        return fileBytes(configsFile(QStringLiteral("PrivStorage.ini"))).contains("magicKey=m-1")
            && fileBytes(configsFile(QStringLiteral("AppConfig.ini"))).contains("bitrate=4000");
    }));
    // The condition is never true, so this is just a pause of 200 ms, and its result is ignored.
    // The modes are then judged a little after the new content appeared, not at that very instant.
    testsupport::waitFor([] { return false; }, 200);
    EXPECT_EQ(testsupport::fileMode(Util::getConfigsPath()), 0700);
    EXPECT_EQ(testsupport::fileMode(configsFile(QStringLiteral("PrivStorage.ini"))), 0600);
    EXPECT_EQ(testsupport::fileMode(configsFile(QStringLiteral("AppConfig.ini"))), 0600);
}

// The test starts its own program again to get a real second process. An environment variable
// tells the two runs apart, and the parent compares the child's answer with its own.
TEST(ConfigStores, DeviceUuidIsMadeOnceAndSurvivesARestart)
{
    if (qEnvironmentVariableIsSet("QUILLON_UUID_CHILD")) {
        // The second start: print what this process reads from the file.
        printf("uuid=%s\n", qPrintable(PrivStorage::deviceUuid()));
        // Returning here also keeps the child from starting a child of its own.
        return;
    }
    const QString id = PrivStorage::deviceUuid();
    // Lower-case hex in groups of 8, 4, 4, 4 and 12, with no braces around it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(PrivStorage::deviceUuid(), id);
    // The child can only see what is in the file, so the new id has to be written out before it
    // starts.
    PrivStorage::instance()->sync();
    EXPECT_TRUE(fileBytes(configsFile(QStringLiteral("PrivStorage.ini"))).contains(id.toLatin1()));

    QProcess child;
    // The child inherits a copy of this environment, including the XDG folders, so it opens the
    // same PrivStorage.ini. The filter below limits it to this one test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLON_UUID_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ConfigStores.DeviceUuidIsMadeOnceAndSurvivesARestart")});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0);
    // Searches the output instead of comparing it whole, because GoogleTest prints its own lines
    // around the id.
    EXPECT_TRUE(child.readAllStandardOutput().contains("uuid=" + id.toLatin1()));
}
