/*
 * Runs the browser runtime: a web engine profile with its settings, a handler for the local page
 * scheme, a cookie list and the script for the page bridge. The process-wide preparation,
 * environment and scheme, has to come before the engine starts; Init then builds the profile and
 * publishes the instance, and UnInit withdraws both. The cookie list is a mirror fed by the cookie
 * store's signals, which lookups and replacements read because the store itself answers
 * asynchronously. A client count decides whether UnInit may delete the profile.
 */
#include "platform/vellumor/QCefMainApp.h"

#include "platform/utility/Util.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include <unistd.h>

const char *const QCefMainApp::kPageScheme = "zyorvenna";
const char *const QCefMainApp::kPageHost = "webpage";

namespace {

// Set only at the end of Init and taken back by UnInit, so instance() is null outside that span.
QCefMainApp *g_instance = nullptr;
bool g_schemesRegistered = false;

// A resource that cannot be opened is logged and yields empty text, so the caller still builds its
// script, without that part.
QString readResource(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        qCritical("FATAL [Vellumor] missing resource %s", qUtf8Printable(path));
        return QString();
    }
    return QString::fromUtf8(f.readAll());
}

bool cookieMatches(const QNetworkCookie &c, const QString &domain)
{
    QString d = c.domain();
    if (d.startsWith(QLatin1Char('.')))
        d.remove(0, 1);
    QString want = domain;
    if (want.startsWith(QLatin1Char('.')))
        want.remove(0, 1);
    return d.compare(want, Qt::CaseInsensitive) == 0;
}

} // namespace

// Serves the local pages from the web root. The path comes from the page, so it is
// resolved and must stay inside the root: "../" or links never leave it.
class WebRootSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    WebRootSchemeHandler(QString root, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent), m_root(std::move(root)) {}

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        const QUrl url = job->requestUrl();
        if (url.host() != QLatin1String(QCefMainApp::kPageHost)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // Both paths are resolved through links and ".." before they are compared, and a path that
        // does not exist comes back empty. The slash after the root matters: with root /srv/web, a
        // request that resolves to /srv/web2/a.js shares the bare prefix but does not start with
        // /srv/web/.
        const QString root = QFileInfo(m_root).canonicalFilePath();
        const QString wanted = QFileInfo(m_root + QLatin1Char('/') + url.path()).canonicalFilePath();
        if (root.isEmpty() || wanted.isEmpty() || !wanted.startsWith(root + QLatin1Char('/'))
            || !QFileInfo(wanted).isFile()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The job owns the file, because the engine goes on reading from it after this method has
        // returned.
        auto *file = new QFile(wanted, job);
        if (!file->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const QByteArray mime = QMimeDatabase().mimeTypeForFile(wanted).name().toUtf8();
        job->reply(mime, file);
    }

private:
    QString m_root;
};

namespace {

// Changing the environment while another thread reads it can crash that thread, so
// a value that is already there is never written again.
void setEnvironment(const char *name, const QByteArray &value)
{
    if (qgetenv(name) != value)
        qputenv(name, value);
}

} // namespace

void QCefMainApp::PrepareProcess()
{
    if (geteuid() == 0)
        setEnvironment("QTWEBENGINE_DISABLE_SANDBOX", "1"); // the sandbox cannot run as root
    const QString corvane = QDir(Util::getHelperPath()).filePath(QStringLiteral("Corvane"));
    if (QFileInfo(corvane).isExecutable())
        setEnvironment("QTWEBENGINEPROCESS_PATH", QFile::encodeName(corvane));
    RegisterSchemes();
}

void QCefMainApp::RegisterSchemes()
{
    // The constructor comes through here again by way of PrepareProcess, while a scheme is to be
    // registered once and before the engine starts.
    if (g_schemesRegistered)
        return;
    g_schemesRegistered = true;
    QWebEngineUrlScheme scheme(kPageScheme);
    // Host syntax gives an address a host but no port or user part, and requestStarted checks that
    // host. The secure flag makes the local pages count as a secure context.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QCefMainApp::QCefMainApp(QObject *parent)
    : QObject(parent)
{
    PrepareProcess();
}

QCefMainApp::~QCefMainApp()
{
    UnInit();
}

QCefMainApp *QCefMainApp::instance()
{
    return g_instance;
}

bool QCefMainApp::Init(const QCefAppSetting &setting)
{
    // A second call reports success but keeps the running profile and the first settings; the new
    // ones are ignored.
    if (m_initialised) {
        qWarning("[Vellumor] runtime already initialised");
        return true;
    }
    m_setting = setting;

    // The engine reads these when it starts, which is at the first profile. Other
    // threads run by now (the renderer's GL reads the environment), so a variable is
    // written only when PrepareProcess, before any thread, did not already set it.
    if (geteuid() == 0)
        setEnvironment("QTWEBENGINE_DISABLE_SANDBOX", "1"); // the sandbox cannot run as root
    const QString corvane = QDir(setting.appPath).filePath(QStringLiteral("Corvane"));
    if (!setting.appPath.isEmpty() && QFileInfo(corvane).isExecutable())
        setEnvironment("QTWEBENGINEPROCESS_PATH", QFile::encodeName(corvane));
    else
        qWarning("[Vellumor] render process program missing, the engine's own is used");
    // Without a port, a value inherited from the parent process is removed too, so that variable
    // cannot open the debugging port against the setting.
    if (setting.remoteDebuggingPort > 0)
        setEnvironment("QTWEBENGINE_REMOTE_DEBUGGING",
                       QByteArray("127.0.0.1:") + QByteArray::number(setting.remoteDebuggingPort));
    else if (qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING"))
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");

    // A profile with a storage name keeps its data on disk; an unnamed one would be off the
    // record, and the disk cache and cookie policy set below would not persist anything.
    m_profile = new QWebEngineProfile(QStringLiteral("ZyOrvenna"), this);
    m_profile->setCachePath(setting.cachePath);
    m_profile->setPersistentStoragePath(setting.cookiePath);
    m_profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    // The bound keeps the cast inside the enum: 5 becomes 2 and -1 becomes 0.
    m_profile->setPersistentCookiesPolicy(
        QWebEngineProfile::PersistentCookiesPolicy(qBound(0, setting.cookiesPolicy, 2)));
    if (!setting.userAgent.isEmpty())
        m_profile->setHttpUserAgent(setting.userAgent);
    QWebEngineSettings *s = m_profile->settings();
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, setting.persistentStorage);
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, setting.javascriptEnabled);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, !setting.pluginsDisabled);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);

    m_schemeHandler = new WebRootSchemeHandler(setting.webRoot, this);
    m_profile->installUrlSchemeHandler(kPageScheme, m_schemeHandler);

    // Connected before the load, since loadAllCookies reports the cookies already stored through
    // cookieAdded; a later connection could miss some and leave the mirror incomplete.
    QWebEngineCookieStore *store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &QCefMainApp::onCookieAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &QCefMainApp::onCookieRemoved);
    store->loadAllCookies();

    // The page side first, then the native object it sends through; the web
    // channel's client is kept private inside the second function.
    if (!setting.bridgeScript.isEmpty()) {
        // The newline ends a line comment the bridge script may close with, and the semicolon ends
        // its last statement; without them the opening parenthesis could be swallowed or read as a
        // call on that statement. The web channel's client comes before the native object's
        // script, which runs in the same function scope.
        m_scriptSource = setting.bridgeScript + QStringLiteral("\n;(function () {\n")
                         + readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"))
                         + QStringLiteral("\n")
                         + readResource(QStringLiteral(":/vellumor/nativeobject.js"))
                         + QStringLiteral("\n})();\n");
    }

    m_initialised = true;
    g_instance = this;
    qInfo("[Vellumor] runtime started sandbox=%d devtoolsPort=%d bridge=%d", int(geteuid() != 0),
          setting.remoteDebuggingPort, int(!m_scriptSource.isEmpty()));
    return true;
}

bool QCefMainApp::HasActiveClient() const
{
    return m_clients > 0;
}

void QCefMainApp::UnInit()
{
    // Makes the destructor's call harmless after an explicit UnInit, or when Init never ran.
    if (!m_initialised)
        return;
    m_initialised = false;
    if (g_instance == this)
        g_instance = nullptr;
    if (m_clients > 0) {
        // Deleting a profile under a live page ends in a crash; leave it to the process end.
        qCritical("[Vellumor] runtime stopped with clients=%d", m_clients);
        m_profile->setParent(nullptr);
        m_profile = nullptr;
        return;
    }
    delete m_profile;
    m_profile = nullptr;
    m_schemeHandler = nullptr; // deleted as a child with this, or now:
    qInfo("[Vellumor] runtime stopped");
}

bool QCefMainApp::isBridgeAllowed(const QUrl &pageUrl) const
{
    // Without a policy, no page is allowed the bridge.
    return m_policy && m_policy(pageUrl);
}

QList<QNetworkCookie> QCefMainApp::cookiesOf(const QString &domain) const
{
    QList<QNetworkCookie> out;
    for (const QNetworkCookie &c : m_cookies) {
        if (cookieMatches(c, domain))
            out.append(c);
    }
    return out;
}

void QCefMainApp::replaceCookies(const QString &domain, const QHash<QString, QString> &cookies, bool secureOnly)
{
    if (!m_profile)
        return;
    QWebEngineCookieStore *store = m_profile->cookieStore();
    // A copy, so removals reported while the loop runs cannot disturb it. The deletes are issued
    // before the new cookies are set, or a new cookie with an old one's name could be wiped again.
    // The mirror changes only through the store's signals, so cookiesOf may still return the old
    // cookies right after this method.
    const QList<QNetworkCookie> old = cookiesOf(domain);
    for (const QNetworkCookie &c : old)
        store->deleteCookie(c);
    QString host = domain;
    if (host.startsWith(QLatin1Char('.')))
        host.remove(0, 1);
    // For a cookie given no domain of its own, this origin decides the host it belongs to.
    const QUrl origin((secureOnly ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QStringLiteral("/"));
    for (auto it = cookies.cbegin(); it != cookies.cend(); ++it) {
        QNetworkCookie c(it.key().toUtf8(), it.value().toUtf8());
        // "." in front: the domain and its sub-domains; otherwise the host alone
        if (domain.startsWith(QLatin1Char('.')))
            c.setDomain(domain);
        c.setPath(QStringLiteral("/"));
        c.setSecure(secureOnly); // installed for https: never over plain http
        store->setCookie(c, origin);
    }
}

void QCefMainApp::addClient()
{
    ++m_clients;
}

void QCefMainApp::removeClient()
{
    // Keeps an unmatched call from taking the count to -1, where the next addClient would only
    // bring it to 0 and HasActiveClient would miss a live page.
    if (m_clients > 0)
        --m_clients;
}

void QCefMainApp::onCookieAdded(const QNetworkCookie &cookie)
{
    // hasSameIdentifier compares name, domain and path but not the value, so a changed cookie
    // replaces its old entry and the mirror keeps one entry for each identity.
    for (int i = 0; i < m_cookies.size(); ++i) {
        if (m_cookies[i].hasSameIdentifier(cookie)) {
            m_cookies[i] = cookie;
            return;
        }
    }
    m_cookies.append(cookie);
}

void QCefMainApp::onCookieRemoved(const QNetworkCookie &cookie)
{
    // Runs backwards because removeAt moves the later entries down: after removing index 1 of 3,
    // the entry from index 2 sits at 1, and a forward loop would step past it.
    for (int i = m_cookies.size() - 1; i >= 0; --i) {
        if (m_cookies[i].hasSameIdentifier(cookie))
            m_cookies.removeAt(i);
    }
}
