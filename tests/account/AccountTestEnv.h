#pragma once

#include "config/DevConfig.h"

#include "platform/utility/Util.h"

#include "StudioDevConfig.h"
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
    testsupport::writeStudioDevConfig();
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
