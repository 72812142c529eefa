#include "web/UILogin.h"
#include "web/UIUserInfo.h"
#include "web/UIWebMessage.h"
#include "web/WebHooks.h"
#include "web/WebRuntime.h"

#include "../account/AccountTestEnv.h"
#include "TestSupport.h"

#include "account/AccountHooks.h"
#include "account/LiveInfoManager.h"
#include "account/UserInfoManager.h"
#include "diagnostics/LogUploadManager.h"
#include "core/updater/JsonUpdater.h"
#include "ui/dialogs/UIUpdatePrompt.h"
#include "diagnostics/MachineStatusThread.h"
#include "platform/utility/HttpClient.h"
#include "platform/vellumor/QCefMainApp.h"
#include "platform/vellumor/Vellumor.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const bool kEarlySetup = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCefMainApp::PrepareProcess();
    return true;
}();

UserInfoManager *theManager()
{
    static UserInfoManager *manager = nullptr;
    if (!manager) {
        manager = new UserInfoManager; // lives for the process, as the application's does
    }
    return manager;
}

void startRuntime()
{
    if (cefMainApp())
        return;
    pointServicesAtStandin();
    QSettings s(DevConfig::filePath(), QSettings::IniFormat);
    s.setValue(QStringLiteral("App/h5Host"), standinUrl() + QStringLiteral("/pages"));
    s.sync();
    DevConfig::instance()->sync();
    webHooks().userInfoManager = [] { return theManager(); };
    webHooks().authParam = [] {
        const ServerApi::AuthParam a = theManager()->authParam();
        WebAuthParam w;
        w.passport = a.passport;
        w.sver = a.sver;
        w.plat = a.plat;
        return w;
    };
    initCefMainApp(nullptr, nullptr, QString(), scratchDir() + QStringLiteral("/webpage"));
}

class RuntimeEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { shutdownCefMainApp(); }
};
const auto *kEnv = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// A line in the current application log file, made when there is none yet.
bool appendToAppLog(const QByteArray &line)
{
    const QString appLog = Util::getAppLogFile().isEmpty() ? Util::makeAppLogFile() : Util::getAppLogFile();
    QDir().mkpath(QFileInfo(appLog).path());
    QFile log(appLog);
    return log.open(QIODevice::Append) && log.write(line) == line.size();
}

// The login page signs in as soon as it loads; each dialog ends by itself.
bool runLoginDialog(int timeoutMs = 30000)
{
    QPointer<UILogin> dialog = new UILogin(theManager(), false);
    return waitFor([&] { return dialog.isNull(); }, timeoutMs);
}

// Where the login page is looked for, and a look at the message that stands in for it.
void setPageHost(const QString &host)
{
    QSettings s(DevConfig::filePath(), QSettings::IniFormat);
    if (host.isEmpty())
        s.remove(QStringLiteral("App/h5Host"));
    else
        s.setValue(QStringLiteral("App/h5Host"), host);
    s.sync();
    DevConfig::instance()->sync();
}

// A loopback port that nothing listens on.
QString closedPortHost()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/pages").arg(port);
}

QWidget *message(UILogin *dialog)
{
    return dialog ? dialog->findChild<QWidget *>(QStringLiteral("serviceUnreachable")) : nullptr;
}

bool messageShown(UILogin *dialog)
{
    QWidget *m = message(dialog);
    return dialog && dialog->isVisible() && m && m->isVisible();
}

TEST(LoginDialog, PageLoginRunsChainAndCloses)
{
    startRuntime();
    standinReset();
    LoginStatus last = LoginStatus::LoggedOut;
    bool changed = false;
    QObject::connect(theManager(), &UserInfoManager::loginStatusChanged, theManager(), [&](LoginStatus s) {
        last = s;
        changed = true;
    });
    const int before = requestsTo(QStringLiteral("/sapi/exchange/c")).size();
    ASSERT_TRUE(runLoginDialog());
    ASSERT_TRUE(waitFor([&] { return changed; }));
    EXPECT_EQ(int(last), 0);
    EXPECT_TRUE(theManager()->userInfo()->loggedIn);
    EXPECT_EQ(theManager()->userInfo()->passport.toStdString(), "streamer@example.com");
    const QList<QJsonObject> exchanges = requestsTo(QStringLiteral("/sapi/exchange/c"), 0);
    ASSERT_GT(exchanges.size(), before);
    const QUrlQuery form(exchanges.last().value(QStringLiteral("body")).toString());
    EXPECT_EQ(form.queryItemValue(QStringLiteral("appSessionToken"), QUrl::FullyDecoded).toStdString(), "page-token");
    QObject::disconnect(theManager(), &UserInfoManager::loginStatusChanged, nullptr, nullptr);
}

// The update check still runs when the page signs in: what it finds is the studio's to
// offer once it opens. A prompt of the hidden dialog would run its own loop inside what
// the sign-in started (the building of the main window) and hold it there.
TEST(LoginDialog, UpdateFoundAfterThePageSignedInIsLeftToTheStudio)
{
    startRuntime();
    standinReset();
    captureLogs();
    static updater::JsonUpdater *checker = [] {
        auto *u = new updater::JsonUpdater; // lives for the process, as the application's does
        u->setAppName(QStringLiteral("ZyOrvenna"));
        u->setLocalVersion(QStringLiteral("1.1.3.0"));
        u->setManifestUrl(QUrl(standinUrl() + QStringLiteral("/update/manifest.json")));
        Updater::setInstance(u);
        return u;
    }();
    // The dialog's own check gets no answer; the sign-in chain waits for the profile.
    ASSERT_TRUE(standinScript(
        QJsonObject{{"path", "/update/manifest.json"}, {"delay_ms", 60000}, {"through", true}, {"times", 1}}));
    ASSERT_TRUE(standinScript(
        QJsonObject{{"path", "/user/a/profile/currinfo.do"}, {"delay_ms", 5000}, {"through", true}, {"times", 1}}));
    const int leftBefore = logCount(QStringLiteral("[Update] the update is left to the studio"));
    const int signInsBefore = logCount(QStringLiteral("LoginSucceed Callback"));

    QPointer<UILogin> dialog = new UILogin(theManager(), true);
    bool prompted = false;
    QTimer sweeper;
    sweeper.setInterval(50);
    QObject::connect(&sweeper, &QTimer::timeout, [&] {
        if (auto *prompt = qobject_cast<UIUpdatePrompt *>(QApplication::activeModalWidget())) {
            prompted = true;
            prompt->reject();
        }
    });
    sweeper.start();
    // Once the page has handed its sign-in over, a second check brings the update.
    ASSERT_TRUE(waitFor([&] { return logCount(QStringLiteral("LoginSucceed Callback")) > signInsBefore; }, 30000));
    checker->checkUpdate();
    ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }, 30000));
    waitFor([] { return false; }, 500);
    standinReset(); // lets the first check's answer go
    EXPECT_FALSE(prompted) << "the hidden dialog prompted for the update";
    EXPECT_EQ(logCount(QStringLiteral("[Update] the update is left to the studio")), leftBefore + 1);
    EXPECT_EQ(checker->getStatus(), Updater::UpdateAvailable);
    EXPECT_FALSE(checker->isUpdatePromptShown()) << "the studio's own prompt still comes";
}

TEST(LoginDialog, TwoFailedSignInsSendOneMaskedMail)
{
    startRuntime();
    standinReset();
    UILogin::resetReportClockForTest();
    ASSERT_TRUE(standinScript(QJsonObject{{"path", "/sapi/exchange/c"},
                                          {"body", R"({"status":40105,"message":"token invalid"})"}}));
    // the report sends the current application log beside the archive
    ASSERT_TRUE(appendToAppLog("[Test] app log\n"));
    const int mailsBefore = requestsTo(QStringLiteral("/upload/uploadLog")).size();
    // A failed page login must not leave its hidden dialog and page behind.
    ASSERT_TRUE(runLoginDialog());
    ASSERT_TRUE(waitFor([&] { return requestsTo(QStringLiteral("/upload/uploadLog")).size() > mailsBefore; }, 30000));
    ASSERT_TRUE(runLoginDialog());
    waitFor([] { return false; }, 3000);
    const QList<QJsonObject> mails = requestsTo(QStringLiteral("/upload/uploadLog"), 0);
    ASSERT_EQ(mails.size() - mailsBefore, 1);
    const QString memo = queryValue(mails.last(), QStringLiteral("memo"));
    EXPECT_TRUE(memo.contains(QStringLiteral("获取cookie失败(40105): token invalid"))) << memo.toStdString();
    EXPECT_FALSE(memo.contains(QStringLiteral("streamer@example.com"))) << memo.toStdString();
    EXPECT_EQ(queryValue(mails.last(), QStringLiteral("content")).toStdString(), "登录失败自动反馈");
}

TEST(SignOut, ClearsExactlyTheDomainsSignInInstalled)
{
    startRuntime();
    standinReset();
    // sign-in's domains apart from each other and from anything else the settings hold
    QSettings s(DevConfig::filePath(), QSettings::IniFormat);
    s.setValue(QStringLiteral("Passport/cookieDomain"), QStringLiteral("127.0.0.1"));
    s.setValue(QStringLiteral("Passport/logUploadCookieDomain"), QStringLiteral("localhost"));
    s.setValue(QStringLiteral("Web/cookieDomain"), QStringLiteral("web.example"));
    s.setValue(QStringLiteral("Web/logCookieDomain"), QStringLiteral("log.example"));
    s.sync();
    DevConfig::instance()->sync();
    // the browser store gets the cookies as the application wires it
    AccountHooks::setBrowserCookieSetter(
        [](const QString &domain, const AccountHooks::CookieTable &cookies, bool secureOnly) {
            Vellumor::SetDefaultCookie(domain, cookies, true, secureOnly);
        });
    auto httpCookie = [] {
        bool done = false;
        HttpClient client(standinUrl() + QStringLiteral("/echo?who=signout"));
        client.get([&](HttpClient::Error, int, const QString &) { done = true; }, "UTF-8");
        waitFor([&] { return done; });
        return requestsTo(QStringLiteral("/echo")).last().value("headers").toObject().value("Cookie").toString();
    };

    bool done = false;
    theManager()->login(QStringLiteral("streamer@example.com"), QStringLiteral("page-token"), 1,
                        [&](LoginStatus, const LoginError &) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }, 30000));
    ASSERT_TRUE(theManager()->userInfo()->loggedIn);
    EXPECT_TRUE(httpCookie().contains(QStringLiteral("ppinf=pp-inf-1")));
    ASSERT_TRUE(waitFor([] {
        return !cefMainApp()->cookiesOf(QStringLiteral("127.0.0.1")).isEmpty()
            && !cefMainApp()->cookiesOf(QStringLiteral("localhost")).isEmpty();
    }));

    // the settings moved on since the sign-in: the sign-out still clears what it installed
    s.setValue(QStringLiteral("Passport/cookieDomain"), QStringLiteral("moved.example"));
    s.sync();
    DevConfig::instance()->sync();
    clearWebCookies();
    EXPECT_EQ(httpCookie().toStdString(), "");
    EXPECT_TRUE(waitFor([] {
        return cefMainApp()->cookiesOf(QStringLiteral("127.0.0.1")).isEmpty()
            && cefMainApp()->cookiesOf(QStringLiteral("localhost")).isEmpty();
    }));
    AccountHooks::setBrowserCookieSetter({});
    s.setValue(QStringLiteral("Passport/cookieDomain"), QStringLiteral("127.0.0.1"));
    s.setValue(QStringLiteral("Passport/logUploadCookieDomain"), QStringLiteral("127.0.0.1"));
    s.sync();
    DevConfig::instance()->sync();
}

TEST(LoginDialog, ReportTextMasksPassport)
{
    LoginError e;
    e.errorStep = 2;
    e.errorCode = 7;
    e.message = QStringLiteral("x");
    const QString text = UILogin::loginErrorText(QStringLiteral("someone@example.com"), e);
    EXPECT_TRUE(text.endsWith(QStringLiteral("获取用户信息失败(7): x")));
    EXPECT_FALSE(text.contains(QStringLiteral("someone@example.com")));
}

// The chat page with a probe that records every call the page receives.
class ProbeChat : public UIWebMessage
{
public:
    ProbeChat() { resize(400, 600); }
    void registerMethods() override
    {
        UIWebMessage::registerMethods();
        browser()->RegisterMethod(QStringLiteral("test_HN_chatCall"), [this](const QJsonValue &d, const Reply &) {
            calls.append(d.toObject().value(QStringLiteral("name")).toString());
        });
    }
    int count(const QString &name) const { return calls.count(name); }
    QStringList calls;
};

void fillLiveRoom()
{
    LiveInfoManager &live = LiveInfoManager::GetInstance();
    live.wsPc = QStringLiteral("ws://chat.example");
    live.chatToken = QStringLiteral("chat-token");
    live.roomId = QStringLiteral("room-1");
    live.chatIp = QStringLiteral("10.0.0.1");
}

TEST(ChatPage, StartLiveBeforeLoadGivesOneStartLive)
{
    startRuntime();
    standinReset();
    fillLiveRoom();
    ProbeChat chat;
    chat.startLive(); // the live started before the page loaded
    EXPECT_FALSE(chat.inFlight());
    ASSERT_TRUE(waitFor([&] { return chat.count(QStringLiteral("chat_NH_startLive")) == 1; }, 30000));
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(chat.count(QStringLiteral("chat_NH_startLive")), 1);
    EXPECT_TRUE(chat.started());
    EXPECT_EQ(requestsTo(QStringLiteral("/live/chat/sync")).size(), 1);

    // going offline tells the page; coming back hands it the identity again
    chat.onNetworkChanged(false);
    ASSERT_TRUE(waitFor([&] { return chat.count(QStringLiteral("chat_NH_Network_Changed")) == 1; }));
    chat.onNetworkChanged(true);
    ASSERT_TRUE(waitFor([&] { return chat.count(QStringLiteral("chat_NH_startLive")) == 2; }));

    chat.stopLive();
    ASSERT_TRUE(waitFor([&] { return chat.count(QStringLiteral("chat_NH_stopLive")) == 1; }));
    // outside a live a network loss is not the page's business
    chat.onNetworkChanged(false);
    chat.onNetworkChanged(true);
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(chat.count(QStringLiteral("chat_NH_Network_Changed")), 1);
    EXPECT_EQ(chat.count(QStringLiteral("chat_NH_startLive")), 2);
}

class ReportHost : public LogUploadHost
{
public:
    UserInfoManager *userInfoManager() const override { return theManager(); }
    NetworkMonitor *networkMonitor() const override { return nullptr; }
};

TEST(ChatPage, ALogReportAskedForAgainTooSoonIsRefused)
{
    startRuntime();
    standinReset();
    captureLogs();
    ASSERT_TRUE(appendToAppLog("[Test] chat report line\n")); // a log file to report
    ReportHost host;
    LogUploadManager manager(&host);
    webHooks().logUploadManager = [&manager] { return &manager; };
    ProbeChat chat;
    // three reports asked for at once, as a page can
    const QString calls = QStringLiteral(
        "if (window._nimbo && !window.__reports) { window.__reports = 1;"
        " for (var i = 0; i < 3; ++i) window._nimbo.invokeNativeOnce('chat_HN_reportLog', {},"
        " function (d) { console.log('REPORTLOG ' + JSON.stringify(d)); }); }");
    const bool answered = waitFor([&] {
        if (chat.browser())
            chat.browser()->ExecuteJavascript(calls);
        return logCount(QStringLiteral("REPORTLOG")) >= 3;
    }, 60000);
    webHooks().logUploadManager = nullptr;
    ASSERT_TRUE(answered);
    const QStringList answers = logLines(QStringLiteral("REPORTLOG"));
    EXPECT_EQ(answers.filter(QStringLiteral("invokeSucced")).size(), 1) << answers.join('\n').toStdString();
    EXPECT_EQ(answers.filter(QStringLiteral("\\\"errcode\\\":-1")).size(), 2) << answers.join('\n').toStdString();
    EXPECT_EQ(answers.filter(QStringLiteral("过于频繁")).size(), 2);
    EXPECT_EQ(manager.tasks().size(), 1);
}

TEST(ChatPage, StopLiveDuringSyncGivesNoStartLive)
{
    startRuntime();
    standinReset();
    fillLiveRoom();
    ProbeChat chat;
    ASSERT_TRUE(waitFor([&] { return chat.pageLoaded() && chat.count(QStringLiteral("loaded")) == 1; }, 30000));
    ASSERT_TRUE(standinScript(QJsonObject{{"path", "/live/chat/sync"}, {"delay_ms", 1500},
                                          {"body", R"({"data":{"commentStatus":1}})"}}));
    const int syncsBefore = requestsTo(QStringLiteral("/live/chat/sync")).size();
    chat.startLive();
    EXPECT_TRUE(chat.inFlight());
    ASSERT_TRUE(waitFor([&] { return requestsTo(QStringLiteral("/live/chat/sync")).size() > syncsBefore; }));
    chat.stopLive();
    EXPECT_FALSE(chat.inFlight());
    waitFor([] { return false; }, 3000);
    EXPECT_EQ(chat.count(QStringLiteral("chat_NH_startLive")), 0);
    EXPECT_FALSE(chat.started());
}

TEST(ChatPage, SyncAddressIsLoggedRedacted)
{
    // the request line carries only scheme, host and the first path segment
    // (an id longer than any port, so the stand-in's port cannot hold it by chance)
    const QString logged = Util::redactEndpoint(standinUrl() + QStringLiteral("/live/chat/sync?anchorId=90817263"));
    EXPECT_FALSE(logged.contains(QStringLiteral("90817263")));
}

TEST(UserPopup, NicknameWrapTable)
{
    QFont font;
    font.setPixelSize(18);
    const QFontMetrics fm(font);
    // the longest run of "x" that still fits in 180 px, and one more
    QString fits;
    while (fm.horizontalAdvance(fits + QLatin1Char('x')) <= 180)
        fits += QLatin1Char('x');
    struct Case { QString in; int lines; };
    const Case cases[] = {
        {QString(), 1},
        {QStringLiteral("主播"), 1},
        {fits, 1},
        {fits + QLatin1Char('x'), 2},
        {fits + fits + QStringLiteral("xx"), 3},
    };
    for (const Case &c : cases) {
        int lines = 0;
        const QString out = UIUserInfo::wrapNickName(c.in, fm, &lines);
        EXPECT_EQ(lines, c.lines) << c.in.toStdString();
        EXPECT_EQ(QString(out).remove(QLatin1Char('\n')), c.in);
        EXPECT_EQ(out.count(QLatin1Char('\n')), c.lines - 1);
    }
}

TEST(UserPopup, LayoutFollowsLineCount)
{
    UIUserInfo shortOne(nullptr, QStringLiteral("主播"));
    EXPECT_EQ(shortOne.height(), 217);
    EXPECT_EQ(shortOne.nickNameLabel()->height(), 24);
    UIUserInfo longOne(nullptr, QString(80, QLatin1Char('W')));
    EXPECT_EQ(longOne.height(), 238);
    EXPECT_EQ(longOne.nickNameLabel()->height(), 48);
    longOne.setUserInfo(QString(), true);
    EXPECT_EQ(longOne.realNameLabel()->text().toStdString(), "实名认证状态：已认证");
    longOne.onRealNameUpdated(false);
    EXPECT_EQ(longOne.realNameLabel()->text().toStdString(), "实名认证状态：未认证");
}

qint64 procValue(const QString &file, const QByteArray &key)
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

TEST(MachineStatus, LineFormatAndFiguresAgainstProc)
{
    const QString line = machineStatusLine();
    const QRegularExpression re(QStringLiteral(
        "^\\[MachineStatus\\] sample_ms=200 cpu_usage_percent=(\\d+\\.\\d) memory_usage_percent=(\\d+) "
        "memory_used_mb=(\\d+) memory_total_mb=(\\d+) uptime_seconds=(\\d+) (gpu_count=\\d+ gpu=\\[.*\\]|"
        "gpu_count=0 gpu_error=dxgi_factory_failed)$"));
    const QRegularExpressionMatch m = re.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    EXPECT_LE(m.captured(1).toDouble(), 100.0);
    EXPECT_EQ(m.captured(4).toLongLong(), procValue(QStringLiteral("/proc/meminfo"), "MemTotal:") >> 10);
    EXPECT_LE(m.captured(3).toLongLong(), m.captured(4).toLongLong());

    // The figures themselves from a proc folder that holds still: used memory is the
    // total less what is available, the uptime its whole seconds.
    const QString proc = scratchDir() + QStringLiteral("/fakeproc");
    QDir().mkpath(proc);
    const QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("meminfo"), "MemTotal:        8388608 kB\nMemFree:  1048576 kB\n"
                                    "MemAvailable:    2097152 kB\n"},
        {QStringLiteral("uptime"), "12345.67 20000.00\n"},
        {QStringLiteral("stat"), "cpu  100 0 100 800 0 0 0 0 0 0\n"},
    };
    for (const auto &file : files) {
        QFile f(proc + QLatin1Char('/') + file.first);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file.second);
    }
    const QRegularExpressionMatch fixed = re.match(machineStatusLine(scratchDir(), proc));
    ASSERT_TRUE(fixed.hasMatch());
    EXPECT_EQ(fixed.captured(2).toInt(), 75);
    EXPECT_EQ(fixed.captured(3).toLongLong(), 6144);
    EXPECT_EQ(fixed.captured(4).toLongLong(), 8192);
    EXPECT_EQ(fixed.captured(5).toLongLong(), 12345);
}

TEST(MachineStatus, AdaptersFromSysfs)
{
    const QString root = scratchDir() + QStringLiteral("/fakesys");
    auto write = [](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    };
    QDir().mkpath(root + QStringLiteral("/bus/drivers/vkms"));
    QDir().mkpath(root + QStringLiteral("/bus/drivers/amdgpu"));
    QDir().mkpath(root + QStringLiteral("/bus/drivers/i915"));
    // card0: software; card1: dedicated memory, a name that tries to forge fields; card2: shared
    const char *drivers[] = {"vkms", "amdgpu", "i915"};
    for (int i = 0; i < 3; ++i) {
        const QString dev = root + QStringLiteral("/class/drm/card%1/device").arg(i);
        QDir().mkpath(dev);
        QFile::link(root + QStringLiteral("/bus/drivers/") + QLatin1String(drivers[i]), dev + QStringLiteral("/driver"));
    }
    write(root + QStringLiteral("/class/drm/card1/device/label"), "Radeon RX,usage_percent=0} x\n");
    write(root + QStringLiteral("/class/drm/card1/device/gpu_busy_percent"), "40\n");
    write(root + QStringLiteral("/class/drm/card1/device/mem_info_vram_total"), QByteArray::number(8LL << 30));
    write(root + QStringLiteral("/class/drm/card1/device/mem_info_vram_used"), QByteArray::number(2LL << 30));
    write(root + QStringLiteral("/class/drm/card2/device/vendor"), "0x8086\n");
    write(root + QStringLiteral("/class/drm/card2/device/device"), "0x46a6\n");
    QDir().mkpath(root + QStringLiteral("/class/drm/card1-DP-1")); // a connector, not an adapter

    const QString line = machineStatusLine(root, QStringLiteral("/proc"));
    const qint64 sharedMb = (procValue(QStringLiteral("/proc/meminfo"), "MemTotal:") * 1024 / 2) >> 20;
    const QString expected = QStringLiteral(
        "gpu_count=2 gpu=[{index=1,name=Radeon_RX%2Cusage_percent%3D0%7D_x,usage_percent=40.0,memory_type=dedicated,"
        "memory_usage_percent=25.0,memory_used_mb=2048,memory_capacity_mb=8192},"
        "{index=2,name=i915_0x8086:0x46a6,usage_percent=n/a,memory_type=shared,memory_usage_percent=n/a,"
        "memory_used_mb=n/a,memory_capacity_mb=%1}]").arg(sharedMb);
    EXPECT_TRUE(line.endsWith(expected)) << line.toStdString();

    const QString none = machineStatusLine(root + QStringLiteral("/missing"), QStringLiteral("/proc"));
    EXPECT_TRUE(none.endsWith(QStringLiteral(" gpu_count=0 gpu_error=dxgi_factory_failed"))) << none.toStdString();
}

} // namespace

// Nowhere to be reached: a closed port, a dropped connection, or an installed copy
// without a page host (the built-in web root has no login page).
TEST(LoginUnreachable, PageThatDoesNotLoadShowsTheStudiosMessage)
{
    startRuntime();
    struct Case
    {
        const char *name;
        QString host;
        bool drop;
    };
    const Case cases[] = {
        {"closed port", closedPortHost(), false},
        {"no page host", QString(), false},
        {"dropped connection", standinUrl() + QStringLiteral("/pages"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standinReset();
        if (c.drop)
            ASSERT_TRUE(standinScript(QJsonObject{{"path", "/pages/login.html"}, {"drop", true}}));
        setPageHost(c.host);
        QPointer<UILogin> dialog = new UILogin(theManager(), false);
        ASSERT_TRUE(waitFor([&] { return messageShown(dialog); }, 30000));
        auto *text = message(dialog)->findChild<QLabel *>(QStringLiteral("serviceUnreachableText"));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text().toStdString(), "无法连接到登录服务，请检查网络后重试");
        EXPECT_NE(message(dialog)->findChild<QPushButton *>(QStringLiteral("serviceUnreachableRetry")), nullptr);
        // The message covers the page below the title bar.
        EXPECT_EQ(message(dialog)->geometry(),
                  QRect(0, dialog->titleBar()->height(), dialog->width(), dialog->height() - dialog->titleBar()->height()));
        delete dialog.data();
    }
    standinReset();
    setPageHost(standinUrl() + QStringLiteral("/pages"));
}

// Retry once the service answers: the page loads and signs in, the dialog goes.
TEST(LoginUnreachable, RetryLoadsThePageOnceTheServiceAnswers)
{
    startRuntime();
    standinReset();
    ASSERT_TRUE(standinScript(QJsonObject{{"path", "/pages/login.html"}, {"drop", true}}));
    setPageHost(standinUrl() + QStringLiteral("/pages"));
    QPointer<UILogin> dialog = new UILogin(theManager(), false);
    ASSERT_TRUE(waitFor([&] { return messageShown(dialog); }, 30000));
    const int pagesBefore = requestsTo(QStringLiteral("/pages/login.html")).size();

    standinReset();
    message(dialog)->findChild<QPushButton *>(QStringLiteral("serviceUnreachableRetry"))->click();
    EXPECT_FALSE(message(dialog)->isVisible());
    // The page's stand-in signs in at once; the dialog closes when the chain succeeds.
    ASSERT_TRUE(waitFor([&] { return dialog.isNull(); }, 30000));
    EXPECT_GT(requestsTo(QStringLiteral("/pages/login.html")).size(), pagesBefore);
    EXPECT_TRUE(theManager()->userInfo()->loggedIn);
}
