// Live-service requests against the stand-in: what goes on the wire, the signing
// rule, the success rule over bad replies, and the live-room state they write.
#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"

#include "AccountTestEnv.h"
#include "quillon/BuildInfo.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ServerApi;

namespace {

AuthParam identity()
{
    AuthParam a;
    a.passport = QStringLiteral("streamer@example.com");
    a.token = QStringLiteral("tok+en/1=");
    a.gid = QStringLiteral("gid-7");
    a.appid = QStringLiteral("030112");
    a.ua = QStringLiteral("Mozilla/5.0 (Linux 6.1; X11)");
    a.poid = QStringLiteral("dazuze");
    a.sver = QLatin1String(BuildInfo::kVersion);
    a.plat = 250828;
    return a;
}

class ServerApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pointServicesAtStandin();
        testsupport::standinReset();
    }
};

// Collects completions so a test can wait for them.
struct Replies
{
    QList<std::shared_ptr<BaseResponse>> got;
    ResponseCallback sink()
    {
        // The callback keeps a pointer to this object, so a Replies has to outlive the requests
        // that were given its sink. Waiting for the full count before the scope ends sees to that.
        return [this](const std::shared_ptr<BaseResponse> &r) { got.append(r); };
    }
    bool waitCount(int n) { return testsupport::waitFor([&] { return got.size() >= n; }, 15000); }
};

// A small picture file to upload as the cover; empty when it cannot be written.
QString coverFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("cover.png"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    return path;
}

// The identity's keys in the order the /live requests append them after their own parameters.
// Order matters, as the test compares the joined key lists.
const QStringList kTail = {"passport", "token", "gid", "appid", "ua", "poid", "sver", "plat"};
// The same eight keys sorted by name, as the signed requests send them with the signature behind.
const QStringList kSortedIdentity = {"appid", "gid", "passport", "plat", "poid", "sver", "token", "ua"};

} // namespace

TEST_F(ServerApiTest, EveryRequestAsTheServiceReceivesIt)
{
    QTemporaryDir dir;
    const QString cover = coverFile(dir);
    ASSERT_FALSE(cover.isEmpty());
    LiveShowModel model;
    model.rnModified = true;
    model.portrait = true;
    model.bitrate = 2500;
    // Larger than 32 bits can hold (at most 4294967295), so an id narrowed to int along the way
    // would arrive as another number.
    model.scheduleId = 9000000001LL;
    model.roomName = QStringLiteral("我的直播 & more");
    model.cover = QStringLiteral("http://127.0.0.1/c.jpg");
    model.resolution = QStringLiteral("1920x1080");
    model.streamName = QStringLiteral("s1");
    const AuthParam a = identity();
    const int from = testsupport::standinRequests().size();

    Replies replies;
    LiveApi::UploadLiveCover(cover, QStringLiteral("s1"), a, replies.sink());
    LiveApi::OpenLiveShow(model, a, replies.sink());
    LiveApi::RegetPushStreamUrl(QStringLiteral("s1"), a, replies.sink());
    LiveApi::GetScheduleLiveList(ScheduleType::Video, a, replies.sink());
    LiveApi::LiveShowHeartbeat(QStringLiteral("s1"), 3, a, replies.sink());
    LiveApi::CloseLiveShow(QStringLiteral("s1"), a, replies.sink(), 10000);
    LiveApi::GetThirdPushStatus(QStringLiteral("room"), a, replies.sink());
    LiveApi::GetThirdPushInfo(a, replies.sink());
    LiveApi::OpenThirdPullLive(model, QStringLiteral("rtmp://src.example/app/k"), a, replies.sink());
    LiveApi::ChangePullUrl(QStringLiteral("s1"), QStringLiteral("rtmp://src.example/app/k2"), 0, a, replies.sink());
    LiveApi::OpenThirdPushLive(model, QStringLiteral("sn-1"), a, replies.sink());
    UserApi::VerifyRealNameAuth(a, replies.sink());
    int amounts = 0;
    // This reply has a callback type of its own and is counted in amounts. The lambda holds that
    // local by reference, so the wait below also keeps it valid.
    PaymentApi::StreamReceiveAmount(QStringLiteral("s1"), [&](const StreamReceiveAmountResponse &r) {
        EXPECT_EQ(r.sumPayFee.toStdString(), "12.50");
        ++amounts;
    });
    // These two requests take no callback and report through a signal of LiveInfoManager. The
    // spies have to exist before the sends, or an early signal would be missed.
    QSignalSpy config(&LiveInfoManager::GetInstance(), &LiveInfoManager::configReady);
    QSignalSpy third(&LiveInfoManager::GetInstance(), &LiveInfoManager::thirdConfigReady);
    LiveApi::GetLiveStartConfig(a);
    OtherApi::GetOutLiveCurrent(QStringLiteral("10086001"));

    // Twelve calls above were given the sink; the amount callback and two signals make up the
    // fifteen. Another call with the sink has to raise this number.
    ASSERT_TRUE(replies.waitCount(12));
    ASSERT_TRUE(testsupport::waitFor([&] { return amounts == 1 && config.size() == 1 && third.size() == 1; }));
    for (const auto &r : replies.got)
        EXPECT_EQ(r->httpStatus, 200) << "every signature and route accepted";

    struct Row { const char *path; const char *method; QStringList keys; };
    // Sorted by name with the signature last. The model's resolution and streamName are set but do
    // not travel on this route, so the list also guards against extra keys.
    const QStringList signedPull = {"appid", "bitrate", "cover", "direction", "gid", "passport", "plat", "poid",
                                    "pullRtmp", "roomName", "scheduleId", "sver", "token", "ua", "signature"};
    const QStringList changePull = {"appid", "gid", "passport", "plat", "poid", "pullRtmp", "streamName",
                                    "sver", "token", "ua", "signature"};
    const QStringList signedPush = {"appid", "cover", "direction", "gid", "passport", "plat", "poid", "pullSn",
                                    "roomName", "scheduleId", "sver", "token", "ua", "signature"};
    // Three key orders meet here: own parameters followed by kTail, sorted names with the
    // signature behind, and the fixed order of the real-name request. The outlive and payment
    // routes carry no identity. The upload is a POST whose parameters stay in the query.
    const Row rows[] = {
        {"/live/cover/upload", "POST", QStringList{"streamName", "custom"} + kTail},
        {"/live/start/config", "GET", kTail},
        {"/live/show/open", "GET", QStringList{"roomName", "rnModified", "direction", "cover", "bitrate",
                                               "resolution", "streamName", "scheduleId"} + kTail},
        {"/live/show/repush", "GET", QStringList{"streamName"} + kTail},
        {"/live/schedule/list", "GET", QStringList{"type"} + kTail},
        {"/live/show/heartbeat", "GET", QStringList{"streamName", "streamPlan"} + kTail},
        {"/live/show/close", "GET", QStringList{"streamName"} + kTail},
        {"/third/push/status", "GET", kSortedIdentity + QStringList{"signature"}},
        {"/third/push/info", "GET", kSortedIdentity + QStringList{"signature"}},
        {"/third/pull/open", "GET", signedPull},
        {"/third/pull/change", "GET", changePull},
        {"/third/push/open", "GET", signedPush},
        {"/outlive/current", "GET", {"uid"}},
        {"/payment/stream/amount", "GET", {"streamName"}},
        {"/user/realname/verify", "GET", {"passport", "token", "sver", "appid", "gid", "ua", "plat", "poid"}},
    };
    for (const Row &row : rows) {
        const QList<QJsonObject> got = requestsTo(QLatin1String(row.path), from);
        // Exactly one entry: a resend or a doubled call fails here, and got[0] below needs an
        // entry to read.
        ASSERT_EQ(got.size(), 1) << row.path;
        EXPECT_EQ(got[0].value("method").toString().toStdString(), row.method) << row.path;
        EXPECT_EQ(queryKeys(got[0]).join(',').toStdString(), row.keys.join(',').toStdString()) << row.path;
    }

    // values as the service decodes them: a '+' in a token stays a '+'
    const QJsonObject open = requestsTo("/live/show/open", from).first();
    EXPECT_EQ(queryValue(open, "roomName").toStdString(), "我的直播 & more");
    // portrait = true travels as direction 2, and rnModified = true as 1.
    EXPECT_EQ(queryValue(open, "direction").toStdString(), "2");
    EXPECT_EQ(queryValue(open, "rnModified").toStdString(), "1");
    EXPECT_EQ(queryValue(open, "scheduleId").toStdString(), "9000000001");
    EXPECT_EQ(queryValue(open, "token").toStdString(), "tok+en/1=");
    EXPECT_EQ(queryValue(open, "plat").toStdString(), "250828");
    EXPECT_EQ(queryValue(requestsTo("/third/push/status", from).first(), "token").toStdString(), "tok+en/1=");
    EXPECT_EQ(queryValue(requestsTo("/outlive/current", from).first(), "uid").toStdString(), "10086001");
    EXPECT_EQ(queryValue(requestsTo("/live/schedule/list", from).first(), "type").toStdString(), "video");

    const QJsonObject upload = requestsTo("/live/cover/upload", from).first();
    const QString contentType = upload.value("headers").toObject().value("Content-Type").toString();
    EXPECT_TRUE(contentType.startsWith("multipart/form-data")) << contentType.toStdString();
    EXPECT_TRUE(upload.value("body").toString().contains("filename=\"cover.png\"")
                || upload.value("bodyEncoding").toString() == "base64");
}

// Pins SignQuery to fixed results for plain, non-ASCII, empty and percent-sign input. It appends
// one pair and leaves the others alone, so a caller that needs sorted names has to sort before
// signing.
TEST_F(ServerApiTest, SignatureVectors)
{
    struct Case { QList<QPair<QString, QString>> items; const char *key; const char *signature; };
    const Case cases[] = {
        {{{"a", "1"}, {"b", "x&y"}}, "K", "5d330e4d83362a5b8562279efbc7c3c1"},
        {{{"n", "主播"}, {"ua", "Mozilla/5.0 (X; +1)"}}, "k2", "620c71dc43174162f9b882b3328c329b"},
        {{}, "K", "a5f3c6a11b03839d46af9fb43c97c188"},
        // a "%" is a percent sign, signed as the byte it is
        {{{"v", "100%41"}, {"p", "a%2Fb%"}}, "K", "17f1cefd717b76b90b1bb702492615c9"},
    };
    for (const Case &c : cases) {
        QueryItems query = c.items;
        SignQuery(query, QLatin1String(c.key));
        const QueryItems &items = query;
        // One more than went in: with the empty list 0 becomes 1, so an empty query is signed as
        // well and last() has an element to return.
        ASSERT_EQ(items.size(), c.items.size() + 1);
        EXPECT_EQ(items.last().first.toStdString(), "signature");
        EXPECT_EQ(items.last().second.toStdString(), c.signature);
        // The percent case is passed as v, then p, out of alphabetical order, so a signer that
        // sorted would fail here.
        for (int i = 0; i < c.items.size(); ++i)
            EXPECT_EQ(items[i], c.items[i]) << "the signer keeps the order it is given";
    }
}

// Puts one text into several fields per round, so a route that escapes or unescapes once too often
// shows up by the field that differs.
TEST_F(ServerApiTest, ValuesReachTheServiceByteForByte)
{
    // Texts that look like escapes reach the service as typed, in the URL-query
    // requests (signed and cover upload) as in the chained ones; the stand-in's
    // own signature check shows what was signed is what was sent.
    QTemporaryDir dir;
    const QString cover = coverFile(dir);
    ASSERT_FALSE(cover.isEmpty());
    // Valid escapes, broken ones and bare percent signs. Unescaped once too often, "100%41" would
    // arrive as "100A"; "%zz" is no escape at all, and the byte of "%E4" alone is not valid UTF-8.
    const char *values[] = {"rtmp://h/app?k=a%2Fb", "100%41", "50% off", "a+b %zz&c=d", "%%25", "主播%E4"};
    for (const char *raw : values) {
        const QString value = QString::fromUtf8(raw);
        SCOPED_TRACE(raw);
        AuthParam a = identity();
        a.token = QStringLiteral("tok%2B") + value;
        LiveShowModel model;
        model.roomName = value;
        model.bitrate = 1500;
        const int from = testsupport::standinRequests().size();
        Replies replies;
        LiveApi::OpenThirdPullLive(model, value, a, replies.sink());
        LiveApi::ChangePullUrl(value, value, 0, a, replies.sink());
        LiveApi::UploadLiveCover(cover, value, a, replies.sink());
        LiveApi::OpenLiveShow(model, a, replies.sink());
        QSignalSpy third(&LiveInfoManager::GetInstance(), &LiveInfoManager::thirdConfigReady);
        // The id is part of the path in this request, where '/', '?' and '#' would split the
        // address if they were sent raw.
        OtherApi::GetOutLiveCurrent(value + QStringLiteral("/x?y#z"));
        ASSERT_TRUE(replies.waitCount(4));
        ASSERT_TRUE(testsupport::waitFor([&] { return third.size() == 1; }));
        for (const auto &r : replies.got)
            EXPECT_EQ(r->httpStatus, 200) << "signature over the bytes sent";

        const QJsonObject pull = requestsTo("/third/pull/open", from).value(0);
        EXPECT_EQ(queryValue(pull, "pullRtmp"), value);
        EXPECT_EQ(queryValue(pull, "roomName"), value);
        EXPECT_EQ(queryValue(pull, "token"), a.token);
        const QJsonObject change = requestsTo("/third/pull/change", from).value(0);
        EXPECT_EQ(queryValue(change, "pullRtmp"), value);
        EXPECT_EQ(queryValue(change, "streamName"), value);
        const QJsonObject upload = requestsTo("/live/cover/upload", from).value(0);
        EXPECT_EQ(queryValue(upload, "streamName"), value);
        EXPECT_EQ(queryValue(upload, "token"), a.token);
        EXPECT_EQ(queryValue(requestsTo("/live/show/open", from).value(0), "roomName"), value);
        const QList<QJsonObject> current = requestsTo("/outlive/current", from);
        ASSERT_EQ(current.size(), 1) << "the id stays inside its place of the path";
        EXPECT_EQ(queryValue(current[0], "uid"), value + QStringLiteral("/x?y#z"));
    }
}

// A plain run first records the query the client sends; then the same call is answered with a
// redirect to that route and query. On the service's own host the client has to follow, on the
// other it has to stop by itself, because that host would accept the request.
TEST_F(ServerApiTest, RedirectsKeepTheIdentityOnTheServiceHost)
{
    QTemporaryDir dir;
    const QString cover = coverFile(dir);
    ASSERT_FALSE(cover.isEmpty());
    struct Case {
        const char *path;
        int code;
        bool otherHost;
        std::function<void(ResponseCallback)> send;
    };
    const AuthParam a = identity(); // (the other host is a stand-in that would accept it all)
    // The upload is tested with 307, which obliges a client to repeat method and body; after a 302
    // a client may turn a POST into a GET and drop the body.
    const Case cases[] = {
        {"/live/show/heartbeat", 302, true, [&](ResponseCallback cb) { LiveApi::LiveShowHeartbeat("s", 1, a, cb); }},
        {"/third/push/info", 307, true, [&](ResponseCallback cb) { LiveApi::GetThirdPushInfo(a, cb); }},
        {"/live/cover/upload", 307, true, [&](ResponseCallback cb) { LiveApi::UploadLiveCover(cover, "s", a, cb); }},
        {"/live/show/heartbeat", 302, false, [&](ResponseCallback cb) { LiveApi::LiveShowHeartbeat("s", 1, a, cb); }},
        {"/third/push/info", 307, false, [&](ResponseCallback cb) { LiveApi::GetThirdPushInfo(a, cb); }},
        {"/live/cover/upload", 307, false, [&](ResponseCallback cb) { LiveApi::UploadLiveCover(cover, "s", a, cb); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.otherHost ? " elsewhere" : " same host"));
        testsupport::standinReset();
        const int from = testsupport::standinRequests().size();
        const int elsewhereBefore = testsupport::elsewhereRequests().size();
        // the redirect names the same route with the same query, taken from a plain run
        const QString host = c.otherHost ? testsupport::elsewhereUrl() : testsupport::standinUrl();
        Replies probe;
        c.send(probe.sink());
        ASSERT_TRUE(probe.waitCount(1));
        const QJsonObject plain = requestsTo(QLatin1String(c.path), from).value(0);
        // The query is reused exactly as it was received, since decoding and escaping it again
        // could change the bytes under the signature.
        const QString location = host + QLatin1String(c.path) + QLatin1Char('?') + plain.value("rawQuery").toString();
        // Limited to one answer: on the same host the followed request comes back to this path,
        // and an unlimited rule would redirect it again and again.
        ASSERT_TRUE(testsupport::standinScript(QJsonObject{{"path", c.path}, {"status", c.code}, {"times", 1},
                                                           {"headers", QJsonObject{{"Location", location}}}}));
        Replies replies;
        c.send(replies.sink());
        ASSERT_TRUE(replies.waitCount(1));
        if (c.otherHost) {
            EXPECT_EQ(int(replies.got[0]->error), int(HttpClient::RedirectRefusedError));
            EXPECT_EQ(testsupport::elsewhereRequests().size(), elsewhereBefore) << "nothing reaches the other host";
        } else {
            EXPECT_EQ(int(replies.got[0]->error), 0);
            EXPECT_EQ(replies.got[0]->httpStatus, 200) << "signature and body kept across the hop";
            // Three entries: the probe, the call that was redirected and the request that followed
            // the redirect.
            EXPECT_EQ(requestsTo(QLatin1String(c.path), from).size(), 3);
        }
    }
}

// The limit in force lies between the second and third sizes: 3 MiB (3145728 bytes) is delivered,
// 9 MiB (9437184 bytes) is refused.
TEST_F(ServerApiTest, LargeRepliesAreReadAndTooLargeOnesRefused)
{
    // The service's route sends the client on to a reply of the size wanted.
    struct Case {
        const char *name;
        qint64 bytes;
        // error and httpStatus describe the transfer, status and message the reply's body. The
        // refused reply keeps HTTP status 200 while status stays 0 and the fallback message is
        // given, since its body is not used.
        int error;
        int httpStatus;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {"small", 2000, 0, 200, 200, "ok"},
        {"large, read off the GUI thread", 3 * 1024 * 1024, 0, 200, 200, "ok"},
        {"too large", 9 * 1024 * 1024, int(HttpClient::ReplyTooLargeError), 200, 0, "网络错误，请稍后重试"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::standinReset();
        const QString big = testsupport::standinUrl() + QStringLiteral("/big?shape=objects&n=%1").arg(c.bytes);
        // No limit on the rule is needed, because the redirect leads to /big and not back to this
        // path.
        ASSERT_TRUE(testsupport::standinScript(QJsonObject{{"path", "/live/show/heartbeat"}, {"status", 302},
                                                           {"headers", QJsonObject{{"Location", big}}}}));
        Replies replies;
        LiveApi::LiveShowHeartbeat("s", 1, identity(), replies.sink());
        ASSERT_TRUE(replies.waitCount(1));
        testsupport::waitFor([] { return false; }, 50); // a second completion would show here
        ASSERT_EQ(replies.got.size(), 1);
        EXPECT_EQ(int(replies.got[0]->error), c.error);
        EXPECT_EQ(replies.got[0]->httpStatus, c.httpStatus);
        EXPECT_EQ(replies.got[0]->status, c.status);
        EXPECT_EQ(replies.got[0]->message.toStdString(), c.message);
    }
}

TEST_F(ServerApiTest, WrongSigningKeyIsRefusedByTheService)
{
    // The same request signed with another key: the stand-in's own check refuses it.
    QFile file(DevConfig::filePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\n[LiveService]\nsignKey=someOtherKey\n");
    // Closed before sync(), so the appended text is on disk when the settings are read again;
    // without sync() the request could still be signed with the former key.
    file.close();
    DevConfig::instance()->sync();
    Replies replies;
    LiveApi::GetThirdPushInfo(identity(), replies.sink());
    ASSERT_TRUE(replies.waitCount(1));
    EXPECT_EQ(replies.got[0]->httpStatus, 403);
    EXPECT_EQ(replies.got[0]->status, 0);
}

// Pins down when a reply counts. HTTP 200 to 299 is parsed, and the body then has to be a JSON
// object with status as a number in int range; otherwise status is 0 with the fallback message.
// For such replies error stays 0, because the transfer itself worked.
TEST_F(ServerApiTest, SuccessRuleAndGuardedReadsOverBadReplies)
{
    struct Case {
        const char *name;
        QJsonObject rule;  // scripted answer of the heartbeat route
        bool viaChangePull; // the request with the unguarded message
        int error;          // -1: any transport error
        int httpStatus;
        int status;
        const char *message;
    };
    auto rule = [](int http, const QString &body) {
        return QJsonObject{{"status", http}, {"body", body}};
    };
    // Status 104 without a message gives the fallback text on the heartbeat route and an empty
    // text through ChangePullUrl. The value 1e12 is beyond int's 2147483647 and becomes 0 rather
    // than a number cut to fit.
    const Case cases[] = {
        {"201 is parsed", rule(201, R"({"status":104})"), false, 0, 201, 104, "网络错误，请稍后重试"},
        {"299 is parsed", rule(299, R"({"status":200,"message":"ok"})"), false, 0, 299, 200, "ok"},
        {"300 is a failure", rule(300, R"({"status":200})"), false, 0, 300, 0, "网络错误，请稍后重试"},
        {"500 is a failure", rule(500, R"({"status":200})"), false, 0, 500, 0, "网络错误，请稍后重试"},
        {"HTML", rule(200, "<html><body>busy</body></html>"), false, 0, 200, 0, "网络错误，请稍后重试"},
        {"array", rule(200, "[1,2]"), false, 0, 200, 0, "网络错误，请稍后重试"},
        {"empty", rule(200, ""), false, 0, 200, 0, "网络错误，请稍后重试"},
        {"status as a string", rule(200, R"({"status":"200","message":7})"), false, 0, 200, 0,
         "网络错误，请稍后重试"},
        {"status beyond int", rule(200, R"({"status":1e12})"), false, 0, 200, 0, "网络错误，请稍后重试"},
        {"unguarded message", rule(200, R"({"status":104})"), true, 0, 200, 104, ""},
        {"dropped connection", QJsonObject{{"drop", true}}, false, -1, 0, 0, "网络错误，请稍后重试"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::standinReset();
        QJsonObject r = c.rule;
        r.insert("path", c.viaChangePull ? "/third/pull/change" : "/live/show/heartbeat");
        ASSERT_TRUE(testsupport::standinScript(r));
        Replies replies;
        if (c.viaChangePull)
            LiveApi::ChangePullUrl("s", "rtmp://a/b", 0, identity(), replies.sink());
        else
            LiveApi::LiveShowHeartbeat("s", 1, identity(), replies.sink());
        ASSERT_TRUE(replies.waitCount(1));
        testsupport::waitFor([] { return false; }, 50); // a second completion would show here
        ASSERT_EQ(replies.got.size(), 1);
        const BaseResponse &got = *replies.got[0];
        // A dropped connection can surface as different transport errors, so -1 accepts whichever
        // code comes as long as it is not 0.
        if (c.error < 0)
            EXPECT_NE(int(got.error), 0);
        else
            EXPECT_EQ(int(got.error), c.error);
        EXPECT_EQ(got.httpStatus, c.httpStatus);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.message.toStdString(), c.message);
    }
}

TEST_F(ServerApiTest, TimeOutReachesTheCompletionAndKeepsTheRoom)
{
    LiveInfoManager &room = LiveInfoManager::GetInstance();
    room.streamName = QStringLiteral("still-live");
    ASSERT_TRUE(testsupport::standinScript(
        QJsonObject{{"path", "/live/show/close"}, {"delay_ms", 3000}, {"body", R"({"status":200})"}}));
    Replies replies;
    LiveApi::CloseLiveShow("still-live", identity(), replies.sink(), 300);
    ASSERT_TRUE(replies.waitCount(1));
    EXPECT_EQ(int(replies.got[0]->error), int(HttpClient::TimeoutError));
    EXPECT_EQ(replies.got[0]->status, 0);
    EXPECT_EQ(room.streamName.toStdString(), "still-live");
}

// Takes the one shared room through open, close, external status and a failed permission request.
// The steps build on each other: the close sends the stream name the open stored, and later waits
// count replies collected since the start.
TEST_F(ServerApiTest, RepliesWriteTheLiveRoomBeforeTheCompletion)
{
    LiveInfoManager &room = LiveInfoManager::GetInstance();
    const AuthParam a = identity();

    // open: the show's fields become the room's, seen already inside the completion
    QString seenInCompletion;
    Replies replies;
    // Not the plain sink: the room is read inside the callback, since a look after the wait could
    // not tell whether the room or the completion came first.
    LiveApi::OpenLiveShow(LiveShowModel(), a, [&](const std::shared_ptr<BaseResponse> &r) {
        seenInCompletion = room.streamName;
        replies.got.append(r);
    });
    ASSERT_TRUE(replies.waitCount(1));
    auto open = std::dynamic_pointer_cast<OpenLiveShowResponse>(replies.got[0]);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->vcodec, 1);
    EXPECT_TRUE(open->ifBc);
    EXPECT_EQ(room.roomId.toStdString(), "room-1001");
    EXPECT_EQ(seenInCompletion, open->streamName);
    EXPECT_EQ(room.streamPlan, 1);

    // close with a heat beyond the int range: stored and signalled in 64 bits
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{
        {"path", "/live/show/close"},
        {"body", R"({"status":200,"data":{"showTime":1000.9,"endTime":4000.2,"maxHot":5000000000,"zanCount":3,"coin":2}})"}}));
    QSignalSpy hot(&room, &LiveInfoManager::onHotOrLikeChange);
    LiveApi::CloseLiveShow(room.streamName, a, replies.sink(), 10000);
    ASSERT_TRUE(replies.waitCount(2));
    // Both times lose their fraction before the subtraction: 4000 - 1000 = 3000. Subtracting first
    // would give 2999.3 and so 2999.
    EXPECT_EQ(room.duration, 3000);
    EXPECT_EQ(room.hot, 5000000000LL);
    ASSERT_EQ(hot.size(), 1);
    EXPECT_EQ(hot[0][0].value<qint64>(), 5000000000LL);
    // Closing ends the stream but not the room: the name is emptied and the plan goes to -1, while
    // the room id stays.
    EXPECT_TRUE(room.streamName.isEmpty());
    EXPECT_EQ(room.streamPlan, -1);
    EXPECT_EQ(room.roomId.toStdString(), "room-1001");

    // external status without a chat object: room id and chat settings emptied
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{
        {"path", "/third/push/status"},
        {"body", R"({"status":200,"data":{"push":1,"live":1,"direction":2,"rtmpUrl":" http://p/x.flv ","streamName":"ext"}})"}}));
    QSignalSpy play(&room, &LiveInfoManager::thirdPartyPlayUrlChanged);
    LiveApi::GetThirdPushStatus("ignored-room", a, replies.sink());
    ASSERT_TRUE(replies.waitCount(3));
    EXPECT_TRUE(room.live);
    EXPECT_EQ(room.push, 1);
    EXPECT_TRUE(room.roomId.isEmpty());
    // The scripted address has a space at either end, which is trimmed before it is stored.
    EXPECT_EQ(room.thirdPartyPlayUrl.toStdString(), "http://p/x.flv");
    EXPECT_EQ(play.size(), 1);

    // the permission request always answers once, (0, 0) after a failure
    ASSERT_TRUE(testsupport::standinScript(QJsonObject{{"path", "/outlive/current"}, {"status", 500}}));
    QSignalSpy third(&room, &LiveInfoManager::thirdConfigReady);
    OtherApi::GetOutLiveCurrent("1");
    ASSERT_TRUE(testsupport::waitFor([&] { return third.size() == 1; }));
    EXPECT_EQ(third[0][0].toInt(), 0);
    EXPECT_EQ(third[0][1].toInt(), 0);
}

TEST_F(ServerApiTest, CoverUploadWithoutFileAnswersAtOnceAndManifestAddress)
{
    const int before = requestsTo("/live/cover/upload").size();
    Replies replies;
    LiveApi::UploadLiveCover("/nonexistent/cover.jpg", QString(), identity(), replies.sink());
    // A caller has to expect its callback to run inside UploadLiveCover here, unlike the requests
    // above, which are waited for.
    ASSERT_EQ(replies.got.size(), 1) << "before the call returns";
    EXPECT_EQ(replies.got[0]->httpStatus, 0);
    EXPECT_EQ(requestsTo("/live/cover/upload").size(), before);

    const QUrl manifest(OtherApi::GetUpdateManifestUrl(QUILLON_CHANNEL_ID, QUILLON_VERSION));
    EXPECT_EQ(manifest.path().toStdString(), "/update/manifest.json");
    EXPECT_EQ(manifest.query().toStdString(), "partner=" QUILLON_CHANNEL_ID "&sver=" QUILLON_VERSION);
}

TEST_F(ServerApiTest, UnsetAddressFailsWithoutSending)
{
    QFile file(DevConfig::filePath());
    // Truncate drops what SetUp wrote, the service addresses included; appending would leave them
    // in force.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[App]\nrecordDebugLogs=false\n");
    file.close();
    DevConfig::instance()->sync();
    const int before = testsupport::standinRequests().size();
    Replies replies;
    LiveApi::LiveShowHeartbeat("s", 1, identity(), replies.sink());
    ASSERT_TRUE(replies.waitCount(1));
    EXPECT_NE(int(replies.got[0]->error), 0);
    // Counts the whole log and not one path, so a request that went to a wrong route would show as
    // well.
    EXPECT_EQ(testsupport::standinRequests().size(), before);
}
