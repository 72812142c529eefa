#pragma once

#include "platform/vellumor/QCefAppSetting.h"

#include <QHash>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QWebEngineProfile;
class QWebEngineScript;
class WebRootSchemeHandler;

// The browser runtime: one persistent profile, the local page host served from the
// web root, and the bridge script of every page. Browser objects register as its
// clients while their page exists.
class QCefMainApp : public QObject
{
    Q_OBJECT
public:
    // Scheme and host of the local pages: an origin that belongs to no network.
    static const char *const kPageScheme; // "zyorvenna"
    static const char *const kPageHost;   // "webpage"

    // Process-level set-up the engine reads once, early: the render process program
    // (Corvane, among the helper programs), the sandbox switch and the local page scheme.
    // Call before the application object; Init repeats what is still possible.
    static void PrepareProcess();
    static void RegisterSchemes();

    explicit QCefMainApp(QObject *parent = nullptr);
    ~QCefMainApp() override;

    static QCefMainApp *instance(); // the one initialised runtime, or null

    bool Init(const QCefAppSetting &setting);
    bool HasActiveClient() const;
    void UnInit();

    const QCefAppSetting &setting() const { return m_setting; }
    QWebEngineProfile *profile() const { return m_profile; }
    // The bridge script text (page side and native object), empty before Init.
    QString bridgeScriptSource() const { return m_scriptSource; }

    // Which page addresses may speak to native methods; checked for every message.
    using BridgePolicy = std::function<bool(const QUrl &pageUrl)>;
    void SetBridgePolicy(BridgePolicy policy) { m_policy = std::move(policy); }
    bool isBridgeAllowed(const QUrl &pageUrl) const;

    // Cookies of the profile as last reported by the engine.
    QList<QNetworkCookie> cookiesOf(const QString &domain) const;
    void replaceCookies(const QString &domain, const QHash<QString, QString> &cookies, bool secureOnly = false);

    // Browser objects count themselves while their page lives.
    void addClient();
    void removeClient();

private:
    void onCookieAdded(const QNetworkCookie &cookie);
    void onCookieRemoved(const QNetworkCookie &cookie);

    QCefAppSetting m_setting;
    QWebEngineProfile *m_profile = nullptr;        // child of this while initialised
    WebRootSchemeHandler *m_schemeHandler = nullptr; // child of this
    QString m_scriptSource;
    BridgePolicy m_policy;
    QList<QNetworkCookie> m_cookies;
    int m_clients = 0;
    bool m_initialised = false;
};
