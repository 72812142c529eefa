/*
 * Judges the headers that a page supplies and forms the answer for a request that is turned down.
 * pageHeaderProblem() stops at the first bad header and describes it, and the caller is expected
 * to refuse the whole request, not just drop that header. UILogin does so: it logs the text and
 * replies with refusedPageRequest().
 */
#include "web/PageRequest.h"

#include "web/WebRuntime.h"

#include "platform/utility/HttpClient.h"

#include <QUrl>

namespace {

bool isTokenChar(QChar c)
{
    // Non-ASCII goes first because the cast to char below keeps only the low byte: U+0121 would
    // otherwise pass as '!'.
    const ushort u = c.unicode();
    if (u >= 0x80)
        return false;
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
        return true;
    return QByteArrayLiteral("!#$%&'*+-.^_`|~").contains(char(u));
}

bool isToken(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Headers the client sets or that shape the connection and the message's framing;
// "PP-" names carry the program's identity toward the account service.
bool isClientOwned(const QString &name)
{
    static const char *const kOwned[] = {
        "host", "cookie", "cookie2", "content-length", "transfer-encoding", "connection", "keep-alive",
        "upgrade", "te", "trailer", "expect", "proxy-authorization", "proxy-connection", "user-agent",
    };
    const QString lower = name.toLower();
    for (const char *owned : kOwned) {
        if (lower == QLatin1String(owned))
            return true;
    }
    return lower.startsWith(QLatin1String("pp-"));
}

} // namespace

QString pageHeaderProblem(const QJsonObject &headers)
{
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        // toString() is empty for anything but a string, so a number given as a value is skipped
        // here; the code that adds the headers must skip by the same rule.
        const QString value = it.value().toString();
        if (it.key().isEmpty() || value.isEmpty())
            continue;
        // The name is shown encoded: it may hold the very line breaks refused here.
        const QString shown = QString::fromLatin1(QUrl::toPercentEncoding(it.key()));
        // Checked before ownership, so that "Host " with a trailing space is refused here and
        // isClientOwned() can compare whole names.
        if (!isToken(it.key()))
            return QStringLiteral("name=%1 is not a header name").arg(shown);
        if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) || value.contains(QChar(0)))
            return QStringLiteral("name=%1 value holds a line break or NUL").arg(shown);
        if (isClientOwned(it.key()))
            return QStringLiteral("name=%1 is set by the program only").arg(shown);
    }
    return QString();
}

void keepPageRequestPublic(HttpClient &client)
{
    client.publicAddressesOnly(&isConfiguredServiceUrl);
}

QJsonObject refusedPageRequest(const QString &errmsg)
{
    // Has the same four members as the reply to a request that was sent, so a page reads both
    // alike; status 0 means no HTTP answer.
    return QJsonObject{{QStringLiteral("status"), 0},
                       {QStringLiteral("errcode"), -1},
                       {QStringLiteral("errmsg"), errmsg},
                       {QStringLiteral("result"), QString()}};
}
