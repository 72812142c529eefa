/*
 * Turns the bytes of a manifest into stored values that callers fetch by key as text. A parse
 * first clears the former values, then reads the object under the top-level "data", so a failed
 * parse leaves empty strings and zeros with the failed flag set. Text bound for the log passes
 * through forLog, which redacts and shortens it.
 */
#include "core/updater/JsonParser.h"

#include "platform/utility/Util.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <util/base.h>

#include <cmath>

namespace updater {

namespace {

constexpr int kLogChars = 200;

qint64 readChannelId(const QJsonValue &v)
{
    // A whole number such as 12 gives 12, while 12.5 gives 0. The bound lies just under 2^63
    // (about 9.22e18), so the cast cannot overflow.
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Out of range or fractional values are not an id.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18 && d == std::floor(d))
            return qint64(d);
        return 0;
    }
    // A string can carry ids above 2^53 exactly, which a double cannot; text that is not a whole
    // number gives 0.
    if (v.isString()) {
        bool ok = false;
        const qint64 id = v.toString().trimmed().toLongLong(&ok);
        return ok ? id : 0;
    }
    return 0;
}

} // namespace

QString JsonParser::forLog(const QByteArray &data)
{
    // A UTF-8 character takes at most four bytes, so 800 bytes are enough for 200 characters and a
    // huge body is not decoded in full.
    QString text = QString::fromUtf8(data.left(kLogChars * 4)).left(kLogChars);
    const bool cut = data.size() > text.toUtf8().size();
    // Addresses in a manifest may carry tokens; keep only what Util lets a log see.
    static const QRegularExpression urlPattern(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>]+"));
    QString out;
    int last = 0;
    auto it = urlPattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += Util::redactEndpoint(m.captured());
        last = m.capturedEnd();
    }
    out += text.mid(last);
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    if (cut)
        out += QStringLiteral("...");
    return out;
}

void JsonParser::parse(const QByteArray &data)
{
    failed = false;
    version.clear();
    downloadUrl.clear();
    upgradeTip.clear();
    upgradeType = 0;
    channelId = 0;

    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject()) {
        blog(LOG_ERROR, "invalid json format: %s", qUtf8Printable(forLog(data)));
        failed = true;
        return;
    }
    const QJsonValue dataValue = doc.object().value(QStringLiteral("data"));
    if (!dataValue.isObject()) {
        failed = true;
        return;
    }
    const QJsonObject o = dataValue.toObject();
    version = o.value(versionKey).toString();
    downloadUrl = o.value(downloadUrlKey).toString();
    upgradeTip = o.value(upgradeTipKey).toString();
    const QJsonValue type = o.value(upgradeTypeKey);
    upgradeType = type.isDouble() ? type.toInt() : 0;
    channelId = readChannelId(o.value(channelIdKey));
}

QString JsonParser::value(const QString &key)
{
    if (key == versionKey)
        return version;
    if (key == downloadUrlKey)
        return downloadUrl;
    if (key == upgradeTipKey)
        return upgradeTip;
    if (key == upgradeTypeKey)
        return QString::number(upgradeType);
    // Numbers come back as decimal text: an absent id reads "0", not empty as for an unknown key.
    if (key == channelIdKey)
        return QString::number(channelId);
    return QString();
}

} // namespace updater
