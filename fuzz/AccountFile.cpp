// The account file: UserInfo.json after its decryption (the input is the plain
// text, encrypted the way the studio saves it), read as the stored sign-in and as
// the other product's file; the first byte picks, and the raw bytes are also tried
// as the encrypted file itself.
#include "FuzzSupport.h"

#include "account/UserInfoManager.h"
#include "account/Xxtea.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

UserInfoManager *g_manager = nullptr;

QString halvexPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/Halvex/config/UserInfo.json");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::init(argc, argv, fuzz::App::Gui);
    // No service is configured: the device registration fails at once.
    g_manager = new UserInfoManager;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const bool foreign = in.byte() & 1;
    const QByteArray plain = in.rest();
    const QString path = foreign ? halvexPath() : userInfoFilePath();
    fuzz::writeFile(path, Xxtea::zyencrypt1(plain));
    g_manager->readUserInfoFile(foreign);
    g_manager->authParam();
    fuzz::writeFile(path, plain);
    g_manager->readUserInfoFile(foreign);
    return 0;
}
