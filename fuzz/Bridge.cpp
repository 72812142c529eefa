// Web pages' bridge messages, as a page of a bridge origin sends them: the envelope
// text itself (first byte even), or one registered method with arguments built from
// the rest (odd: the next byte picks the method, the rest is its JSON data). The
// second byte picks the view: a page dialog (window host), the chat page, the login
// dialog. With FUZZ_STORAGE the input is instead storage.ini, the pages' storage,
// read back through the storage methods.
#include "FuzzSupport.h"

#include "account/UserInfoManager.h"
#include "platform/utility/HttpClient.h"
#include "platform/vellumor/QCefMainApp.h"
#include "platform/vellumor/Vellumor.h"
#include "web/UILogin.h"
#include "web/UIWebDialog.h"
#include "web/UIWebMessage.h"
#include "web/WebRuntime.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <cstdlib>

namespace {

#ifndef FUZZ_STORAGE
const char *const kMethods[] = {
    "common_HN_logger", "common_HN_sendRequest", "common_HN_closePage", "common_HN_getParameters",
    "common_HN_changeFrmSize", "common_HN_openNimboBrowser", "common_HN_openDefaultBrowser",
    "storage_HN_setItem", "storage_HN_getItem", "storage_HN_removeItem", "common_HN_getNimboInfo",
    "common_HN_loadCompleted", "common_HN_pingbackClick", "chat_HN_forbidLive", "chat_HN_hot",
    "chat_HN_like", "chat_HN_pingback", "chat_HN_stopLive", "chat_HN_warnMsg", "chat_HN_reportLog",
    "login_HN_loginSucceed", "login_HN_loginFailed", "login_HN_setRememberMe", "login_HN_loginThird",
    "login_HN_isLogined", "login_HN_getNimboInfo", "login_HN_sendRequest",
};
#endif

// Addresses a page asks the desktop to open end here instead of in a browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl &) {}
};

template <typename View>
class Loaded : public View
{
public:
    using View::View;
    void OnDocumentComplete() override
    {
        View::OnDocumentComplete();
        loaded = true;
    }
    bool loaded = false;
};

fuzz::ReplyServer *g_server = nullptr;
QList<UIWebBrowser *> g_views;
QSet<QWidget *> g_windows;

void send(UIWebBrowser *view, const QByteArray &text)
{
    view->browser()->onPageMessage(QString::fromUtf8(text));
}

QByteArray call(const char *method, const QJsonValue &data)
{
    const QJsonObject message{{QStringLiteral("method"), QLatin1String(method)}, {QStringLiteral("data"), data},
                              {QStringLiteral("mid"), 1}};
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("method")},
                                     {QStringLiteral("message"), message}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCefMainApp::PrepareProcess();
    fuzz::init(argc, argv, fuzz::App::Widgets);
    g_server = new fuzz::ReplyServer;
    g_server->setReply(QStringLiteral("/pages/"), "<!doctype html><html><body>page</body></html>");
    fuzz::pointServicesAt(g_server->base());
    // Requests pages make through the program reach this process's server only.
    HttpClient::addUrlMap(QStringLiteral("http://"), g_server->base() + QStringLiteral("/elsewhere/"));
    HttpClient::addUrlMap(QStringLiteral("https://"), g_server->base() + QStringLiteral("/elsewhere/"));
    auto *catcher = new UrlCatcher;
    QDesktopServices::setUrlHandler(QStringLiteral("http"), catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), catcher, "open");
    initCefMainApp(nullptr, nullptr, QString(), fuzz::scratch() + QStringLiteral("/webpage"));

    auto *dialog = new Loaded<UIWebDialog>(nullptr, UIWebDialog::Options{-1, true});
    dialog->resize(640, 480);
    const QString page = h5PageUrl(QStringLiteral("index.html"));
    dialog->setUrl(page);
    dialog->browser()->ShowPage(page, true);
    dialog->show();
    auto *chat = new UIWebMessage;
    chat->resize(320, 480);
    chat->show();
    auto *login = new Loaded<UILogin>(new UserInfoManager, false);
    login->show();
    g_views = {dialog, chat, login};
    if (!fuzz::runUntil([&] { return dialog->loaded && chat->pageLoaded() && login->loaded; }, 120000)) {
        fprintf(stderr, "the pages never loaded\n");
        abort();
    }
    for (QWidget *w : QApplication::topLevelWidgets())
        g_windows.insert(w);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
#ifdef FUZZ_STORAGE
    fuzz::writeFile(webDataPath() + QStringLiteral("/storage.ini"), in.rest());
    UIWebBrowser *view = g_views.first();
    // the first write opens the store; later ones read the file's changes back
    send(view, call("storage_HN_setItem", QJsonObject{{QStringLiteral("key"), QStringLiteral("k")},
                                                      {QStringLiteral("value"), QStringLiteral("v")}}));
    for (const char *key : {"k", "token", "a", "b/c", ""})
        send(view, call("storage_HN_getItem", QJsonObject{{QStringLiteral("key"), QLatin1String(key)}}));
    send(view, call("storage_HN_removeItem", QJsonObject{{QStringLiteral("key"), QStringLiteral("a")}}));
#else
    const uint8_t mode = in.byte();
    UIWebBrowser *view = g_views.at(in.byte() % g_views.size());
    if (mode & 1) {
        const char *method = kMethods[in.byte() % (sizeof(kMethods) / sizeof(kMethods[0]))];
        const QByteArray text = in.rest();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
        QJsonValue value = QString::fromUtf8(text);
        if (doc.isObject())
            value = doc.object();
        else if (doc.isArray())
            value = doc.array();
        send(view, call(method, value));
    } else {
        send(view, in.rest());
    }
#endif
    QCoreApplication::processEvents();
    // Windows a page opened go again, so that inputs do not pile them up.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!g_windows.contains(w) && qobject_cast<UIWebDialog *>(w))
            w->deleteLater();
    }
    return 0;
}

#include "Bridge.moc"
