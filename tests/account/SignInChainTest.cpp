// The whole sign-in chain against the stand-in's account routes, and the account
// file it leaves behind.
#include "SignInTestSupport.h"

#include "config/PrivStorage.h"

#include <QProcess>
#include <QSignalSpy>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// The fixed board serial gives the account file a known machine to be bound to; the first test
// finds it again in the file as identify.
class SignInChainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setBoardSerial("BOARD-1234-A");
        pointServicesAtStandin();
        testsupport::standinReset();
    }
};

} // namespace

// Follows one sign-in from the gid to the saved account file. The login callback does not mark the
// end of the chain: device registration, avatar and real name have waits of their own below, and a
// check moved ahead of its wait would depend on timing.
TEST_F(SignInChainTest, TokenBecomesCookiesProfileAvatarAndRealName)
{
    UserInfoManager manager;
    QSignalSpy names(&manager, &UserInfoManager::nameUpdated);
    QSignalSpy avatars(&manager, &UserInfoManager::avatarUpdated);
    QSignalSpy realName(&manager, &UserInfoManager::realNameUpdated);
    QSignalSpy statuses(&manager, &UserInfoManager::loginStatusChanged);

    // the gid first, as the login page does, so the exchange carries it
    QJsonObject gidInfo;
    manager.getGidInfo([&](const QJsonObject &o) { gidInfo = o; });
    ASSERT_TRUE(testsupport::waitFor([&] { return !gidInfo.isEmpty(); }));
    EXPECT_EQ(gidInfo.value("gid").toString().toStdString(), "standin-gid-0001");
    EXPECT_EQ(gidInfo.value("appid").toString().toStdString(), "030112");

    LoginResult result;
    manager.login(QStringLiteral("streamer@example.com"), QStringLiteral("app-token-1"), 1, recordInto(result));
    ASSERT_TRUE(testsupport::waitFor([&] { return result.done; }, 20000));
    EXPECT_EQ(result.status, LoginStatus::Success);
    EXPECT_EQ(result.error.errorStep, 0);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0][0].value<LoginStatus>(), LoginStatus::Success);

    const UserInfo &info = *manager.userInfo();
    EXPECT_TRUE(info.loggedIn);
    EXPECT_EQ(info.loginId.toStdString(), "10086001");
    EXPECT_EQ(info.nickName, QStringLiteral("主播1"));
    EXPECT_EQ(info.gid.toStdString(), "standin-gid-0001");
    EXPECT_EQ(info.ppinf.toStdString(), "pp-inf-1");
    ASSERT_EQ(names.size(), 1);

    // device registration of a machine without a stored uid
    ASSERT_TRUE(testsupport::waitFor([] { return UserInfoManager::deviceUid() == 4242; }));
    EXPECT_EQ(PrivStorage::instance()->value("App/magicKey").toString().toStdString(), "standin-magic");

    // the exchange: signed form (the stand-in checked "sig"), passport headers with the gid
    const QList<QJsonObject> exchanges = requestsTo("/sapi/exchange/c");
    ASSERT_EQ(exchanges.size(), 1);
    const QJsonObject h = headersOf(exchanges[0]);
    for (const char *name : {"PP-OS", "PP-DV", "PP-VS", "PP-UA", "PP-HW", "PP-APPID", "PP-GID"})
        EXPECT_TRUE(h.contains(QLatin1String(name))) << name;
    EXPECT_EQ(h.value("PP-APPID").toString().toStdString(), "030112");
    EXPECT_EQ(h.value("PP-GID").toString().toStdString(), "standin-gid-0001");
    EXPECT_EQ(formValue(exchanges[0], "appSessionToken").toStdString(), "app-token-1");
    EXPECT_EQ(formValue(exchanges[0], "nonce").size(), 32);
    const QString body = exchanges[0].value("body").toString();
    EXPECT_TRUE(body.startsWith("appSessionToken=")) << "pairs sorted by name";
    // The form escapes '@' as %40, and the '&' on both sides shows passport as a whole pair
    // between two others.
    EXPECT_TRUE(body.contains("&passport=streamer%40example.com&"));
    // This is the route the gid comes from, so its own requests have none to carry yet.
    for (const QJsonObject &g : requestsTo("/sapi/g"))
        EXPECT_FALSE(headersOf(g).contains("PP-GID"));

    // the profile carries only the installed cookies
    const QList<QJsonObject> profiles = requestsTo("/user/a/profile/currinfo.do");
    ASSERT_EQ(profiles.size(), 1);
    const QString cookie = headersOf(profiles[0]).value("Cookie").toString();
    for (const char *c : {"ppinf=pp-inf-1", "pprdig=pp-rdig-1", "ppsmu=pp-smu-1", "gid=standin-gid-0001",
                          "gidinf=standin-gid-0001"})
        EXPECT_TRUE(cookie.contains(QLatin1String(c))) << c;
    EXPECT_EQ(queryValue(profiles[0], "appid").toStdString(), "030112");
    EXPECT_EQ(queryValue(profiles[0], "_t").size(), 13);

    // Avatar and real name finish in no promised order, so both signals are awaited before either
    // spy is read.
    ASSERT_TRUE(testsupport::waitFor([&] { return avatars.size() == 1 && realName.size() == 1; }));
    const QString avatar = avatars[0][0].toString();
    EXPECT_TRUE(QFile::exists(avatar));
    EXPECT_TRUE(avatar.contains("/ZyOrvenna/Icons/"));
    EXPECT_TRUE(realName[0][0].toBool());
    EXPECT_EQ(info.realNameStatus, 1);

    // the account file: encrypted, owner-only, bound to this machine
    QFile file(userInfoFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    // Searched before decrypting: the token and a cookie must not be readable in the bytes on
    // disk.
    EXPECT_FALSE(raw.contains("app-token-1"));
    EXPECT_FALSE(raw.contains("pp-inf-1"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(userInfoFilePath()).constData(), &st), 0);
    // The mask drops the file type bits of st_mode; 0600 is read and write for the owner and
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // If the decryption went wrong, parsing would yield an empty object and the checks below would
    // fail on empty values.
    const QJsonObject stored = QJsonDocument::fromJson(Xxtea::zydecrypt1(raw)).object();
    EXPECT_EQ(stored.value("token").toString().toStdString(), "app-token-1");
    EXPECT_EQ(stored.value("identify").toString().toStdString(), "BOARD-1234-A");
    EXPECT_EQ(stored.value("identifyType").toInt(), 1);

    // without "remember me" the next start finds no token
    manager.userInfo()->rememberMe = false;
    manager.saveUserInfoFile();
    // A second manager has nothing but the file to go by, as after a restart. The login id
    // survives without the token, so the account is still known though not signed in.
    UserInfoManager next;
    ASSERT_TRUE(next.readUserInfoFile(false));
    EXPECT_TRUE(next.userInfo()->token.isEmpty());
    EXPECT_FALSE(next.userInfo()->loggedIn);
    EXPECT_EQ(next.userInfo()->loginId.toStdString(), "10086001");
}

TEST_F(SignInChainTest, FailuresOfTheChainAndTheirStatuses)
{
    struct Case {
        const char *name;
        QJsonObject rule;
        LoginStatus status;
        // Where the chain judged a reply body and gave up: 3 for the exchange, 2 for the profile.
        // It is 0 when no usable HTTP answer came, as with 502, 503 or a drop.
        int step;
        // The service's own status from the body, such as 40105, or -9999 when the body is not
        // JSON or lacks a cookie.
        int code;
        const char *message;
        // Profile requests expected: 0 shows that a failed exchange stops the chain, 1 that status
        // 30002 is final, 3 that HTTP 503 is retried. -1 stands for at least three.
        int profileAttempts;
    };
    const Case cases[] = {
        {"exchange rejects the token",
         {{"path", "/sapi/exchange/c"}, {"body", R"({"status":40105,"message":"token invalid"})"}},
         LoginStatus::NeedLogin, 3, 40105, "token invalid", 0},
        {"exchange lacks two cookies",
         {{"path", "/sapi/exchange/c"}, {"body", R"({"status":200,"data":{"pprdig":"x"}})"}},
         LoginStatus::NeedLogin, 3, -9999, "ppsmu is empty", 0},
        {"exchange not JSON", {{"path", "/sapi/exchange/c"}, {"body", "<html>"}},
         LoginStatus::NeedLogin, 3, -9999, "invalid json", 0},
        {"exchange HTTP 502", {{"path", "/sapi/exchange/c"}, {"status", 502}},
         LoginStatus::NeedLogin, 0, 0, "", 0},
        {"exchange dropped", {{"path", "/sapi/exchange/c"}, {"drop", true}},
         LoginStatus::NetworkError, 0, 0, "", 0},
        {"profile 30002 is not retried",
         {{"path", "/user/a/profile/currinfo.do"}, {"body", R"({"status":30002,"msg":"gone"})"}},
         LoginStatus::NeedLogin, 2, 30002, "gone", 1},
        {"profile HTTP 503 tried three times", {{"path", "/user/a/profile/currinfo.do"}, {"status", 503}},
         LoginStatus::NeedLogin, 0, 0, "", 3},
        // (the network stack itself resends a GET once on a dropped connection)
        {"profile dropped", {{"path", "/user/a/profile/currinfo.do"}, {"drop", true}},
         LoginStatus::NetworkError, 0, 0, "", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::standinReset();
        ASSERT_TRUE(testsupport::standinScript(c.rule));
        const int profilesBefore = requestsTo("/user/a/profile/currinfo.do").size();
        UserInfoManager manager;
        LoginResult result;
        manager.login(QStringLiteral("p@example.com"), QStringLiteral("tok"), 1, recordInto(result));
        ASSERT_TRUE(testsupport::waitFor([&] { return result.done; }, 20000));
        EXPECT_EQ(int(result.status), int(c.status));
        EXPECT_EQ(result.error.errorStep, c.step);
        EXPECT_EQ(result.error.errorCode, c.code);
        EXPECT_EQ(result.error.message.toStdString(), c.message);
        EXPECT_FALSE(manager.userInfo()->loggedIn);
        // A failed chain leaves -1, where the full chain above ends with 1.
        EXPECT_EQ(manager.userInfo()->realNameStatus, -1);
        // Resends by the network stack come on top of the three tries, so a dropped connection
        // gets a lower bound and not an exact number.
        if (c.profileAttempts >= 0)
            EXPECT_EQ(requestsTo("/user/a/profile/currinfo.do").size() - profilesBefore, c.profileAttempts);
        else
            EXPECT_GE(requestsTo("/user/a/profile/currinfo.do").size() - profilesBefore, 3);
    }
}

TEST_F(SignInChainTest, RedirectsToAnotherHostTakeNoIdentityThere)
{
    // The passport or profile host answering with a redirect to another host: that
    // host hears nothing (no cookie, no token, no passport) and the sign-in fails
    // plainly. A redirect inside the host keeps working.
    testsupport::captureLogs();
    struct Case {
        const char *name;
        const char *path;
        int code;
        bool otherHost;
        LoginStatus status;
    };
    // A refused redirect ends as NetworkError, like a dropped connection, and unlike an HTTP error
    // status, which gives NeedLogin in the test above. 307 is listed beside 302 because it asks
    // the client to repeat method and body, so the exchange's form would travel along.
    const Case cases[] = {
        {"exchange 302 elsewhere", "/sapi/exchange/c", 302, true, LoginStatus::NetworkError},
        {"exchange 307 elsewhere", "/sapi/exchange/c", 307, true, LoginStatus::NetworkError},
        {"profile 302 elsewhere", "/user/a/profile/currinfo.do", 302, true, LoginStatus::NetworkError},
        {"profile 307 elsewhere", "/user/a/profile/currinfo.do", 307, true, LoginStatus::NetworkError},
        {"exchange 307 same host", "/sapi/exchange/c", 307, false, LoginStatus::Success},
        {"profile 302 same host", "/user/a/profile/currinfo.do", 302, false, LoginStatus::Success},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::standinReset();
        // Otherwise the log check below could be met by a line from an earlier case.
        testsupport::clearCapturedLogs();
        // the same host serves the same route under the test host's prefix ("/test",
        // "/my"); the other host is a full stand-in that would sign anyone in
        const QString samePath = QLatin1String(c.path) == QLatin1String("/sapi/exchange/c")
            ? QStringLiteral("/test/sapi/exchange/c")
            : QStringLiteral("/my/user/a/profile/currinfo.do");
        const QString target = c.otherHost ? testsupport::elsewhereUrl() + QLatin1String(c.path)
                                           : testsupport::standinUrl() + samePath;
        ASSERT_TRUE(testsupport::standinScript(QJsonObject{
            {"path", c.path}, {"status", c.code}, {"headers", QJsonObject{{"Location", target}}}, {"times", 1}}));
        const int elsewhereBefore = testsupport::elsewhereRequests().size();
        UserInfoManager manager;
        LoginResult result;
        manager.login(QStringLiteral("p@example.com"), QStringLiteral("app-token-9"), 1, recordInto(result));
        ASSERT_TRUE(testsupport::waitFor([&] { return result.done; }, 20000));
        EXPECT_EQ(int(result.status), int(c.status));
        const QList<QJsonObject> reached = testsupport::elsewhereRequests().mid(elsewhereBefore);
        EXPECT_TRUE(reached.isEmpty()) << "the other host heard " << reached.size() << " requests";
        // Has entries to go through just when the emptiness check has failed, and then tells which
        // part of the identity got across. The passport is looked for escaped and plain, as a
        // query or form would carry %40 for '@'.
        for (const QJsonObject &r : reached) {
            const QString text = QJsonDocument(r).toJson();
            EXPECT_FALSE(text.contains("pp-inf-1")) << "cookie";
            EXPECT_FALSE(text.contains("app-token-9")) << "token";
            EXPECT_FALSE(text.contains("p%40example.com") || text.contains("p@example.com")) << "passport";
        }
        if (c.otherHost) {
            EXPECT_FALSE(manager.userInfo()->loggedIn);
            EXPECT_EQ(result.error.errorCode, int(HttpClient::RedirectRefusedError));
            EXPECT_EQ(result.error.message.toStdString(), "redirected to another host");
            EXPECT_TRUE(testsupport::logHas("redirected away from its service host"));
        } else {
            EXPECT_TRUE(manager.userInfo()->loggedIn);
        }
    }
}

// Outside this process there are no spies or objects to look at, so the result is read from the
// probe's output and exit code. Settings reach it through the file, the token through its
// environment.
TEST_F(SignInChainTest, TheStudiosOwnSignInRefusesWhatItMustNotFollowOrRead)
{
    // The probe signs in the way a start of the studio does, in a process of its own.
    struct Case {
        const char *name;
        QJsonObject rule;
        QByteArray extraSettings;
        const char *expect; // in the probe's output
        int exitCode;
    };
    const QString elsewhere = testsupport::elsewhereUrl() + QStringLiteral("/sapi/exchange/c");
    // The last case needs no scripted answer: a limit of 64 bytes makes an ordinary reply too
    // large.
    const Case cases[] = {
        {"plain", {}, {}, "status=0 loginId=10086001", 0},
        {"passport 302 elsewhere",
         {{"path", "/sapi/exchange/c"}, {"status", 302}, {"headers", QJsonObject{{"Location", elsewhere}}}}, {},
         "errorCode=1002 message=redirected to another host", 1},
        {"passport 307 elsewhere",
         {{"path", "/sapi/exchange/c"}, {"status", 307}, {"headers", QJsonObject{{"Location", elsewhere}}}}, {},
         "errorCode=1002 message=redirected to another host", 1},
        {"reply beyond the setting", {}, "\n[Http]\nmaxReplyBytes=64\n", "errorCode=1003 message=reply too large", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, so settings appended for one case do not reach the next.
        pointServicesAtStandin();
        if (!c.extraSettings.isEmpty()) {
            QFile dev(DevConfig::filePath());
            ASSERT_TRUE(dev.open(QIODevice::Append));
            // The file is closed, and so flushed, at the end of this block, before the probe
            // starts and reads it.
            dev.write(c.extraSettings);
        }
        testsupport::standinReset();
        if (!c.rule.isEmpty())
            ASSERT_TRUE(testsupport::standinScript(c.rule));
        const int elsewhereBefore = testsupport::elsewhereRequests().size();
        QProcess probe;
        // Starts from the current environment, since one built empty would take HOME and the like
        // from the probe.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SIGNINPROBE_TOKEN"), QStringLiteral("probe-token-7"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(SIGNINPROBE), {QStringLiteral("--login"), QStringLiteral("p@example.com")});
        // False when the probe could not start or ran past 60 seconds, so exitCode() is not read
        // for a process still running.
        ASSERT_TRUE(probe.waitForFinished(60000));
        const QString out = QString::fromUtf8(probe.readAllStandardOutput());
        EXPECT_TRUE(out.contains(QLatin1String(c.expect))) << out.toStdString();
        EXPECT_EQ(probe.exitCode(), c.exitCode) << out.toStdString();
        EXPECT_EQ(testsupport::elsewhereRequests().size(), elsewhereBefore) << "nothing reached the other host";
    }
}

// An escape is a backslash or '%', then u and four hex digits of either case; whatever does not
// fit stays as typed.
TEST(NickName, EscapesDecoded)
{
    struct Case { const char *in; QString out; };
    const Case cases[] = {
        {"\\u4e3b\\u64ad", QStringLiteral("主播")},
        {"%u4e3b%u64AD", QStringLiteral("主播")},
        {"a\\u12", QStringLiteral("a\\u12")},
        {"\\u004a\\u0zz1", QStringLiteral("J\\u0zz1")},
        {"plain", QStringLiteral("plain")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UserInfoManager::decodeNickName(QString::fromUtf8(c.in)), c.out) << c.in;
}
