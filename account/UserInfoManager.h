#pragma once

#include "account/ServerApi.h"
#include "account/UserInfo.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

// <data>/Configs/UserInfo.json
QString userInfoFilePath();

// Signs the streamer in and keeps the result: device registration, server clock,
// gid, cookie exchange, profile, avatar and real-name status, each published
// through a signal. One instance for the life of the process; GUI thread only.
class UserInfoManager : public QObject
{
    Q_OBJECT
public:
    using Pairs = QList<QPair<QString, QString>>;
    using LoginCallback = std::function<void(LoginStatus, const LoginError &)>;

    UserInfoManager();
    ~UserInfoManager() override;

    UserInfo *userInfo() const { return m_info; }

    bool readUserInfoFile(bool foreign);
    void saveUserInfoFile();
    void loadGid();
    static int deviceUid();

    bool autoLogin(int origin, LoginCallback callback, bool readFiles);
    void login(const QString &passport, const QString &token, int origin, LoginCallback callback);
    ServerApi::AuthParam authParam() const;
    QString gid();
    void getGidInfo(std::function<void(const QJsonObject &)> callback);

    Pairs passportHeaders(bool noGid);
    Pairs commonSignParams();
    QString signParams(Pairs pairs) const;
    qint64 serverTimestamp();

    void setLoginStatus(LoginStatus status);
    void _get_real_name_status();

    // The nickname as the profile sends it: "%u" and backslash-u escapes decoded.
    static QString decodeNickName(const QString &raw);

signals:
    void nameUpdated(QString name);
    void avatarUpdated(QString path);
    void realNameUpdated(bool verified);
    void loginStatusChanged(LoginStatus status);

private:
    void registerDevice();
    void carryOverHalvexLogin();
    void _request_pp_gidinf(std::function<void(const QJsonObject &)> callback);
    void _exchange_cookie(const QString &token, LoginCallback callback);
    void _request_user_info(LoginCallback callback, int retry);
    void _download_user_pic();
    void installCookies();

    UserInfo *m_info = nullptr; // owned
};
