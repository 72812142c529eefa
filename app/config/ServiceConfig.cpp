/*
 * Looks up service settings by key, first in the development configuration and then in an INI
 * file. The static functions go through one shared instance, and missing keys come back as empty
 * strings.
 */
#include "app/config/ServiceConfig.h"

#include "app/config/DevConfig.h"

#include "platform/utility/Util.h"

ServiceConfig::ServiceConfig(const QString &filePath)
    : m_file(filePath, QSettings::IniFormat)
{
}

QString ServiceConfig::defaultFilePath()
{
    return Util::getApprunningPath() + QStringLiteral("/ZyOrvennaService.ini");
}

ServiceConfig &ServiceConfig::instance()
{
    static ServiceConfig config(defaultFilePath());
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
    // 0 stands for missing, unreadable, zero or negative: " 4096 " gives 4096, "4k" and "-5" give
    // 0.
    return ok && bytes > 0 ? bytes : 0;
}

QString ServiceConfig::require(const QString &key)
{
    return instance().lookupRequired(key);
}

QString ServiceConfig::lookup(const QString &key) const
{
    DevConfig *dev = DevConfig::instance();
    // Presence decides, not content: an empty development value still hides the one in the file.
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
    // Keys set only in the development configuration are not listed.
    return m_file.allKeys();
}
