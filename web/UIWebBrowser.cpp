/*
 * Runs a web page inside a host widget and answers the calls the page makes by name. The
 * constructor creates the engine object, attachBrowserWindow gives it a window and sets this
 * object as its handler, and the first load start registers the callable methods. From then on
 * m_url follows the page's address, so that the page can be brought back after its render process
 * ends or the network returns. The free functions above the class serve calls that need no
 * particular browser, and share one page storage with a running count of its size. closeBrowser
 * ends it all: m_browser is null afterwards, which the methods using it test first.
 */
#include "web/UIWebBrowser.h"

#include "web/PageRequest.h"
#include "web/UIWebDialog.h"
#include "web/UIWebWindow.h"
#include "web/WebHooks.h"
#include "web/WebRuntime.h"

#include "config/DevConfig.h"
#include "config/PrivStorage.h"
#include "platform/os/osinfo/OsInfo.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"
#include "platform/utility/NetworkMonitor.h"
#include "platform/vellumor/QCefMainApp.h"
#include "quillon/BuildInfo.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The answer of calls that have no result. It means the call was handled, not that it had an
// effect: a refused address in common_HN_openDefaultBrowser gets it too.
const QString kAck = QStringLiteral("invokeSucced");
// The count is compared with >, so five ends of the render process are each followed by a new
// browser and the sixth leaves the page down.
constexpr int kMaxRecreations = 5;
constexpr int kReloadNotifyMs = 200;
constexpr int kReloadNotifyMaxTicks = 10;
// A page that ran this long without its render process ending has earned a fresh
// allowance of re-creations.
constexpr int kCrashForgetMs = 60000;

QRect scaledRect(const QRect &r, float dpr)
{
    return QRect(int(r.x() * dpr), int(r.y() * dpr), int(r.width() * dpr), int(r.height() * dpr));
}

// A length the page gives in pixels, whole and within what a window can be; one that
// is no number (NaN, the infinities, a text) reads as 0.
int pageExtent(const QJsonValue &value)
{
    // Finiteness is tested before the clamp because NaN passes through std::clamp, and converting
    // it to int is undefined. A length of -5 becomes 0.
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return 0;
    return int(std::clamp(d, 0.0, double(QWIDGETSIZE_MAX)));
}

// The available area of the screen a window is on (the primary one while it has
// none yet); empty when no screen exists.
QRect availableArea(const QWidget *window)
{
    QScreen *screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// A size a page asks for, no larger than what the screen shows: the window's backing
// store and the page's surfaces are sized from it, and a page asking for tens of
// thousands of pixels a side would have the process allocate gigabytes.
QSize fittedToScreen(const QSize &wanted, const QRect &area)
{
    // Without a screen there is nothing to fit to, and the size passes unchanged. Otherwise each
    // side is cut on its own, so proportions may change: 3000x500 on an area of 1920x1040 gives
    // 1920x500.
    if (area.isEmpty())
        return wanted;
    return QSize(qMin(wanted.width(), area.width()), qMin(wanted.height(), area.height()));
}

bool isPageAddress(const QString &url, bool fileNeedsThreeSlashes)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"))
           || url.startsWith(fileNeedsThreeSlashes ? QLatin1String("file:///") : QLatin1String("file://"));
}

// The page storage: one INI file for the process, opened by the first write.
std::unique_ptr<QSettings> &pageStore()
{
    static std::unique_ptr<QSettings> store;
    return store;
}

// Bounds of what pages keep: the file is read whole when it opens, on the GUI
// thread, and a page must not fill the disk through it.
constexpr int kMaxStoreKeyChars = 1024;
// These bounds count QString characters, that is UTF-16 units, not bytes on disk. A value may hold
// 262144 of them and the whole store 2097152, keys included.
constexpr qint64 kMaxStoreValueChars = 256 * 1024;
constexpr qint64 kMaxStoreTotalChars = 2 * 1024 * 1024;
// A page's line in the log: its head is enough to tell what the page said.
constexpr int kMaxPageLogChars = 16 * 1024;

// The running size of the store, kept so that a write need not add up all items again. Each change
// to the store has to adjust it by the same measure as storedItemChars, key plus value, or the
// total limit drifts.
qint64 &pageStoreChars()
{
    static qint64 chars = 0;
    return chars;
}

// Does nothing once the store is open. The first call counts what the file already holds, so items
// from earlier runs use up the same allowance.
void openPageStore()
{
    if (pageStore())
        return;
    pageStore().reset(new QSettings(webDataPath() + QStringLiteral("/storage.ini"), QSettings::IniFormat));
    qint64 chars = 0;
    for (const QString &key : pageStore()->allKeys())
        chars += key.size() + pageStore()->value(key).toString().size();
    pageStoreChars() = chars;
}

// What an item takes up now, 0 when the key is absent. The store must be open, and the key must
// already carry the prefix storeKey adds.
qint64 storedItemChars(const QString &key)
{
    if (!pageStore()->contains(key))
        return 0;
    return key.size() + pageStore()->value(key).toString().size();
}

QJsonObject pageError(const QString &errmsg)
{
    return QJsonObject{{QStringLiteral("errcode"), -1}, {QStringLiteral("errmsg"), errmsg}};
}

// A text a page gives to the log, cut to its bounded head; cut tells whether it was.
QString pageLogText(const QString &text, bool *cut = nullptr)
{
    // Set in both cases, so a caller need not initialise it. A text of exactly 16384 characters is
    // kept whole; the note added to a longer one comes on top of that length.
    if (cut)
        *cut = text.size() > kMaxPageLogChars;
    if (text.size() <= kMaxPageLogChars)
        return text;
    return text.left(kMaxPageLogChars) + QStringLiteral(" ...(cut, %1 characters in all)").arg(text.size());
}

// The prefix puts page items in a group of their own in the INI file. Its 6 characters count
// towards the key limit, which leaves a page 1018. Keys are compared as text, so the number 5 and
// the text "5" name the same item.
QString storeKey(const QJsonValue &key)
{
    return QStringLiteral("Local/") + key.toVariant().toString();
}

void common_HN_logger(const QJsonValue &data, const UIWebBrowser::Reply &reply)
{
    // Level 4 falls to the default branch below and logs as information. So do a missing or null
    // level, data that is no object, and a level that is not a number, which reads as 0.
    int level = 4;
    if (data.isObject()) {
        const QJsonValue l = data.toObject().value(QStringLiteral("level"));
        if (!l.isNull() && !l.isUndefined())
            level = l.toInt();
    }
    QString text;
    if (data.isObject())
        text = QString::fromUtf8(QJsonDocument(data.toObject()).toJson(QJsonDocument::Indented));
    else if (data.isArray())
        text = QString::fromUtf8(QJsonDocument(data.toArray()).toJson(QJsonDocument::Indented));
    else
        text = data.toVariant().toString();
    bool cut = false;
    text = pageLogText(text, &cut);
    // The page's text is an argument and never the format string, so a percent sign in it is
    // printed as it stands.
    switch (level) {
    case 1: qDebug("H5: %s", qUtf8Printable(text)); break;
    case 2: qWarning("H5: %s", qUtf8Printable(text)); break;
    case 3: qCritical("H5: %s", qUtf8Printable(text)); break;
    default: qInfo("H5: %s", qUtf8Printable(text)); break;
    }
    // Only a line that was cut is answered: the page learns that its text was too long.
    if (cut)
        reply(pageError(QStringLiteral("日志过长，只记录了前%1个字符").arg(kMaxPageLogChars)));
}

// Sends an HTTP request for the page and answers when it is finished. All checks come before the
// client is created, so a refusal has nothing to free; once created, the client belongs to the
// done callback, which deletes it after replying.
void common_HN_sendRequest(const QJsonValue &value, const UIWebBrowser::Reply &reply)
{
    const QJsonObject data = value.toObject();
    const QString url = data.value(QStringLiteral("url")).toString();
    if (url.isEmpty()) {
        reply(QJsonObject{{QStringLiteral("status"), 0}, {QStringLiteral("errcode"), -1},
                          {QStringLiteral("errmsg"), QStringLiteral("缺少URL参数")}});
        return;
    }
    const bool mobileApi = data.value(QStringLiteral("isMobileApi")).toBool();
    const QUrl target(url);
    // The user's identity goes only to the platform's own hosts; pages never send
    // requests to other schemes through the program.
    const bool schemeOk = target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https");
    if (!schemeOk || (mobileApi && !isTrustedServiceUrl(target))) {
        qWarning("[Web] page request refused url=%s mobileApi=%d",
                 qUtf8Printable(Util::redactEndpoint(url)), int(mobileApi));
        reply(refusedPageRequest(QStringLiteral("不允许的请求地址")));
        return;
    }
    const QJsonObject headers = data.value(QStringLiteral("headers")).toObject();
    // One header with a problem refuses the whole request; the header is not merely dropped.
    const QString headerProblem = pageHeaderProblem(headers);
    if (!headerProblem.isEmpty()) {
        qWarning("[Web] page request refused url=%s header %s", qUtf8Printable(Util::redactEndpoint(url)),
                 qUtf8Printable(headerProblem));
        reply(refusedPageRequest(QStringLiteral("不允许的请求头")));
        return;
    }

    auto *client = new HttpClient(url);
    keepPageRequestPublic(*client);
    // The millisecond stamp makes the address differ from call to call, so that a cache does not
    // answer with an old body. A page that brings its own stamp keeps it; the test is a plain
    // substring match on the address.
    if (!url.contains(QLatin1String("_=")) && !url.contains(QLatin1String("_t=")))
        client->addQueryParam(QStringLiteral("_t"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    if (mobileApi) {
        client->keepOnHost(); // the identity below goes to the trusted host alone
        // Without the hook the fields are still sent, with the values of a default WebAuthParam.
        const WebAuthParam a = webHooks().authParam ? webHooks().authParam() : WebAuthParam();
        client->addQueryParam(QStringLiteral("appid"), a.appid)
            .addQueryParam(QStringLiteral("passport"), a.passport)
            .addQueryParam(QStringLiteral("token"), a.token)
            .addQueryParam(QStringLiteral("gid"), a.gid)
            .addQueryParam(QStringLiteral("sver"), a.sver)
            .addQueryParam(QStringLiteral("ua"), a.ua)
            .addQueryParam(QStringLiteral("poid"), a.poid)
            .addQueryParam(QStringLiteral("plat"), QString::number(a.plat))
            .addQueryParam(QStringLiteral("sysver"), osVersionText())
            .addQueryParam(QStringLiteral("partner"), QLatin1String(BuildInfo::kChannelId));
    }
    bool json = false;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        const QString v = it.value().toString();
        // toString gives an empty text for a value that is not a string, so a number given as a
        // header value is skipped along with the empty ones.
        if (it.key().isEmpty() || v.isEmpty())
            continue;
        client->addHeader(it.key(), v);
        if (it.key().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0
            && v == QLatin1String("application/json"))
            json = true;
    }
    // Runs after this function has returned, hence the captures by value. Both ways through it end
    // by deleting the client, after the reply.
    auto done = [client, reply](HttpClient::Error error, int status, const QString &body) {
        if (error == HttpClient::AddressRefusedError) {
            reply(refusedPageRequest(QStringLiteral("不允许的请求地址")));
            delete client;
            return;
        }
        // errcode tells transport failures alone. No connection gives -1000, while an answer of
        // 404 gives errcode 0 with status 404, a message and the server's body, so a page has to
        // look at status as well.
        QString msg;
        if (error != HttpClient::NoError)
            msg = QStringLiteral("暂无网络连接");
        else if (status != 200)
            msg = QStringLiteral("Http请求失败");
        reply(QJsonObject{{QStringLiteral("status"), status},
                          {QStringLiteral("errcode"), error != HttpClient::NoError ? -1000 : 0},
                          {QStringLiteral("errmsg"), msg},
                          {QStringLiteral("result"), body}});
        delete client;
    };
    // Anything but POST, in either letter case, goes out as GET, a missing method included. The
    // data field is used for POST only.
    if (data.value(QStringLiteral("method")).toString().compare(QLatin1String("POST"), Qt::CaseInsensitive) == 0) {
        const QString body = data.value(QStringLiteral("data")).toString();
        if (!body.isEmpty()) {
            if (json)
                client->setJsonParam(QJsonValue(body));
            else
                client->setFormParam(body);
        }
        client->post(done, "UTF-8");
    } else {
        client->get(done, "UTF-8");
    }
}

void common_HN_openDefaultBrowser(const QJsonValue &value, const UIWebBrowser::Reply &reply)
{
    const QJsonValue u = value.toObject().value(QStringLiteral("url"));
    if (!u.isUndefined() && !u.isNull()) {
        // fromUserInput completes what a user might type: example.com becomes an http address,
        // while an absolute local path becomes a file address and is refused by the scheme test
        // below.
        const QUrl url = QUrl::fromUserInput(u.toVariant().toString());
        // Only web addresses: a page must not start local programs or open files.
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
        else
            qWarning("[Web] openDefaultBrowser refused scheme=%s", qUtf8Printable(url.scheme()));
    }
    reply(kAck);
}

// Stores one item if key, value and the resulting total are all within bounds. A call without key
// or value changes nothing and is still acknowledged.
void storage_HN_setItem(const QJsonValue &value, const UIWebBrowser::Reply &reply)
{
    const QJsonObject data = value.toObject();
    if (data.contains(QStringLiteral("key")) && data.contains(QStringLiteral("value"))) {
        // Has to come before the total is worked out: opening sets the count, and storedItemChars
        // reads the store.
        openPageStore();
        const QString key = storeKey(data.value(QStringLiteral("key")));
        const QString text = data.value(QStringLiteral("value")).toVariant().toString();
        // An overwritten item gives its room back first. With 1000 characters stored, an item
        // whose key takes 10 and whose value grows from 40 to 100 makes 1000 - 50 + 110 = 1060. So
        // a full store can still take a shorter value for an existing key.
        const qint64 total = pageStoreChars() - storedItemChars(key) + key.size() + text.size();
        QString refusal;
        if (key.size() > kMaxStoreKeyChars)
            refusal = QStringLiteral("存储的键过长（最多%1个字符）").arg(kMaxStoreKeyChars);
        else if (text.size() > kMaxStoreValueChars)
            refusal = QStringLiteral("存储的值过大（最多%1个字符）").arg(kMaxStoreValueChars);
        else if (total > kMaxStoreTotalChars)
            refusal = QStringLiteral("存储空间已满（共%1个字符）").arg(kMaxStoreTotalChars);
        if (!refusal.isEmpty()) {
            qWarning("[Web] page storage refused key chars=%d value chars=%d stored chars=%lld",
                     int(key.size()), int(text.size()), static_cast<long long>(pageStoreChars()));
            reply(pageError(refusal));
            return;
        }
        pageStore()->setValue(key, text);
        // Written out at once instead of when QSettings next finds time, so a later crash of the
        // process does not lose the item.
        pageStore()->sync();
        pageStoreChars() = total;
    }
    reply(kAck);
}

// An absent item reads as an empty text, so the page cannot tell it from one stored empty.
void storage_HN_getItem(const QJsonValue &value, const UIWebBrowser::Reply &reply)
{
    const QJsonObject data = value.toObject();
    if (!data.contains(QStringLiteral("key")) || !pageStore()) {
        reply(QString());
        return;
    }
    reply(pageStore()->value(storeKey(data.value(QStringLiteral("key")))).toString());
}

void storage_HN_removeItem(const QJsonValue &value, const UIWebBrowser::Reply &reply)
{
    const QJsonObject data = value.toObject();
    if (data.contains(QStringLiteral("key")) && pageStore()) {
        const QString key = storeKey(data.value(QStringLiteral("key")));
        // The size is taken off before the removal, while the old value can still be read. An
        // unknown key takes off 0.
        pageStoreChars() -= storedItemChars(key);
        pageStore()->remove(key);
        pageStore()->sync();
    }
    reply(kAck);
}

void common_HN_getNimboInfo(const QJsonValue &, const UIWebBrowser::Reply &reply)
{
    const WebHooks &h = webHooks();
    // An empty gid starts a request for one but does not wait for it: this reply carries the empty
    // text, and the page has to ask again later to see the result.
    QString gid = h.loadGid ? h.loadGid() : QString();
    if (gid.isEmpty() && h.requestGid)
        h.requestGid();
    reply(QJsonObject{
        {QStringLiteral("nimboVersion"), QLatin1String(BuildInfo::kVersion)},
        {QStringLiteral("os"), OsInfo::osName()},
        {QStringLiteral("osVersion"), osVersionText()},
        {QStringLiteral("installTime"), PrivStorage::instance()->value(QStringLiteral("App/installTime")).toString()},
        {QStringLiteral("channel"), double(BuildInfo::kChannelNumber)},
        {QStringLiteral("deviceId"), PrivStorage::deviceUuid()},
        {QStringLiteral("gid"), gid},
        {QStringLiteral("plat"), 250828},
        {QStringLiteral("ppid"), QStringLiteral("030112")},
        {QStringLiteral("uid"), double(h.deviceUid ? h.deviceUid() : 0)},
        {QStringLiteral("cv"), QLatin1String(BuildInfo::kVersion)},
    });
}

void common_HN_pingbackClick(const QJsonValue &value, const UIWebBrowser::Reply &reply)
{
    const QJsonObject data = value.toObject();
    const QString type = data.value(QStringLiteral("type")).toVariant().toString();
    const QJsonValue st = data.value(QStringLiteral("stype"));
    // A missing stype is reported as -1, which keeps it apart from a real 0. A memo that is no
    // object becomes an empty one.
    const int stype = st.isUndefined() ? -1 : st.toVariant().toInt();
    const QJsonValue memoValue = data.value(QStringLiteral("memo"));
    const QJsonObject memo = memoValue.isObject() ? memoValue.toObject() : QJsonObject();
    if (type.isEmpty())
        qCritical("common_HN_pingbackClick: invalid report arguments");
    else if (webHooks().pingback)
        webHooks().pingback(type, stype, memo);
    reply(kAck);
}

} // namespace

// Makes the engine object but no window; attachBrowserWindow has to follow before a page can be
// seen.
UIWebBrowser::UIWebBrowser(QWidget *host)
    : m_host(host)
{
    m_browser = new Vellumor(nullptr, cefMainApp());
    webBrowserRegistry().insert(this);
}

// Leaves the registry first, so that nobody going through it meets a half-destroyed browser. The
// network connection has m_host as its context, not this object, and must be cut by hand in case
// the host lives longer.
UIWebBrowser::~UIWebBrowser()
{
    webBrowserRegistry().remove(this);
    QObject::disconnect(m_networkConnection);
    closeBrowser();
    stopReloadNotify();
}

bool UIWebBrowser::canShowDevTools()
{
    // Asks for the real state of the keyboard, not the one of the last event, so Shift must be
    // down at the moment of the call.
    return DevConfig::showDevTools() && QApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

// Gives the browser its container window inside the host and connects the engine, the crash timer
// and the network monitor. Meant to be called once: a second call would make another container,
// timer and connection.
void UIWebBrowser::attachBrowserWindow(const QRect &rect, int radius)
{
    m_window = new UIWebWindow(m_host, radius, this);
    m_host->installEventFilter(m_window);
    m_window->resize(rect.size());
    m_window->hide(); // shown once the page exists

    m_crashResetTimer = new QTimer(m_host);
    m_crashResetTimer->setSingleShot(true);
    m_crashResetTimer->setInterval(kCrashForgetMs);
    // Started by OnDocumentComplete and stopped when the render process ends, so the count is
    // dropped only after an unbroken minute. Crashes that come faster add up to the limit.
    QObject::connect(m_crashResetTimer, &QTimer::timeout, m_host, [this] {
        if (m_crashCount > 0)
            qInfo("[Web] page ran steadily, render process ends forgotten count=%d", m_crashCount);
        m_crashCount = 0;
    });

    // The engine is given device pixels, while Qt's geometry is logical: a width of 800 at a ratio
    // of 1.5 is passed on as 1200.
    const float dpr = float(m_host->devicePixelRatioF());
    if (m_browser) {
        m_browser->Init(m_window, scaledRect(rect, dpr));
        m_browser->SetConfigHandler(this);
        m_browser->SetEventHandler(this);
        m_browser->SetMessageHandler(this);
    }

    NetworkMonitor *monitor = webHooks().networkMonitor ? webHooks().networkMonitor() : nullptr;
    if (monitor) {
        // Starts from the monitor's present state, so the first signal counts as a return of the
        // network only if it was down before.
        m_online = monitor->isOnline();
        m_networkConnection = QObject::connect(monitor, &NetworkMonitor::networkStateChanged, m_host,
                                               [this](bool online) { onNetworkChanged(online); });
    }
}

// Fits container and page to the host less its margins. A host of 800x600 with margins of 10 gives
// a container of 780x580, and at a ratio of 1.5 a page of 1170x870. The page sits at 0,0 because
// its position is relative to the container. Before the engine has a window nothing is done;
// OnBrowserCreated calls this again, so a resize in between is not lost.
void UIWebBrowser::updateBrowserGeometry()
{
    if (!m_browser || !m_browser->GetWindowHandle())
        return;
    const QRect r = m_host->rect().marginsRemoved(m_margins);
    if (m_window)
        m_window->setGeometry(r);
    const float dpr = float(m_host->devicePixelRatioF());
    m_browser->MoveWindow(QRect(0, 0, int(r.width() * dpr), int(r.height() * dpr)));
}

void UIWebBrowser::OnBrowserCreated()
{
    // The container is shown for the first browser only; one re-created after a crash finds the
    // flag set and leaves visibility as it is.
    if (!m_containerShown && m_window) {
        m_containerShown = true;
        m_window->show();
    }
    updateBrowserGeometry();
}

void UIWebBrowser::OnLoadStart()
{
    // Registration happens on the first load start that finds the flag raised, not on each page
    // load. It goes through the virtual registerMethods, so a subclass can add its own names.
    if (!m_methodsPending)
        return;
    m_methodsPending = false;
    registerMethods();
}

void UIWebBrowser::OnDocumentComplete()
{
    if (m_browser)
        m_url = m_browser->GetURL();
    // start() on a running timer begins the minute anew, so it is counted from the last document
    // loaded. Without crashes there is nothing to forget and the timer stays off.
    if (m_crashResetTimer && m_crashCount > 0)
        m_crashResetTimer->start();
}

void UIWebBrowser::OnAddressChange(const QString &url)
{
    // An empty address is ignored, because m_url is what createBrowser and flushPage load again.
    if (!url.isEmpty())
        m_url = url;
}

// Takes the page out of fullscreen as soon as it enters. The script tests the state itself, so the
// change caused by leaving does nothing more.
void UIWebBrowser::OnFullscreenModeChange(bool)
{
    if (m_browser)
        m_browser->ExecuteJavascript(QStringLiteral(
            "if(document.webkitIsFullScreen) { window.document.webkitCancelFullScreen(); }"));
}

QString UIWebBrowser::statusName(int status)
{
    switch (status) {
    case 0: return QStringLiteral("TS_ABNORMAL_TERMINATION");
    case 1: return QStringLiteral("TS_PROCESS_WAS_KILLED");
    case 2: return QStringLiteral("TS_PROCESS_CRASHED");
    case 3: return QStringLiteral("TS_PROCESS_OOM");
    default: return QStringLiteral("Unknown(%1)").arg(status);
    }
}

// Counts the crash, then has the page built again while the allowance lasts. The timer is stopped
// first, or a minute begun before this crash could run out and clear the count.
void UIWebBrowser::OnRenderProcessTerminated(int status)
{
    if (m_crashResetTimer)
        m_crashResetTimer->stop();
    ++m_crashCount;
    const QString address = m_browser ? m_browser->GetURL() : QString();
    qCritical("render process crashed for %d times, status: %s, address: %s", m_crashCount,
              qUtf8Printable(statusName(status)), qUtf8Printable(Util::redactEndpoint(address)));
    if (m_crashCount > kMaxRecreations)
        return;
    // Not inside the engine's own notification: re-create once it has returned.
    QTimer::singleShot(0, m_host, [this] { createBrowser(); });
}

void UIWebBrowser::OnConsoleMessage(const QString &text)
{
    qInfo() << "CefClientLog:" << pageLogText(text);
}

// Builds the region anew from each report, in device pixels. The order of the list matters, since
// later entries cut into earlier ones: a draggable bar of 800x40 followed by a non-draggable 40x40
// button at x 760 leaves 760x40.
void UIWebBrowser::OnDraggableRegionsChanged(const QVector<CefDraggableRegion> &regions)
{
    const float dpr = float(m_host->devicePixelRatioF());
    m_dragRegion = QRegion();
    for (const CefDraggableRegion &r : regions) {
        const int left = int(r.rect.x() * dpr);
        const int top = int(r.rect.y() * dpr);
        const QRect scaled(left, top, int(r.rect.width() * dpr), int(r.rect.height() * dpr));
        m_dragRegion = r.draggable ? m_dragRegion.united(scaled) : m_dragRegion.subtracted(scaled);
    }
}

// Builds a new browser on the same engine object and sets the handlers again after Init, as the
// first set-up did. It then returns to the last known address; with none, no page is loaded. After
// closeBrowser a re-creation still waiting in the event loop ends at the null test.
void UIWebBrowser::createBrowser()
{
    if (!m_browser)
        return;
    const QRect r = m_host->rect().marginsRemoved(m_margins);
    if (m_window)
        m_window->setGeometry(r);
    const float dpr = float(m_host->devicePixelRatioF());
    m_browser->Init(m_window, QRect(0, 0, int(r.width() * dpr), int(r.height() * dpr)));
    m_browser->SetConfigHandler(this);
    m_browser->SetEventHandler(this);
    m_browser->SetMessageHandler(this);
    if (!m_url.isEmpty())
        m_browser->ShowPage(m_url, true);
}

void UIWebBrowser::loginChanged(bool signedIn)
{
    if (m_browser)
        m_browser->InvokeJSMethod(QStringLiteral("login_NH_loginChanged"), signedIn, nullptr);
}

void UIWebBrowser::reload()
{
    if (m_browser)
        m_browser->Reload(true);
}

void UIWebBrowser::flushPage()
{
    if (!m_browser || !isPageAddress(m_url, false))
        return;
    // Without an engine window there is nothing to reload, so the address is loaded afresh.
    if (m_browser->GetWindowHandle())
        m_browser->Reload(true);
    else
        m_browser->ShowPage(m_url, true);
    qDebug("FflushPage");
}

// The handlers are taken off before Close, so that closing does not call back into this object,
// which may be in its destructor. Dropping the registered methods also releases the lambdas that
// hold this. A second call returns at once.
void UIWebBrowser::closeBrowser()
{
    if (!m_browser)
        return;
    m_browser->SetConfigHandler(nullptr);
    m_browser->SetEventHandler(nullptr);
    m_browser->SetMessageHandler(nullptr);
    m_browser->ClearRegisteredMethodsAndCallbacks();
    m_browser->Close(true);
    delete m_browser;
    m_browser = nullptr;
}

// Acts only on the change from offline to online; a repeated online signal does nothing. Policy 0
// leaves the page alone, any other value reloads it, and 2, the login window's choice, also tells
// the page.
void UIWebBrowser::onNetworkChanged(bool online)
{
    if (online && !m_online) {
        const int policy = networkReloadPolicy();
        if (policy != 0 && m_browser && isPageAddress(m_url, true)) {
            if (m_browser->GetWindowHandle())
                m_browser->Reload(true);
            else
                m_browser->ShowPage(m_url, true);
            if (policy == 2)
                notifyH5Reloaded();
        }
    }
    // Set last, since the test above needs the state before this signal.
    m_online = online;
}

void UIWebBrowser::stopReloadNotify()
{
    if (!m_reloadNotifyTimer)
        return;
    m_reloadNotifyTimer->stop();
    // deleteLater, because this can run inside the timer's own timeout, where deleting it directly
    // would destroy the sender in the middle of its signal.
    m_reloadNotifyTimer->deleteLater();
    m_reloadNotifyTimer = nullptr;
}

// Calls the page every 200 ms until it answers, since a page just reloaded may not have its
// function in place yet. A new round replaces the one still running and counts from zero. Without
// an answer it ends at the 11th tick, about 2.2 seconds after the start, with one last call.
void UIWebBrowser::notifyH5Reloaded()
{
    if (m_reloadNotifyTimer) {
        delete m_reloadNotifyTimer;
        m_reloadNotifyTimer = nullptr;
    }
    m_reloadNotifyTicks = 0;
    m_reloadNotifyTimer = new QTimer(m_host);
    m_reloadNotifyTimer->setInterval(kReloadNotifyMs);
    QTimer *timer = m_reloadNotifyTimer;
    // The timer is its own context object, so deleting it also ends the connection.
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
        ++m_reloadNotifyTicks;
        if (m_reloadNotifyTicks > kReloadNotifyMaxTicks && m_reloadNotifyTimer == timer)
            stopReloadNotify();
        if (!m_browser)
            return;
        // The answer comes later, when this timer may be gone or a newer round may have taken its
        // place. The guard turns null in the first case, and the comparison fails in the second,
        // so a late answer cannot stop the newer round.
        QPointer<QTimer> guard = timer;
        m_browser->InvokeJSMethod(QStringLiteral("common_NH_network_reload"), QJsonValue::Null,
                                  [this, guard](const QJsonValue &) {
                                      if (guard && m_reloadNotifyTimer == guard)
                                          stopReloadNotify();
                                  });
    });
    timer->start();
}

bool UIWebBrowser::onMousePress(int x, int y, int button)
{
    if (m_dragRegion.contains(QPoint(x, y)))
        qCritical("FATAL drag not implement");
    return false;
}

// Ties the names pages call to their handlers. Those that depend on the window go through this, so
// that overrides such as the login window's are reached; the others are free functions. The names
// are the contract with the pages, and changing one here breaks the pages that call it.
void UIWebBrowser::registerMethods()
{
    if (!m_browser)
        return;
    Vellumor *b = m_browser;
    b->RegisterMethod(QStringLiteral("common_HN_logger"),
                      [](const QJsonValue &d, const Reply &r) { common_HN_logger(d, r); });
    b->RegisterMethod(QStringLiteral("common_HN_sendRequest"), &common_HN_sendRequest);
    b->RegisterMethod(QStringLiteral("common_HN_closePage"),
                      [this](const QJsonValue &d, const Reply &r) { common_HN_closePage(d, r); });
    b->RegisterMethod(QStringLiteral("common_HN_getParameters"), [](const QJsonValue &, const Reply &) {});
    b->RegisterMethod(QStringLiteral("common_HN_changeFrmSize"),
                      [this](const QJsonValue &d, const Reply &r) { common_HN_changeFrmSize(d, r); });
    b->RegisterMethod(QStringLiteral("common_HN_openNimboBrowser"),
                      [this](const QJsonValue &d, const Reply &r) { common_HN_openNimboBrowser(d, r); });
    b->RegisterMethod(QStringLiteral("common_HN_openDefaultBrowser"), &common_HN_openDefaultBrowser);
    b->RegisterMethod(QStringLiteral("storage_HN_setItem"), &storage_HN_setItem);
    b->RegisterMethod(QStringLiteral("storage_HN_getItem"), &storage_HN_getItem);
    b->RegisterMethod(QStringLiteral("storage_HN_removeItem"), &storage_HN_removeItem);
    b->RegisterMethod(QStringLiteral("common_HN_getNimboInfo"), &common_HN_getNimboInfo);
    b->RegisterMethod(QStringLiteral("common_HN_loadCompleted"),
                      [this](const QJsonValue &d, const Reply &r) { common_HN_loadCompleted(d, r); });
    b->RegisterMethod(QStringLiteral("common_HN_pingbackClick"), &common_HN_pingbackClick);
}

// Only answers; a window that should really close overrides it.
void UIWebBrowser::common_HN_closePage(const QJsonValue &, const Reply &reply)
{
    reply(QStringLiteral("obj"));
}

void UIWebBrowser::common_HN_changeFrmSize(const QJsonValue &value, const Reply &reply)
{
    if (!m_host->isWindow()) {
        qCritical("FATAL common_HN_changeFrmSize can only be applied to window");
        return;
    }
    const QJsonObject data = value.toObject();
    const QJsonValue wv = data.value(QStringLiteral("width"));
    const QJsonValue hv = data.value(QStringLiteral("height"));
    if (wv.isNull() || wv.isUndefined() || hv.isNull() || hv.isUndefined()) {
        reply(kAck);
        return;
    }
    const QRect a = availableArea(m_host);
    // The page asks for its own area, so the margins are added around it: 400x300 with margins of
    // 10 makes a window of 420x320. The screen limit applies to this outer size.
    const QSize size = fittedToScreen(QSize(pageExtent(wv) + m_margins.left() + m_margins.right(),
                                            pageExtent(hv) + m_margins.top() + m_margins.bottom()),
                                      a);
    const int w = size.width();
    const int h = size.height();
    const QRect g = m_host->geometry();
    // An unchanged size leaves the window where it is, even if it lies partly off the screen.
    if (g.width() != w || g.height() != h) {
        // Keeps the window's centre while the size changes. A window at x 100 with a width of 400
        // has its centre at 299; at a width of 600 it would start at -1, which the next step moves
        // to 0 on a screen beginning there.
        int x = (g.left() + g.right()) / 2 - w / 2;
        int y = (g.top() + g.bottom()) / 2 - h / 2;
        if (!a.isEmpty()) {
            // QRect::right() is the last column inside, hence the + 1: on columns 0 to 1919 a
            // width of 600 may start at 1320 at most. The size was fitted to the area before, so
            // this bound never lies left of the area's own edge.
            x = qMax(a.left(), qMin(a.right() - w + 1, x));
            y = qMax(a.top(), qMin(a.bottom() - h + 1, y));
        }
        m_host->setGeometry(x, y, w, h);
    }
    reply(kAck);
}

void UIWebBrowser::common_HN_openNimboBrowser(const QJsonValue &value, const Reply &reply)
{
    const QJsonObject data = value.toObject();
    const QJsonValue u = data.value(QStringLiteral("url"));
    if (u.isNull() || u.isUndefined()) {
        reply(kAck);
        return;
    }
    // Going through QVariant lets a number given as text count as well: "800" reads as 800 here,
    // while common_HN_changeFrmSize would take it as 0.
    const int width = pageExtent(data.value(QStringLiteral("width")).toVariant().toDouble());
    const int height = pageExtent(data.value(QStringLiteral("height")).toVariant().toDouble());
    const QJsonValue mw = data.value(QStringLiteral("minWidth"));
    const QJsonValue mh = data.value(QStringLiteral("minHeight"));
    // An absent minimum takes the requested width, and 930 when that is 0 too. A minimum given as
    // 0 or null stays 0, and then no maximum is set below.
    int minWidth = mw.isUndefined() ? width : pageExtent(mw.toVariant().toDouble());
    if (mw.isUndefined() && minWidth == 0)
        minWidth = 930;
    int minHeight = mh.isUndefined() ? height : pageExtent(mh.toVariant().toDouble());
    if (mh.isUndefined() && minHeight == 0)
        minHeight = 524;
    QString url = u.toVariant().toString();
    if (url.isEmpty()) {
        qCritical("common_HN_openNimboBrowser:strUrl为空");
        reply(kAck);
        return;
    }
    // An address without a web scheme is taken as one of the program's own pages and completed by
    // h5PageUrl.
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        url = h5PageUrl(url);
    auto *dialog = new UIWebDialog(m_window ? static_cast<QWidget *>(m_window) : m_host,
                                   UIWebDialog::Options{-1, true});
    // Both sizes within the screen the opener is on, where the dialog opens.
    const QRect area = availableArea(m_host);
    // If either side is 0 the dialog keeps the size it was made with.
    if (width != 0 && height != 0)
        dialog->resize(fittedToScreen(QSize(width, height), area));
    // The page's minimum becomes the dialog's maximum, as pages expect.
    if (minWidth != 0 && minHeight != 0)
        dialog->setMaximumSize(fittedToScreen(QSize(minWidth, minHeight), area));
    dialog->setUrl(url);
    if (dialog->browser())
        dialog->browser()->ShowPage(url, true);
    dialog->show();
    reply(kAck);
}

void UIWebBrowser::common_HN_loadCompleted(const QJsonValue &, const Reply &reply)
{
    reply(kAck);
}
