/*
 * Looks up service settings as text, trying DevConfig first and then one INI file read through
 * QSettings. The static calls share one instance on the default file; an object constructed
 * separately reads its own file but sees the same DevConfig overrides. A list of setting names
 * held in the code, together with a name pattern, decides which values must stay out of logs.
 */
#include "config/ServiceConfig.h"

#include "config/DevConfig.h"

#include "platform/utility/Util.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

ServiceConfig::ServiceConfig(const QString &filePath)
    : m_file(filePath, QSettings::IniFormat)
{
}

QString ServiceConfig::defaultFilePath()
{
    return Util::getResourcePath() + QStringLiteral("/ZyOrvennaService.ini");
}

ServiceConfig &ServiceConfig::instance()
{
    static ServiceConfig config(defaultFilePath());
    // The lambda runs once, when this static is initialised, so the file's path and presence are
    // logged at the first call and not on each lookup.
    static const bool logged = [] {
        const QString path = defaultFilePath();
        qInfo("[ServiceConfig] file=%s present=%d", qUtf8Printable(path), int(QFileInfo::exists(path)));
        return true;
    }();
    Q_UNUSED(logged)
    return config;
}

QString ServiceConfig::value(const QString &key)
{
    return instance().lookup(key);
}

qint64 ServiceConfig::maxReplyBytes()
{
    bool ok = false;
    const qint64 bytes = value(QStringLiteral("Http/maxReplyBytes")).trimmed().toLongLong(&ok);
    // Text that is empty, not a whole number or too big for 64 bits leaves ok false: "4096" gives
    // 4096, while "4 MB", "-1" and "" give 0.
    return ok && bytes > 0 ? bytes : 0;
}

QString ServiceConfig::require(const QString &key)
{
    return instance().lookupRequired(key);
}

QString ServiceConfig::lookup(const QString &key) const
{
    DevConfig *dev = DevConfig::instance();
    // Presence decides, not content: a key stored with an empty value in DevConfig hides the
    // file's value, and lookupRequired then warns about it.
    if (dev->contains(key))
        return dev->value(key).toString();
    return m_file.value(key, QString()).toString();
}

QString ServiceConfig::lookupRequired(const QString &key) const
{
    const QString v = lookup(key);
    if (v.isEmpty())
        qWarning("[ServiceConfig] not configured key=%s", qUtf8Printable(key));
    return v;
}

QStringList ServiceConfig::keys() const
{
    return m_file.allKeys();
}

const QStringList &ServiceConfig::knownKeys()
{
    static const QStringList keys = [] {
        QStringList k;
        for (int n = 1; n <= 12; ++n)
            k << QStringLiteral("TestRewrite/source%1").arg(n) << QStringLiteral("TestRewrite/target%1").arg(n);
        // A setting missing from this list is hidden only if its name matches the pattern in
        // isSecretKey, which showBase, for one, would not. Spelling must be exact, since the set
        // lookup is case-sensitive.
        const char *const fixed[] = {
            "Account/fileKey",
            "LiveService/showBase", "LiveService/uploadCoverPath", "LiveService/liveStartConfigPath",
            "LiveService/openLiveShowPath", "LiveService/regetPushStreamUrlPath",
            "LiveService/scheduleLiveListPath", "LiveService/heartbeatPath",
            "LiveService/closeLiveShowPath", "LiveService/thirdBase",
            "LiveService/thirdPushStatusPath", "LiveService/thirdPushInfoPath",
            "LiveService/openThirdPullLivePath", "LiveService/changePullUrlPath",
            "LiveService/openThirdPushLivePath", "LiveService/signKey", "LiveService/outLiveBase",
            "LiveService/outLiveCurrentPath", "LiveService/paymentBase",
            "LiveService/streamReceiveAmountPath", "LiveService/realNameBase",
            "LiveService/realNamePath", "LiveService/updateBase", "LiveService/updateManifestPath",
            "LiveService/chatSyncBase", "LiveService/chatSyncPathTemplate",
            "Passport/uidRegisterHost", "Passport/timeHost", "Passport/host", "Passport/testHost",
            "Passport/profileBase", "Passport/testProfileBase", "Passport/signKey",
            "Passport/testSignKey", "Passport/cookieDomain", "Passport/testCookieDomain",
            "Passport/logUploadCookieDomain", "Passport/testLogUploadCookieDomain",
            "Update/publicKey", "Update/gateTimeoutMs",
            "Web/bridgeHosts", "Web/agreementHost", "Http/maxReplyBytes",
            "Diagnostics/logReportBase", "Diagnostics/pingbackBase", "Diagnostics/feedbackBase",
            "Diagnostics/cdnLookupUrl",
            "CrashReport/uploadUrl", "Tls/extraCaFile",
        };
        for (const char *key : fixed)
            k << QString::fromLatin1(key);
        return k;
    }();
    return keys;
}

bool ServiceConfig::isSecretKey(const QString &key)
{
    // Both calls return the same static list, which is what makes begin() and end() a valid pair.
    static const QSet<QString> known(knownKeys().begin(), knownKeys().end());
    if (known.contains(key))
        return true;
    // Settings of developers' own making: hidden by what they are called.
    static const QRegularExpression secretName(
        QStringLiteral("(key|token|passw|secret|cookie|passport|sign|auth)"),
        QRegularExpression::CaseInsensitiveOption);
    // Only the part after the last slash is searched: "Dev/myToken" is hidden, "Auth/color" is
    // not, and "Dev/monkey" is hidden too because it contains "key".
    return secretName.match(key.section(QLatin1Char('/'), -1)).hasMatch();
}
