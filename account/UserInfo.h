#pragma once

#include "quillon/BuildInfo.h"

#include <QMetaType>
#include <QString>

// The signed-in account; a default-constructed record is the signed-out state.
struct UserInfo
{
    UserInfo();

    QString passport;
    int plat = 250828;
    QString poid = QStringLiteral("dazuze");
    QString token;
    QString gid;
    QString sver = QLatin1String(BuildInfo::kVersion);
    QString appid = QStringLiteral("030112");
    QString ua;
    QString ppinf;
    QString pprdig;
    QString ppsmu;
    QString cookieGid;
    QString gidinf;
    QString t;
    QString loginId;
    QString nickName;
    QString userPic;
    QString avatarPath;
    QString vipIcon;
    bool weMediaUser = false;
    bool loggedIn = false;
    bool isVip = false;
    bool rememberMe = true;
    int realNameStatus = -1; // -1 not queried, 0 not verified, 1 verified
};

enum class LoginStatus {
    Success = 0,
    LoggedOut = 1,
    NetworkError = 2,
    NeedLogin = 3,
};

// errorStep: 0 nothing to tell, 1 login page, 2 profile request, 3 cookie exchange
struct LoginError
{
    int errorStep = 0;
    int errorCode = 0;
    QString message;
};

Q_DECLARE_METATYPE(LoginStatus)
Q_DECLARE_METATYPE(LoginError)
