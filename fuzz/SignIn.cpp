// The sign-in chain: the device registration, the server clock, the gid, the cookie
// exchange (whose values become the session cookies and the signed forms of the next
// steps), the profile and the real-name status. The input is the chain's replies,
// one piece each (pieces separated by a 0 byte), in the order of kSteps.
#include "FuzzSupport.h"

#include "account/UserInfoManager.h"
#include "config/PrivStorage.h"

#include <cstdlib>

namespace {

fuzz::ReplyServer *g_server = nullptr;

const char *const kSteps[] = {
    "/sapi/exchange/c", "/sapi/g", "/user/a/profile/currinfo.do", "/user/realname/verify",
    "/nimbo/uid/register", "/i/time",
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::init(argc, argv, fuzz::App::Gui);
    g_server = new fuzz::ReplyServer;
    fuzz::pointServicesAt(g_server->base());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    g_server->clear();
    for (const char *step : kSteps)
        g_server->setReply(QLatin1String(step), in.piece());
    // Each input starts without a stored gid or device record, so every step is asked.
    PrivStorage::instance()->remove(QStringLiteral("App/gidinf"));
    PrivStorage::instance()->remove(QStringLiteral("App/userCode"));

    auto *manager = new UserInfoManager;
    bool done = false;
    bool signedIn = false;
    bool realName = false;
    QObject::connect(manager, &UserInfoManager::realNameUpdated, [&realName](bool) { realName = true; });
    manager->login(QStringLiteral("p@example.com"), QStringLiteral("app-token"), 1,
                   [&](LoginStatus status, const LoginError &) {
                       done = true;
                       signedIn = status == LoginStatus::Success;
                   });
    if (!fuzz::runUntil([&done] { return done; }, 20000)) {
        fprintf(stderr, "the sign-in never completed\n");
        abort();
    }
    // A signed-in user's real-name status follows; its reply is read too.
    if (signedIn)
        fuzz::runUntil([&realName] { return realName; }, 2000);
    manager->saveUserInfoFile();
    delete manager;
    return 0;
}
