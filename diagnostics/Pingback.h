#pragma once

#include <QJsonObject>
#include <QString>

class UserInfoManager;

// Statistics beacons: one GET of the beacon address per event, with the event's
// type, sub-type and memo and the common identity parameters. Nothing waits for a
// beacon; one that fails is sent again a few times and then dropped. GUI thread only.
class Pingback
{
public:
    explicit Pingback(UserInfoManager *userInfoManager);
    ~Pingback();
    Pingback(const Pingback &) = delete;
    Pingback &operator=(const Pingback &) = delete;

    // The one sender of the process; null before it exists and after it is gone.
    static Pingback *instance();

    // stype < 0 leaves the sub-type empty; an empty memo leaves the memo empty.
    void send(const QString &type, int stype, const QJsonObject &memo);

    // The beacon address before the common parameters (for tools and tests).
    static QString beaconAddress(const QString &type, int stype, const QJsonObject &memo);

private:
    void sendWhenUidReady(const QString &address, int depth);
    void sendRequest(const QString &address, int retry);
    QString withCommonParams(const QString &address) const;

    UserInfoManager *m_userInfoManager = nullptr; // not owned
};
