#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class LogUploadManager;
class NetworkMonitor;
class UserInfoManager;

// The request identity of the signed-in user, as the page requests carry it.
struct WebAuthParam
{
    QString appid;
    QString passport;
    QString token;
    QString gid;
    QString sver;
    QString ua;
    QString poid;
    int plat = 0;
};

// What the pages read of the rest of the program: the signed-in user, the statistics
// sender, the network monitor. The application sets them at start-up; until then a
// page sees a user who is not signed in, an online network and no beacons.
struct WebHooks
{
    std::function<WebAuthParam()> authParam;
    std::function<QString()> loadGid;  // the user record's gid, read from its store
    std::function<void()> requestGid;  // starts fetching a gid; not awaited
    std::function<qint64()> deviceUid;
    std::function<void(const QString &type, int stype, const QJsonObject &memo)> pingback;
    std::function<NetworkMonitor *()> networkMonitor;
    // The signed-in user's record and the log-report queue, for the chat page.
    std::function<UserInfoManager *()> userInfoManager;
    std::function<LogUploadManager *()> logUploadManager;
};

WebHooks &webHooks();
