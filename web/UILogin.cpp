/*
 * Shows the sign-in page in a frameless web dialog and answers the calls its script makes. The
 * page only delivers a token: login_HN_loginSucceed() hides the dialog and hands the token to
 * UserInfoManager, whose callback closes it. Failures named by the page wait in m_lastError until
 * the page closes, and then go out as a throttled report. The dialog also covers the view with a
 * retry panel when the page cannot be loaded, and may offer a program update as long as the
 * sign-in has not been handed over.
 */
#include "web/UILogin.h"

#include "web/PageRequest.h"
#include "web/WebHooks.h"
#include "web/WebRuntime.h"

#include "account/UserInfoManager.h"
#include "diagnostics/EmailReporter.h"
#include "core/updater/JsonUpdater.h"
#include "diagnostics/UIFeedback.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIImageButton.h"
#include "ui/dialogs/UIUpdatePrompt.h"
#include "ui/kit/UIWindowShadow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <limits>

namespace {

const QString kAck = QStringLiteral("invokeSucced");
// Half an hour in milliseconds.
constexpr qint64 kReportIntervalMs = 1800000;

// Shared by all login dialogs of the process; 0 stands for no report so far.
qint64 &lastReportMs()
{
    static qint64 at = 0;
    return at;
}

// Text of one "data" member as the signed form carries it.
QString paramText(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble()) {
        const double d = v.toDouble();
        // integer part as a 64-bit unsigned value; out of range gives 0 or the maximum
        quint64 u = 0;
        // The bounds are tested first because converting a double outside the target's range is
        // undefined. 42.9 gives "42", -3 gives "0".
        if (d >= 18446744073709551615.0)
            u = std::numeric_limits<quint64>::max();
        else if (d > 0)
            u = quint64(d);
        return QString::number(u);
    }
    if (v.isString())
        return v.toString();
    // Null, arrays and objects give an empty text; the member still goes into the form, with an
    // empty value.
    return QString();
}

} // namespace

UILogin::UILogin(UserInfoManager *userInfoManager, bool watchUpdater)
    : UIWebDialog(nullptr, Options{0, true}), m_watchUpdater(watchUpdater), m_userInfoManager(userInfoManager)
{
    setWindowIcon(studioIcon());
    setWindowTitle(QStringLiteral("Quillon"));

    m_separator = new QWidget(titleBar());
    m_separator->setFixedSize(1, 16);
    m_separator->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0.3)"));
    m_feedbackButton = new UIImageButton(titleBar());
    m_feedbackButton->setFixedSize(61, 26);
    m_feedbackButton->setImage(QStringLiteral("images:feedback#4.png"));
    m_feedbackButton->setText(QStringLiteral("反馈"), 14, QRect(27, 3, 28, 20), 0.7f, Qt::white, Qt::AlignCenter);
    connect(m_feedbackButton, &UIImageButton::clicked, this, &UILogin::openFeedback);

    setWindowFlag(Qt::FramelessWindowHint);

    // Cookies and the last account's values are dropped before ShowPage(), so the login page does
    // not start from the previous sign-in.
    clearWebCookies();
    if (m_userInfoManager) {
        UserInfo *info = m_userInfoManager->userInfo();
        info->ppinf.clear();
        info->pprdig.clear();
        info->ppsmu.clear();
    }

    m_address = h5PageUrl(QStringLiteral("login.html"));
    setUrl(m_address);
    if (browser())
        browser()->ShowPage(m_address, true);

    resize(857, 570);
    // Kept transparent until the timer of the first showEvent() makes it opaque.
    setWindowOpacity(0);
}

QString UILogin::currentPassport() const
{
    return m_userInfoManager ? m_userInfoManager->authParam().passport : QString();
}

// The base class registers its own methods first. The handlers here capture this, so the browser
// must not call them once the dialog is gone.
void UILogin::registerMethods()
{
    UIWebBrowser::registerMethods();
    Vellumor *b = browser();
    if (!b)
        return;
    b->RegisterMethod(QStringLiteral("login_HN_loginSucceed"),
                      [this](const QJsonValue &d, const Reply &r) { login_HN_loginSucceed(d, r); });
    b->RegisterMethod(QStringLiteral("login_HN_loginFailed"),
                      [this](const QJsonValue &d, const Reply &r) { login_HN_loginFailed(d, r); });
    b->RegisterMethod(QStringLiteral("login_HN_setRememberMe"),
                      [this](const QJsonValue &d, const Reply &r) { login_HN_setRememberMe(d, r); });
    b->RegisterMethod(QStringLiteral("login_HN_loginThird"), [](const QJsonValue &, const Reply &) {
        qCritical("unimplement login_HN_loginThird");
    });
    b->RegisterMethod(QStringLiteral("login_HN_isLogined"),
                      [this](const QJsonValue &d, const Reply &r) { login_HN_isLogined(d, r); });
    b->RegisterMethod(QStringLiteral("login_HN_getNimboInfo"),
                      [this](const QJsonValue &d, const Reply &r) { login_HN_getNimboInfo(d, r); });
    b->RegisterMethod(QStringLiteral("login_HN_sendRequest"),
                      [this](const QJsonValue &d, const Reply &r) { login_HN_sendRequest(d, r); });
}

// The page's word is not yet a sign-in: the manager's login() decides, and its callback may arrive
// after this dialog is gone. The callback therefore holds a guarded pointer and its own copy of
// the manager pointer, and the manager must outlive the call. Without a string token or a manager
// the page gets its acknowledgement and the dialog stays open.
void UILogin::login_HN_loginSucceed(const QJsonValue &value, const Reply &reply)
{
    // A failure the page reported earlier is void now and must not be mailed when the page closes.
    resetLastError();
    qInfo("LoginSucceed Callback");
    const QJsonObject fields = value.toObject();
    const QJsonValue token = fields.value(QStringLiteral("appSessionToken"));
    if (!token.isString()) {
        qCritical("登录成功，但是缺少token参数");
        reply(kAck);
        return;
    }
    if (!m_userInfoManager) {
        qCritical("FATAL [Login] page login without a user manager");
        reply(kAck);
        return;
    }
    hide();
    // Set before the signal and the login call, so an update prompt still queued by watchUpdater()
    // finds it and stands back.
    m_signInHandedOver = true;
    emit loginStarted();
    const QString platform = fields.value(QStringLiteral("platform")).toString();
    QPointer<UILogin> guard(this);
    UserInfoManager *manager = m_userInfoManager;
    manager->login(fields.value(QStringLiteral("passport")).toString(), token.toString(), 1,
                   [guard, reply, platform, manager](LoginStatus status, const LoginError &error) {
        // The page is answered when the login has ended, in success and failure alike.
        reply(kAck);
        if (status != LoginStatus::Success) {
            reportLoginError(error, manager->authParam().passport);
            // The application answers the failure with a new dialog or a retry
            // prompt; this hidden one and its page would only linger.
            if (guard)
                guard->close();
            return;
        }
        // The hook is optional and is tested before each use.
        if (webHooks().pingback)
            webHooks().pingback(QStringLiteral("dazuze_login"), 1, QJsonObject{{QStringLiteral("platform"), platform}});
        if (guard)
            guard->close();
    });
}

// Only stores the failure; common_HN_closePage() reports it.
void UILogin::login_HN_loginFailed(const QJsonValue &value, const Reply &reply)
{
    resetLastError();
    const QJsonObject fields = value.toObject();
    // Through QVariant both 40301 and "40301" are read as the number; text that is no number
    // becomes 0 and counts as no error.
    const int status = fields.value(QStringLiteral("status")).toVariant().toInt();
    // For these codes the error stays cleared, so closing the page afterwards sends no report.
    if (status != 0 && status != 40302 && status != 40501 && status != 40502) {
        m_lastError.errorStep = 1;
        m_lastError.errorCode = status;
        m_lastError.message = fields.value(QStringLiteral("error")).toString();
    }
    reply(kAck);
}

void UILogin::login_HN_setRememberMe(const QJsonValue &value, const Reply &reply)
{
    const QJsonValue v = value.toObject().value(QStringLiteral("rememberMe"));
    // A missing or null member keeps the present choice. Any other value that is not a boolean,
    // such as 1 or "true", switches it off.
    if (!v.isUndefined() && !v.isNull() && m_userInfoManager) {
        UserInfo *info = m_userInfoManager->userInfo();
        info->rememberMe = v.isBool() ? v.toBool() : false;
        qInfo("SetRememberMe callback, m_bRemeberMe=%d", int(info->rememberMe));
    }
    reply(kAck);
}

void UILogin::login_HN_isLogined(const QJsonValue &, const Reply &reply)
{
    // Without a manager the answer is false, not an error.
    const bool state = m_userInfoManager && m_userInfoManager->userInfo()->loggedIn;
    reply(QJsonObject{{QStringLiteral("state"), state}});
}

void UILogin::login_HN_getNimboInfo(const QJsonValue &, const Reply &reply)
{
    if (!m_userInfoManager) {
        reply(QJsonObject{{QStringLiteral("gid"), QString()}, {QStringLiteral("appid"), QString()}});
        return;
    }
    UserInfoManager *manager = m_userInfoManager;
    // The object passed in is ignored: gid and appid are read from the user record once the
    // manager calls back. The lambda holds the manager and not the dialog, so the manager must
    // live until then.
    manager->getGidInfo([reply, manager](const QJsonObject &) {
        reply(QJsonObject{{QStringLiteral("gid"), manager->userInfo()->gid},
                          {QStringLiteral("appid"), manager->userInfo()->appid}});
    });
}

// Sends a signed POST on the page's behalf. The address and the headers are checked before a
// client exists, so a refusal has nothing to release. After that come the headers, then the
// parameters, then the signature over all of them, and the page gets one reply object whatever the
// outcome.
void UILogin::login_HN_sendRequest(const QJsonValue &value, const Reply &reply)
{
    const QJsonObject fields = value.toObject();
    const QJsonValue urlValue = fields.value(QStringLiteral("url"));
    if (urlValue.isUndefined() || urlValue.isNull()) {
        reply(QJsonObject{{QStringLiteral("status"), 0}, {QStringLiteral("errcode"), -1},
                          {QStringLiteral("errmsg"), QStringLiteral("缺少URL参数")}});
        return;
    }
    const QString url = urlValue.toVariant().toString();
    // The signed body and the gid header identify this device and user: they go
    // only to the platform's own hosts, never to an address a page chose freely.
    const QUrl target(url);
    if (!m_userInfoManager || !isTrustedServiceUrl(target)) {
        qWarning("[Login] page request refused url=%s", qUtf8Printable(Util::redactEndpoint(url)));
        reply(refusedPageRequest(QStringLiteral("不允许的请求地址")));
        return;
    }

    const QJsonValue headersValue = fields.value(QStringLiteral("headers"));
    const QString headerProblem = pageHeaderProblem(headersValue.toObject());
    if (!headerProblem.isEmpty()) {
        qWarning("[Login] page request refused url=%s header %s", qUtf8Printable(Util::redactEndpoint(url)),
                 qUtf8Printable(headerProblem));
        reply(refusedPageRequest(QStringLiteral("不允许的请求头")));
        return;
    }

    // Owned by its own completion callback, which deletes it; no path after this line returns
    // before post().
    auto *client = new HttpClient(url);
    client->keepOnHost(); // the passport headers and the signed form stay with that host
    bool json = false;
    for (const auto &h : m_userInfoManager->passportHeaders(false))
        client->addHeader(h.first, h.second);
    if (headersValue.isObject()) {
        const QJsonObject headers = headersValue.toObject();
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
            const QString v = it.value().toString();
            // The same members that pageHeaderProblem() passed over unchecked are left out here;
            // the two conditions must stay alike.
            if (it.key().isEmpty() || v.isEmpty())
                continue;
            client->addHeader(it.key(), v);
            // Names that differ in case are separate members of the object, hence the case-blind
            // match and the chance of several. The value must match exactly: "application/json;
            // charset=utf-8" still sends a form.
            if (it.key().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
                json = v == QLatin1String("application/json"); // the last one decides
        }
    }
    // The common parameters come first and the page's are appended; a page member of the same name
    // does not replace one.
    UserInfoManager::Pairs params = m_userInfoManager->commonSignParams();
    const QJsonValue dataValue = fields.value(QStringLiteral("data"));
    if (dataValue.isObject()) {
        const QJsonObject items = dataValue.toObject();
        for (auto it = items.constBegin(); it != items.constEnd(); ++it) {
            if (!it.key().isEmpty())
                params.append(qMakePair(it.key(), paramText(it.value())));
        }
    }
    // Signed last, because a pair appended after this point would not be covered by the signature.
    const QString body = m_userInfoManager->signParams(params);
    // The JSON variant carries the same signed text as one JSON string, not as an object of the
    // members.
    if (json)
        client->setJsonParam(QJsonValue(body));
    else
        client->setFormParam(body);
    client->post([client, reply, url](HttpClient::Error error, int status, const QString &result) {
        QString msg;
        // Any status but 200 counts as failed, 204 included; the body received is still passed on
        // in "result".
        if (error != HttpClient::NoError || status != 200) {
            msg = QStringLiteral("Http请求失败");
            qCritical("%s", qUtf8Printable(QStringLiteral("Js http 请求失败：url %1, error: %2, status %3")
                                               .arg(Util::redactEndpoint(url)).arg(int(error)).arg(status)));
        }
        reply(QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("errcode"), int(error)},
                          {QStringLiteral("errmsg"), msg}, {QStringLiteral("result"), result}});
        // Comes last: neither the client nor anything the lambda captured may be used after it.
        delete client;
    }, "UTF-8");
}

void UILogin::common_HN_closePage(const QJsonValue &, const Reply &reply)
{
    // Reported before it is cleared. A page failure with status 40301 goes from
    // login_HN_loginFailed() into m_lastError and from here into the report; with no stored error
    // the call returns at once.
    reportLoginError(m_lastError, currentPassport());
    resetLastError();
    reject();
    reply(kAck);
}

void UILogin::common_HN_changeFrmSize(const QJsonValue &value, const Reply &reply)
{
    const QJsonValue u = value.toObject().value(QStringLiteral("url"));
    // An absent url reads as empty text. The separator and the feedback button belong to that
    // state and are hidden while the page names an address.
    const bool plain = u.toVariant().toString().isEmpty();
    m_separator->setVisible(plain);
    m_feedbackButton->setVisible(plain);
    UIWebDialog::common_HN_changeFrmSize(value, reply);
}

void UILogin::common_HN_openNimboBrowser(const QJsonValue &value, const Reply &reply)
{
    UIWebDialog::common_HN_openNimboBrowser(value, reply);
    // Opening the browser ends the login dialog as accepted, whereas common_HN_closePage() rejects
    // it.
    accept();
}

// Gives the report's text, or an empty one for a step without a wording, which reportLoginError()
// takes as nothing to send. Both values go into one arg() call, so a "%1" inside the server's
// message is not replaced in turn; that overload takes strings, hence the converted code. Step 1
// with code 40301 reads 登录失败(40301) after the masked name.
QString UILogin::loginErrorText(const QString &passport, const LoginError &error)
{
    QString format;
    switch (error.errorStep) {
    case 1: format = QStringLiteral("登录失败(%1): %2"); break;
    case 2: format = QStringLiteral("获取用户信息失败(%1): %2"); break;
    case 3: format = QStringLiteral("获取cookie失败(%1): %2"); break;
    default: return QString();
    }
    // The report travels by mail and sits in the feedback store: the account name
    // is masked there as in the logs.
    return Util::maskPassportForLog(passport) + format.arg(QString::number(error.errorCode), error.message);
}

// Touches no dialog, so the login callback can use it when the dialog is already gone. Step 0
// means no error, and step 2 with code 30002 is deliberately not reported.
void UILogin::reportLoginError(const LoginError &error, const QString &passport)
{
    if (error.errorStep == 0 || (error.errorStep == 2 && error.errorCode == 30002))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The limit is inclusive: a second error exactly 1800000 ms after the last report is dropped,
    // one at 1800001 ms goes out. The 0 test lets the first one through.
    if (lastReportMs() != 0 && now - lastReportMs() <= kReportIntervalMs)
        return;
    // Made at the first report and kept for the rest of the process, without a parent, because the
    // dialog usually closes right after reporting.
    static EmailReporter *reporter = nullptr;
    if (!reporter)
        reporter = new EmailReporter(nullptr);
    const QString text = loginErrorText(passport, error);
    if (text.isEmpty())
        return;
    qInfo("[Login] login error reported step=%d code=%d", error.errorStep, error.errorCode);
    reporter->report(QStringLiteral("Windows开发人员自动收集"), QStringLiteral("登录失败自动反馈"), text, EmailReporter::Logs);
    // The clock moves only when a report was handed over, so errors dropped above do not delay the
    // next one.
    lastReportMs() = now;
}

void UILogin::resetReportClockForTest()
{
    lastReportMs() = 0;
}

// Covers the web view with a message and a retry button. The panel is built at the first failure
// and reused for later ones; OnDocumentComplete() and retryPage() hide it again.
void UILogin::OnLoadError(const QString &url)
{
    qWarning("[Login] page not reached address=%s", qUtf8Printable(Util::redactEndpoint(url)));
    if (!m_unreachable) {
        m_unreachable = new QWidget(this);
        m_unreachable->setObjectName(QStringLiteral("serviceUnreachable"));
        m_unreachable->setAttribute(Qt::WA_StyledBackground);
        m_unreachable->setStyleSheet(QStringLiteral("#serviceUnreachable{background-color: #1e1f29;}"));
        auto *layout = new QVBoxLayout(m_unreachable);
        layout->addStretch(1);
        auto *text = new QLabel(QStringLiteral("无法连接到登录服务，请检查网络后重试"), m_unreachable);
        text->setObjectName(QStringLiteral("serviceUnreachableText"));
        text->setTextFormat(Qt::PlainText);
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.8); font-size: 16px;"));
        layout->addWidget(text);
        auto *retry = new QPushButton(QStringLiteral("重试"), m_unreachable);
        retry->setObjectName(QStringLiteral("serviceUnreachableRetry"));
        retry->setFixedSize(120, 36);
        retry->setCursor(Qt::PointingHandCursor);
        retry->setStyleSheet(QStringLiteral(
            "QPushButton{background-color: #ff3f6b; color: white; border-radius: 18px; font-size: 14px;}"));
        connect(retry, &QPushButton::clicked, this, &UILogin::retryPage);
        layout->addSpacing(24);
        layout->addWidget(retry, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }
    // Fills everything below the title bar, which stays usable. Set on each failure because a new
    // panel has missed the earlier resize events.
    m_unreachable->setGeometry(0, titleBar()->height(), width(), height() - titleBar()->height());
    m_unreachable->show();
    // Puts the panel above the web view, which is its sibling in the dialog.
    m_unreachable->raise();
    // The engine's own error page never shows: the dialog appears with the message.
    if (!isVisible())
        setVisible(true);
}

void UILogin::OnDocumentComplete()
{
    // A page that arrives after a failure uncovers the view again.
    if (m_unreachable)
        m_unreachable->hide();
    UIWebDialog::OnDocumentComplete();
}

void UILogin::retryPage()
{
    qInfo("[Login] retry the page");
    if (m_unreachable)
        m_unreachable->hide();
    // Loads the address kept from the constructor; if that fails too, OnLoadError() brings the
    // panel back.
    if (browser())
        browser()->ShowPage(m_address, true);
}

void UILogin::resizeEvent(QResizeEvent *event)
{
    // The panel exists only after a failure, while the two title bar widgets below exist from the
    // constructor on.
    if (m_unreachable)
        m_unreachable->setGeometry(0, titleBar()->height(), width(), height() - titleBar()->height());
    // Both keep their distance from the right edge. At width 857 the button spans 723 to 784 and
    // the separator stands at 796.
    m_separator->move(width() - 61, 16);
    m_feedbackButton->move(width() - 134, 11);
    UIWebDialog::resizeEvent(event);
}

void UILogin::showEvent(QShowEvent *event)
{
    if (!m_shown) {
        // Set before processEvents(), which may deliver another show event and would otherwise
        // start all this twice.
        m_shown = true;
        if (webHooks().pingback)
            webHooks().pingback(QStringLiteral("dazuze_login"), 0, QJsonObject());
        QCoreApplication::processEvents();
        centerOnPrimaryScreen(this);
        QPointer<UILogin> guard(this);
        // The dialog becomes visible one second after its first show. With the dialog as context,
        // the timer is dropped if it is destroyed sooner.
        QTimer::singleShot(1000, this, [this] {
            setWindowOpacity(1);
            // Made only now because the shadow is a window with an opacity of its own and would
            // frame a dialog that is still transparent. It is a child of the dialog and goes with
            // it.
            auto *shadow = new UIWindowShadow(this, true);
            shadow->setGeometry(geometry().adjusted(-UIWindowShadow::kLeft, -UIWindowShadow::kTop,
                                                    UIWindowShadow::kRight, UIWindowShadow::kBottom));
            shadow->show();
        });
        if (m_watchUpdater)
            watchUpdater();
    }
    UIWebDialog::showEvent(event);
}

// The first status the check brings decides; an update on offer is prompted for
// from the event loop, over this dialog.
void UILogin::watchUpdater()
{
    Updater &updater = Updater::instance();
    // The handler has to disconnect itself, but its connection exists only once connect() has
    // returned; the shared holder carries it into the lambda.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&updater, &Updater::statusChanged, this, [this, connection](Updater::Status status) {
        QObject::disconnect(*connection);
        if (status != Updater::UpdateAvailable && status != Updater::ForcedUpdateAvailable)
            return;
        if (auto *u = qobject_cast<updater::JsonUpdater *>(&Updater::instance()))
            m_updateInfo = u->getUpdateInfo();
        const bool forced = status == Updater::ForcedUpdateAvailable;
        // The forced flag is copied because the status belongs to this call. The zero timer lets
        // the signal finish before the prompt starts its own loop.
        QTimer::singleShot(0, this, [this, forced] { showUpdatePrompt(forced); });
    });
    // Called after connecting, so a status sent from inside the call is not missed.
    updater.checkUpdate();
}

// Runs the prompt modally and quits the program when the update was accepted or is forced. Without
// a JsonUpdater there is nothing to prompt for.
void UILogin::showUpdatePrompt(bool forcedStatus)
{
    auto *u = qobject_cast<updater::JsonUpdater *>(&Updater::instance());
    if (!u)
        return;
    // Once the page has signed in, the studio is on its way: a prompt of this hidden
    // dialog would run its loop inside the building of the main window and hold it
    // there. The main window offers the update itself when it opens.
    if (m_signInHandedOver) {
        qInfo("[Update] the update is left to the studio: the sign-in is under way");
        return;
    }
    u->setUpdatePromptShown(true);
    // Either source can force the update. Kept in a local, since the dialog's members may be gone
    // after exec().
    const bool forced = forcedStatus || u->getForceUpdate();
    // The page may sign in while the prompt is open, and the dialog closes and goes
    // with its child prompt: nothing of either is touched after exec() but through
    // these guards.
    QPointer<UIUpdatePrompt> prompt = new UIUpdatePrompt(u->getForceUpdate(), false, this);
    prompt->setUpdateContent(m_updateInfo);
    prompt->setUpdater(u);
    const int result = prompt->exec();
    // If the prompt went with its parent, the guard is null and the delete does nothing.
    delete prompt.data();
    // Accepted means the installer is downloaded: it starts as the program quits.
    if (result == QDialog::Accepted || forced) {
        qInfo("[Update] quitting from the login dialog for the update result=%d", result);
        QCoreApplication::quit();
    }
}

// The title bar's close button ends the whole program, unlike common_HN_closePage(), which only
// rejects the dialog.
void UILogin::onCloseClicked()
{
    QCoreApplication::quit();
}

// The feedback window lives on the stack for the length of exec(). Its status texts appear in a
// toast of the login dialog, made at the first message and reused, so a text can outlast the
// feedback window.
void UILogin::openFeedback()
{
    UIFeedback feedback(this);
    connect(&feedback, &UIFeedback::reportStatus, this, [this](const QString &text) {
        if (!m_toast)
            m_toast = new Toast(this, true);
        m_toast->showToast(text, 3000, Toast::Center, QColor(18, 18, 18, 178), Qt::white);
    });
    feedback.exec();
}
