#include "web/UIWebDialog.h"
#include "web/UIWebWidget.h"
#include "web/WebRuntime.h"

#include "TestCa.h"
#include "TestSupport.h"

#include "config/DevConfig.h"
#include "platform/vellumor/QCefMainApp.h"
#include "platform/vellumor/Vellumor.h"
#include "platform/utility/TlsTrust.h"
#include "quillon/BuildInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace testsupport;

namespace {

// The engine wants shared GL contexts and its schemes before the application exists.
const bool kEarlySetup = [] {
    // The initializer of a constant at namespace scope runs before main, and so before main can
    // construct the application. Moving these calls into a test or a fixture would be too late.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCefMainApp::PrepareProcess();
    return true;
}();

// A view with the test's own methods beside the common ones.
class TestView : public UIWebWidget
{
public:
    explicit TestView(QWidget *parent = nullptr) : UIWebWidget(parent) { resize(640, 480); }

    // The inherited registrations run first, then the test's methods join them on the same
    // browser. The lambdas for reports and frame calls capture this view, since they append to its
    // lists.
    void registerMethods() override
    {
        UIWebBrowser::registerMethods();
        Vellumor *b = browser();
        b->RegisterMethod(QStringLiteral("test_HN_echo"), [](const QJsonValue &d, const Reply &r) { r(d); });
        // Hands back the member "v" exactly as the page sent it, so false, 0 and an empty text
        // travel as real answers. A bridge that took a falsy reply for a missing one would show up
        // here.
        b->RegisterMethod(QStringLiteral("test_HN_falsy"), [](const QJsonValue &d, const Reply &r) {
            r(d.toObject().value(QStringLiteral("v")));
        });
        // This method and test_HN_frame leave their Reply uncalled. They collect what the page
        // sends, and the tests poll the lists.
        b->RegisterMethod(QStringLiteral("test_HN_report"), [this](const QJsonValue &d, const Reply &) {
            reports.append(d.toObject());
        });
        b->RegisterMethod(QStringLiteral("test_HN_frame"), [this](const QJsonValue &d, const Reply &) {
            frameCalls.append(d.toObject().value(QStringLiteral("who")).toString());
        });
    }

    // Counts finished loads, including reloads. A test that expects another load remembers the
    // count first and waits for a higher one, because the count is not reset.
    void OnDocumentComplete() override
    {
        UIWebBrowser::OnDocumentComplete();
        ++completed;
    }

    void open(const QString &url)
    {
        setUrl(url);
        browser()->ShowPage(url, true);
        show();
    }

    QList<QJsonObject> reports;
    QStringList frameCalls;
    int completed = 0;
};

QString page(const QString &name)
{
    return standinUrl() + QStringLiteral("/pages/") + name;
}

void writeDevConfig()
{
    const QString path = DevConfig::filePath();
    QDir().mkpath(QFileInfo(path).path());
    if (QFile::exists(path))
        return;
    QSettings s(path, QSettings::IniFormat);
    s.setValue(QStringLiteral("App/h5Host"), standinUrl());
    s.sync();
}

// Can be called at the top of any test: it returns at once when the runtime is already there, so
// tests share one runtime and can also be run singly. The configuration is written before the
// start, so that the host is in place when the runtime comes up.
void startRuntime()
{
    if (cefMainApp())
        return;
    writeDevConfig();
    initCefMainApp(nullptr, nullptr, QString(), scratchDir() + QStringLiteral("/webpage"));
}

class RuntimeEnvironment : public ::testing::Environment
{
public:
    // Runs after the last test of the program. A test may have shut the runtime down already, as
    // the storage child does, so this can be a second call in the same process.
    void TearDown() override { shutdownCefMainApp(); }
};
// googletest takes ownership of the environment and deletes it, so nothing here may. The pointer
// exists to have the registration run before main.
const auto *kEnv = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// Walks the log backwards, so the newest request for the path wins over those of earlier tests.
// The query is logged apart from the path, so "/echo" matches whatever the query was. With no
// match the object is empty and its members read as empty texts or 0.
QJsonObject lastRequest(const QString &path)
{
    const QList<QJsonObject> all = standinRequests();
    for (int i = all.size() - 1; i >= 0; --i) {
        if (all[i].value(QStringLiteral("path")).toString() == path)
            return all[i];
    }
    return QJsonObject();
}

// Reads the largest resident size this process has reached, which the kernel gives in kB. A line
// "VmHWM:  204800 kB" loses its six-character label, is trimmed and split at the space, and 204800
// / 1024 gives 200. The render processes are not included. The result is -1 when the file or the
// line cannot be read.
qint64 peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024;
    }
    return -1;
}

// A page of the allowed origin that makes the calls a test hands it (calls.html).
class CallingPage
{
public:
    // Waits for the page's first report, the sign that its script is running and can take calls. A
    // timeout does not fail here; it leaves ready false, and tests assert ready before their first
    // call.
    CallingPage()
    {
        view.open(page(QStringLiteral("calls.html")));
        ready = waitFor([&] { return !view.reports.isEmpty(); }, 60000);
    }

    // The native answer to the page's call, or {"none": true} when none came within
    // waitMs (for methods that answer nothing).
    QJsonValue call(const QString &method, const QJsonValue &data, int waitMs = 0,
                    const QString &fill = QString(), int bytes = 0)
    {
        // The order for the page: which native method to call and with what data. The optional
        // members are added just when asked for, so the page can tell a plain call from one with a
        // time limit or generated content.
        QJsonObject c{{"method", method}, {"data", data}};
        if (waitMs > 0)
            c.insert(QStringLiteral("waitMs"), waitMs);
        // Tests isNull and not isEmpty: the default QString() means no filling, while a text that
        // is empty but not null still sends both members. Filling lets the page make large texts
        // itself, so the test need not send megabytes to it first.
        if (!fill.isNull()) {
            c.insert(QStringLiteral("fill"), fill);
            c.insert(QStringLiteral("bytes"), bytes);
        }
        // The answer comes through a callback, so a separate flag says whether it came. The value
        // alone could not, since an empty or null answer is possible.
        bool got = false;
        QJsonValue answer;
        view.browser()->InvokeJSMethod(QStringLiteral("test_NH_call"), c, [&](const QJsonValue &v) {
            got = true;
            answer = v;
        });
        // On a timeout a plain text is returned. It equals none of the replies the tests compare
        // with, and read as an object it is empty, so the caller's own expectations fail.
        if (!waitFor([&] { return got; }, 60000))
            return QJsonValue(QStringLiteral("no answer from the page"));
        // The page wraps the outcome, so "no answer" and "an answer that is empty" stay apart: the
        // first becomes {"none": true}, the second is whatever stands under "answer".
        const QJsonObject o = answer.toObject();
        return o.contains(QStringLiteral("none")) ? QJsonValue(QJsonObject{{"none", true}})
                                                  : o.value(QStringLiteral("answer"));
    }

    TestView view;
    bool ready = false;
};

// argv[0] of the process and of its ancestors, nearest first
QStringList commandChain(qint64 pid)
{
    // Climbs from the process through its parents, taking at most five of them. It ends early at
    // process 1 or when a /proc file cannot be read, for instance because the process is gone, and
    // returns what it has so far.
    QStringList chain;
    for (int depth = 0; depth < 5 && pid > 1; ++depth) {
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmd.open(QIODevice::ReadOnly))
            break;
        // The arguments in cmdline are separated by NUL characters, so the piece before the first
        // one is argv[0]: "/opt/a\0--b\0" gives "/opt/a".
        chain.append(QString::fromLocal8Bit(cmd.readAll().split('\0').value(0)));
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            break;
        // Stays 0 if no PPid line is found, which ends the loop through its pid > 1 condition.
        qint64 parent = 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                parent = line.mid(5).trimmed().toLongLong();
        }
        pid = parent;
    }
    return chain;
}

} // namespace

// googletest runs suites in the order in which a file first names them, so this test has to stay
// at the top. It plants an old cache and checks that starting the runtime removes it, which works
// once per process.
TEST(WebPaths, HttpCacheLivesInTheCacheFolderNotAmongTheData)
{
    // a cache an earlier version left among the data goes
    const QString oldCache = webDataPath(QStringLiteral("cache"));
    QFile stale(oldCache + QStringLiteral("/index"));
    // QFile creates no folders, so this also needs the old cache folder to exist by now. Without
    // the planted file the later check for its absence would prove nothing.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    ASSERT_FALSE(cefMainApp()) << "runs first, before any test starts the runtime";
    startRuntime();
    const QString cache = env("XDG_CACHE_HOME") + QStringLiteral("/ZyOrvenna/Web");
    EXPECT_EQ(cefMainApp()->profile()->cachePath(), cache);
    EXPECT_FALSE(QFileInfo::exists(oldCache));

    TestView view;
    view.open(page(QStringLiteral("bridge.html")));
    ASSERT_TRUE(waitFor([&] { return view.completed > 0; }, 60000));
    // The engine writes its cache in its own time, possibly after the page has completed, so the
    // folder is polled. This shows that the path set on the profile is really used.
    EXPECT_TRUE(waitFor([&] { return !QDir(cache).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot); }, 30000));
}

TEST(WebBridge, PageCallsAreAnsweredAndNativeCallsReachThePage)
{
    startRuntime();
    TestView view;
    view.open(page(QStringLiteral("bridge.html")));
    // The page runs its whole series of calls by itself and sends the outcome as one report.
    // Everything up to the native calls below is read from that report or from the server's log.
    ASSERT_TRUE(waitFor([&] { return !view.reports.isEmpty(); }, 60000));
    const QJsonObject r = view.reports.first();
    EXPECT_TRUE(r.value(QStringLiteral("allAnswered")).toBool());

    // numbered calls: 2 and 3, each answer at its own callback
    EXPECT_EQ(r.value(QStringLiteral("mids")).toArray(), (QJsonArray{2, 3}));
    EXPECT_EQ(r.value(QStringLiteral("onceAnswers")).toObject(), (QJsonObject{{"first", 1}, {"second", 2}}));
    // plain calls share the bare key: both answers reach the later callback
    EXPECT_FALSE(r.value(QStringLiteral("firstPlainCalled")).toBool());
    EXPECT_EQ(r.value(QStringLiteral("plainAnswers")).toArray(), (QJsonArray{10, 11}));
    EXPECT_EQ(r.value(QStringLiteral("canEcho")), QJsonValue(true));
    EXPECT_EQ(r.value(QStringLiteral("canNobody")), QJsonValue(false));
    // The three values went through test_HN_falsy one by one. Comparing the array also checks
    // their types, so false must not come back as 0 or as an empty text.
    EXPECT_EQ(r.value(QStringLiteral("falsy")).toArray(), (QJsonArray{false, 0, QString()}));
    EXPECT_EQ(r.value(QStringLiteral("setReply")).toString(), "invokeSucced");
    EXPECT_EQ(r.value(QStringLiteral("stored")).toString(), "kept");
    EXPECT_EQ(r.value(QStringLiteral("afterRemove")).toString(), "");
    EXPECT_EQ(r.value(QStringLiteral("closePage")).toString(), "obj");
    const QJsonObject info = r.value(QStringLiteral("info")).toObject();
    EXPECT_EQ(info.value(QStringLiteral("nimboVersion")).toString(), BuildInfo::kVersion);
    EXPECT_EQ(info.value(QStringLiteral("plat")).toInt(), 250828);
    EXPECT_FALSE(info.value(QStringLiteral("deviceId")).toString().isEmpty());

    // the page's request went out as JSON, with its own _t kept
    const QJsonObject request = r.value(QStringLiteral("request")).toObject();
    EXPECT_EQ(request.value(QStringLiteral("status")).toInt(), 200);
    EXPECT_EQ(request.value(QStringLiteral("errcode")).toInt(), 0);
    // Reads what the server received, not what the page believes it sent. The log is shared
    // between tests, so this relies on the page's own request being the newest one for /echo.
    const QJsonObject echo = lastRequest(QStringLiteral("/echo"));
    EXPECT_EQ(echo.value(QStringLiteral("method")).toString(), "POST");
    EXPECT_EQ(echo.value(QStringLiteral("rawQuery")).toString(), "_t=5");
    EXPECT_EQ(echo.value(QStringLiteral("body")).toString(), "{\"a\":1}");
    // the user's identity never goes to a host outside the platform's
    const QJsonObject foreign = r.value(QStringLiteral("foreignIdentity")).toObject();
    EXPECT_EQ(foreign.value(QStringLiteral("errcode")).toInt(), -1);

    // native -> page, with answers that are falsy but real
    struct Case { QJsonValue sent; QJsonValue expected; };
    // Four of the answers must arrive unchanged, so 0 stays 0 and false stays false. Null is the
    // exception: it reaches the callback as an empty object.
    const Case cases[] = {
        {QJsonValue(false), QJsonValue(false)},
        {QJsonValue(0), QJsonValue(0)},
        {QJsonValue(QString()), QJsonValue(QString())},
        {QJsonValue(QStringLiteral("pong")), QJsonValue(QStringLiteral("pong"))},
        {QJsonValue(QJsonValue::Null), QJsonValue(QJsonObject())},
    };
    for (const Case &c : cases) {
        // The flag is needed because several expected answers are falsy; looking at the value
        // would not tell false from an answer still on its way.
        bool got = false;
        QJsonValue answer;
        view.browser()->InvokeJSMethod(QStringLiteral("test_NH_ping"), QJsonObject{{"answer", c.sent}},
                                       [&](const QJsonValue &v) { got = true; answer = v; });
        ASSERT_TRUE(waitFor([&] { return got; }, 20000));
        EXPECT_EQ(answer, c.expected);
    }
    // a function the page removed is not called, so its callback never runs
    bool removedAnswered = false;
    view.browser()->InvokeJSMethod(QStringLiteral("test_NH_removed"), QJsonObject(),
                                   [&](const QJsonValue &) { removedAnswered = true; });
    // Serves as a fence. The ping is sent after the call to the removed function, so once it has
    // answered, the earlier call has had its turn and the flag can be judged without a fixed
    // delay.
    bool pinged = false;
    view.browser()->InvokeJSMethod(QStringLiteral("test_NH_ping"), QJsonObject{{"answer", 1}},
                                   [&](const QJsonValue &) { pinged = true; });
    ASSERT_TRUE(waitFor([&] { return pinged; }, 20000));
    EXPECT_FALSE(removedAnswered);
}

TEST(WebBridge, SameOriginFrameReachesNativeAndForeignFrameDoesNot)
{
    startRuntime();
    TestView view;
    view.open(page(QStringLiteral("frames.html")));
    ASSERT_TRUE(waitFor([&] { return !view.reports.isEmpty(); }, 60000));
    // Each frame's own findings stand under its name. They show what the frame could see; the
    // frameCalls checks further down show what actually reached native code, which is the stronger
    // evidence.
    const QJsonObject frames = view.reports.first().value(QStringLiteral("frames")).toObject();
    const QJsonObject same = frames.value(QStringLiteral("same")).toObject();
    const QJsonObject cross = frames.value(QStringLiteral("cross")).toObject();
    EXPECT_TRUE(same.value(QStringLiteral("hasBridge")).toBool());
    EXPECT_TRUE(same.value(QStringLiteral("hasNativeObject")).toBool());
    EXPECT_FALSE(cross.value(QStringLiteral("hasBridge")).toBool());
    EXPECT_FALSE(cross.value(QStringLiteral("hasNativeObject")).toBool());
    // give any stray message time to arrive before judging what reached native
    waitFor([] { return false; }, 1500);
    EXPECT_TRUE(view.frameCalls.contains(QStringLiteral("same")));
    EXPECT_FALSE(view.frameCalls.contains(QStringLiteral("cross")));
    EXPECT_FALSE(view.frameCalls.contains(QStringLiteral("cross-raw")));
}

TEST(WebBridge, PageOfAnotherHostGetsNoBridge)
{
    startRuntime();
    TestView view;
    // localhost is not the configured page host: same server, no bridge
    view.open(QStringLiteral("http://localhost:%1/pages/bridge.html").arg(QUrl(standinUrl()).port()));
    // Waits for the load and not for a report, since the expected outcome is that no report comes.
    ASSERT_TRUE(waitFor([&] { return view.completed > 0; }, 60000));
    // A condition that is never true makes waitFor use up its whole time, and its false result is
    // dropped on purpose. The page gets 1.5 seconds after loading in which a report could still
    // arrive.
    waitFor([] { return false; }, 1500);
    EXPECT_TRUE(view.reports.isEmpty());
}

TEST(WebView, RenderProcessEndRecreatesThePageFiveTimes)
{
    startRuntime();
    TestView view;
    view.open(page(QStringLiteral("plain.html")));
    // Both conditions matter: the count of 1 is the base for the reload checks, and the process id
    // is needed for the kill.
    ASSERT_TRUE(waitFor([&] { return view.completed == 1 && view.browser()->GetRenderProcessId() > 0; }, 60000));
    // pages run in Corvane, the program beside this one
    const QString corvane = QCoreApplication::applicationDirPath() + QStringLiteral("/Corvane");
    // The render process may have been started through helper processes, so the program is looked
    // for anywhere in the chain of ancestors and not just in the process itself.
    const QStringList chain = commandChain(view.browser()->GetRenderProcessId());
    EXPECT_TRUE(chain.contains(corvane)) << chain.join(QLatin1Char(' ')).toStdString();
    // Kills 1 to 5 must each bring the page back in a new process; kill 6 must be counted but
    // bring nothing back.
    for (int kill = 1; kill <= 6; ++kill) {
        const qint64 pid = view.browser()->GetRenderProcessId();
        // A pid of 0 passed to kill would signal this program's own process group, and -1 nearly
        // every process it may signal, so the test must stop here without a real one.
        ASSERT_GT(pid, 0) << "kill " << kill;
        // Read before the kill, so that a quick reload cannot slip in before the count is taken.
        const int before = view.completed;
        ::kill(pid_t(pid), SIGKILL);
        ASSERT_TRUE(waitFor([&] { return view.crashCount() == kill; }, 30000)) << "kill " << kill;
        if (kill <= 5) {
            // A higher count alone is not enough for the next round, which needs a live process to
            // kill. The comparison with the old pid excludes the one just killed, which may still
            // be reported for a moment.
            ASSERT_TRUE(waitFor([&] {
                return view.completed > before && view.browser()->GetRenderProcessId() > 0
                       && view.browser()->GetRenderProcessId() != pid;
            }, 60000)) << "kill " << kill;
        }
    }
    // the sixth end leaves the page dead
    waitFor([] { return false; }, 2000);
    // A missing window handle shows that no new page was made after the sixth end, while the crash
    // itself was still counted.
    EXPECT_EQ(view.browser()->GetWindowHandle(), nullptr);
    EXPECT_EQ(view.crashCount(), 6);
}

TEST(WebView, NativeCookiesReachTheServerAndGoWhenCleared)
{
    startRuntime();
    const QString host = QUrl(standinUrl()).host();
    Vellumor::SetDefaultCookie(host, {{QStringLiteral("qk"), QStringLiteral("v1")}}, true);
    // The page is opened once the store lists the cookie. Opened earlier, its request could leave
    // without the cookie and the check would fail by chance.
    ASSERT_TRUE(waitFor([&] { return cefMainApp()->cookiesOf(host).size() == 1; }));
    TestView view;
    view.open(standinUrl() + QStringLiteral("/echo?cookie=1"));
    ASSERT_TRUE(waitFor([&] { return view.completed > 0; }, 60000));
    QJsonObject req = lastRequest(QStringLiteral("/echo"));
    EXPECT_EQ(req.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Cookie")).toString(), "qk=v1");

    // An empty set of cookies clears those of the host. The wait then confirms that the store is
    // empty before the next request goes out.
    Vellumor::SetDefaultCookie(host, {}, true);
    ASSERT_TRUE(waitFor([&] { return cefMainApp()->cookiesOf(host).isEmpty(); }));
    const int before = view.completed;
    // The query differs from the first load, so the check of rawQuery proves that the log entry is
    // the new request and not the old one, which did carry the cookie.
    view.browser()->ShowPage(standinUrl() + QStringLiteral("/echo?cookie=2"), true);
    ASSERT_TRUE(waitFor([&] { return view.completed > before; }, 60000));
    req = lastRequest(QStringLiteral("/echo"));
    EXPECT_EQ(req.value(QStringLiteral("rawQuery")).toString(), "cookie=2");
    EXPECT_FALSE(req.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("Cookie")));
}

TEST(WebView, CookiesInstalledForHttpsStayOffPlainHttp)
{
    startRuntime();
    const QString host = QUrl(standinUrl()).host();
    Vellumor::SetDefaultCookie(host, {{QStringLiteral("sk"), QStringLiteral("s1")}}, true, true);
    ASSERT_TRUE(waitFor([&] { return cefMainApp()->cookiesOf(host).size() == 1; }));
    EXPECT_TRUE(cefMainApp()->cookiesOf(host).first().isSecure());
    TestView view;
    view.open(standinUrl() + QStringLiteral("/echo?cookie=secure"));
    ASSERT_TRUE(waitFor([&] { return view.completed > 0; }, 60000));
    const QJsonObject req = lastRequest(QStringLiteral("/echo"));
    EXPECT_EQ(req.value(QStringLiteral("rawQuery")).toString(), "cookie=secure");
    EXPECT_FALSE(req.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("Cookie")));
    // The profile is shared, so the cookie is removed and its removal awaited before other tests
    // count cookies of this host.
    Vellumor::SetDefaultCookie(host, {}, true);
    ASSERT_TRUE(waitFor([&] { return cefMainApp()->cookiesOf(host).isEmpty(); }));
}

// A page comes only from a server whose certificate the engine, or the extra CA of the
// settings, vouches for; a refused one is not asked for the page at all.
TEST(WebView, PagesOfAnUncertifiedServerAreRefused)
{
    startRuntime();
    TestCa ca;
    ASSERT_TRUE(ca.ok);
    // With this CA set, "good" is accepted. The other two must be refused all the same, so adding
    // a CA does not loosen the checks of issuer and host name.
    ASSERT_TRUE(TlsTrust::setExtraCaFile(ca.caFile()));
    const QUrl standin(standinUrl());
    const QString target = QStringLiteral("%1:%2").arg(standin.host()).arg(standin.port());
    const struct {
        const char *cert;
        bool shown;
    } cases[] = {{"selfsigned", false}, {"wronghost", false}, {"good", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cert);
        TlsFront front(target, ca.certFile(c.cert), ca.keyFile(c.cert));
        ASSERT_GT(front.port, 0);
        TestView view;
        const QString query = QStringLiteral("tls=%1").arg(c.cert);
        view.open(QStringLiteral("https://localhost:%1/echo?%2").arg(front.port).arg(query));
        // Looks for the case's own query in the newest /echo request. The text is captured by
        // value, and "tls=good" cannot be mistaken for a request of another case.
        const auto asked = [query] { return lastRequest(QStringLiteral("/echo")).value(QStringLiteral("rawQuery")).toString() == query; };
        if (c.shown) {
            EXPECT_TRUE(waitFor(asked, 60000));
            continue;
        }
        // A refusal is judged after the engine has at least connected; otherwise a page that was
        // slow to start would pass as refused. Two further seconds then give a late request time
        // to show.
        QStringList seen;
        ASSERT_TRUE(waitFor([&] { return !(seen = front.connections()).isEmpty(); }, 60000));
        waitFor([] { return false; }, 2000);
        EXPECT_FALSE(asked());
        for (const QString &conn : front.connections())
            EXPECT_TRUE(conn.contains(QLatin1String("bytes=0"))) << conn.toStdString();
    }
    // The setting belongs to the whole process, so it is cleared for the tests that follow.
    TlsTrust::setExtraCaFile(QString());
}

TEST(WebView, PageAsksForASizeAndGetsNoMoreThanTheScreen)
{
    startRuntime();
    UIWebDialog dialog(nullptr, UIWebDialog::Options{-1, true});
    dialog.show();
    ASSERT_TRUE(dialog.screen());
    const QRect screen = dialog.screen()->availableGeometry();
    const int title = 48; // the dialog's own title bar above the page
    struct Case { QJsonValue width; QJsonValue height; QSize expected; };
    // The requested height is that of the page and the title bar comes on top, so 400 x 300 gives
    // a dialog of 400 x 348. The screen limit applies to the sum, title included. 1e12 does not
    // fit an int, so the limit has to take effect before the number is converted.
    const Case cases[] = {
        {400, 300, QSize(400, 300 + title)},
        {1e12, 1e12, screen.size()},
        {16777215, 300, QSize(screen.width(), 300 + title)},
        {500, 1e9, QSize(500, screen.height())},
    };
    for (const Case &c : cases) {
        bool answered = false;
        // Called on the dialog directly, without a page. The flag is checked with no wait in
        // between, so the method must answer before it returns.
        dialog.common_HN_changeFrmSize(QJsonObject{{"width", c.width}, {"height", c.height}},
                                       [&](const QJsonValue &) { answered = true; });
        EXPECT_TRUE(answered);
        EXPECT_EQ(dialog.geometry().size(), c.expected) << c.width.toDouble() << " x " << c.height.toDouble();
        // Size alone is not enough: a dialog that fits could still reach over the edge after
        // growing, so its position is checked as well.
        EXPECT_TRUE(screen.contains(dialog.geometry())) << c.width.toDouble() << " x " << c.height.toDouble();
    }
}

TEST(WebView, EveryWindowSizeAPageAsksForStaysWithinTheScreen)
{
    startRuntime();
    CallingPage p;
    ASSERT_TRUE(p.ready);
    ASSERT_TRUE(p.view.screen());
    const QRect screen = p.view.screen()->availableGeometry();
    const QSize fit = screen.size();
    const QString url = page(QStringLiteral("plain.html"));
    // openNimboBrowser: the dialog's size and the maximum that its "min" sizes become
    struct Open { const char *name; QJsonObject data; QSize size; QSize maximum; };
    // The "min" members end up as the dialog's maximum size: "ordinary" opens at 640 x 400 and may
    // grow to 700 x 500. Without them the maximum equals the size, as in "texts", which also shows
    // that numbers given as text are accepted. The invalid QSize() of "negative" means that no
    // exact size is expected.
    const Open opens[] = {
        {"ordinary", {{"url", url}, {"width", 640}, {"height", 400}, {"minWidth", 700}, {"minHeight", 500}},
         QSize(640, 400), QSize(700, 500)},
        {"30000 everywhere", {{"url", url}, {"width", 30000}, {"height", 30000}, {"minWidth", 30000},
                              {"minHeight", 30000}}, fit, fit},
        {"huge size, no min", {{"url", url}, {"width", 1e12}, {"height", 30000}}, fit, fit},
        {"huge min only", {{"url", url}, {"width", 500}, {"height", 300}, {"minWidth", 1e9}, {"minHeight", 30000}},
         QSize(500, 300), fit},
        {"texts", {{"url", url}, {"width", "30000"}, {"height", "640"}}, QSize(fit.width(), qMin(640, fit.height())),
         QSize(fit.width(), qMin(640, fit.height()))},
        {"negative", {{"url", url}, {"width", -30000}, {"height", -30000}, {"minWidth", 700}, {"minHeight", 500}},
         QSize(), QSize(700, 500)},
    };
    for (const Open &o : opens) {
        SCOPED_TRACE(o.name);
        EXPECT_EQ(p.call(QStringLiteral("common_HN_openNimboBrowser"), o.data), QJsonValue("invokeSucced"));
        UIWebDialog *dialog = nullptr;
        // The reply to the page does not promise a visible dialog yet, so the view's children are
        // searched until one shows.
        ASSERT_TRUE(waitFor([&] {
            const QList<UIWebDialog *> all = p.view.findChildren<UIWebDialog *>();
            dialog = all.isEmpty() ? nullptr : all.last();
            return dialog && dialog->isVisible();
        }));
        waitFor([] { return false; }, 300); // painted at its size
        printf("[ info ] %s: dialog %dx%d, peak memory of the process %lld MiB\n", o.name, dialog->width(),
               dialog->height(), peakMemoryMiB());
        // Skipped for the invalid QSize(), whose width and height are -1. The upper limits below
        // still hold for that case.
        if (o.size.isValid()) {
            EXPECT_EQ(dialog->size(), o.size);
        }
        EXPECT_LE(dialog->width(), fit.width());
        EXPECT_LE(dialog->height(), fit.height());
        EXPECT_EQ(dialog->maximumSize(), o.maximum);
        // Deleting the dialog also takes it out of the view's children, so the next round cannot
        // find this one again in place of its own.
        delete dialog;
    }
    // changeFrmSize of a view that is a window of its own
    struct Change { QJsonValue width; QJsonValue height; QSize expected; };
    // The view is a window without the dialog's title bar, so the expected heights are exactly
    // those requested: 1e12 x 200 gives the full screen width and a height of 200.
    const Change changes[] = {
        {400, 300, QSize(400, 300)},
        {30000, 30000, fit},
        {1e12, 200, QSize(fit.width(), 200)},
    };
    for (const Change &c : changes) {
        EXPECT_EQ(p.call(QStringLiteral("common_HN_changeFrmSize"), QJsonObject{{"width", c.width}, {"height", c.height}}),
                  QJsonValue("invokeSucced"));
        EXPECT_EQ(p.view.size(), c.expected) << c.width.toVariant().toString().toStdString();
        EXPECT_TRUE(screen.contains(p.view.geometry()));
    }
}

// Whether the stand-in logged a request whose query holds this text.
bool standinSaw(const QString &queryPart)
{
    // Searches the whole log for a part of the query, so a mark must be unique among all requests
    // of the run. "hdrcase=1", for example, would also match "hdrcase=12".
    for (const QJsonObject &r : standinRequests()) {
        if (r.value(QStringLiteral("rawQuery")).toString().contains(queryPart))
            return true;
    }
    return false;
}

TEST(WebRequests, PageHeadersAreTokensWithCleanValuesAndNeverTheClientsOwn)
{
    startRuntime();
    CallingPage p;
    ASSERT_TRUE(p.ready);
    struct Case { const char *name; QJsonObject headers; bool sent; };
    // Valid headers and empty values go through; a line break or NUL in a value, a malformed name
    // or a name reserved to the client refuses the whole request. The lower-case "cookie" shows
    // that case does not matter for reserved names. The NUL case gives fromUtf8 a length, because
    // without one the text would end after "v".
    const Case cases[] = {
        {"ordinary", {{"X-Page", "v1"}, {"Accept", "application/json"}}, true},
        {"empty members are left out", {{"X-Empty", ""}, {"X-Page", "v2"}}, true},
        {"CR LF in a value", {{"X-A", "v\r\nX-Injected: 1"}}, false},
        {"LF in a value", {{"X-A", "v\nX-Injected: 2"}}, false},
        {"CR in a value", {{"X-A", "v\rX-Injected: 3"}}, false},
        {"NUL in a value", {{"X-A", QString::fromUtf8("v\0w", 4)}}, false},
        {"space in a name", {{"X Bad", "v"}}, false},
        {"line break in a name", {{"X-A: v\r\nX-Injected", "1"}}, false},
        {"colon in a name", {{"X-A:", "v"}}, false},
        {"Host", {{"Host", "elsewhere.example"}}, false},
        {"Cookie", {{"cookie", "ppinf=stolen"}}, false},
        {"Content-Length", {{"Content-Length", "0"}}, false},
        {"Transfer-Encoding", {{"Transfer-Encoding", "chunked"}}, false},
        {"Connection", {{"Connection", "close"}}, false},
        {"User-Agent", {{"User-Agent", "not the studio"}}, false},
        {"identity header", {{"PP-GID", "someone-else"}}, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Numbers the requests from 1. The two that are sent carry 1 and 2, and neither contains a
        // mark of the refused ones, 3 to 16, so standinSaw cannot confuse them.
        const QString mark = QStringLiteral("hdrcase=%1").arg(++n);
        const QJsonValue answer = p.call(QStringLiteral("common_HN_sendRequest"),
            QJsonObject{{"url", standinUrl() + QStringLiteral("/echo?") + mark}, {"method", "POST"},
                        {"data", "a=1"}, {"headers", c.headers}});
        const QJsonObject reply = answer.toObject();
        if (c.sent) {
            EXPECT_EQ(reply.value(QStringLiteral("status")).toInt(), 200);
            const QJsonObject logged = lastRequest(QStringLiteral("/echo"));
            EXPECT_TRUE(logged.value(QStringLiteral("rawQuery")).toString().startsWith(mark));
            const QJsonObject got = logged.value(QStringLiteral("headers")).toObject();
            for (auto it = c.headers.begin(); it != c.headers.end(); ++it) {
                // Empty values are passed over because such headers are left out of the request;
                // the check after the loop confirms that for X-Empty.
                if (!it.value().toString().isEmpty()) {
                    EXPECT_EQ(got.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
                }
            }
            EXPECT_FALSE(got.contains(QStringLiteral("X-Empty")));
        } else {
            EXPECT_EQ(reply.value(QStringLiteral("errcode")).toInt(), -1);
            EXPECT_EQ(reply.value(QStringLiteral("errmsg")).toString(), "不允许的请求头");
            // A status of 0 means that the reply holds no HTTP status, as fits a request refused
            // before it was sent.
            EXPECT_EQ(reply.value(QStringLiteral("status")).toInt(), 0);
            EXPECT_FALSE(standinSaw(mark)) << "a refused request is never sent";
        }
    }
    // A last look over the whole log: even if a refusal was reported correctly, no request may
    // have arrived with a header smuggled in through a line break.
    for (const QJsonObject &r : standinRequests()) {
        EXPECT_FALSE(r.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("X-Injected")));
    }
}

TEST(WebRequests, PageRequestsReachTheServicesAndPublicAddressesOnly)
{
    startRuntime();
    CallingPage p;
    ASSERT_TRUE(p.ready);
    const QString port = QString::number(QUrl(standinUrl()).port());
    const QString local = QStringLiteral("http://localhost:") + port + QStringLiteral("/echo?");
    struct Case { const char *name; QString url; QString mark; bool reached; };
    // The configured host is reached, while the same server under another loopback name or address
    // is not, so the choice rests on the configured host. In the redirect case the target is
    // percent-encoded and its "=" becomes "%3D". The mark therefore does not occur in the query of
    // the first request, and would be seen just if the redirect were followed.
    const Case cases[] = {
        {"the configured service host", standinUrl() + QStringLiteral("/echo?addr=service"), "addr=service", true},
        {"loopback by another name", local + QStringLiteral("addr=localhost"), "addr=localhost", false},
        {"loopback by another address", QStringLiteral("http://127.0.0.5:") + port + QStringLiteral("/echo?addr=127-5"),
         "addr=127-5", false},
        {"IPv6 loopback", QStringLiteral("http://[::1]:") + port + QStringLiteral("/echo?addr=v6"), "addr=v6", false},
        {"redirect to loopback", standinUrl() + QStringLiteral("/redirect?to=")
             + QString::fromLatin1(QUrl::toPercentEncoding(local + QStringLiteral("addr=redirected"))),
         "addr=redirected", false},
        {"link-local", QStringLiteral("http://169.254.169.254/latest/meta-data?addr=meta"), "addr=meta", false},
        {"private", QStringLiteral("http://192.168.0.1/?addr=lan"), "addr=lan", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject reply = p.call(QStringLiteral("common_HN_sendRequest"), QJsonObject{{"url", c.url}}).toObject();
        if (c.reached) {
            EXPECT_EQ(reply.value(QStringLiteral("status")).toInt(), 200);
            EXPECT_TRUE(standinSaw(c.mark));
        } else {
            EXPECT_EQ(reply.value(QStringLiteral("errcode")).toInt(), -1);
            EXPECT_EQ(reply.value(QStringLiteral("errmsg")).toString(), "不允许的请求地址");
            EXPECT_FALSE(standinSaw(c.mark)) << "nothing reached the local address";
        }
    }
}

TEST(WebStorage, PageStorageIsBoundedPerValueAndInTotal)
{
    startRuntime();
    CallingPage p;
    ASSERT_TRUE(p.ready);
    const QString setItem = QStringLiteral("storage_HN_setItem");
    // Turns a reply into its error text, or into an empty text when it was not refused. Callers
    // can so test for acceptance and read the reason from one value.
    const auto refusal = [](const QJsonValue &answer) {
        return answer.toObject().value(QStringLiteral("errcode")).toInt() == -1
                   ? answer.toObject().value(QStringLiteral("errmsg")).toString()
                   : QString();
    };
    const auto get = [&](const QString &key) {
        return p.call(QStringLiteral("storage_HN_getItem"), QJsonObject{{"key", key}}).toString();
    };
    // one value too large, one key too long: refused, nothing kept
    EXPECT_TRUE(refusal(p.call(setItem, QJsonObject{{"key", "huge"}}, 0, QStringLiteral("value"), 300 * 1024))
                    .startsWith(QStringLiteral("存储的值过大")));
    // A key without a stored value reads as an empty text, so this shows that no shortened piece
    // of the large value was kept.
    EXPECT_EQ(get(QStringLiteral("huge")), "");
    // Here the page generates the key and not the value: 2000 characters under "key", next to a
    // value of one character, so the value cannot be the cause of the refusal.
    EXPECT_TRUE(refusal(p.call(setItem, QJsonObject{{"value", "v"}}, 0, QStringLiteral("key"), 2000))
                    .startsWith(QStringLiteral("存储的键过长")));
    // values that fit, until the whole store is full
    const int valueChars = 200 * 1024;
    QStringList kept;
    QString full;
    // Ten values of 204800 characters make 2048000, which is below 2 MiB (2097152); an eleventh
    // would make 2252800. The refusal is thus expected at i = 10. The limit of 12 ends the loop if
    // none comes, and the check after it then fails on the empty text.
    for (int i = 0; i < 12 && full.isEmpty(); ++i) {
        const QString key = QStringLiteral("bulk%1").arg(i);
        const QJsonValue answer = p.call(setItem, QJsonObject{{"key", key}}, 0, QStringLiteral("value"), valueChars);
        full = refusal(answer);
        if (full.isEmpty()) {
            EXPECT_EQ(answer, QJsonValue("invokeSucced"));
            kept << key;
        }
    }
    EXPECT_TRUE(full.startsWith(QStringLiteral("存储空间已满"))) << full.toStdString();
    EXPECT_EQ(kept.size(), 10);
    // a value written again takes its own room, not more; a removed one frees it
    EXPECT_EQ(p.call(setItem, QJsonObject{{"key", kept.first()}}, 0, QStringLiteral("value"), valueChars),
              QJsonValue("invokeSucced"));
    EXPECT_EQ(p.call(QStringLiteral("storage_HN_removeItem"), QJsonObject{{"key", kept.first()}}),
              QJsonValue("invokeSucced"));
    // Ten values already filled the store, so a new key of this size fits just because the removal
    // gave back the room of the first one.
    EXPECT_EQ(p.call(setItem, QJsonObject{{"key", "after"}}, 0, QStringLiteral("value"), valueChars),
              QJsonValue("invokeSucced"));
    // Keeps the list equal to what is really stored, for the clean-up at the end.
    kept.removeFirst();
    kept << QStringLiteral("after");
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(get(QStringLiteral("after")).size(), valueChars);
    printf("[ info ] a 200 KiB item read back in %lld ms; storage.ini holds %lld bytes\n",
           static_cast<long long>(t.elapsed()),
           static_cast<long long>(QFileInfo(webDataPath() + QStringLiteral("/storage.ini")).size()));
    // Measures the file itself, because its encoding and the keys take room beyond the values. 64
    // KiB is allowed for that on top of 2 MiB.
    EXPECT_LE(QFileInfo(webDataPath() + QStringLiteral("/storage.ini")).size(), 2 * 1024 * 1024 + 64 * 1024);
    // Empties the store again. It lies on disk and is used by the storage test with child
    // processes too, which would otherwise meet a nearly full store.
    for (const QString &key : kept)
        p.call(QStringLiteral("storage_HN_removeItem"), QJsonObject{{"key", key}});
}

TEST(WebBridge, APagesLogLinesAreBounded)
{
    startRuntime();
    // Capturing begins before the page opens, so that none of its lines can be missed.
    captureLogs();
    CallingPage p;
    ASSERT_TRUE(p.ready);
    // Gives the length of the longest logged line that contains the text, or 0 if there is none.
    // An upper limit alone would pass without any line, so the tests first make sure that one was
    // logged.
    const auto longest = [](const QString &fragment) {
        int n = 0;
        for (const QString &line : logLines(fragment))
            n = qMax(n, int(line.size()));
        return n;
    };
    // a short line is logged whole and answered with nothing, as always
    EXPECT_EQ(p.call(QStringLiteral("common_HN_logger"), QJsonValue("short page line"), 1500),
              QJsonValue(QJsonObject{{"none", true}}));
    EXPECT_EQ(logCount(QStringLiteral("H5: short page line")), 1);
    // 2 MiB in one call: the head is logged, and the page is told
    const QJsonObject answer =
        p.call(QStringLiteral("common_HN_logger"), QJsonValue(), 5000, QString(""), 2 * 1024 * 1024).toObject();
    EXPECT_EQ(answer.value(QStringLiteral("errcode")).toInt(), -1);
    EXPECT_FALSE(answer.value(QStringLiteral("errmsg")).toString().isEmpty());
    EXPECT_EQ(logCount(QStringLiteral("characters in all)")), 1);
    // The page sent 2097152 characters; the line may hold 16384 of them, plus 100 for the prefix
    // and the note about the full length.
    EXPECT_LE(longest(QStringLiteral("H5: xxxx")), 16 * 1024 + 100);
    // the page's console goes to the log too, as boundedly
    p.view.browser()->ExecuteJavascript(QStringLiteral("console.log('c'.repeat(3 * 1024 * 1024))"));
    // Running a script gives no answer here, and console output arrives later, so the log is
    // polled. The 3145728 characters must be cut to the same limit.
    ASSERT_TRUE(waitFor([&] { return logCount(QStringLiteral("CefClientLog: \"cccc")) > 0; }, 20000));
    EXPECT_LE(longest(QStringLiteral("CefClientLog: \"cccc")), 16 * 1024 + 100);
}

// Run only as a child of the tests below: one storage page, then the program's end
// with the view still open.
TEST(WebChild, StoragePhaseThenExit)
{
    // The parent test sets this variable. In an ordinary run it is empty and the test is skipped,
    // so the shut-down below does not take the runtime away from other tests.
    const QByteArray phase = qgetenv("QUILLON_WEB_CHILD_PHASE");
    if (phase.isEmpty())
        GTEST_SKIP() << "child mode only";
    startRuntime();
    auto *view = new TestView; // left open: the shut-down closes it
    view->open(page(QStringLiteral("storage.html?phase=") + QString::fromLatin1(phase)));
    ASSERT_TRUE(waitFor([&] { return !view->reports.isEmpty(); }, 60000));
    // The parent picks this line out of the output by its prefix. Compact JSON keeps the report on
    // one line, and the flush gets it to the parent even if the shut-down then crashes or hangs.
    printf("REPORT:%s\n", QJsonDocument(view->reports.first()).toJson(QJsonDocument::Compact).constData());
    fflush(stdout);
    QElapsedTimer t;
    t.start();
    shutdownCefMainApp();
    // Printed after the shut-down has returned. A missing line therefore tells the parent that it
    // did not finish.
    printf("SHUTDOWN:%lld\n", qint64(t.elapsed()));
    fflush(stdout);
    // Deleted after the shut-down on purpose: the point is that the runtime can end while a view
    // is still open.
    delete view;
}

TEST(WebStorage, ItemsOutliveTheProcessAndTheProgramLeavesWithAViewOpen)
{
    // Runs this same program again, limited to the child test, and returns the report it printed.
    // A real second process is needed to show that stored items outlive the first.
    const auto run = [](const char *phase) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLON_WEB_CHILD_PHASE"), QString::fromLatin1(phase));
        child.setProcessEnvironment(env);
        // The child's error output appears with this program's own, while its standard output
        // stays readable for the prefixed lines.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WebChild.*")});
        EXPECT_TRUE(child.waitForFinished(120000)) << phase;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        QJsonObject report;
        // Remains -1 when no SHUTDOWN line is found, which the check below turns into a failure. A
        // time of 0 ms is valid.
        qint64 shutdownMs = -1;
        // The output also holds googletest's own lines, which match neither prefix and are passed
        // over. The numbers 7 and 9 are the lengths of "REPORT:" and "SHUTDOWN:".
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("REPORT:"))
                report = QJsonDocument::fromJson(line.mid(7)).object();
            if (line.startsWith("SHUTDOWN:"))
                shutdownMs = line.mid(9).toLongLong();
        }
        EXPECT_GE(shutdownMs, 0) << "the shut-down did not finish";
        printf("[ info ] phase %s shut-down took %lld ms\n", phase, shutdownMs);
        return report;
    };
    writeDevConfig();
    // In this file's default order just the skipped child test comes after this one, so no later
    // test here misses the runtime. A test added behind it would have to allow for that.
    shutdownCefMainApp(); // the children use the same profile folders
    const QJsonObject first = run("1");
    EXPECT_EQ(first.value(QStringLiteral("beforeWrite")).toString(), "");
    EXPECT_EQ(first.value(QStringLiteral("afterWrite")).toString(), "v1");
    const QJsonObject second = run("2");
    // before this process wrote anything the store is closed, then the earlier item shows
    EXPECT_EQ(second.value(QStringLiteral("beforeWrite")).toString(), "");
    EXPECT_EQ(second.value(QStringLiteral("afterWrite")).toString(), "v1");
    // Both children have ended, so the file is read in its final state. Opening it directly checks
    // what reached the disk, apart from what a page reports.
    QSettings ini(webDataPath() + QStringLiteral("/storage.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value(QStringLiteral("Local/k2")).toString(), "v2");
}

