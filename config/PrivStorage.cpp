/*
 * Hands out one device id, read from the settings once, made if absent, then served from a cache
 * in memory.
 */
#include "config/PrivStorage.h"

#include "config/ConfigFiles.h"

#include <QEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

PrivStorage::PrivStorage()
    : OwnerOnlySettings(QStringLiteral("PrivStorage.ini"))
{
}

PrivStorage::~PrivStorage() = default;

PrivStorage *PrivStorage::instance()
{
    static PrivStorage storage;
    return &storage;
}

QString PrivStorage::deviceUuid()
{
    static QMutex mutex;
    static bool read = false;
    static QString cached;
    // Held through creation as well, so two threads making the first call get one and the same id.
    QMutexLocker lock(&mutex);
    if (!read) {
        cached = instance()->value(QStringLiteral("App/uuid"), QString()).toString();
        read = true;
    }
    if (cached.isEmpty()) {
        cached = QUuid::createUuid().toString(QUuid::WithoutBraces);
        instance()->setValue(QStringLiteral("App/uuid"), cached);
    }
    return cached;
}
