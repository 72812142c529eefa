/*
 * Turns an event into a GET address and sends it, giving the caller no result. An address first
 * waits, by polling, until the device uid is non-zero, and only then goes into the request and
 * retry loop. The identity parameters are appended per request, so a retry carries the uid,
 * passport and time of that moment. Timers and replies hold a bare pointer to the sender, so each
 * callback compares it with g_instance before using it; a destroyed sender's pending beacons thus
 * end silently.
 */
#include "diagnostics/Pingback.h"

#include "account/UserInfoManager.h"
#include "config/DevConfig.h"
#include "config/ServiceConfig.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"
#include "quillon/BuildInfo.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimer>

namespace {

Pingback *g_instance = nullptr;

// Both limits count repeats after the first try: up to 6 waits of 5 s give 30 s before an address
// goes out with uid 0, and up to 6 retries make 7 requests in all.
constexpr int kMaxUidWaits = 6;
constexpr int kMaxRetries = 6;
constexpr int kUidWaitMs = 5000;
constexpr int kRetryMs = 30000;

// The developer settings may shorten the pauses (tests, rehearsals).
int pauseMs(const char *key, int fallback)
{
    // A missing, non-numeric, zero or negative setting gives the fallback, so a pause cannot be
    // configured down to nothing.
    bool ok = false;
    const int v = DevConfig::instance()->value(QLatin1String(key)).toInt(&ok);
    return ok && v > 0 ? v : fallback;
}

// Every byte but the unreserved ASCII ones as %XX with upper-case hex digits.
QByteArray percentEncoded(const QByteArray &raw)
{
    // With no exceptions given, letters, digits and "-._~" stay as they are; "a&b=1" becomes
    // "a%26b%3D1".
    return raw.toPercentEncoding(QByteArray(), QByteArray(), '%');
}

QString forLog(const QString &address)
{
    return Util::redactEndpoint(address);
}

} // namespace

Pingback::Pingback(UserInfoManager *userInfoManager)
    : m_userInfoManager(userInfoManager)
{
    g_instance = this;
}

Pingback::~Pingback()
{
    // A sender constructed later may have taken the slot already; it must stay registered when an
    // older one goes.
    if (g_instance == this)
        g_instance = nullptr;
}

Pingback *Pingback::instance()
{
    return g_instance;
}

QString Pingback::beaconAddress(const QString &type, int stype, const QJsonObject &memo)
{
    const QString base = ServiceConfig::require(QStringLiteral("Diagnostics/pingbackBase"));
    if (base.isEmpty())
        return QString();
    QString address = base + QStringLiteral("/nimbo.gif");
    // A page chooses the type: encoded, so it cannot add or change parameters.
    address += QStringLiteral("?type=") + QString::fromLatin1(percentEncoded(type.toUtf8()));
    // The parameter names are written even without a value: type "x", stype -1 and an empty memo
    // give "?type=x&stype=&memo=".
    address += QStringLiteral("&stype=");
    if (stype >= 0)
        address += QString::number(stype);
    address += QStringLiteral("&memo=");
    if (!memo.isEmpty())
        address += QString::fromLatin1(percentEncoded(QJsonDocument(memo).toJson(QJsonDocument::Compact)));
    return address;
}

void Pingback::send(const QString &type, int stype, const QJsonObject &memo)
{
    const QString address = beaconAddress(type, stype, memo);
    if (address.isEmpty())
        return; // no statistics server configured: ServiceConfig has said so
    sendWhenUidReady(address, 0);
}

// depth is the number of waits already done, 0 on the first call.
void Pingback::sendWhenUidReady(const QString &address, int depth)
{
    if (UserInfoManager::deviceUid() != 0) {
        sendRequest(address, 0);
        if (depth > 0)
            qDebug("%s sent after retry %d times", qUtf8Printable(forLog(address)), depth);
        return;
    }
    const int next = depth + 1;
    if (next > kMaxUidWaits) {
        sendRequest(address, 0);
        qWarning("send %s with invalid uid", qUtf8Printable(forLog(address)));
        return;
    }
    qWarning("unable to send %s, depth %d", qUtf8Printable(forLog(address)), next);
    QTimer::singleShot(pauseMs("App/pingbackUidWaitMs", kUidWaitMs), [this, address, next] {
        if (g_instance == this)
            sendWhenUidReady(address, next);
    });
}

void Pingback::sendRequest(const QString &address, int retry)
{
    auto *client = new HttpClient(withCommonParams(address));
    client->get([this, client, address, retry](HttpClient::Error error, int, const QString &) {
        // Comes before the instance check, so the client is freed even if the sender has gone
        // meanwhile.
        delete client;
        if (g_instance != this)
            return;
        if (error == HttpClient::NoError) {
            if (retry > 0)
                qDebug("%s reported after retry %d times", qUtf8Printable(forLog(address)), retry);
            return;
        }
        const int next = retry + 1;
        if (next > kMaxRetries) {
            qCritical("failed to report %s", qUtf8Printable(forLog(address)));
            return;
        }
        qWarning("unable to report %s, %d, depth %d", qUtf8Printable(forLog(address)), int(error), next);
        QTimer::singleShot(pauseMs("App/pingbackRetryMs", kRetryMs), [this, address, next] {
            if (g_instance == this)
                sendRequest(address, next);
        });
    }, "UTF-8");
}

QString Pingback::withCommonParams(const QString &address) const
{
    const QString passport = m_userInfoManager ? m_userInfoManager->authParam().passport : QString();
    // Whole seconds scaled to milliseconds, so the last three digits are 000.
    const qint64 stamp = QDateTime::currentSecsSinceEpoch() * 1000;
    return address + QStringLiteral("&passport=") + passport
           + QStringLiteral("&uid=") + QString::number(UserInfoManager::deviceUid())
           + QStringLiteral("&ChannelID=") + QLatin1String(BuildInfo::kChannelId)
           + QStringLiteral("&v=") + QLatin1String(BuildInfo::kVersion)
           + QStringLiteral("&poid=dazuze")
           + QStringLiteral("&timestamp=") + QString::number(stamp)
           + QStringLiteral("&ost=0");
}
