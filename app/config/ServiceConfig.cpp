#include "app/config/ServiceConfig.h"

#include "app/config/DevConfig.h"

#include "platform/utility/Util.h"

#include <QFileInfo>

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

QString ServiceConfig::require(const QString &key)
{
    return instance().lookupRequired(key);
}

QString ServiceConfig::lookup(const QString &key) const
{
    DevConfig *dev = DevConfig::instance();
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
