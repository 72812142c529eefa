/*
 * Wraps one Qt WebEngine page and carries JSON messages between its scripts and native methods.
 * Init builds the view and the page, and each main-frame navigation then adds or removes the
 * bridge script and web channel as the runtime's policy says. A page call comes in through the
 * channel object to onPageMessage, which finds the handler by name and sends its reply back
 * through sendToPage. Native calls leave through InvokeJSMethod, and their answers return to the
 * same onPageMessage, matched by name and call number. Close ends all of this for good: Init
 * refuses to run afterwards.
 */
#include "platform/vellumor/Vellumor.h"

#include "platform/utility/TlsTrust.h"
#include "platform/vellumor/QCefMainApp.h"

#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>
#include <qtwebenginecoreversion.h>

namespace {

// Doubles as the key by which the navigation hook finds and removes the script again, so insert
// and lookup must use the same name.
const QString kScriptName = QStringLiteral("inject.js");

QString chromeVersion()
{
    // The engine's user agent carries its Chromium version: ".. Chrome/87.0.4280.144 .."
    const QString ua = QWebEngineProfile::defaultProfile()->httpUserAgent();
    const int at = ua.indexOf(QLatin1String("Chrome/"));
    if (at < 0)
        return QStringLiteral("87.0.4280.144");
    // Skips the seven characters of "Chrome/"; the loop then takes digits and dots and stops at
    // the first other character, such as the space after 87.0.4280.144, or at the end of the text.
    const int from = at + 7;
    int to = from;
    while (to < ua.size() && (ua[to].isDigit() || ua[to] == QLatin1Char('.')))
        ++to;
    return ua.mid(from, to - from);
}

// Divides device pixels by the widget's ratio and cuts the fraction off: at 1.5 a rectangle at
// 300,150 of 1200x900 becomes 200,100 of 800x600, and an x of 101 becomes 67. Without a widget the
// ratio is 1.
QRect toLogical(const QRect &device, QWidget *w)
{
    const qreal dpr = w ? w->devicePixelRatioF() : 1.0;
    if (dpr <= 0)
        return device;
    return QRect(int(device.x() / dpr), int(device.y() / dpr), int(device.width() / dpr),
                 int(device.height() / dpr));
}

} // namespace

// The object the page's web channel sees: its one slot takes the envelope text.
class VellumorChannelObject : public QObject
{
    Q_OBJECT
public:
    explicit VellumorChannelObject(Vellumor *owner) : QObject(owner), m_owner(owner) {}

public slots:
    // Hands the text on unparsed; onPageMessage does the policy check and the parsing.
    void h5InvokeNative(const QString &text) { m_owner->onPageMessage(text); }

private:
    Vellumor *m_owner;
};

// Once the page's side is idle the channel looks every 50 ms for changed properties
// to send, for as long as it lives, updates blocked or not. The object has no
// properties: the first look stops the looking (blocking updates again stops it, and
// a page already idle does not start it again).
class ChannelQuiet : public QObject
{
public:
    explicit ChannelQuiet(QWebChannel *channel) : QObject(channel), m_channel(channel) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            m_channel->setBlockUpdates(false);
            m_channel->setBlockUpdates(true);
        }
        // False lets the event go on to the channel's own object, which still needs its timer.
        return false;
    }

private:
    QWebChannel *m_channel;
};

// Console lines and navigation requests reach a page as virtual calls, not as signals, so this
// class passes them to two hooks. Vellumor sets the hooks in Init and clears them in Close; an
// empty hook is skipped.
class VellumorPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;
    std::function<void(const QString &)> onConsole;
    std::function<void(const QUrl &)> onMainFrameNavigation;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int line, const QString &source) override
    {
        if (onConsole)
            onConsole(QStringLiteral("%1 (%2:%3)").arg(message, source).arg(line));
    }

    // A certificate the engine refused stays refused: no page of an untrusted or
    // misnamed server is shown. The one exception is a chain the engine does not know
    // the issuer of that verifies, host name included, up to the extra CA the settings
    // name (the engine reads only the system's store).
    bool certificateError(const QWebEngineCertificateError &error) override
    {
        const QString host = error.url().host();
        // The error kind is tested first, so an expired certificate or a wrong host name never
        // gets as far as the extra CA check.
        const bool extraCa = error.error() == QWebEngineCertificateError::CertificateAuthorityInvalid
                             && TlsTrust::trustedByExtraCa(error.certificateChain(), host);
        if (extraCa)
            return true;
        qWarning("[Vellumor] certificate refused host=%s error=%d", qUtf8Printable(host), int(error.error()));
        return false;
    }

    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // Runs before the new document exists, so a bridge script added by the hook is in place
        // when that document is created. Frames inside the page do not change the bridge.
        if (isMainFrame && onMainFrameNavigation)
            onMainFrameNavigation(url);
        return true;
    }
};

Vellumor::Vellumor(QObject *parent, QCefMainApp *app)
    : QObject(parent), m_app(app)
{
    m_channel = new QWebChannel(this);
    m_channel->setBlockUpdates(true);
    // Taken before the filter object is made: that object becomes a child of the channel too and
    // must not be set to watch itself.
    const QObjectList inside = m_channel->children();
    auto *quiet = new ChannelQuiet(m_channel);
    for (QObject *child : inside)
        child->installEventFilter(quiet);
    m_channelObject = new VellumorChannelObject(this);
    // Page scripts find the object under exactly this name in the channel's object list.
    m_channel->registerObject(QStringLiteral("_nimboNative"), m_channelObject);
}

Vellumor::~Vellumor()
{
    Close(true);
}

QString Vellumor::GetChromeVersion()
{
    // The user agent is read once, on the first call; later calls return the stored text.
    static const QString version = chromeVersion();
    return version;
}

void Vellumor::SetDefaultCookie(const QString &domain, const QHash<QString, QString> &cookies,
                                bool replace, bool secureOnly)
{
    QCefMainApp *app = QCefMainApp::instance();
    // Without a runtime there is no profile to hold the cookies: they are dropped, not kept for
    // later.
    if (!app) {
        qWarning("[Vellumor] cookies set before the runtime started");
        return;
    }
    app->replaceCookies(domain, cookies, secureOnly);
}

// The first call builds the view, the page and their connections. A later call with the view still
// there only moves and shows it, and announces the browser again. If the window took the view down
// with it, the QPointer is null and everything is built anew.
bool Vellumor::Init(QWidget *window, const QRect &deviceRect)
{
    if (m_closed || !m_app || !m_app->profile() || !window) {
        qCritical("FATAL [Vellumor] init without runtime or window");
        return false;
    }
    if (!m_view) {
        m_view = new QWebEngineView(window);
        // Replaces the engine's own menu with the signal that onContextMenu answers.
        m_view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_view, &QWidget::customContextMenuRequested, this, &Vellumor::onContextMenu);
        m_page = new VellumorPage(m_app->profile(), m_view);
        m_view->setPage(m_page);
        m_app->addClient();
        QPointer<QCefMainApp> app = m_app;
        // Connected without a context object on purpose: Close leaves the view to be deleted
        // later, perhaps after this object is gone, and the client must be counted off only when
        // the view really ends. The app is held weakly because it may go first.
        connect(m_view, &QObject::destroyed, [app] {
            if (app)
                app->removeClient();
        });

        // The hooks belong to the page, which can outlive this object, so they hold it weakly and
        // test it on each call.
        QPointer<Vellumor> self = this;
        m_page->onConsole = [self](const QString &text) {
            if (self && self->m_events)
                self->m_events->OnConsoleMessage(text);
        };
        // The bridge only where the runtime allows it; checked again per message.
        m_page->onMainFrameNavigation = [self](const QUrl &url) {
            if (!self || !self->m_page)
                return;
            QWebEngineScriptCollection &scripts = self->m_page->scripts();
            const bool allowed = self->m_app && self->m_app->isBridgeAllowed(url);
            // Looking for the script first keeps it single: a second allowed navigation finds it
            // present and changes nothing.
            const QList<QWebEngineScript> present = scripts.findScripts(kScriptName);
            if (allowed && present.isEmpty() && !self->m_app->bridgeScriptSource().isEmpty()) {
                QWebEngineScript script;
                script.setName(kScriptName);
                // Document creation comes before the page's own scripts run, so these can count on
                // the bridge from their first line.
                script.setInjectionPoint(QWebEngineScript::DocumentCreation);
                script.setWorldId(QWebEngineScript::MainWorld);
                script.setRunsOnSubFrames(true);
                script.setSourceCode(self->m_app->bridgeScriptSource());
                scripts.insert(script);
                self->m_page->setWebChannel(self->m_channel, QWebEngineScript::MainWorld);
            } else if (!allowed && !present.isEmpty()) {
                for (const QWebEngineScript &s : present)
                    scripts.remove(s);
                // Script and channel go together, so a page outside the policy has neither the
                // bridge functions nor a transport to native code.
                self->m_page->setWebChannel(nullptr);
            }
        };
        // The page's signals are connected with this object as receiver, which lets Close cut them
        // all with a single disconnect.
        connect(m_page, &QWebEnginePage::loadStarted, this, [this] {
            if (m_events)
                m_events->OnLoadStart();
        });
        connect(m_page, &QWebEnginePage::loadProgress, this, [this](int p) {
            if (m_events)
                m_events->OnLoadingProgress(p);
        });
        connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (!m_events)
                return;
            m_events->OnLoadEnd(ok);
            if (ok)
                m_events->OnDocumentComplete();
            else
                m_events->OnLoadError(GetURL());
        });
        connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
            // Remembered so that GetURL still has an address when the page has none or is gone.
            m_url = url.toString();
            if (m_events)
                m_events->OnAddressChange(m_url);
        });
        connect(m_page, &QWebEnginePage::titleChanged, this, [this](const QString &t) {
            if (m_events)
                m_events->OnTitleChange(t);
        });
        connect(m_page, &QWebEnginePage::fullScreenRequested, this,
                [this](QWebEngineFullScreenRequest request) {
                    const bool on = request.toggleOn();
                    request.reject(); // a page never takes the whole screen
                    if (m_events)
                        m_events->OnFullscreenModeChange(on);
                });
        connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                    onRenderProcessTerminated(int(status));
                });
    }
    m_view->setGeometry(toLogical(deviceRect, window));
    m_view->show();
    m_pageAlive = true;
    QPointer<Vellumor> self = this;
    // Put off to the next turn of the event loop, so the caller has the result of Init before
    // OnBrowserCreated arrives. By then Close may have run or the render process may have ended,
    // hence the fresh checks.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_events && self->m_pageAlive)
            self->m_events->OnBrowserCreated();
    });
    return true;
}

void Vellumor::onRenderProcessTerminated(int qtStatus)
{
    // Set before the handler is told, so GetWindowHandle already returns null inside
    // OnRenderProcessTerminated. ShowPage, Reload or Init set it back.
    m_pageAlive = false;
    // the engine's numbering (normal, abnormal, crashed, killed) to the library's
    int status = 0;
    // Qt's crashed (2) stays 2 and killed (3) becomes 1; normal and abnormal ends both become 0.
    switch (qtStatus) {
    case QWebEnginePage::CrashedTerminationStatus: status = 2; break;
    case QWebEnginePage::KilledTerminationStatus: status = 1; break;
    default: status = 0; break;
    }
    // Pending answers of the dead page never come.
    m_callbacks.clear();
    if (m_events)
        m_events->OnRenderProcessTerminated(status);
}

void Vellumor::onContextMenu(const QPoint &)
{
    // Without a config handler, or with one that says no, a right click does nothing.
    if (!m_page || !m_config || !m_config->IsDevToolsAllowed())
        return;
    auto *tools = new QWebEngineView;
    // The tools window has no parent to delete it, so it deletes itself when the user closes it.
    tools->setAttribute(Qt::WA_DeleteOnClose);
    tools->page()->setInspectedPage(m_page);
    tools->resize(1000, 700);
    tools->show();
}

void Vellumor::ShowPage(const QString &url, bool)
{
    if (!m_page)
        return;
    // Stored before loading, so GetURL answers with the wanted address until the page has one of
    // its own.
    m_url = url;
    m_pageAlive = true;
    m_page->load(QUrl::fromUserInput(url));
}

void Vellumor::Reload(bool ignoreCache)
{
    if (!m_page)
        return;
    m_pageAlive = true;
    m_page->triggerAction(ignoreCache ? QWebEnginePage::ReloadAndBypassCache : QWebEnginePage::Reload);
}

void Vellumor::GoBack()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Back);
}

QString Vellumor::GetURL() const
{
    if (m_page && !m_page->url().isEmpty())
        return m_page->url().toString();
    return m_url;
}

QWidget *Vellumor::GetWindowHandle() const
{
    // The view can still exist after its render process ended, so the flag decides, not the
    // pointer.
    return m_pageAlive ? m_view.data() : nullptr;
}

void Vellumor::MoveWindow(const QRect &deviceRect)
{
    // Uses the parent window's ratio as Init does, so both calls place the same rectangle alike.
    if (m_view)
        m_view->setGeometry(toLogical(deviceRect, m_view->parentWidget()));
}

qint64 Vellumor::GetRenderProcessId() const
{
    return m_page ? m_page->renderProcessPid() : 0;
}

void Vellumor::ExecuteJavascript(const QString &script)
{
    if (m_page)
        m_page->runJavaScript(script);
}

void Vellumor::sendToPage(const QJsonObject &envelope)
{
    if (!m_page)
        return;
    // Page functions see native data only where they could call native methods.
    if (!m_app || !m_app->isBridgeAllowed(m_page->url())) {
        qWarning("[Vellumor] page call dropped, bridge not allowed here");
        return;
    }
    const QString json = QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    // The test of window._nimbo makes the call a quiet no-op in a document where the bridge script
    // has not set it up.
    m_page->runJavaScript(
        QStringLiteral("window._nimbo && window._nimbo.invokeH5(%1);").arg(json));
}

// Sends a call to a page function. With a callback it also gets a number, and the callback waits
// under name plus number: a first call of "getState" has mid 1 and the key "getState1". Without a
// callback no mid is sent and nothing is stored.
void Vellumor::InvokeJSMethod(const QString &name, const QJsonValue &value, Callback callback)
{
    QJsonObject message{{QStringLiteral("method"), name}, {QStringLiteral("data"), value}};
    if (callback) {
        const int mid = ++m_nextMid;
        message.insert(QStringLiteral("mid"), mid);
        // Stored before the message is sent, so the entry is there whenever the answer comes.
        m_callbacks.insert(name + QString::number(mid), std::move(callback));
    }
    sendToPage({{QStringLiteral("type"), QStringLiteral("method")}, {QStringLiteral("message"), message}});
}

void Vellumor::RegisterMethod(const QString &name, Method method)
{
    if (m_closed)
        return;
    m_methods.insert(name, std::move(method));
}

void Vellumor::ClearRegisteredMethodsAndCallbacks()
{
    m_methods.clear();
    m_callbacks.clear();
}

// Entry for everything the page sends. The policy is tested against the address the page has now,
// then the envelope's type decides: "method" calls native code, "handler" answers a native call,
// "invokeTest" asks whether a method exists, and other types go to the message handler as raw
// text. A message without a method name is dropped, whatever its type.
void Vellumor::onPageMessage(const QString &text)
{
    if (m_closed || !m_page)
        return;
    const QUrl pageUrl = m_page->url();
    if (!m_app || !m_app->isBridgeAllowed(pageUrl)) {
        qWarning("[Vellumor] bridge call refused scheme=%s host=%s",
                 qUtf8Printable(pageUrl.scheme()), qUtf8Printable(pageUrl.host()));
        return;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (!doc.isObject()) {
        qWarning("[Vellumor] bridge message unreadable error=%s", qUtf8Printable(err.errorString()));
        return;
    }
    const QJsonObject envelope = doc.object();
    const QString type = envelope.value(QStringLiteral("type")).toString();
    const QJsonObject message = envelope.value(QStringLiteral("message")).toObject();
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonValue midValue = message.value(QStringLiteral("mid"));
    const bool hasMid = midValue.isDouble() || midValue.isString();
    // Going through an integer keeps the key plain: 1000000 gives "1000000", where formatting the
    // double would give "1e+06". A mid of 7 and one of "7" end up the same.
    const QString mid = midValue.isDouble() ? QString::number(midValue.toVariant().toLongLong())
                                            : midValue.toString();
    if (method.isEmpty())
        return;

    // A handler may keep the reply function and call it much later, so it holds this object weakly
    // and does nothing once it is closed or gone.
    QPointer<Vellumor> self = this;
    auto answer = [self, method, hasMid, mid](const QJsonValue &value) {
        if (!self || self->m_closed)
            return;
        QJsonObject reply{{QStringLiteral("method"), method}, {QStringLiteral("data"), value}};
        // The page's own number goes back with the reply so that it can match the two; a call
        // without a number is answered by method name alone.
        if (hasMid) {
            reply.insert(QStringLiteral("mid"), QJsonValue::fromVariant(QVariant(mid).toLongLong()));
            reply.insert(QStringLiteral("once"), 1);
        }
        self->sendToPage({{QStringLiteral("type"), QStringLiteral("handler")},
                          {QStringLiteral("message"), reply}});
    };

    if (type == QLatin1String("method")) {
        const auto it = m_methods.constFind(method);
        if (it == m_methods.constEnd()) {
            qWarning("[Vellumor] page called unknown method=%s", qUtf8Printable(method));
            return;
        }
        const Method handler = it.value(); // a handler may register or clear methods
        // Shared, because copies of the reply function must all see the same flag.
        auto replied = std::make_shared<bool>(false);
        handler(message.value(QStringLiteral("data")), [answer, replied](const QJsonValue &v) {
            if (*replied)
                return; // one answer per call
            *replied = true;
            answer(v);
        });
    } else if (type == QLatin1String("handler")) {
        // Rebuilds the key made in InvokeJSMethod: method "getState" with mid 1 finds "getState1".
        // Unknown keys, such as those cleared after a render-process end, are ignored.
        const QString key = hasMid ? method + mid : method;
        const auto it = m_callbacks.find(key);
        if (it == m_callbacks.end())
            return;
        // Copied and erased before the call: the callback may start new calls or clear the table,
        // and a second answer with the same number finds nothing.
        const Callback cb = it.value();
        m_callbacks.erase(it);
        cb(message.value(QStringLiteral("data")));
    } else if (type == QLatin1String("invokeTest")) {
        answer(QJsonValue(m_methods.contains(method)));
    } else if (m_messages) {
        m_messages->OnProcessMessage(type, text);
    }
}

// Takes the page out of use at once but deletes it later. The destructor calls it too, so a second
// call must return early.
void Vellumor::Close(bool)
{
    if (m_closed)
        return;
    // Set first, so messages and late replies that arrive during the rest of the shutdown are
    // dropped.
    m_closed = true;
    ClearRegisteredMethodsAndCallbacks();
    m_events = nullptr;
    m_config = nullptr;
    m_messages = nullptr;
    m_pageAlive = false;
    if (m_view) {
        if (m_page) {
            // The page lives on until the deferred delete, so its hooks, signals and channel are
            // cut here to keep it from calling back.
            m_page->onConsole = nullptr;
            m_page->onMainFrameNavigation = nullptr;
            m_page->disconnect(this);
            m_page->setWebChannel(nullptr);
        }
        m_view->hide();
        // Later, not now: Close may run inside one of the page's own signals.
        m_view->setParent(nullptr);
        m_view->deleteLater();
    }
    // From here GetURL falls back to the last address in m_url, and calls that need a page do
    // nothing.
    m_view = nullptr;
    m_page = nullptr;
}

#include "Vellumor.moc"
