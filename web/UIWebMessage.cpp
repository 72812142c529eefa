/*
 * Keeps the chat page in step with whether a live is wanted. m_expectLive holds the wish,
 * m_pageLoaded tells whether the page can take calls, and m_requestId with m_inFlight track the
 * HTTP request that precedes a start. startLive(), a finished load and a returning network all
 * lead to syncStartLive(); a good answer goes to onLiveStreamerSellingCallback(), which drops
 * stale ones and calls chat_NH_startLive in the page. In the other direction, the page's chat_HN_
 * calls update LiveInfoManager, emit signals, run hooks or queue a log report.
 */
#include "web/UIWebMessage.h"

#include "web/WebHooks.h"
#include "web/WebRuntime.h"

#include "account/LiveInfoManager.h"
#include "account/UserInfoManager.h"
#include "config/ServiceConfig.h"
#include "diagnostics/LogUploadManager.h"
#include "diagnostics/MachineStatusThread.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/NetworkMonitor.h"
#include "platform/utility/Util.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

const QString kAck = QStringLiteral("invokeSucced");

// The style element is found by its id, so running the script again in the same document rewrites
// one element instead of adding another. !important lets the gradient win over the page's ordinary
// background rules.
const char *const kGradientScript =
    "(function(){var id='zy-orvenna-gradient-bg';var s=document.getElementById(id);"
    "if(!s){s=document.createElement('style');s.id=id;(document.head||document.documentElement).appendChild(s);}"
    "s.textContent='html,body{min-height:100%;margin:0;background:linear-gradient(to bottom right,"
    "#3e3844,#38363c,#333334)!important;}';})();";

// An unset hook and a hook that returns null both give an empty id; the request address and the
// page's uid field are then built with that empty text.
QString loginIdOfUser()
{
    UserInfoManager *m = webHooks().userInfoManager ? webHooks().userInfoManager() : nullptr;
    return m ? m->userInfo()->loginId : QString();
}

QString nickNameOfUser()
{
    UserInfoManager *m = webHooks().userInfoManager ? webHooks().userInfoManager() : nullptr;
    return m ? m->userInfo()->nickName : QString();
}

WebAuthParam identity()
{
    return webHooks().authParam ? webHooks().authParam() : WebAuthParam();
}

} // namespace

UIWebMessage::UIWebMessage(QWidget *parent)
    : UIWebWidget(parent)
{
    qRegisterMetaType<LivingMessageType>("LivingMessageType");
    QSizePolicy policy = sizePolicy();
    // The widget hides itself until its page has loaded; keeping its space in the layout stops the
    // neighbours from moving when it appears.
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    NetworkMonitor *monitor = webHooks().networkMonitor ? webHooks().networkMonitor() : nullptr;
    // Seeds the state that onNetworkChanged() compares with, so its first call counts as a change
    // only if the state really differs.
    if (monitor)
        m_wasOnline = monitor->isOnline();
    const QString address = h5PageUrl(QStringLiteral("chat.html"));
    setUrl(address);
    if (browser())
        browser()->ShowPage(address, true);
    hide();
}

// The wish is recorded before the sync, so it lasts even if the sync defers. m_started does not
// hold back a start here; it only goes to the log.
void UIWebMessage::startLive()
{
    m_expectLive = true;
    qInfo("UIWebMessage::startLive pageLoaded=%d expectLive=%d started=%d requestId=%d inFlight=%d",
          int(m_pageLoaded), int(m_expectLive), int(m_started), m_requestId, int(m_inFlight));
    syncStartLive("startLive");
}

void UIWebMessage::stopLive()
{
    m_expectLive = false;
    // Makes a reply still on its way stale, while clearing m_inFlight lets the next start send its
    // own request. If request 1 is out, stopping sets the id to 2 and a new start sends 3; reply 1
    // then matches nothing.
    ++m_requestId;
    m_inFlight = false;
    qInfo("UIWebMessage::stopLive clear expectLive pageLoaded=%d started=%d requestId=%d",
          int(m_pageLoaded), int(m_started), m_requestId);
    if (browser())
        browser()->InvokeJSMethod(QStringLiteral("chat_NH_stopLive"), QJsonObject(), nullptr);
    m_started = false;
}

// Sends a request only if a live is wanted, the page is loaded and no request is out. A call
// turned away is not queued: m_expectLive stays set, and OnDocumentComplete() tries again when the
// page was the obstacle.
void UIWebMessage::syncStartLive(const char *reason)
{
    if (!m_expectLive) {
        qInfo("UIWebMessage::syncStartLive skip reason=%s expectLive=0 pageLoaded=%d started=%d requestId=%d inFlight=%d",
              reason, int(m_pageLoaded), int(m_started), m_requestId, int(m_inFlight));
        return;
    }
    if (!m_pageLoaded) {
        qInfo("UIWebMessage::syncStartLive defer reason=%s expectLive=1 pageLoaded=0 started=%d requestId=%d inFlight=%d",
              reason, int(m_started), m_requestId, int(m_inFlight));
        return;
    }
    if (m_inFlight) {
        qInfo("UIWebMessage::syncStartLive skip reason=%s request in flight expectLive=1 pageLoaded=1 started=%d requestId=%d",
              reason, int(m_started), m_requestId);
        return;
    }
    ++m_requestId;
    m_inFlight = true;
    const int number = m_requestId;
    const QString base = ServiceConfig::require(QStringLiteral("LiveService/chatSyncBase"));
    QString path = ServiceConfig::require(QStringLiteral("LiveService/chatSyncPathTemplate"));
    // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb".
    path.replace(QStringLiteral("{anchorId}"), QString::fromLatin1(QUrl::toPercentEncoding(loginIdOfUser())));
    const QString address = base + path;
    // The address carries the streamer's id: only its host goes to the log.
    const QString logged = Util::redactEndpoint(address);
    qInfo("UIWebMessage::syncStartLive request reason=%s requestId=%d url=%s", reason, number, qUtf8Printable(logged));

    // The client is not a child of the widget, so its reply can come after the widget is
    // destroyed; the QPointer is null by then.
    QPointer<UIWebMessage> guard(this);
    auto done = [guard, number, logged](HttpClient::Error error, int status, const QString &body) {
        if (!guard)
            return; // the page went while the request was out
        // A stale reply leaves the flag alone, since it now belongs to a newer request; clearing
        // it would let a second one go out beside that.
        if (number == guard->m_requestId)
            guard->m_inFlight = false;
        // Only status 200 counts as success. After a failure of the current request the wish
        // remains and the flag is clear, so the next startLive(), finished load or network return
        // can try again; no retry is scheduled here.
        if (error == HttpClient::NoError && status == 200) {
            guard->onLiveStreamerSellingCallback(body, number);
            return;
        }
        qWarning("UIWebMessage::syncStartLive response failed requestId=%d currentRequestId=%d error=%d status=%d "
                 "expectLive=%d pageLoaded=%d url=%s",
                 number, guard->m_requestId, int(error), status, int(guard->m_expectLive), int(guard->m_pageLoaded),
                 qUtf8Printable(logged));
    };
    // done() runs synchronously here and clears the m_inFlight set above, so a missing setting
    // does not block later starts.
    if (base.isEmpty()) {
        // not configured: fails at once, never sent to a made-up host
        done(HttpClient::ProtocolUnknownError, 0, QString());
        return;
    }
    const WebAuthParam a = identity();
    auto *client = new HttpClient(address);
    client->keepOnHost(); // the address names the streamer
    client->addQueryParam(QStringLiteral("sver"), a.sver).addQueryParam(QStringLiteral("plat"), QString::number(a.plat));
    // The callback is what frees the client, and does so last, after done() has used the result.
    client->get([client, done](HttpClient::Error error, int status, const QString &body) {
        done(error, status, body);
        delete client;
    }, "UTF-8");
}

void UIWebMessage::onLiveStreamerSellingCallback(const QString &body, int number)
{
    // A reply is used only if its number is current, the live is still wanted and the page is
    // loaded. If a reload begins while the request is out, a reply during the load is dropped and
    // OnDocumentComplete() sends a new request; a reply after the load serves the new document.
    const bool expired = !(number == m_requestId && m_expectLive && m_pageLoaded);
    qInfo("UIWebMessage::onLiveStreamerSellingCallback requestId=%d currentRequestId=%d expired=%d expectLive=%d pageLoaded=%d",
          number, m_requestId, int(expired), int(m_expectLive), int(m_pageLoaded));
    if (expired)
        return;
    // Stays 0 when the body is not JSON, has no data object or holds no number there; the start
    // goes on regardless. A body of {"data":{"commentStatus":1}} gives 1, the text "1" gives 0.
    int commentStatus = 0;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    if (doc.isObject() && doc.object().value(QStringLiteral("data")).isObject())
        commentStatus = doc.object().value(QStringLiteral("data")).toObject().value(QStringLiteral("commentStatus")).toInt();

    const LiveInfoManager &live = LiveInfoManager::GetInstance();
    // Just presence flags of 0 or 1 are logged, which keeps the token itself out of the log.
    const int hasWs = !live.wsPc.isEmpty(), hasToken = !live.chatToken.isEmpty();
    const int hasRid = !live.roomId.isEmpty(), hasIp = !live.chatIp.isEmpty();
    qInfo("UIWebMessage::onLiveStreamerSellingCallback fields requestId=%d wsPc=%d token=%d rid=%d ip=%d commentStatus=%d",
          number, hasWs, hasToken, hasRid, hasIp, commentStatus);
    if (!hasWs || !hasToken || !hasRid || !hasIp)
        qWarning("UIWebMessage::onLiveStreamerSellingCallback missing live field requestId=%d wsPc=%d token=%d rid=%d ip=%d",
                 number, hasWs, hasToken, hasRid, hasIp);
    // The live fields are read when the reply arrives, not when the request was sent, so changes
    // made in between are included. A field that is missing goes to the page as empty text after
    // the warning.
    const QJsonObject fields{
        {QStringLiteral("wsPc"), live.wsPc},
        {QStringLiteral("token"), live.chatToken},
        {QStringLiteral("rid"), live.roomId},
        {QStringLiteral("ip"), live.chatIp},
        {QStringLiteral("ifAnchor"), 1},
        {QStringLiteral("commentStatus"), commentStatus},
        {QStringLiteral("uid"), loginIdOfUser()},
        {QStringLiteral("nickname"), nickNameOfUser()},
        {QStringLiteral("passport"), identity().passport},
    };
    if (browser())
        browser()->InvokeJSMethod(QStringLiteral("chat_NH_startLive"), fields, nullptr);
    m_started = true;
    qInfo("UIWebMessage::onLiveStreamerSellingCallback invoked chat_NH_startLive requestId=%d", number);
}

void UIWebMessage::OnLoadStart()
{
    // A new document has none of the old one's script state. m_expectLive is kept, which is how a
    // wanted live survives a reload.
    m_pageLoaded = false;
    m_started = false;
    qInfo("UIWebMessage::OnLoadStart expectLive=%d requestId=%d inFlight=%d", int(m_expectLive), m_requestId,
          int(m_inFlight));
    UIWebWidget::OnLoadStart();
}

void UIWebMessage::OnDocumentComplete()
{
    show();
    UIWebWidget::OnDocumentComplete(); // remembers the current address
    if (browser())
        browser()->ExecuteJavascript(QString::fromLatin1(kGradientScript));
    // Must be set before syncStartLive(), which would otherwise defer, with no later load to pick
    // the start up.
    m_pageLoaded = true;
    qInfo("UIWebMessage::OnDocumentComplete expectLive=%d started=%d requestId=%d inFlight=%d", int(m_expectLive),
          int(m_started), m_requestId, int(m_inFlight));
    if (m_expectLive)
        syncStartLive("document-complete");
}

void UIWebMessage::onNetworkChanged(bool online)
{
    if (browser() && browser()->GetWindowHandle()) {
        // Acts on a change of state only: a repeated online or offline report does nothing here.
        // m_wasOnline is updated below even without a browser window, so the next comparison uses
        // the latest state.
        if (online && !m_wasOnline && m_expectLive) {
            qInfo("UIWebMessage::onNetworkChanged online expectLive=%d started=%d pageLoaded=%d requestId=%d",
                  int(m_expectLive), int(m_started), int(m_pageLoaded), m_requestId);
            syncStartLive("network-online");
        } else if (!online && m_wasOnline && m_expectLive) {
            qInfo("UIWebMessage::onNetworkChanged offline expectLive=%d started=%d pageLoaded=%d requestId=%d",
                  int(m_expectLive), int(m_started), int(m_pageLoaded), m_requestId);
            browser()->InvokeJSMethod(QStringLiteral("chat_NH_Network_Changed"),
                                      QJsonObject{{QStringLiteral("available"), QStringLiteral("0")}}, nullptr);
        }
    }
    m_wasOnline = online;
    UIWebWidget::onNetworkChanged(online);
}

void UIWebMessage::registerMethods()
{
    UIWebBrowser::registerMethods();
    Vellumor *b = browser();
    if (!b)
        return;
    b->RegisterMethod(QStringLiteral("chat_HN_forbidLive"), [this](const QJsonValue &d, const Reply &r) {
        qInfo("ForbidLive Callback");
        // The reply goes out before the signal, so directly connected slots do not delay the page.
        // Content that is not a string still emits, with empty text, whereas chat_HN_warnMsg emits
        // nothing in that case.
        r(kAck);
        const QJsonValue v = d.toObject().value(QStringLiteral("aContent"));
        emit onHNChatMsg(LivingMessageType::Forbidden, v.isString() ? v.toString() : QString());
    });
    b->RegisterMethod(QStringLiteral("chat_HN_hot"), [](const QJsonValue &d, const Reply &r) {
        qDebug("Hot Callback");
        LiveInfoManager &live = LiveInfoManager::GetInstance();
        // Going through QVariant accepts a number or numeric text: 1200 and "1200" both give 1200,
        // and a missing field gives 0. The signal carries both counters, so the unchanged one is
        // sent along.
        live.hot = d.toObject().value(QStringLiteral("hot")).toVariant().toLongLong();
        emit live.onHotOrLikeChange(live.hot, live.like);
        r(kAck);
    });
    b->RegisterMethod(QStringLiteral("chat_HN_like"), [](const QJsonValue &d, const Reply &r) {
        qDebug("Like Callback");
        LiveInfoManager &live = LiveInfoManager::GetInstance();
        live.like = d.toObject().value(QStringLiteral("total")).toVariant().toLongLong();
        emit live.onHotOrLikeChange(live.hot, live.like);
        r(kAck);
    });
    b->RegisterMethod(QStringLiteral("chat_HN_pingback"), [](const QJsonValue &, const Reply &r) {
        qDebug("Pingback Callback");
        if (webHooks().pingback)
            webHooks().pingback(QStringLiteral("live_comment"), -1,
                                QJsonObject{{QStringLiteral("streamName"), LiveInfoManager::GetInstance().streamName}});
        r(kAck);
    });
    // The page ended the live itself, so the state is reset as in stopLive() but chat_NH_stopLive
    // is not called back. The reset comes before the signal, so a slot that calls startLive() is
    // not undone by it.
    b->RegisterMethod(QStringLiteral("chat_HN_stopLive"), [this](const QJsonValue &, const Reply &r) {
        m_started = false;
        m_expectLive = false;
        ++m_requestId;
        m_inFlight = false;
        qInfo("UIWebMessage::chat_HN_stopLive clear expectLive pageLoaded=%d requestId=%d", int(m_pageLoaded),
              m_requestId);
        emit onHNStopLive();
        r(kAck);
    });
    b->RegisterMethod(QStringLiteral("chat_HN_warnMsg"), [this](const QJsonValue &d, const Reply &r) {
        qInfo("warnMsg Callback");
        r(kAck);
        const QJsonValue v = d.toObject().value(QStringLiteral("content"));
        if (v.isString())
            emit onHNChatMsg(LivingMessageType::Warning, v.toString());
    });
    b->RegisterMethod(QStringLiteral("chat_HN_reportLog"),
                      [this](const QJsonValue &, const Reply &r) { chat_HN_reportLog(r); });
}

void UIWebMessage::chat_HN_reportLog(const Reply &reply)
{
    // A page that asks again too soon is told so at once, before any work starts.
    LogUploadManager *manager = webHooks().logUploadManager ? webHooks().logUploadManager() : nullptr;
    QString refusal;
    // Without a manager the check is passed over, and the page gets its error once the thread has
    // finished.
    if (manager && !manager->mayReport(1, &refusal)) {
        reply(QJsonObject{{QStringLiteral("errcode"), -1}, {QStringLiteral("errmsg"), refusal}});
        return;
    }
    auto *thread = new MachineStatusThread(this);
    // With the widget as context, the handler runs in the widget's thread, not the worker, and is
    // disconnected if the widget is destroyed first.
    connect(thread, &QThread::finished, this, [thread, reply] {
        qInfo("%s", qUtf8Printable(thread->statusLine()));
        // The hook is asked again because the earlier pointer may be out of date by the time the
        // thread ends.
        LogUploadManager *queue = webHooks().logUploadManager ? webHooks().logUploadManager() : nullptr;
        QString error;
        bool queued = false;
        if (queue)
            queued = queue->reportLogs(1, 0, LiveInfoManager::GetInstance().roomId, &error);
        else
            error = QStringLiteral("log report queue unavailable");
        // Success answers with plain text, failure with an object whose errcode is -1, so the page
        // can tell them apart by type.
        if (queued)
            reply(kAck);
        else
            reply(QJsonObject{{QStringLiteral("errcode"), -1}, {QStringLiteral("errmsg"), error}});
        // Deferred because this handler is serving the thread object's own signal.
        thread->deleteLater();
    });
    thread->start(QThread::InheritPriority);
}
