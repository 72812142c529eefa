/*
 * Sends the live-service requests and turns their JSON replies into records. An address is built
 * from the settings, either plain or with a signature over its query, and an HttpClient bound to
 * that host carries it. The completion made by replyHandler fills a record, lets the request's own
 * reader copy results into the LiveInfoManager singleton, and then calls the caller back, so a
 * callback finds the room already up to date. The start configuration and the out-live query have
 * no callback and answer through that singleton's signals instead.
 */
#include "account/ServerApi.h"

#include "account/JsonReads.h"
#include "account/JsonReply.h"
#include "account/LiveInfoManager.h"

#include "config/ServiceConfig.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QUrl>

namespace ServerApi {

namespace {

using namespace JsonReads;

// Base and path come from the service settings; an unset one leaves the address
// empty, which the HTTP client refuses at once (never a made-up host). Every
// request keeps to that host (HttpClient::keepOnHost): one redirected elsewhere
// fails with RedirectRefusedError and takes the identity nowhere.
QString serviceUrl(const char *baseKey, const char *pathKey)
{
    const QString base = ServiceConfig::require(QLatin1String("LiveService/") + QLatin1String(baseKey));
    const QString path = ServiceConfig::require(QLatin1String("LiveService/") + QLatin1String(pathKey));
    if (base.isEmpty() || path.isEmpty())
        return QString();
    // Base and path are joined as plain text, so the slash between them has to come from one of
    // the two settings.
    return QUrl(base + path, QUrl::TolerantMode).toString();
}

QString signKey()
{
    return ServiceConfig::require(QStringLiteral("LiveService/signKey"));
}

// The address with the query's items on it, each fully percent-encoded, so a '+',
// '&' or '%' in a value reaches the service as the character it is.
QString withQuery(const QString &address, const QueryItems &query)
{
    if (address.isEmpty())
        return QString();
    QUrl url(address, QUrl::TolerantMode);
    QByteArray text;
    for (const auto &item : query) {
        if (!text.isEmpty())
            text += '&';
        text += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    // The text is already encoded, so StrictMode takes it as it stands: a value "a+b&c" was turned
    // into "a%2Bb%26c" above and leaves in that form. setQuery replaces a query that the
    // configured address may already carry.
    url.setQuery(QString::fromLatin1(text), QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

// Puts the identity after the request's own parameters in the unsigned GET requests. The overload
// below lists the same eight items in the same order; a change to one belongs in the other too.
void addTail(HttpClient &client, const AuthParam &a)
{
    client.addQueryParam(QStringLiteral("passport"), a.passport)
        .addQueryParam(QStringLiteral("token"), a.token)
        .addQueryParam(QStringLiteral("gid"), a.gid)
        .addQueryParam(QStringLiteral("appid"), a.appid)
        .addQueryParam(QStringLiteral("ua"), a.ua)
        .addQueryParam(QStringLiteral("poid"), a.poid)
        .addQueryParam(QStringLiteral("sver"), a.sver)
        .addQueryParam(QStringLiteral("plat"), QString::number(a.plat));
}

// For the cover upload, which needs its whole query on the address before the client is created,
// since the request body carries the file.
void addTail(QueryItems &query, const AuthParam &a)
{
    query.append({QStringLiteral("passport"), a.passport});
    query.append({QStringLiteral("token"), a.token});
    query.append({QStringLiteral("gid"), a.gid});
    query.append({QStringLiteral("appid"), a.appid});
    query.append({QStringLiteral("ua"), a.ua});
    query.append({QStringLiteral("poid"), a.poid});
    query.append({QStringLiteral("sver"), a.sver});
    query.append({QStringLiteral("plat"), QString::number(a.plat)});
}

// The signed requests add their items in ascending key order themselves; the
// table of each names its own keys, the identity is looked up by key.
QString identityValue(const AuthParam &a, const QString &key)
{
    if (key == QLatin1String("appid")) return a.appid;
    if (key == QLatin1String("gid")) return a.gid;
    if (key == QLatin1String("passport")) return a.passport;
    if (key == QLatin1String("plat")) return QString::number(a.plat);
    if (key == QLatin1String("poid")) return a.poid;
    if (key == QLatin1String("sver")) return a.sver;
    if (key == QLatin1String("token")) return a.token;
    if (key == QLatin1String("ua")) return a.ua;
    // An unknown key yields an empty value, and the item is still signed and sent. A new identity
    // key in a signed table therefore needs its own line above.
    return QString();
}

// One row of a signed request's table. With identity set, value is ignored and the text comes from
// AuthParam by key; otherwise value is sent as given. The key is a bare pointer, so it must
// outlive the row, which the string literals used in the tables do.
struct Item
{
    const char *key;
    QString value;
    bool identity;
};

// Builds the complete address of a signed request. The rows keep the order in which the caller
// lists them, because nothing here sorts them, and the signature depends on that order. A row
// inserted at the wrong place changes the digest.
QString signedUrl(const char *pathKey, const std::initializer_list<Item> &items, const AuthParam &auth)
{
    const QString address = serviceUrl("thirdBase", pathKey);
    const QString key = signKey();
    // Without a key there is no address at all, so a request with a missing signature is not sent
    // by accident.
    if (address.isEmpty() || key.isEmpty())
        return QString();
    QueryItems query;
    for (const Item &item : items) {
        const QString name = QLatin1String(item.key);
        query.append({name, item.identity ? identityValue(auth, name) : item.value});
    }
    // Signing comes before encoding: the digest covers the plain values, and withQuery escapes
    // them afterwards. A room name "a b" is hashed as "a b" but travels as "a%20b"; swapping the
    // two steps would give a different signature.
    SignQuery(query, key);
    return withQuery(address, query);
}

Item id(const char *key) { return Item{key, QString(), true}; }
Item own(const char *key, const QString &value) { return Item{key, value, false}; }

// Accepts the whole 2xx range, so a 204 passes and its empty body then fails to parse as an
// object. The start configuration and out-live requests do not use this test and insist on 200.
bool succeeded(HttpClient::Error error, int httpStatus)
{
    return error == HttpClient::NoError && httpStatus >= 200 && httpStatus <= 299;
}


// Both reads are guarded: an absent status or message leaves the record's initial value, so the
// default message survives a reply that brings no text. A status that is present but not a whole
// number reads as 0.
void readStatusAndMessage(const QJsonObject &root, BaseResponse &r)
{
    whole(root, "status", r.status);
    text(root, "message", r.message);
}

// The frame every request with a completion shares: record, success rule, failure
// line, JSON object, the request's own reading and effect, then the completion once.
template <typename Record, typename Read>
HttpClient::Completion replyHandler(const char *name, ResponseCallback callback, Read read)
{
    // The handler owns copies of the callback and the reader, because it runs after the requesting
    // function has returned. Of name it keeps just the pointer, so pass a string literal.
    return [name, callback = std::move(callback), read](HttpClient::Error error, int httpStatus,
                                                         const QString &body) {
        // Shared ownership, because a large body is parsed on a worker and the record must live
        // until that document is delivered, after this lambda has ended.
        auto record = std::make_shared<Record>();
        record->error = error;
        record->httpStatus = httpStatus;
        // On a transport or HTTP failure the body is not looked at and the reader does not run, so
        // LiveInfoManager keeps what it had. The record then holds the error, the HTTP status and
        // its initial values.
        if (!succeeded(error, httpStatus)) {
            qCritical("%s failed. errorCode = %d, statusCode = %d", name, int(error), httpStatus);
            if (callback)
                callback(record);
            return;
        }
        JsonReply::parse(body, [callback, read, record](const QJsonDocument &doc) {
            // A body that is not a JSON object skips the reader but still completes. Such a record
            // has NoError and a 2xx httpStatus, so a caller must also check the service's own
            // status field before it trusts the rest.
            if (doc.isObject())
                read(doc.object(), *record);
            if (callback)
                callback(record);
        });
    };
}

// Shared by the three requests that open a show. The record is filled from whatever blocks the
// reply has, even when the status reports a refusal, so the caller can inspect it. The room is
// updated on status 200 alone, and fields missing from the reply then reach it with the record's
// initial values.
void readOpenLiveShow(const QJsonObject &root, OpenLiveShowResponse &r)
{
    QJsonObject data;
    if (object(root, "data", data)) {
        QJsonObject stream;
        if (object(data, "stream", stream)) {
            whole(stream, "streamPlan", r.streamPlan);
            whole(stream, "bitrate", r.bitrate);
            whole(stream, "framerate", r.framerate);
            whole(stream, "privacy", r.privacy);
            whole(stream, "payType", r.payType);
            whole(stream, "vid", r.vid);
            whole(stream, "delay", r.delay);
            // True for the number 1 and false for other values; an absent key leaves the record's
            // flag alone.
            flag(stream, "pay", r.pay);
            QString codec;
            text(stream, "vcodec", codec);
            // Assigned whenever the stream block is present: "h" gives 1, while a missing or
            // different codec text gives 0.
            r.vcodec = ParseVideoCodec(codec);
            text(stream, "pushUrl", r.pushUrl);
            text(stream, "streamName", r.streamName);
            text(stream, "roomId", r.roomId);
            text(stream, "uid", r.uid);
        }
        QJsonObject chat;
        if (object(data, "chat", chat)) {
            text(chat, "ws", r.ws);
            flag(chat, "ifBc", r.ifBc);
            text(chat, "wsPc", r.wsPc);
            text(chat, "ip", r.ip);
            text(chat, "token", r.token);
            whole(chat, "feedDelay", r.feedDelay);
        }
        QJsonObject room;
        if (object(data, "room", room)) {
            text(room, "board", r.board);
            text(room, "notice", r.notice);
        }
    }
    readStatusAndMessage(root, r);
    // Must follow both the data blocks and the status read: setLiveInfo copies the record as it is
    // at this moment and resets the figures of the previous show.
    if (r.status == 200)
        LiveInfoManager::GetInstance().setLiveInfo(r);
}

QString direction(bool portrait)
{
    return portrait ? QStringLiteral("2") : QStringLiteral("1");
}

} // namespace

// The default text asks the user to retry after a network error. It is what a caller can show when
// no reply text arrived, as after a failed request, a missing cover file or a body that is not an
// object.
BaseResponse::BaseResponse()
    : message(QStringLiteral("网络错误，请稍后重试"))
{
}

// The match is exact and case-sensitive, so "H" gives 0 like other unknown text.
int ParseVideoCodec(const QString &text)
{
    return text == QLatin1String("h") ? 1 : 0;
}

// Appends "signature", the lower-case hex MD5 of the items joined as key=value with '&', followed
// directly by the sign key. Items a=1 and b=2 with key K hash the text "a=1&b=2K". The items must
// already be in ascending key order, and a second call on the same query would hash the first
// signature too.
void SignQuery(QueryItems &query, const QString &signKey)
{
    QString raw;
    for (const auto &item : query) {
        if (!raw.isEmpty())
            raw += QLatin1Char('&');
        raw += item.first + QLatin1Char('=') + item.second;
    }
    // The key goes into the hash with no separator and is not added to the query, so it does not
    // travel with the request.
    raw += signKey;
    const QByteArray digest = QCryptographicHash::hash(raw.toUtf8(), QCryptographicHash::Md5).toHex();
    query.append({QStringLiteral("signature"), QString::fromLatin1(digest)});
}

namespace LiveApi {

void UploadLiveCover(const QString &filePath, const QString &streamName, const AuthParam &auth,
                     ResponseCallback callback)
{
    const QFileInfo info(filePath);
    // No request is made for a missing path or a directory. The callback runs before this function
    // returns, so the caller must be ready for it at that point.
    if (!info.exists() || !info.isFile()) {
        if (callback)
            callback(std::make_shared<UploadLiveCoverResponse>());
        return;
    }
    QString contentType = QMimeDatabase().mimeTypeForFile(info).name();
    if (contentType.isEmpty())
        contentType = QStringLiteral("application/octet-stream");

    QueryItems query;
    // The stream name and the custom flag go together: "0" accompanies a known stream, "1" stands
    // alone when there is none yet.
    if (!streamName.isEmpty()) {
        query.append({QStringLiteral("streamName"), streamName});
        query.append({QStringLiteral("custom"), QStringLiteral("0")});
    } else {
        query.append({QStringLiteral("custom"), QStringLiteral("1")});
    }
    addTail(query, auth);

    HttpClient client(withQuery(serviceUrl("showBase", "uploadCoverPath"), query));
    client.addFilePart(contentType, info.absoluteFilePath(), QStringLiteral("file"), info.fileName())
        .setTimeout(5000);
    client.keepOnHost();
    client.post(replyHandler<UploadLiveCoverResponse>(
                    "UploadLiveCover", std::move(callback),
                    [](const QJsonObject &root, UploadLiveCoverResponse &r) {
                        readStatusAndMessage(root, r);
                        QJsonObject data;
                        // A reply with no cover text leaves r.cover at its initial value. The new
                        // address goes to the caller through the record; the room object is not
                        // touched.
                        if (object(root, "data", data))
                            text(data, "cover", r.cover);
                    }),
                "UTF-8");
}

// Takes no callback: success shows up as LiveInfoManager's configReady signal. A failed request
// leaves the earlier configuration in place and writes a log line, with no signal to wait for.
void GetLiveStartConfig(const AuthParam &auth)
{
    HttpClient client(serviceUrl("showBase", "liveStartConfigPath"));
    addTail(client, auth);
    client.keepOnHost();
    client.get([](HttpClient::Error error, int httpStatus, const QString &body) {
        // The parsed document goes straight to the singleton, which does its own checks for an
        // object and a data block.
        if (error == HttpClient::NoError && httpStatus == 200) {
            JsonReply::parse(body, [](const QJsonDocument &doc) {
                LiveInfoManager::GetInstance().parseLiveStartConfig(doc);
            });
            return;
        }
        qCritical("GetLiveStartConfig fail, error:%d, status:%d", int(error), httpStatus);
    }, "UTF-8");
}

// Opens a show that the program streams itself. The bitrate is sent even when it is 0, unlike in
// OpenThirdPullLive, where 0 drops the item. On status 200 readOpenLiveShow has stored the push
// address and chat data in the room before the callback runs.
void OpenLiveShow(const LiveShowModel &model, const AuthParam &auth, ResponseCallback callback)
{
    HttpClient client(serviceUrl("showBase", "openLiveShowPath"));
    client.addQueryParam(QStringLiteral("roomName"), model.roomName)
        .addQueryParam(QStringLiteral("rnModified"), model.rnModified ? QStringLiteral("1") : QStringLiteral("0"))
        .addQueryParam(QStringLiteral("direction"), direction(model.portrait))
        .addQueryParam(QStringLiteral("cover"), model.cover)
        .addQueryParam(QStringLiteral("bitrate"), QString::number(model.bitrate))
        .addQueryParam(QStringLiteral("resolution"), model.resolution)
        .addQueryParam(QStringLiteral("streamName"), model.streamName)
        .addQueryParam(QStringLiteral("scheduleId"), QString::number(model.scheduleId));
    addTail(client, auth);
    client.keepOnHost();
    client.get(replyHandler<OpenLiveShowResponse>("OpenLiveShow", std::move(callback), readOpenLiveShow),
               "UTF-8");
}

// Asks for a fresh push address for a show that is already open. The chat data and the show's
// figures in the room stay as they are.
void RegetPushStreamUrl(const QString &streamName, const AuthParam &auth, ResponseCallback callback)
{
    HttpClient client(serviceUrl("showBase", "regetPushStreamUrlPath"));
    client.addQueryParam(QStringLiteral("streamName"), streamName);
    addTail(client, auth);
    client.keepOnHost();
    client.get(replyHandler<RegetPushStreamUrlResponse>(
                   "RegetPushStreamUrl", std::move(callback),
                   [](const QJsonObject &root, RegetPushStreamUrlResponse &r) {
                       QJsonObject data;
                       if (object(root, "data", data)) {
                           text(data, "pushUrl", r.pushUrl);
                           whole(data, "streamPlan", r.streamPlan);
                           text(data, "streamName", r.streamName);
                       }
                       readStatusAndMessage(root, r);
                       if (r.status != 200)
                           return;
                       LiveInfoManager &room = LiveInfoManager::GetInstance();
                       // Address, plan and name describe one push, so they are replaced together
                       // and only after the status check; a refusal leaves the running push's
                       // values intact.
                       room.pushUrl = r.pushUrl;
                       room.streamPlan = r.streamPlan;
                       room.streamName = r.streamName;
                   }),
               "UTF-8");
}

void GetScheduleLiveList(ScheduleType type, const AuthParam &auth, ResponseCallback callback)
{
    Q_UNUSED(type) // the video kind is the only one
    HttpClient client(serviceUrl("showBase", "scheduleLiveListPath"));
    client.addQueryParam(QStringLiteral("type"), QStringLiteral("video"));
    addTail(client, auth);
    client.keepOnHost();
    client.get(replyHandler<ScheduleLiveListResponse>(
                   "GetScheduleLiveList", std::move(callback),
                   [](const QJsonObject &root, ScheduleLiveListResponse &r) {
                       QJsonObject data;
                       QJsonObject schedule;
                       if (object(root, "data", data) && object(data, "schedule", schedule)) {
                           whole(schedule, "scheduleId", r.scheduleId);
                           text(schedule, "title", r.title);
                           text(schedule, "cover", r.cover);
                           text(schedule, "intro", r.intro);
                           text(schedule, "planTime", r.planTime);
                           whole(schedule, "assign", r.assign);
                       }
                       readStatusAndMessage(root, r);
                       // any JSON object answer replaces or clears the schedule
                       LiveInfoManager &room = LiveInfoManager::GetInstance();
                       // A schedule id of 0 stands for no schedule. It is also the result for an
                       // id outside the int range, such as 3000000000. The status is not consulted
                       // here, whereas a failed HTTP request does not get this far and keeps the
                       // old schedule.
                       const bool has = r.scheduleId != 0;
                       room.assign = has ? r.assign : 0;
                       room.scheduleId = has ? qint64(r.scheduleId) : 0;
                       room.title = has ? r.title : QString();
                       room.scheduleCover = has ? r.cover : QString();
                       room.intro = has ? r.intro : QString();
                       room.planTime = has ? r.planTime : QString();
                   }),
               "UTF-8");
}

// Changes nothing in the room; the outcome reaches the caller through the record's error,
// httpStatus and status.
void LiveShowHeartbeat(const QString &streamName, int streamPlan, const AuthParam &auth,
                       ResponseCallback callback)
{
    HttpClient client(serviceUrl("showBase", "heartbeatPath"));
    client.addQueryParam(QStringLiteral("streamName"), streamName)
        .addQueryParam(QStringLiteral("streamPlan"), QString::number(streamPlan));
    addTail(client, auth);
    client.keepOnHost();
    client.get(replyHandler<BaseResponse>("LiveShowHeartbeat", std::move(callback),
                                          [](const QJsonObject &root, BaseResponse &r) {
                                              readStatusAndMessage(root, r);
                                          }),
               "UTF-8");
}

// Ends the show and collects its closing figures. The caller chooses the timeout. Unless the
// service answers with status 200 the room keeps its push and chat data, so the show still counts
// as open there.
void CloseLiveShow(const QString &streamName, const AuthParam &auth, ResponseCallback callback,
                   int timeoutMs)
{
    HttpClient client(serviceUrl("showBase", "closeLiveShowPath"));
    client.addQueryParam(QStringLiteral("streamName"), streamName);
    addTail(client, auth);
    client.setTimeout(timeoutMs);
    client.keepOnHost();
    client.get(replyHandler<CloseLiveShowResponse>(
                   "CloseLiveShow", std::move(callback),
                   [](const QJsonObject &root, CloseLiveShowResponse &r) {
                       QJsonObject data;
                       if (object(root, "data", data)) {
                           // Times and counters are read as 64-bit values, since an int read would
                           // turn a figure above 2147483647 into 0.
                           wide(data, "showTime", r.showTime);
                           wide(data, "endTime", r.endTime);
                           wide(data, "maxAu", r.maxAu);
                           wide(data, "maxHot", r.maxHot);
                           wide(data, "coin", r.coin);
                           wide(data, "zanCount", r.zanCount);
                       }
                       readStatusAndMessage(root, r);
                       if (r.status != 200)
                           return;
                       LiveInfoManager &room = LiveInfoManager::GetInstance();
                       qint64 duration = 0;
                       // The builtin stores a wrapped difference when it overflows, so the result
                       // is reset to 0 in that case. Ordinary values subtract as usual: showTime
                       // 1000 and endTime 4600 give 3600.
                       if (__builtin_sub_overflow(r.endTime, r.showTime, &duration))
                           duration = 0;
                       room.duration = duration;
                       room.hot = r.maxHot;
                       room.like = r.zanCount;
                       room.coin = r.coin;
                       // Sent once both figures are stored and before the clearing below, so a
                       // directly connected listener reads consistent figures and can still see
                       // which stream they belong to.
                       emit room.onHotOrLikeChange(room.hot, room.like);
                       // These values served the closed show alone. The plan returns to -1, its
                       // value before a show is opened; roomId and the figures just stored are
                       // kept.
                       room.wsPc.clear();
                       room.chatToken.clear();
                       room.chatIp.clear();
                       room.pushUrl.clear();
                       room.streamName.clear();
                       room.streamPlan = -1;
                   }),
               "UTF-8");
}

// The roomId argument is not part of the request. It is captured by value for the reply, which may
// arrive after the caller's string is gone.
void GetThirdPushStatus(const QString &roomId, const AuthParam &auth, ResponseCallback callback)
{
    HttpClient client(signedUrl("thirdPushStatusPath",
                                {id("appid"), id("gid"), id("passport"), id("plat"), id("poid"),
                                 id("sver"), id("token"), id("ua")},
                                auth));
    client.keepOnHost();
    client.get(replyHandler<ThirdPushStatusResponse>(
                   "GetThirdPushStatus", std::move(callback),
                   [roomId](const QJsonObject &root, ThirdPushStatusResponse &r) {
                       QJsonObject data;
                       if (object(root, "data", data)) {
                           // Unguarded reads: inside a block that is present, an absent field
                           // becomes 0 or empty instead of keeping its initial value. An old play
                           // address is therefore cleared once the service stops reporting one.
                           r.push = wholeAlways(data, "push");
                           r.rtmpUrl = textAlways(data, "rtmpUrl");
                           r.live = wholeAlways(data, "live");
                           r.streamName = textAlways(data, "streamName");
                           r.direction = wholeAlways(data, "direction");
                           QJsonObject chat;
                           if (object(data, "chat", chat)) {
                               r.ws = textAlways(chat, "ws");
                               r.wsPc = textAlways(chat, "wsPc");
                               r.ifBc = wholeAlways(chat, "ifBc") == 1;
                               r.feedDelay = wholeAlways(chat, "feedDelay");
                               r.ip = textAlways(chat, "ip");
                               r.token = textAlways(chat, "token");
                               // Filled in only along with a chat block, so the room id in the
                               // record goes with the chat data read beside it.
                               r.roomId = roomId;
                           }
                       }
                       r.status = wholeAlways(root, "status");
                       r.message = textAlways(root, "message");
                       if (r.status != 200)
                           return;
                       LiveInfoManager &room = LiveInfoManager::GetInstance();
                       room.live = r.live == 1;
                       room.streamName = r.streamName;
                       room.push = r.push;
                       room.direction = r.direction;
                       room.wsPc = r.wsPc;
                       room.chatToken = r.token;
                       room.chatIp = r.ip;
                       room.roomId = r.roomId;
                       // Comes last because it may emit thirdPartyPlayUrlChanged: a directly
                       // connected listener then finds the live flag, stream name and chat data of
                       // this same reply.
                       room.setThirdPartyPlayUrl(r.rtmpUrl);
                   }),
               "UTF-8");
}

// Fetches the data for pushing from an external program. The signed query holds identity items
// alone, already in ascending order.
void GetThirdPushInfo(const AuthParam &auth, ResponseCallback callback)
{
    HttpClient client(signedUrl("thirdPushInfoPath",
                                {id("appid"), id("gid"), id("passport"), id("plat"), id("poid"),
                                 id("sver"), id("token"), id("ua")},
                                auth));
    client.keepOnHost();
    client.get(replyHandler<ThirdPushInfoResponse>(
                   "GetThirdPushInfo", std::move(callback),
                   [](const QJsonObject &root, ThirdPushInfoResponse &r) {
                       QJsonObject data;
                       if (object(root, "data", data)) {
                           r.server = textAlways(data, "server");
                           r.rtmpUrl = textAlways(data, "rtmpUrl");
                           r.secretSn = textAlways(data, "secretSn");
                           r.sn = textAlways(data, "sn");
                       }
                       r.status = wholeAlways(root, "status");
                       r.message = textAlways(root, "message");
                       if (r.status != 200)
                           return;
                       LiveInfoManager &room = LiveInfoManager::GetInstance();
                       // Stored before the play address, whose setter may signal. The server and
                       // secretSn stay in the record for the caller and are not copied to the
                       // room.
                       room.sn = r.sn;
                       room.setThirdPartyPlayUrl(r.rtmpUrl);
                   }),
               "UTF-8");
}

// Opens a show whose picture the service pulls from pullRtmp. The reply is handled as for
// OpenLiveShow.
void OpenThirdPullLive(const LiveShowModel &model, const QString &pullRtmp, const AuthParam &auth,
                       ResponseCallback callback)
{
    QString url;
    const QString scheduleId = QString::number(model.scheduleId);
    // A bitrate of 0 means the item is left out altogether, not sent as "0". As the signature
    // covers the exact list, there are two tables, and bitrate has its sorted place between appid
    // and cover. A new item must go into both.
    if (model.bitrate != 0)
        url = signedUrl("openThirdPullLivePath",
                        {id("appid"), own("bitrate", QString::number(model.bitrate)), own("cover", model.cover),
                         own("direction", direction(model.portrait)), id("gid"), id("passport"), id("plat"),
                         id("poid"), own("pullRtmp", pullRtmp), own("roomName", model.roomName),
                         own("scheduleId", scheduleId), id("sver"), id("token"), id("ua")},
                        auth);
    else
        url = signedUrl("openThirdPullLivePath",
                        {id("appid"), own("cover", model.cover), own("direction", direction(model.portrait)),
                         id("gid"), id("passport"), id("plat"), id("poid"), own("pullRtmp", pullRtmp),
                         own("roomName", model.roomName), own("scheduleId", scheduleId), id("sver"),
                         id("token"), id("ua")},
                        auth);
    HttpClient client(url);
    client.keepOnHost();
    client.get(replyHandler<OpenLiveShowResponse>("OpenThirdPullLive", std::move(callback), readOpenLiveShow),
               "UTF-8");
}

// Points a running pull show at another source. The room is left untouched, and the bitrate
// follows the same rule as in OpenThirdPullLive: 0 removes it from the signed list.
void ChangePullUrl(const QString &streamName, const QString &pullRtmp, int bitrate,
                   const AuthParam &auth, ResponseCallback callback)
{
    QString url;
    if (bitrate != 0)
        url = signedUrl("changePullUrlPath",
                        {id("appid"), own("bitrate", QString::number(bitrate)), id("gid"), id("passport"),
                         id("plat"), id("poid"), own("pullRtmp", pullRtmp), own("streamName", streamName),
                         id("sver"), id("token"), id("ua")},
                        auth);
    else
        url = signedUrl("changePullUrlPath",
                        {id("appid"), id("gid"), id("passport"), id("plat"), id("poid"),
                         own("pullRtmp", pullRtmp), own("streamName", streamName), id("sver"), id("token"),
                         id("ua")},
                        auth);
    HttpClient client(url);
    client.keepOnHost();
    client.get(replyHandler<BaseResponse>("ChangePullUrl", std::move(callback),
                                          [](const QJsonObject &root, BaseResponse &r) {
                                              // Always assigned, so a reply object without a
                                              // message empties the default network error text,
                                              // unlike the guarded read in readStatusAndMessage.
                                              r.message = textAlways(root, "message");
                                              r.status = wholeAlways(root, "status");
                                          }),
               "UTF-8");
}

// Opens a show fed by an external push, identified by pullSn. There is no bitrate item, so a
// single table is enough; pullSn sorts after poid and before roomName.
void OpenThirdPushLive(const LiveShowModel &model, const QString &pullSn, const AuthParam &auth,
                       ResponseCallback callback)
{
    HttpClient client(signedUrl("openThirdPushLivePath",
                                {id("appid"), own("cover", model.cover), own("direction", direction(model.portrait)),
                                 id("gid"), id("passport"), id("plat"), id("poid"), own("pullSn", pullSn),
                                 own("roomName", model.roomName),
                                 own("scheduleId", QString::number(model.scheduleId)), id("sver"), id("token"),
                                 id("ua")},
                                auth));
    client.keepOnHost();
    client.get(replyHandler<OpenLiveShowResponse>("OpenThirdPushLive", std::move(callback), readOpenLiveShow),
               "UTF-8");
}

} // namespace LiveApi

namespace OtherApi {

void GetOutLiveCurrent(const QString &id)
{
    const QString base = ServiceConfig::require(QStringLiteral("LiveService/outLiveBase"));
    const QString path = ServiceConfig::require(QStringLiteral("LiveService/outLiveCurrentPath"));
    // Stays empty when the base is unset or the path has no "%1" for the id. With both present, an
    // id "a/b" is inserted as "a%2Fb" and remains a single path segment.
    QString address;
    // the id fills its place percent-encoded: a "/", "?" or "%" in it stays part of it
    if (!base.isEmpty() && path.contains(QLatin1String("%1")))
        address = QUrl(base + path.arg(QString::fromLatin1(QUrl::toPercentEncoding(id))), QUrl::TolerantMode)
                      .toString(QUrl::FullyEncoded);
    HttpClient client(address);
    client.keepOnHost();
    client.get([](HttpClient::Error error, int httpStatus, const QString &body) {
        if (error == HttpClient::NoError && httpStatus == 200) {
            // Leads to one thirdConfigReady even if the document is no object or has another
            // status; the signal then carries two zeros.
            JsonReply::parse(body, [](const QJsonDocument &doc) { LiveInfoManager::GetInstance().parseThirdConfig(doc); });
            return;
        }
        // the listener relies on exactly one answer, also after a failure
        LiveInfoManager::GetInstance().parseThirdConfig(QString());
        qCritical("GetOutLiveCurrent fail, error:%d, status:%d", int(error), httpStatus);
    }, "UTF-8");
}

// Only composes the address and sends nothing. An unset base or path gives an empty string, which
// the caller has to test for.
QString GetUpdateManifestUrl(const QString &partner, const QString &sver)
{
    const QString address = serviceUrl("updateBase", "updateManifestPath");
    if (address.isEmpty())
        return QString();
    return withQuery(address, {{QStringLiteral("partner"), partner}, {QStringLiteral("sver"), sver}});
}

} // namespace OtherApi

namespace PaymentApi {

// Sends the stream name without the identity. The callback receives the record by reference, so
// the steps of replyHandler, which passes a shared record, are repeated here in the same order.
void StreamReceiveAmount(const QString &streamName,
                         std::function<void(const StreamReceiveAmountResponse &)> callback)
{
    HttpClient client(serviceUrl("paymentBase", "streamReceiveAmountPath"));
    client.addQueryParam(QStringLiteral("streamName"), streamName);
    client.keepOnHost();
    client.get([callback = std::move(callback)](HttpClient::Error error, int httpStatus, const QString &body) {
        // The shared pointer keeps the record alive while a large body is parsed. The callback's
        // reference is valid for the duration of the call; whoever needs the record later must
        // copy it.
        auto r = std::make_shared<StreamReceiveAmountResponse>();
        r->error = error;
        r->httpStatus = httpStatus;
        if (!succeeded(error, httpStatus)) {
            qCritical("StreamReceiveAmount failed. errorCode = %d, statusCode = %d", int(error), httpStatus);
            if (callback)
                callback(*r);
            return;
        }
        JsonReply::parse(body, [callback, r](const QJsonDocument &doc) {
            if (doc.isObject()) {
                const QJsonObject root = doc.object();
                QJsonObject data;
                // The sum is read as text, so a JSON number in this place leaves the initial value
                // unchanged.
                if (object(root, "data", data))
                    text(data, "sumPayFee", r->sumPayFee);
                readStatusAndMessage(root, *r);
            }
            if (callback)
                callback(*r);
        });
    }, "UTF-8");
}

} // namespace PaymentApi

namespace UserApi {

// Asks whether the account's real name is confirmed. The identity items are written out because
// their order differs from addTail.
void VerifyRealNameAuth(const AuthParam &auth, ResponseCallback callback)
{
    HttpClient client(serviceUrl("realNameBase", "realNamePath"));
    client.addQueryParam(QStringLiteral("passport"), auth.passport)
        .addQueryParam(QStringLiteral("token"), auth.token)
        .addQueryParam(QStringLiteral("sver"), auth.sver)
        .addQueryParam(QStringLiteral("appid"), auth.appid)
        .addQueryParam(QStringLiteral("gid"), auth.gid)
        .addQueryParam(QStringLiteral("ua"), auth.ua)
        .addQueryParam(QStringLiteral("plat"), QString::number(auth.plat))
        .addQueryParam(QStringLiteral("poid"), auth.poid);
    client.keepOnHost();
    client.get(replyHandler<RealNameAuthResponse>("VerifyRealNameAuth", std::move(callback),
                                                  [](const QJsonObject &root, RealNameAuthResponse &r) {
                                                      whole(root, "status", r.status);
                                                      // This service names its text "statusText" rather
                                                      // than "message", so readStatusAndMessage cannot be
                                                      // used.
                                                      text(root, "statusText", r.message);
                                                      text(root, "data", r.data);
                                                      // Derived from the status in the body, not from the
                                                      // HTTP status: an HTTP 200 whose body says 403 gives
                                                      // false.
                                                      r.verified = r.status == 200;
                                                  }),
               "UTF-8");
}

} // namespace UserApi

} // namespace ServerApi
