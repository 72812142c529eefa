// The INI files the studio reads: the user's AppConfig.ini, the developer settings,
// a service settings file and PrivStorage.ini (device record, gid). The first byte
// picks the file, the rest is its text; then every reader of that file runs.
#include "FuzzSupport.h"

#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "config/PrivStorage.h"
#include "config/ServiceConfig.h"

namespace {

// Created once and shared by all inputs, so what one input loads into it can still be there for
// the next.
UserInfoManager *g_manager = nullptr;

// The values are dropped on purpose: the reading and converting is what gets exercised. sync()
// comes first because the settings object outlives the input and the file has just been rewritten
// beneath it.
void readAppConfig()
{
    AppConfig::instance()->sync();
    AppConfig::bitrate();
    AppConfig::fps();
    AppConfig::frameSize();
    AppConfig::streamMode();
    AppConfig::thirdPartyStreamMode();
    AppConfig::useSystemProxy();
    AppConfig::micEnhanceConfig();
    AppConfig::uploadImageDir();
    AppConfig::imageOpenDir();
    audioSettingFromJson(AppConfig::deviceSetting(true));
    audioSettingFromJson(AppConfig::deviceSetting(false));
    AppConfig::thirdPartyPushKey();
}

void readServiceKeys(const ServiceConfig &config)
{
    // Known names are looked up whether or not the file holds them; the second loop then
    // classifies the names the configuration itself reports.
    for (const QString &key : ServiceConfig::knownKeys())
        config.lookup(key);
    for (const QString &key : config.keys())
        ServiceConfig::isSecretKey(key);
}

void readDevConfig()
{
    DevConfig::instance()->sync();
    DevConfig::passportTest();
    DevConfig::showDevTools();
    DevConfig::useSystemProxy();
    DevConfig::recordDebugLogs();
    DevConfig::renderProfileIntervalSeconds();
    DevConfig::h5Host();
    DevConfig::micEnhanceDebugOptions();
    ServiceConfig::maxReplyBytes();
    readServiceKeys(ServiceConfig::instance());
}

void readPrivStorage()
{
    PrivStorage::instance()->sync();
    PrivStorage::deviceUuid();
    UserInfoManager::deviceUid();
    // The gid is loaded before authParam() is called, so the parameters are built after the stored
    // text has been read.
    g_manager->loadGid();
    g_manager->authParam();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::init(argc, argv, fuzz::App::Gui);
    // Follows init(), so the manager is built with the application object and the private folders
    // already in place.
    g_manager = new UserInfoManager;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    // A first byte of 6 gives 6 % 4 = 2, the service file. An empty input gives 0 and so tests an
    // empty AppConfig file.
    const int which = in.byte() % 4;
    const QByteArray text = in.rest();
    switch (which) {
    case 0:
        fuzz::writeFile(AppConfig::instance()->fileName(), text);
        readAppConfig();
        break;
    case 1:
        fuzz::writeFile(DevConfig::filePath(), text);
        readDevConfig();
        break;
    case 2: {
        const QString path = fuzz::scratch() + QStringLiteral("/ZyOrvennaService.ini");
        fuzz::writeFile(path, text);
        // A new ServiceConfig is built from the path for each input, so this case needs no sync(),
        // unlike those that go through a shared instance.
        readServiceKeys(ServiceConfig(path));
        break;
    }
    case 3:
        fuzz::writeFile(PrivStorage::instance()->fileName(), text);
        readPrivStorage();
        break;
    }
    return 0;
}
