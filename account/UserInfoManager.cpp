/*
 * Signs the user in with a token and keeps the resulting account record in m_info. autoLogin takes
 * the token from login or from the stored files, trades it for session cookies, requests the
 * profile with those cookies, and passes the outcome to setLoginStatus, which saves the record and
 * announces the change. The passport requests are signed form posts that carry a gid, which is
 * fetched separately and cached in encrypted form. Completions run after the calling method has
 * returned, so those that touch the manager hold a QPointer and stop once it is gone. The device
 * id and the server clock offset are process-wide and are not part of the account record.
 */
#include "account/UserInfoManager.h"

#include "account/AccountHooks.h"
#include "account/JsonReads.h"
#include "account/JsonReply.h"
#include "account/SessionCookies.h"
#include "account/UserAgent.h"

#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "config/PrivStorage.h"
#include "config/ServiceConfig.h"

#include "platform/os/osinfo/OsInfo.h"
#include "account/Crc32.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/OSUtility.h"
#include "platform/utility/Util.h"
#include "platform/os/registry/WinRegKey.h"
#include "account/Xxtea.h"
#include "quillon/BuildInfo.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// UserInfo::appid has the same text as its own literal, and authParam sends that one; a change
// made here does not reach it.
const char kAppId[] = "030112";

// Process-wide values: one device, one server clock, one try of the stored files.
int g_deviceUid = 0;
// Three states: -1 not known and not being asked for, 0 a request is under way, above 0 the
// server's time in milliseconds as last received.
qint64 g_serverTimeMs = -1;
// The local clock at the moment g_serverTimeMs arrived; the two are only meaningful as a pair.
qint64 g_serverTimeReceivedMs = 0;
// Set by the first autoLogin that may read the files, whether or not it found an account, so later
// calls work from m_info alone.
bool g_filesTried = false;

bool passportTest() { return DevConfig::passportTest(); }

QString passportHost()
{
    return ServiceConfig::require(passportTest() ? QStringLiteral("Passport/testHost")
                                                 : QStringLiteral("Passport/host"));
}

// An address of a configured host; empty (refused by the client) when the host is unset.
QString at(const QString &host, const QString &path)
{
    return host.isEmpty() ? QString() : host + path;
}

QString halvexFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/Halvex/config/UserInfo.json");
}

// Replies can be long and carry account data: the log gets their start only.
QString shortForLog(const QString &body)
{
    // Line feeds become spaces so that a reply's start stays on one log line; the full length is
    // added because the cut hides it.
    QString head = body.left(48);
    head.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("%1...(len=%2)").arg(head).arg(body.size());
}

// Recomputes the machine's identity of the kind a record was written with: 0 is the computer name,
// any other value the baseboard serial number. The account file and the stored device id are both
// checked against it.
QString identityOf(int kind)
{
    return kind != 0 ? OSUtility::baseboardSerialNumber() : OSUtility::computerName();
}

// The cipher is binary, so it is stored as Base64 text. decryptGid undoes the steps in reverse
// order; change the two together or stored values become unreadable.
QString encryptGid(const QString &gid)
{
    return QString::fromLatin1(Xxtea::zyencrypt1(gid.toUtf8()).toBase64());
}

QString decryptGid(const QString &stored)
{
    return QString::fromUtf8(Xxtea::zydecrypt1(QByteArray::fromBase64(stored.toLatin1())));
}

// To be called for a failed request only. A transport error gives NetworkError, while a reply that
// did arrive with a status such as 500 gives NeedLogin.
LoginStatus failedStatus(HttpClient::Error error)
{
    return error != HttpClient::NoError ? LoginStatus::NetworkError : LoginStatus::NeedLogin;
}

// The reply's JSON is read off the GUI thread when it is large; the handler then
// runs with it, and with the body for the log.
using JsonCompletion = std::function<void(HttpClient::Error error, int httpStatus, const QString &body,
                                          const QJsonDocument &doc)>;
HttpClient::Completion withJson(JsonCompletion handler)
{
    // The body is copied into the inner lambda because parsing may finish after this completion,
    // and the reference it was given, are gone. The handler also runs for failed requests, so it
    // has to check the error and the status before it trusts the document.
    return [handler = std::move(handler)](HttpClient::Error error, int httpStatus, const QString &body) {
        JsonReply::parse(body, [handler, error, httpStatus, body](const QJsonDocument &doc) {
            handler(error, httpStatus, body, doc);
        });
    };
}

// Two failures said plainly instead of passing for a network fault: a step that
// its own host sent on to another one (not followed: the token and the cookies
// stay home), and a reply far beyond any real one (not read).
LoginError plainFailure(const char *step, HttpClient::Error error)
{
    if (error == HttpClient::RedirectRefusedError) {
        qCritical("%s refused: redirected away from its service host", step);
        return LoginError{0, int(error), QStringLiteral("redirected to another host")};
    }
    if (error == HttpClient::ReplyTooLargeError) {
        qCritical("%s failed: reply too large", step);
        return LoginError{0, int(error), QStringLiteral("reply too large")};
    }
    // An errorCode of 0 tells the caller that this was an ordinary failure; _request_user_info
    // relies on that to decide whether another try makes sense.
    return LoginError();
}

// A missing key and an explicit JSON null count as the same thing, so a null in a reply does not
// overwrite a value already held.
bool presentNotNull(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return !v.isUndefined() && !v.isNull();
}

// The profile's numeric id as unsigned decimal text; "0" for anything else.
QString unsignedIdText(const QJsonValue &v)
{
    // An id sent as a JSON string also ends up as "0", since it is not a number.
    if (!v.isDouble())
        return QStringLiteral("0");
    const double d = v.toDouble();
    // The bound is 2 to the power of 64, the first value a quint64 cannot hold. Converting NaN, a
    // negative number or anything from that bound up would be undefined behaviour, so they are
    // turned away before the cast.
    if (!std::isfinite(d) || d < 0 || d >= 18446744073709551616.0)
        return QStringLiteral("0");
    // The cast drops a fraction, so 12.9 gives "12". Ids above 2 to the power of 53 may already
    // have been rounded, because the value comes as a double.
    return QString::number(quint64(d));
}

} // namespace

QString userInfoFilePath()
{
    return Util::getConfigsPath() + QStringLiteral("/UserInfo.json");
}

UserInfo::UserInfo()
    : ua(buildUserAgent())
{
}

UserInfoManager::UserInfoManager()
    : m_info(new UserInfo)
{
    // Registering the types lets queued signal connections carry them as arguments.
    qRegisterMetaType<LoginStatus>("LoginStatus");
    qRegisterMetaType<LoginError>("LoginError");
    // deviceUid returns 0 when there is no stored record that fits this machine, so a machine with
    // a valid record does not register again.
    if (deviceUid() == 0)
        registerDevice();
}

UserInfoManager::~UserInfoManager()
{
    delete m_info;
}

// ---- account file and per-machine values ----

bool UserInfoManager::readUserInfoFile(bool foreign)
{
    // Replaces m_info with the account stored in the program's own file or, with foreign set, in
    // the other product's file. False means that m_info was left untouched. Apart from a failure
    // to open it, a rejected file of our own is deleted, so the next start does not stumble over
    // it again.
    if (foreign)
        qInfo("读取Halvex的登录信息");
    const QString path = foreign ? halvexFilePath() : userInfoFilePath();
    if (!foreign)
        Util::removeSaveLeftovers(path); // a save killed mid-write; the file itself is whole
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("%s", qUtf8Printable(QStringLiteral("打开userinfo文件失败， errno=%1").arg(int(file.error()))));
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();
    // The other product's file is only ever read: it belongs to that product.
    auto discard = [&] {
        if (!foreign)
            QFile::remove(path);
    };
    if (content.isEmpty()) {
        qCritical("文件userinfo内容为空");
        discard();
        return false;
    }
    // Content that does not decrypt to JSON text gives a null document here, so damage and a
    // foreign format both end in the isObject check below.
    const QJsonDocument doc = QJsonDocument::fromJson(Xxtea::zydecrypt1(content));
    if (!doc.isObject()) {
        qCritical("userinfo 无效的内容");
        discard();
        return false;
    }
    const QJsonObject o = doc.object();
    // The machine check applies to our own file only; the other product's file is accepted without
    // it.
    if (!foreign) {
        if (!presentNotNull(o, "identify")) {
            qCritical("缺少identify字段");
            discard();
            return false;
        }
        const int kind = JsonReads::toIntChecked(o.value(QLatin1String("identifyType")));
        // A file copied from another computer fails here: with identifyType 0 and identify "PC1",
        // it is refused and removed on a machine named "PC2".
        if (o.value(QLatin1String("identify")).toString() != identityOf(kind)) {
            qCritical("identify不一致");
            discard();
            return false;
        }
    }

    // Starts from a default record and replaces all of m_info at the end, so nothing of a previous
    // account survives. That also drops the gid, which is why autoLogin calls loadGid after
    // reading files, not before.
    UserInfo fresh;
    if (presentNotNull(o, "passport"))
        fresh.passport = o.value(QLatin1String("passport")).toString();
    fresh.token = o.value(QLatin1String("token")).toString();
    fresh.ppinf = o.value(QLatin1String("ppinf")).toString();
    fresh.pprdig = o.value(QLatin1String("pprdig")).toString();
    fresh.ppsmu = o.value(QLatin1String("ppsmu")).toString();
    if (presentNotNull(o, "loginId"))
        fresh.loginId = o.value(QLatin1String("loginId")).toString();
    if (presentNotNull(o, "nickName"))
        fresh.nickName = o.value(QLatin1String("nickName")).toString();
    if (presentNotNull(o, "userPic"))
        fresh.userPic = o.value(QLatin1String("userPic")).toString();
    fresh.weMediaUser = o.value(QLatin1String("weMediaUser")).toBool(false);
    // A missing or non-boolean value counts as true.
    fresh.rememberMe = o.value(QLatin1String("rememberMe")).toBool(true);
    // At this point loggedIn means no more than that a token was found; the server has not
    // confirmed it yet. autoLogin uses it to decide whether to look at the other product's file.
    fresh.loggedIn = !fresh.token.isEmpty();

    // The two tokens are logged as fingerprints, which is enough to see that they differ without
    // writing either one out.
    if (!m_info->token.isEmpty() && m_info->token != fresh.token) {
        qInfo("token被userinfo覆盖: old_fp=%s new_fp=%s",
              qUtf8Printable(Util::logSecretFingerprint(m_info->token)),
              qUtf8Printable(Util::logSecretFingerprint(fresh.token)));
    }
    *m_info = fresh;
    return true;
}

void UserInfoManager::saveUserInfoFile()
{
    QString serial;
    const QString machineCode = OSUtility::machineCode(&serial);
    const bool bySerial = !serial.isEmpty();
    // Without "remember me" the next start must ask again: no credential is kept.
    const bool keep = m_info->rememberMe;

    QJsonObject o;
    o.insert(QStringLiteral("passport"), m_info->passport);
    // An empty token makes the next read finish with loggedIn false, so autoLogin treats the file
    // as holding no usable login. The name and picture fields are kept either way.
    o.insert(QStringLiteral("token"), keep ? m_info->token : QString());
    o.insert(QStringLiteral("ppinf"), keep ? m_info->ppinf : QString());
    o.insert(QStringLiteral("pprdig"), keep ? m_info->pprdig : QString());
    o.insert(QStringLiteral("ppsmu"), keep ? m_info->ppsmu : QString());
    o.insert(QStringLiteral("loginId"), m_info->loginId);
    o.insert(QStringLiteral("nickName"), m_info->nickName);
    o.insert(QStringLiteral("userPic"), m_info->userPic);
    o.insert(QStringLiteral("vipIcon"), m_info->vipIcon);
    o.insert(QStringLiteral("isVip"), m_info->isVip);
    o.insert(QStringLiteral("weMediaUser"), m_info->weMediaUser);
    o.insert(QStringLiteral("rememberMe"), m_info->rememberMe);
    o.insert(QStringLiteral("machineCode"), machineCode);
    // identifyType and identify belong together: readUserInfoFile picks the machine value by the
    // first and compares it with the second. A mismatched pair would make it delete the file at
    // the next start.
    o.insert(QStringLiteral("identifyType"), bySerial ? 1 : 0);
    o.insert(QStringLiteral("identify"), bySerial ? serial : OSUtility::computerName());
    const QByteArray cipher = Xxtea::zyencrypt1(QJsonDocument(o).toJson(QJsonDocument::Indented));

    // The old file stays until the new one is complete: a failed write loses nothing.
    const QString path = userInfoFilePath();
    QString error;
    if (!Util::saveWholeFile(path, cipher, true, &error)) {
        qCritical("failed to write %s, the previous file is kept: %s", qUtf8Printable(path),
                  qUtf8Printable(error));
        return;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void UserInfoManager::loadGid()
{
    // Storage is consulted only while no gid is held in memory. The copy into gid below is
    // unconditional, so gid becomes empty too when none is known; callers test gidinf afterwards
    // and start a request if needed.
    if (m_info->gidinf.isEmpty()) {
        const QString stored = PrivStorage::instance()->value(QStringLiteral("App/gidinf")).toString();
        if (!stored.isEmpty())
            m_info->gidinf = decryptGid(stored);
    }
    m_info->gid = m_info->gidinf;
}

int UserInfoManager::deviceUid()
{
    if (g_deviceUid != 0)
        return g_deviceUid;
    // Little-endian layout: bytes 0 to 3 a CRC over all that follows, 4 to 7 the uid, 8 to 11 the
    // identity kind, and the identity in UTF-8 from byte 12. For the name "PC1" that makes 15
    // bytes, 11 of them under the CRC. A record of 12 bytes or fewer has no identity and is
    // ignored.
    const QByteArray record = PrivStorage::instance()->value(QStringLiteral("App/userCode")).toByteArray();
    if (record.size() > 12) {
        const quint32 crc = qFromLittleEndian<quint32>(record.constData());
        const QByteArray rest = record.mid(4);
        const qint32 uid = qFromLittleEndian<qint32>(record.constData() + 4);
        const qint32 kind = qFromLittleEndian<qint32>(record.constData() + 8);
        const QString identity = QString::fromUtf8(record.mid(12));
        // The CRC catches a damaged record, the identity one that was carried over from another
        // machine. Either mismatch leaves the uid at 0, which means not registered.
        if (crc == Crc32::GetCrc32(rest) && identity == identityOf(kind))
            g_deviceUid = uid;
    }
    qInfo("read uid from config %d", g_deviceUid);
    return g_deviceUid;
}

// ---- requests ----

void UserInfoManager::registerDevice()
{
    // The serial is captured by the completion below, so the record is written under the same
    // machine identity that was read when the request was sent.
    QString serial;
    const QString machineCode = OSUtility::machineCode(&serial);
    const QString installText = PrivStorage::instance()->value(QStringLiteral("App/installTime")).toString();
    const QDateTime installTime = QDateTime::fromString(installText, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // An install time that is missing or does not match the format is sent as the fixed
    // 4294967295.
    const qint64 installSeconds = installTime.isValid() ? installTime.toSecsSinceEpoch() : qint64(4294967295LL);

    QJsonObject body;
    body.insert(QStringLiteral("ip"), OSUtility::localHostIp());
    body.insert(QStringLiteral("clientVersion"), QLatin1String(BuildInfo::kVersion));
    body.insert(QStringLiteral("channelId"), qint64(BuildInfo::kChannelNumber));
    body.insert(QStringLiteral("computerId"), machineCode);
    body.insert(QStringLiteral("installTime"), installSeconds);

    HttpClient client(at(ServiceConfig::require(QStringLiteral("Passport/uidRegisterHost")),
                         QStringLiteral("/nimbo/uid/register")));
    client.setJsonParam(body).disableUrlMap().keepOnHost(); // the machine's identity
    // No guard is needed here: the completion uses only process-wide values and its own copy of
    // the serial, so it may outlive the manager.
    client.post(withJson([serial](HttpClient::Error error, int httpStatus, const QString &reply, const QJsonDocument &doc) {
        if (error != HttpClient::NoError || httpStatus != 200) {
            qCritical("failed to register %d %d", int(error), httpStatus);
            return;
        }
        if (!doc.isObject()) {
            qCritical("invalid register resp");
            return;
        }
        // When the reply has no uid, the process-wide value stays as it was. A stored uid of 0
        // reads back as not registered, so the next start asks again.
        const QJsonObject o = doc.object();
        if (presentNotNull(o, "uid"))
            g_deviceUid = JsonReads::toIntChecked(o.value(QLatin1String("uid")));
        if (presentNotNull(o, "magicCode")) {
            // The code may arrive as text or as a number; both are stored as text.
            const QJsonValue magic = o.value(QLatin1String("magicCode"));
            PrivStorage::instance()->setValue(QStringLiteral("App/magicKey"),
                                              magic.isString() ? magic.toString()
                                                               : magic.toVariant().toString());
        }
        const bool bySerial = !serial.isEmpty();
        const QByteArray identity = (bySerial ? serial : OSUtility::computerName()).toUtf8();
        // Writes the layout that deviceUid reads: two 32-bit fields, uid and kind, then the
        // identity. The CRC is computed last because it covers all three.
        QByteArray rest(8, '\0');
        qToLittleEndian<qint32>(g_deviceUid, rest.data());
        qToLittleEndian<qint32>(bySerial ? 1 : 0, rest.data() + 4);
        rest += identity;
        QByteArray record(4, '\0');
        qToLittleEndian<quint32>(Crc32::GetCrc32(rest), record.data());
        record += rest;
        PrivStorage::instance()->setValue(QStringLiteral("App/userCode"), record);
        PrivStorage::instance()->sync();
    }), "UTF-8");
}

qint64 UserInfoManager::serverTimestamp()
{
    // Returns at once and never waits for the server: until its time is known, callers get the
    // local clock.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (g_serverTimeMs == -1) {
        // Marked as under way before sending, so calls made until the reply arrives do not start
        // further requests.
        g_serverTimeMs = 0;
        HttpClient client(at(ServiceConfig::require(QStringLiteral("Passport/timeHost")), QStringLiteral("/i/time")));
        client.get([](HttpClient::Error error, int httpStatus, const QString &body) {
            // The value is used in milliseconds, and a present-day millisecond count has 13
            // digits; a count in seconds, with 10, is refused by the length check.
            if (error == HttpClient::NoError && httpStatus == 200 && body.size() == 13) {
                bool ok = false;
                const qint64 value = body.toLongLong(&ok);
                if (ok) {
                    g_serverTimeMs = value;
                    g_serverTimeReceivedMs = QDateTime::currentMSecsSinceEpoch();
                }
            }
            if (g_serverTimeMs <= 0)
                g_serverTimeMs = -1; // the next call asks again
        }, "UTF-8");
    }
    if (g_serverTimeMs < 1)
        return now;
    // Adds the time that has passed locally since the reply to the server's time. Server time 5000
    // received at local 2000 gives 12000 when the local clock shows 9000.
    return now + g_serverTimeMs - g_serverTimeReceivedMs;
}

UserInfoManager::Pairs UserInfoManager::passportHeaders(bool noGid)
{
    int major = 0, minor = 0, micro = 0;
    OsInfo::kernelVersion(&major, &minor, &micro);
    // This text is sent when there is no primary screen.
    QString hw = QStringLiteral("-1,-1");
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // Qt gives the size in device-independent pixels; the ratio turns it into physical ones. A
        // screen of 1280 by 720 at a ratio of 1.5 is reported as "1920,1080".
        const qreal ratio = screen->devicePixelRatio();
        hw = QStringLiteral("%1,%2")
                 .arg(qRound(screen->size().width() * ratio))
                 .arg(qRound(screen->size().height() * ratio));
    }
    Pairs headers{
        {QStringLiteral("PP-OS"), OsInfo::osName()},
        {QStringLiteral("PP-DV"), QStringLiteral("%1 %2.%3").arg(OsInfo::osName()).arg(major).arg(minor)},
        {QStringLiteral("PP-VS"), QStringLiteral("1.0")},
        {QStringLiteral("PP-UA"), buildUserAgent()},
        {QStringLiteral("PP-HW"), hw},
        {QStringLiteral("PP-APPID"), QLatin1String(kAppId)},
    };
    // noGid is for the request that fetches the gid. Calling gid() there while none is known would
    // start that same request again, without end.
    if (!noGid)
        headers.append({QStringLiteral("PP-GID"), gid()});
    return headers;
}

UserInfoManager::Pairs UserInfoManager::commonSignParams()
{
    // Call this anew for each request: the nonce is a fresh UUID as 32 hex digits without braces
    // or dashes, and the timestamp follows the server's clock once that is known.
    return Pairs{
        {QStringLiteral("vs"), QStringLiteral("1.0")},
        {QStringLiteral("appid"), QLatin1String(kAppId)},
        {QStringLiteral("nonce"), QUuid::createUuid().toString(QUuid::Id128)},
        {QStringLiteral("timestamp"), QString::number(serverTimestamp())},
    };
}

QString UserInfoManager::signParams(Pairs pairs) const
{
    // The signature depends on the order of the pairs, so they are sorted by key before both the
    // signed text and the body are built. The list is taken by value, which leaves the caller's
    // own order alone.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const QPair<QString, QString> &a, const QPair<QString, QString> &b) {
                         return a.first < b.first; // UTF-16 code units, case-sensitive
                     });
    QString raw;
    for (const auto &p : pairs) {
        if (!raw.isEmpty())
            raw += QLatin1Char('&');
        raw += p.first + QLatin1Char('=') + p.second;
    }
    // The key follows the last value directly, with no "&" between them.
    raw += ServiceConfig::require(passportTest() ? QStringLiteral("Passport/testSignKey")
                                                 : QStringLiteral("Passport/signKey"));
    const QByteArray sig = QCryptographicHash::hash(raw.toUtf8(), QCryptographicHash::Md5).toHex();
    // The signature covers the plain values while the body carries them percent-encoded. With b =
    // "x y" and a = "1", the signed text is "a=1&b=x y" plus the key, and the body is
    // "a=1&b=x%20y&sig=" plus the hash. Encoding before hashing would change the signature.
    QByteArray body;
    for (const auto &p : pairs)
        body += p.first.toUtf8() + '=' + QUrl::toPercentEncoding(p.second) + '&';
    body += "sig=" + sig;
    return QString::fromLatin1(body);
}

// Does not wait: if no gid is stored, a request is started and the gid as known right now,
// normally empty, is returned. A later call finds it once the reply is in.
QString UserInfoManager::gid()
{
    loadGid();
    if (m_info->gidinf.isEmpty())
        _request_pp_gidinf(nullptr);
    return m_info->gidinf;
}

// The callback runs before this method returns when the gid is known, otherwise from the request's
// completion, so callers must cope with both.
void UserInfoManager::getGidInfo(std::function<void(const QJsonObject &)> callback)
{
    loadGid();
    if (!m_info->gidinf.isEmpty()) {
        if (callback)
            callback(QJsonObject{{QStringLiteral("gid"), m_info->gidinf}, {QStringLiteral("appid"), QLatin1String(kAppId)}});
        return;
    }
    _request_pp_gidinf(std::move(callback));
}

void UserInfoManager::_request_pp_gidinf(std::function<void(const QJsonObject &)> callback)
{
    HttpClient client(at(passportHost(), QStringLiteral("/sapi/g")));
    for (const auto &h : passportHeaders(true))
        client.addHeader(h.first, h.second);
    client.setFormParam(signParams(commonSignParams())).keepOnHost();
    QPointer<UserInfoManager> guard(this);
    client.post(withJson([guard, callback](HttpClient::Error error, int httpStatus, const QString &body, const QJsonDocument &doc) {
        if (!guard)
            return;
        UserInfo *info = guard->m_info;
        // Nothing marks a gid request as pending, so several can overlap. The first usable reply
        // wins and later ones are ignored, which keeps the gid from changing once it has been
        // handed out.
        if (!info->gidinf.isEmpty()) {
            qInfo("忽略多余的获取gid请求");
        } else if (error == HttpClient::NoError && httpStatus == 200) {
            const QJsonObject o = doc.object();
            QJsonObject data;
            // HTTP 200 alone is not enough: the JSON must carry its own status of 200 and a gid
            // that is not null, or the record stays as it is.
            if (doc.isObject() && presentNotNull(o, "status") && JsonReads::wholeAlways(o, "status") == 200
                && JsonReads::object(o, "data", data) && presentNotNull(data, "gid")) {
                const QJsonValue g = data.value(QLatin1String("gid"));
                info->gidinf = g.isString() ? g.toString() : g.toVariant().toString();
                info->gid = info->gidinf;
                if (!info->gidinf.isEmpty())
                    PrivStorage::instance()->setValue(QStringLiteral("App/gidinf"), encryptGid(info->gidinf));
            }
        }
        // Runs after a failure as well; the caller then sees an empty gid.
        if (callback)
            callback(QJsonObject{{QStringLiteral("gid"), info->gidinf}, {QStringLiteral("appid"), QLatin1String(kAppId)}});
    }), "UTF-8");
}

void UserInfoManager::carryOverHalvexLogin()
{
    // The carry-over is on unless the setting turns it off.
    if (!AppConfig::instance()->value(QStringLiteral("App/readHalvexUserInfo"), true).toBool())
        return;
    if (!readUserInfoFile(true))
        return;
    WinRegKey key;
    long rc = key.Open(WinRegKey::HKEY_CURRENT_USER, QStringLiteral("SOFTWARE\\TARVO"), WinRegKey::KEY_READ);
    if (rc != WinRegKey::ERROR_SUCCESS) {
        qCritical("failed to open SOFTWARE\\TARVO %ld", rc);
        return;
    }
    QString stored;
    rc = key.QueryStringValue(QStringLiteral("gidinf"), stored, 260);
    if (rc != WinRegKey::ERROR_SUCCESS) {
        qCritical("failed to query gidinf value %ld", rc);
        return;
    }
    if (stored.isEmpty())
        return;
    // The registry text is already in the encrypted form that loadGid expects, so it is stored as
    // it is and decrypted only for memory. This has to come after readUserInfoFile, which replaces
    // the whole record. If the registry gives nothing, the account just read still stands and
    // autoLogin gets a gid elsewhere.
    PrivStorage::instance()->setValue(QStringLiteral("App/gidinf"), stored);
    m_info->gidinf = decryptGid(stored);
    m_info->gid = m_info->gidinf;
}

// True means that the token exchange was started and the callback comes with its outcome; false
// means that there is no token and the callback has already run with NeedLogin.
bool UserInfoManager::autoLogin(int origin, LoginCallback callback, bool readFiles)
{
    Q_UNUSED(origin)
    if (readFiles && !g_filesTried) {
        // Our own file comes first. The other product's account is tried when ours could not be
        // read or holds no token.
        if (!readUserInfoFile(false) || !m_info->loggedIn)
            carryOverHalvexLogin();
        g_filesTried = true;
    }
    loadGid();
    if (m_info->gidinf.isEmpty())
        _request_pp_gidinf(nullptr);
    if (m_info->token.isEmpty()) {
        qInfo("no need to login, token is empty");
        setLoginStatus(LoginStatus::NeedLogin);
        if (callback)
            callback(LoginStatus::NeedLogin, LoginError());
        return false;
    }
    QPointer<UserInfoManager> guard(this);
    _exchange_cookie(m_info->token, [guard, callback](LoginStatus status, const LoginError &error) {
        if (!guard)
            return;
        if (status != LoginStatus::Success) {
            qCritical("AutoLogin _exchange_cookie failed");
            guard->setLoginStatus(status);
            if (callback)
                callback(status, error);
            return;
        }
        qInfo("AutoLogin _exchange_cookie ok");
        // The profile request is identified by the session cookies, so it has to wait until the
        // exchange has installed them.
        guard->_request_user_info([guard, callback](LoginStatus infoStatus, const LoginError &infoError) {
            if (!guard)
                return;
            qInfo("AutoLogin _request_user_info success:%d", int(infoStatus));
            // The status is set before the callback runs, so the callback finds the record and the
            // saved file up to date.
            guard->setLoginStatus(infoStatus);
            if (callback)
                callback(infoStatus, infoError);
        }, 0);
    });
    return true;
}

void UserInfoManager::login(const QString &passport, const QString &token, int origin, LoginCallback callback)
{
    m_info->passport = passport;
    m_info->token = token;
    // With a token given, the files are not read, since that would overwrite it; with an empty
    // one, the stored login may be used instead.
    autoLogin(origin, std::move(callback), token.isEmpty());
}

ServerApi::AuthParam UserInfoManager::authParam() const
{
    // The result is a snapshot: a request built from it keeps these values even if the account
    // changes meanwhile.
    ServerApi::AuthParam a;
    a.passport = m_info->passport;
    a.token = m_info->token;
    a.gid = m_info->gid;
    a.appid = m_info->appid;
    a.ua = m_info->ua;
    a.poid = m_info->poid;
    a.sver = m_info->sver;
    a.plat = m_info->plat;
    return a;
}

void UserInfoManager::installCookies()
{
    // Reads the cookie values from the record, so its fields must be filled in first. The cookie
    // named "gid" takes cookieGid, which _exchange_cookie sets from gidinf.
    const AccountHooks::CookieTable cookies{
        {QStringLiteral("ppinf"), m_info->ppinf},   {QStringLiteral("pprdig"), m_info->pprdig},
        {QStringLiteral("ppsmu"), m_info->ppsmu},   {QStringLiteral("gid"), m_info->cookieGid},
        {QStringLiteral("gidinf"), m_info->gidinf}, {QStringLiteral("t"), m_info->t},
    };
    // Cookies handed out over https never travel over plain http.
    const bool secureOnly = QUrl(passportHost()).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    SessionCookies::install(cookies, secureOnly);
}

void UserInfoManager::_exchange_cookie(const QString &token, LoginCallback callback)
{
    HttpClient client(at(passportHost(), QStringLiteral("/sapi/exchange/c")));
    for (const auto &h : passportHeaders(false))
        client.addHeader(h.first, h.second);
    Pairs params = commonSignParams();
    params.append({QStringLiteral("appSessionToken"), token});
    params.append({QStringLiteral("passport"), m_info->passport});
    // the app token and the session cookies stay with the passport host
    client.setFormParam(signParams(params)).keepOnHost();
    QPointer<UserInfoManager> guard(this);
    client.post(withJson([guard, callback](HttpClient::Error error, int httpStatus, const QString &body, const QJsonDocument &doc) {
        if (!guard)
            return;
        LoginError err;
        // NeedLogin is the starting point, so a branch that only fills in the error asks the user
        // to sign in again.
        LoginStatus result = LoginStatus::NeedLogin;
        // For a reply that is not an object this is simply an empty object, which allows it to be
        // read before the check below.
        const QJsonObject o = doc.object();
        if (error != HttpClient::NoError || httpStatus != 200) {
            qCritical("_exchange_cookie failed. errorCode = %d, statusCode = %d", int(error), httpStatus);
            result = failedStatus(error);
            err = plainFailure("_exchange_cookie", error);
        } else if (!doc.isObject()) {
            // Step 3 is the cookie exchange, and -9999 marks a reply that arrived but could not be
            // used, as opposed to a status sent by the server.
            err = LoginError{3, -9999, QStringLiteral("invalid json")};
            qCritical("_exchange_cookie failed. invalid json %s", qUtf8Printable(shortForLog(body)));
        } else if (!presentNotNull(o, "status") || JsonReads::wholeAlways(o, "status") != 200) {
            err = LoginError{3, JsonReads::wholeAlways(o, "status"), JsonReads::textAlways(o, "message")};
            qCritical("_exchange_cookie failed. status is %d, msg is %s", err.errorCode,
                      qUtf8Printable(err.message));
        } else {
            const QJsonObject data = o.value(QLatin1String("data")).toObject();
            // All three values are required before any is stored, so a partial reply cannot mix
            // new cookies with old ones. Missing "data" gives an empty object and also ends in the
            // error branch.
            if (presentNotNull(data, "ppinf") && presentNotNull(data, "pprdig") && presentNotNull(data, "ppsmu")) {
                UserInfo *info = guard->m_info;
                info->ppinf = data.value(QLatin1String("ppinf")).toString();
                info->pprdig = data.value(QLatin1String("pprdig")).toString();
                info->ppsmu = data.value(QLatin1String("ppsmu")).toString();
                // The gid fields and t go into the cookies, so they are set before installCookies.
                // If the gid is still unknown, its request is started but not waited for, and the
                // cookies are installed with the value held now.
                guard->loadGid();
                if (info->gidinf.isEmpty())
                    guard->_request_pp_gidinf(nullptr);
                info->cookieGid = info->gid = info->gidinf;
                info->t = QString::number(guard->serverTimestamp());
                guard->installCookies();
                result = LoginStatus::Success;
            } else {
                // Later checks overwrite earlier ones, so with all three values missing the
                // message names ppsmu.
                QString message = QStringLiteral("ppinf is empty");
                if (!presentNotNull(data, "pprdig"))
                    message = QStringLiteral("pprdig is empty");
                if (!presentNotNull(data, "ppsmu"))
                    message = QStringLiteral("ppsmu is empty");
                err = LoginError{3, -9999, message};
                qCritical("_exchange_cookie failed: %s", qUtf8Printable(message));
            }
        }
        if (callback)
            callback(result, err);
    }), "UTF-8");
}

QString UserInfoManager::decodeNickName(const QString &raw)
{
    QString s = raw;
    s.replace(QLatin1String("%u"), QLatin1String("\\u"));
    auto isHex = [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    };
    int i = 0;
    // An escape takes six characters, so the scan stops when fewer are left.
    while (i + 6 <= s.size()) {
        if (s.at(i) == QLatin1Char('\\') && s.at(i + 1) == QLatin1Char('u') && isHex(s.at(i + 2))
            && isHex(s.at(i + 3)) && isHex(s.at(i + 4)) && isHex(s.at(i + 5))) {
            // Six characters shrink to one UTF-16 unit and the scan steps past it, so a decoded
            // backslash cannot begin another escape. A character made of two surrogates comes out
            // right because its halves are decoded side by side.
            const ushort unit = s.mid(i + 2, 4).toUShort(nullptr, 16);
            s.replace(i, 6, QChar(unit));
        }
        ++i;
    }
    return s;
}

// retry counts the tries already made: starting from 0, there are at most three requests, and the
// callback runs once, after the last of them.
void UserInfoManager::_request_user_info(LoginCallback callback, int retry)
{
    const QString base = ServiceConfig::require(passportTest() ? QStringLiteral("Passport/testProfileBase")
                                                               : QStringLiteral("Passport/profileBase"));
    const QString address = base.isEmpty()
        ? QString()
        : base + QStringLiteral("/user/a/profile/currinfo.do?appid=") + QLatin1String(kAppId)
            + QStringLiteral("&ssl=1&_t=") + QString::number(serverTimestamp());
    HttpClient client(address);
    client.keepOnHost(); // identified by the session cookies
    QPointer<UserInfoManager> guard(this);
    client.get(withJson([guard, callback, retry](HttpClient::Error error, int httpStatus, const QString &body, const QJsonDocument &doc) {
        if (!guard)
            return;
        LoginError err;
        LoginStatus result = LoginStatus::NeedLogin;
        bool retryable = true;
        const QJsonObject o = doc.object();
        if (error != HttpClient::NoError || httpStatus != 200) {
            qCritical("_request_user_info failed. errorCode = %d, statusCode = %d", int(error), httpStatus);
            result = failedStatus(error);
            err = plainFailure("_request_user_info", error);
            // plainFailure sets a code for a refused redirect or an oversized reply; plain network
            // and HTTP errors leave it at 0 and are tried again.
            retryable = err.errorCode == 0; // the same answer would come again
        } else if (!doc.isObject()) {
            err = LoginError{2, -9999, QStringLiteral("invalid json")};
            qCritical("_request_user_info parse failed. invalid json %s", qUtf8Printable(shortForLog(body)));
        } else if (presentNotNull(o, "status") && JsonReads::wholeAlways(o, "status") == 1) {
            // Success is status 1 in this service, not 200 as in the cookie exchange.
            UserInfo *info = guard->m_info;
            // Fields that the reply leaves out or sends as null keep their present value, for
            // instance one read from the account file.
            const QJsonObject data = o.value(QLatin1String("data")).toObject();
            if (presentNotNull(data, "id"))
                info->loginId = unsignedIdText(data.value(QLatin1String("id")));
            if (presentNotNull(data, "nickName")) {
                info->nickName = decodeNickName(data.value(QLatin1String("nickName")).toString());
                emit guard->nameUpdated(info->nickName);
            }
            if (presentNotNull(data, "bigPhoto")) {
                QString pic = data.value(QLatin1String("bigPhoto")).toString();
                // An address without a scheme, such as "//host/a.png", could not be requested
                // later by _download_user_pic, so it gets https.
                if (pic.startsWith(QLatin1String("//")))
                    pic.prepend(QLatin1String("https:"));
                info->userPic = pic;
            }
            result = LoginStatus::Success;
        } else {
            err = LoginError{2, JsonReads::wholeAlways(o, "status"), JsonReads::textAlways(o, "msg")};
            qCritical("_request_user_info. status is %d, msg is %s", err.errorCode, qUtf8Printable(err.message));
            // Status 30002 is final; other refusals are tried again.
            retryable = err.errorCode != 30002;
        }
        // The next try starts at once, without a delay, and takes the callback along.
        if (result != LoginStatus::Success && retryable && retry < 2) {
            qInfo("_request_user_info retry...");
            guard->_request_user_info(callback, retry + 1);
            return;
        }
        if (callback)
            callback(result, err);
    }), "UTF-8");
}

// Both outcomes of a sign-in end here, so the record, the browser views and the signal's listeners
// change together.
void UserInfoManager::setLoginStatus(LoginStatus status)
{
    if (status != LoginStatus::Success) {
        // The token and the profile fields stay in memory, and the account file is not rewritten;
        // only the signed-in flag and the real-name result are reset.
        m_info->loggedIn = false;
        m_info->realNameStatus = -1;
        emit loginStatusChanged(status);
        AccountHooks::notifyBrowsersLoginChanged(false);
        return;
    }
    // Saving comes before the announcements, and a write that fails is logged without stopping the
    // sign-in.
    saveUserInfoFile();
    m_info->loggedIn = true;
    if (!m_info->loginId.isEmpty())
        AccountHooks::setCrashUser(m_info->loginId);
    // This and the real-name query run on their own: their results arrive later through
    // avatarUpdated and realNameUpdated, after listeners have been told of the sign-in.
    _download_user_pic();
    _get_real_name_status();
    AccountHooks::notifyBrowsersLoginChanged(true);
    emit loginStatusChanged(LoginStatus::Success);
    qInfo("用户登陆成功: ID: %s, 用户名: %s, 昵称: %s, VIP: %d", qUtf8Printable(m_info->loginId),
          qUtf8Printable(Util::maskPassportForLog(m_info->passport)), qUtf8Printable(m_info->nickName),
          int(m_info->isVip));
}

void UserInfoManager::_download_user_pic()
{
    const QString address = m_info->userPic;
    if (address.isEmpty())
        return;
    // Both callbacks below run after this method has returned, so they share ownership of the
    // buffer.
    auto buffer = std::make_shared<QByteArray>();
    auto *client = new HttpClient(address);
    QPointer<UserInfoManager> guard(this);
    client->download(nullptr, [buffer](const QByteArray &chunk) { buffer->append(chunk); },
                     [guard, client, buffer, address](HttpClient::Error error, int httpStatus) {
                         // Taking ownership first means that the early returns below free the
                         // client as well.
                         std::unique_ptr<HttpClient> done(client); // deleted inside its completion: safe
                         if (!guard)
                             return;
                         if (error != HttpClient::NoError || httpStatus != 200) {
                             qCritical("failed to download %s, %d %d", qUtf8Printable(address), int(error),
                                       httpStatus);
                             return;
                         }
                         const QString folder = Util::getAppdataPath() + QStringLiteral("/Icons");
                         QDir().mkpath(folder);
                         // The file name is the hash of the address in hex, so the same picture
                         // address maps to the same file and characters a file name cannot hold do
                         // not matter.
                         QString path = folder + QLatin1Char('/')
                             + QString::fromLatin1(
                                   QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Md5).toHex());
                         QString failure;
                         if (!Util::saveWholeFile(path, *buffer, false, &failure)) {
                             qCritical("failed to write %s: %s", qUtf8Printable(path), qUtf8Printable(failure));
                             // A failed write is announced with an empty path, so listeners do not
                             // open a file that is not there. A failed download returned earlier
                             // and left avatarPath as it was.
                             path.clear();
                         }
                         guard->m_info->avatarPath = path;
                         emit guard->avatarUpdated(path);
                     });
}

void UserInfoManager::_get_real_name_status()
{
    QPointer<UserInfoManager> guard(this);
    ServerApi::UserApi::VerifyRealNameAuth(authParam(), [guard](const std::shared_ptr<ServerApi::BaseResponse> &r) {
        if (!guard)
            return;
        // A null reply or one of another type gives null here, and the status stays as it was.
        auto reply = std::dynamic_pointer_cast<ServerApi::RealNameAuthResponse>(r);
        if (!reply)
            return;
        guard->m_info->realNameStatus = reply->verified ? 1 : 0;
        emit guard->realNameUpdated(guard->m_info->realNameStatus == 1);
    });
}
