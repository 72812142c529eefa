#pragma once

#include "platform/utility/HttpClient.h"

#include <QString>
#include <QList>
#include <QPair>
#include <QtGlobal>

#include <functional>
#include <memory>

// The live service's requests. Each call fires exactly one HTTP request; its
// completion runs exactly once on the GUI thread, after the reply handler has
// written the live-room state, also after every failure.
namespace ServerApi {

// The signed-in user's identity, sent with most requests.
struct AuthParam
{
    QString passport;
    QString token;
    QString gid;
    QString appid;
    QString ua;
    QString poid;
    QString sver;
    int plat = 0;
};

struct BaseResponse
{
    BaseResponse();
    virtual ~BaseResponse() = default;

    int httpStatus = 0;
    HttpClient::Error error = HttpClient::NoError;
    int status = 0;
    QString message;
};

struct UploadLiveCoverResponse : BaseResponse
{
    QString cover;
};

struct OpenLiveShowResponse : BaseResponse
{
    int streamPlan = -1;
    int bitrate = 0;
    int framerate = 0;
    int privacy = 0;
    int payType = 0;
    int vid = -1;
    int delay = 0;
    bool pay = false;
    int vcodec = 0;
    QString pushUrl;
    QString streamName;
    QString roomId;
    QString uid;
    bool ifBc = false;
    int feedDelay = 0;
    QString ws;
    QString wsPc;
    QString ip;
    QString token;
    QString board;
    QString notice;
};

struct RegetPushStreamUrlResponse : BaseResponse
{
    int streamPlan = -1;
    QString pushUrl;
    QString streamName;
};

struct ScheduleLiveListResponse : BaseResponse
{
    int scheduleId = 0;
    int assign = 0;
    QString title;
    QString cover;
    QString intro;
    QString planTime;
};

struct CloseLiveShowResponse : BaseResponse
{
    qint64 showTime = 0;
    qint64 endTime = 0;
    qint64 maxAu = 0;
    qint64 maxHot = 0;
    qint64 coin = 0;
    qint64 zanCount = 0;
};

struct ThirdPushStatusResponse : BaseResponse
{
    int push = 0;
    int live = 0;
    int direction = 0;
    QString rtmpUrl;
    QString streamName;
    bool ifBc = false;
    int feedDelay = 0;
    QString ws;
    QString wsPc;
    QString ip;
    QString token;
    QString roomId;
};

struct ThirdPushInfoResponse : BaseResponse
{
    QString rtmpUrl;
    QString server;
    QString secretSn;
    QString sn;
};

struct StreamReceiveAmountResponse : BaseResponse
{
    QString sumPayFee = QStringLiteral("0.00");
};

struct RealNameAuthResponse : BaseResponse
{
    QString data;
    bool verified = false;
};

// What the main window fills in to open a show.
struct LiveShowModel
{
    bool rnModified = false;
    bool portrait = false;
    int bitrate = 0;
    qint64 scheduleId = 0;
    QString roomName;
    QString cover;
    QString resolution;
    QString streamName;
};

enum class ScheduleType { Video };

using ResponseCallback = std::function<void(const std::shared_ptr<BaseResponse> &)>;

// Exactly "h" is 1; every other text is 0.
int ParseVideoCodec(const QString &text);

// Query items in order, each key and value exactly as the caller gave it: a "%"
// in a value is a percent sign, never the start of an escape.
using QueryItems = QList<QPair<QString, QString>>;

// Appends "signature": the lower-case MD5 over the items as they stand (key=value
// joined with "&", nothing escaped) followed by the signing key.
void SignQuery(QueryItems &query, const QString &signKey);

namespace LiveApi {
void UploadLiveCover(const QString &filePath, const QString &streamName, const AuthParam &auth,
                     ResponseCallback callback);
void GetLiveStartConfig(const AuthParam &auth);
void OpenLiveShow(const LiveShowModel &model, const AuthParam &auth, ResponseCallback callback);
void RegetPushStreamUrl(const QString &streamName, const AuthParam &auth, ResponseCallback callback);
void GetScheduleLiveList(ScheduleType type, const AuthParam &auth, ResponseCallback callback);
void LiveShowHeartbeat(const QString &streamName, int streamPlan, const AuthParam &auth,
                       ResponseCallback callback);
void CloseLiveShow(const QString &streamName, const AuthParam &auth, ResponseCallback callback,
                   int timeoutMs);

void GetThirdPushStatus(const QString &roomId, const AuthParam &auth, ResponseCallback callback);
void GetThirdPushInfo(const AuthParam &auth, ResponseCallback callback);
void OpenThirdPullLive(const LiveShowModel &model, const QString &pullRtmp, const AuthParam &auth,
                       ResponseCallback callback);
void ChangePullUrl(const QString &streamName, const QString &pullRtmp, int bitrate,
                   const AuthParam &auth, ResponseCallback callback);
void OpenThirdPushLive(const LiveShowModel &model, const QString &pullSn, const AuthParam &auth,
                       ResponseCallback callback);
} // namespace LiveApi

namespace OtherApi {
void GetOutLiveCurrent(const QString &id);
QString GetUpdateManifestUrl(const QString &partner, const QString &sver);
} // namespace OtherApi

namespace PaymentApi {
void StreamReceiveAmount(const QString &streamName,
                         std::function<void(const StreamReceiveAmountResponse &)> callback);
} // namespace PaymentApi

namespace UserApi {
void VerifyRealNameAuth(const AuthParam &auth, ResponseCallback callback);
} // namespace UserApi

} // namespace ServerApi
