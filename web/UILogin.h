#pragma once

#include "account/UserInfo.h"
#include "web/UIWebDialog.h"

#include <QString>

class QWidget;
class Toast;
class UIImageButton;
class UserInfoManager;

// The sign-in window: the platform's login page in a web dialog. The page hands its
// login to the sign-in chain, has its passport requests signed here, and reports
// failures, which are mailed at most once in half an hour.
class UILogin : public UIWebDialog
{
    Q_OBJECT
public:
    UILogin(UserInfoManager *userInfoManager, bool watchUpdater);

    // Mails a sign-in failure (page or chain) unless it is nothing to tell or one
    // was mailed in the last 30 minutes. Process-wide.
    static void reportLoginError(const LoginError &error, const QString &passport);
    // The text a report carries; the passport only masked.
    static QString loginErrorText(const QString &passport, const LoginError &error);
    static void resetReportClockForTest();

    const LoginError &lastError() const { return m_lastError; }

    void registerMethods() override;
    // The login page did not load (service settings that point nowhere reachable, no
    // network): the studio's own message with a retry, never the engine's error page.
    void OnLoadError(const QString &url) override;
    void OnDocumentComplete() override;
    int networkReloadPolicy() override { return 2; }
    void common_HN_closePage(const QJsonValue &data, const Reply &reply) override;
    void common_HN_changeFrmSize(const QJsonValue &data, const Reply &reply) override;
    void common_HN_openNimboBrowser(const QJsonValue &data, const Reply &reply) override;

signals:
    void loginStarted();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void onCloseClicked() override;

private:
    void login_HN_loginSucceed(const QJsonValue &data, const Reply &reply);
    void login_HN_loginFailed(const QJsonValue &data, const Reply &reply);
    void login_HN_setRememberMe(const QJsonValue &data, const Reply &reply);
    void login_HN_isLogined(const QJsonValue &data, const Reply &reply);
    void login_HN_getNimboInfo(const QJsonValue &data, const Reply &reply);
    void login_HN_sendRequest(const QJsonValue &data, const Reply &reply);
    void resetLastError() { m_lastError = LoginError(); }
    void openFeedback();
    QString currentPassport() const;
    void watchUpdater();
    void showUpdatePrompt(bool forcedStatus);

    void retryPage();

    bool m_shown = false;
    QString m_address;                         // the login page's address
    QWidget *m_unreachable = nullptr;          // child; the message over the page, made on first use
    bool m_watchUpdater = false;
    bool m_signInHandedOver = false; // the page signed in: the studio offers any update
    LoginError m_lastError;
    QWidget *m_separator = nullptr;          // child of the title bar
    UIImageButton *m_feedbackButton = nullptr; // child of the title bar
    Toast *m_toast = nullptr; // child; made on first use
    QString m_updateInfo;     // release notes of an update found while the dialog is open
    UserInfoManager *m_userInfoManager = nullptr; // not owned
};
