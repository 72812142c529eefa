#pragma once

#include "app/config/DevConfig.h"

#include "platform/utility/Util.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

// Points every service setting at the stand-in, the way scripts/studio does.
inline void pointServicesAtStandin()
{
    Util::initPaths(QStringLiteral("ZyOrvenna"));
    QFile in(testsupport::sourceDir() + QStringLiteral("/tests/peers/studio-devconfig.ini"));
    if (!in.open(QIODevice::ReadOnly))
        return;
    QByteArray text = in.readAll();
    text.replace("@STANDIN@", testsupport::standinUrl().toUtf8());
    text.replace("@RTMP@", testsupport::rtmpUrl().toUtf8());
    QDir().mkpath(QFileInfo(DevConfig::filePath()).path());
    QFile out(DevConfig::filePath());
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(text);
    out.close();
    DevConfig::instance()->sync();
}

// The stand-in's log entries for one path, oldest first.
// (from: the number of log entries to skip, those of earlier tests)
inline QList<QJsonObject> requestsTo(const QString &path, int from = 0)
{
    QList<QJsonObject> out;
    const QList<QJsonObject> all = testsupport::standinRequests();
    for (int i = from; i < all.size(); ++i) {
        if (all[i].value(QStringLiteral("path")).toString() == path)
            out.append(all[i]);
    }
    return out;
}

inline QStringList queryKeys(const QJsonObject &request)
{
    QStringList keys;
    for (const QJsonValue &item : request.value(QStringLiteral("query")).toArray())
        keys.append(item.toArray().at(0).toString());
    return keys;
}

inline QString queryValue(const QJsonObject &request, const QString &key)
{
    for (const QJsonValue &item : request.value(QStringLiteral("query")).toArray()) {
        if (item.toArray().at(0).toString() == key)
            return item.toArray().at(1).toString();
    }
    return QString();
}
