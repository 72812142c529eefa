/*
 * Runs the browser runtime from start to shutdown and decides which addresses count as the
 * program's own. initCefMainApp creates the one runtime object, fills in its settings and starts
 * it; shutdownCefMainApp closes the registered views, waits for their clients to go, then stops
 * and deletes it. The three address checks share trustedHost, so a change there affects both who
 * gets the bridge and where identity may be sent. Sign-in changes reach the views through the same
 * registry that shutdown uses.
 */
#include "web/WebRuntime.h"

#include "web/IWebBrowserEventHandler.h"
#include "web/WebHooks.h"

#include "account/AccountHooks.h"
#include "account/SessionCookies.h"
#include "account/UserAgent.h"
#include "config/DevConfig.h"
#include "config/ServiceConfig.h"
#include "platform/os/osinfo/OsInfo.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"
#include "platform/vellumor/QCefMainApp.h"
#include "platform/vellumor/Vellumor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

// Stays outside any namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initWebResources()
{
    Q_INIT_RESOURCE(web);
}

namespace {

// Null before initCefMainApp and again after shutdownCefMainApp, so the functions here test it
// before use.
QCefMainApp *g_app = nullptr;

constexpr int kCleanupWaitMs = 3000;
constexpr int kCleanupTickMs = 100;
constexpr int kDevToolsPort = 8849;

QString readText(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty string as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

// Expects host in lower case already; only the list entries are lowered here.
bool hostInList(const QString &host, const QString &list)
{
    if (host.isEmpty())
        return false;
    const QStringList entries = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString e : entries) {
        e = e.trimmed().toLower();
        if (e.isEmpty())
            continue;
        // ".example.com": the domain and its sub-domains; otherwise the host alone
        if (e.startsWith(QLatin1Char('.'))) {
            // The leading dot stays in the suffix test: ".example.com" accepts "example.com" and
            // "a.example.com" but not "badexample.com".
            if (host == e.mid(1) || host.endsWith(e))
                return true;
        } else if (host == e) {
            return true;
        }
    }
    return false;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // A port that is not written counts as -1, so an address that spells out 443 does not match
    // one that omits it.
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(-1) == b.port(-1);
}

bool trustedHost(const QUrl &url)
{
    const QString h5 = DevConfig::h5Host().trimmed();
    if (!h5.isEmpty()) {
        const QUrl h5Url(h5);
        if (h5Url.isValid() && sameOrigin(url, h5Url))
            return true;
    }
    // List entries match by host alone, on whatever port, but require https; the h5Host test above
    // compares the whole origin and accepts its own scheme.
    return url.scheme() == QLatin1String("https")
           && hostInList(url.host().toLower(), ServiceConfig::value(QStringLiteral("Web/bridgeHosts")));
}

} // namespace

WebHooks &webHooks()
{
    // Built on first use, with every function empty; calling an empty one throws, so test it
    // first.
    static WebHooks hooks;
    return hooks;
}

QSet<IWebBrowserEventHandler *> &webBrowserRegistry()
{
    // Holds plain pointers and owns none of the views, so a view must leave the set before it is
    // destroyed.
    static QSet<IWebBrowserEventHandler *> registry;
    return registry;
}

QString webDataPath(const QString &sub)
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                   + QStringLiteral("/ZyOrvenna/Web");
    if (!sub.isEmpty())
        path += QLatin1Char('/') + sub;
    QDir().mkpath(path);
    return path;
}

QString webCachePath()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                         + QStringLiteral("/ZyOrvenna/Web");
    QDir().mkpath(path);
    return path;
}

QString localPageHost()
{
    return QString::fromLatin1(QCefMainApp::kPageScheme) + QStringLiteral("://")
           + QString::fromLatin1(QCefMainApp::kPageHost);
}

QString h5PageUrl(const QString &path)
{
    QString host = DevConfig::h5Host();
    if (host.isEmpty())
        host = localPageHost();
    // The slash is added here, so "chat.html" becomes the host followed by "/chat.html"; pass the
    // path without a leading one.
    return host + QLatin1Char('/') + path;
}

QString osVersionText()
{
    return OsInfo::versionPair();
}

bool isBridgeOrigin(const QUrl &url)
{
    // Under the page scheme the host alone decides, and the configured hosts are not consulted.
    if (url.scheme() == QLatin1String(QCefMainApp::kPageScheme))
        return url.host() == QLatin1String(QCefMainApp::kPageHost);
    return trustedHost(url);
}

bool isTrustedServiceUrl(const QUrl &url)
{
    // This keeps out the local page scheme, which isBridgeOrigin accepts. Plain http then passes
    // only if h5Host is itself an http origin.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return false;
    return trustedHost(url);
}

bool isConfiguredServiceUrl(const QUrl &url)
{
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return false;
    if (trustedHost(url))
        return true;
    for (const QString &key : ServiceConfig::knownKeys()) {
        const QUrl service(ServiceConfig::value(key).trimmed());
        // A setting that is no full address, such as a bare host list, parses without a host and
        // is skipped.
        if (service.isValid() && !service.host().isEmpty() && sameOrigin(url, service))
            return true;
    }
    return false;
}

void initCefMainApp(QObject *parent, void *instance, const QString &logFile, const QString &webRoot)
{
    // A second call keeps the running runtime and ignores its new arguments.
    if (g_app) {
        qWarning("[Web] browser runtime already started");
        return;
    }
    initWebResources();
    // The user agent names the engine's own Chrome version.
    AccountHooks::setChromeVersionProvider([] { return Vellumor::GetChromeVersion(); });
    g_app = new QCefMainApp(parent);
    // Set before Init so that the policy is in place when the runtime starts.
    g_app->SetBridgePolicy(&isBridgeOrigin);

    const QString appPath = Util::getHelperPath();
    // Developer tools only behind the developer switch, and only on loopback.
    const bool devTools = DevConfig::showDevTools();

    QCefAppSetting s;
    s.instance = instance;
    s.cachePath = webCachePath();
    // The cache that earlier versions kept among the user's data is only a cache.
    QDir(webDataPath() + QStringLiteral("/cache")).removeRecursively();
    s.cookiePath = webDataPath(QStringLiteral("cookie"));
    s.logFile = logFile;
    s.userDataPath = webDataPath(QStringLiteral("user-data"));
    // Must follow the Chrome version provider set above, since the text includes that version.
    s.userAgent = buildUserAgent();
    s.logSeverity = -1;
    s.remoteDebuggingPort = devTools ? kDevToolsPort : 0;
    s.bridgeScript = readText(QStringLiteral(":/renderprocess/inject.js"));
    s.appPath = appPath;
    s.webRoot = webRoot;
    s.cookiesPolicy = 2;
    // Startup continues without the script; only the log tells of it.
    if (s.bridgeScript.isEmpty())
        qCritical("FATAL [Web] bridge script missing");
    g_app->Init(s);
}

QCefMainApp *cefMainApp()
{
    return g_app;
}

// Blocks the caller but runs a nested event loop, so other slots and timers may fire meanwhile.
void waitForCefCleanup()
{
    if (!g_app)
        return;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    QEventLoop loop;
    QTimer timer; // no parent: it lives on this stack frame
    timer.setInterval(kCleanupTickMs);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop, start] {
        // Pages closed outside any event loop are deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Tested again on each tick because code run by the nested loop may have cleared g_app.
        if (!g_app || !g_app->HasActiveClient()) {
            loop.quit();
            return;
        }
        // With ticks every 100 ms, one at 2900 ms keeps waiting and one at 3000 ms gives up.
        if (QDateTime::currentMSecsSinceEpoch() - start < kCleanupWaitMs)
            return;
        qCritical("FATAL cef cleanup timeout");
        loop.quit();
    });
    timer.start();
    loop.exec();
}

void shutdownCefMainApp()
{
    // Loops over a copy, so a view that leaves the registry while closing does not upset the
    // iteration. Views are closed even when no runtime was started.
    const QSet<IWebBrowserEventHandler *> views = webBrowserRegistry();
    for (IWebBrowserEventHandler *v : views)
        v->closeBrowser();
    if (!g_app)
        return;
    if (g_app->HasActiveClient())
        waitForCefCleanup();
    // Reached after a timeout too, so a client that never closes cannot hold up the exit.
    g_app->UnInit();
    delete g_app;
    g_app = nullptr;
}

void clearWebCookies()
{
    // Exactly the domains a sign-in installs, whatever the settings say now.
    const QHash<QString, QString> none;
    // Read before forgetInstalled drops the record; the HTTP client and the browser keep separate
    // cookies, so each has its own domain list.
    const SessionCookies::Domains domains = SessionCookies::toClear();
    for (const QString &domain : domains.http)
        HttpClient::setDefaultCookies(domain, none);
    for (const QString &domain : domains.browser)
        Vellumor::SetDefaultCookie(domain, none, true);
    SessionCookies::forgetInstalled();
}

void notifyBrowsersLoginChanged(bool signedIn)
{
    // A copy again, since a view may open or close others while reacting.
    const QSet<IWebBrowserEventHandler *> views = webBrowserRegistry();
    for (IWebBrowserEventHandler *v : views)
        v->loginChanged(signedIn);
}
