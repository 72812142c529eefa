// The platform's replies: the first byte picks the request, the rest is the body the
// service answers with. Each request goes out through the studio's own client to a
// server of this process and its reader fills the reply record and the live-room state.
#include "FuzzSupport.h"

#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"
#include "quillon/BuildInfo.h"

#include <QFile>

#include <cstdlib>
#include <memory>

using namespace ServerApi;

namespace {

fuzz::ReplyServer *g_server = nullptr;
QString g_coverFile;

AuthParam auth()
{
    AuthParam a;
    a.passport = QStringLiteral("p@example.com");
    a.token = QStringLiteral("token");
    a.gid = QStringLiteral("gid");
    a.appid = QStringLiteral("appid");
    a.ua = QStringLiteral("ua");
    a.poid = QStringLiteral("poid");
    a.sver = QLatin1String(BuildInfo::kVersion);
    a.plat = 1;
    return a;
}

LiveShowModel model()
{
    LiveShowModel m;
    m.roomName = QStringLiteral("room");
    m.bitrate = 3000;
    m.resolution = QStringLiteral("1920x1080");
    m.streamName = QStringLiteral("stream");
    return m;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::init(argc, argv, fuzz::App::Gui);
    g_server = new fuzz::ReplyServer;
    fuzz::pointServicesAt(g_server->base());
    g_coverFile = fuzz::scratch() + QStringLiteral("/cover.png");
    fuzz::writeFile(g_coverFile, QByteArray("\x89PNG\r\n\x1a\n", 8));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const int which = in.byte() % 15;
    const QByteArray body = in.rest();
    g_server->clear();
    g_server->setReply(QStringLiteral("/"), body);

    bool done = false;
    auto finish = [&done](const std::shared_ptr<BaseResponse> &) { done = true; };
    switch (which) {
    case 0: LiveApi::UploadLiveCover(g_coverFile, QStringLiteral("stream"), auth(), finish); break;
    case 1: LiveApi::OpenLiveShow(model(), auth(), finish); break;
    case 2: LiveApi::RegetPushStreamUrl(QStringLiteral("stream"), auth(), finish); break;
    case 3: LiveApi::GetScheduleLiveList(ScheduleType::Video, auth(), finish); break;
    case 4: LiveApi::LiveShowHeartbeat(QStringLiteral("stream"), 1, auth(), finish); break;
    case 5: LiveApi::CloseLiveShow(QStringLiteral("stream"), auth(), finish, 5000); break;
    case 6: LiveApi::GetThirdPushStatus(QStringLiteral("room"), auth(), finish); break;
    case 7: LiveApi::GetThirdPushInfo(auth(), finish); break;
    case 8: LiveApi::OpenThirdPullLive(model(), QStringLiteral("rtmp://127.0.0.1/live/x"), auth(), finish); break;
    case 9: LiveApi::ChangePullUrl(QStringLiteral("stream"), QStringLiteral("rtmp://127.0.0.1/live/x"), 0, auth(), finish); break;
    case 10: LiveApi::OpenThirdPushLive(model(), QStringLiteral("sn"), auth(), finish); break;
    case 11: PaymentApi::StreamReceiveAmount(QStringLiteral("stream"),
                                             [&done](const StreamReceiveAmountResponse &) { done = true; });
        break;
    case 12: UserApi::VerifyRealNameAuth(auth(), finish); break;
    // The two readers whose requests have no completion, as their requests call them.
    case 13: LiveInfoManager::GetInstance().parseLiveStartConfig(QString::fromUtf8(body)); done = true; break;
    case 14: LiveInfoManager::GetInstance().parseThirdConfig(QString::fromUtf8(body)); done = true; break;
    }
    // Every request completes exactly once; one that never does is a fault.
    if (!fuzz::runUntil([&done] { return done; }, 10000)) {
        fprintf(stderr, "request %d never completed\n", which);
        abort();
    }
    return 0;
}
