#include "config/DevConfig.h"

#include "config/ServiceConfig.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The file may carry overrides of service settings (addresses, signing keys) and
// other secrets: their values stay out of the log, the rest is shown as written.
// Which keys are secret is known to the code: the service settings file that lists
// them may be missing, empty or elsewhere, and the keys stay hidden all the same.
QString withoutSecretValues(const QString &content)
{
    QStringList lines = content.split(QLatin1Char('\n'));
    QString group;
    for (QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            group = trimmed.mid(1, trimmed.size() - 2).trimmed();
            if (group.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                group.clear();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0 || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
            continue;
        QString key = line.left(eq).trimmed();
        key.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!group.isEmpty())
            key = group + QLatin1Char('/') + key;
        if (ServiceConfig::isSecretKey(key))
            line = line.left(eq + 1) + QStringLiteral("<redacted>");
    }
    return lines.join(QLatin1Char('\n'));
}

int notNegative(int v)
{
    return std::max(v, 0);
}

} // namespace

QString DevConfig::filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/ZyOrvennaDevConfig.ini");
}

DevConfig::DevConfig()
    : QSettings(filePath(), QSettings::IniFormat)
{
    QFile file(fileName());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString content = QString::fromUtf8(file.readAll());
    const QString shown = withoutSecretValues(content);
    // The content is an argument, never the format: a '%' in it stays as written.
    qInfo("%s", qUtf8Printable(QStringLiteral("DevConfig:\n") + shown));
}

DevConfig *DevConfig::instance()
{
    static DevConfig config;
    return &config;
}

bool DevConfig::passportTest()
{
    return instance()->value(QStringLiteral("App/passportTest"), false).toBool();
}

bool DevConfig::showDevTools()
{
    return instance()->value(QStringLiteral("App/showDevTools"), false).toBool();
}

bool DevConfig::useSystemProxy()
{
    return instance()->value(QStringLiteral("App/useSystemProxy"), false).toBool();
}

bool DevConfig::recordDebugLogs()
{
    return instance()->value(QStringLiteral("App/recordDebugLogs"), false).toBool();
}

int DevConfig::renderProfileIntervalSeconds()
{
    return std::max(instance()->value(QStringLiteral("App/renderProfileIntervalSeconds"), 30).toInt(), 1);
}

QString DevConfig::h5Host()
{
    return instance()->value(QStringLiteral("App/h5Host"), QString()).toString();
}

MicEnhanceDebugOptions DevConfig::micEnhanceDebugOptions()
{
    DevConfig *s = instance();
    MicEnhanceDebugOptions o;
    o.allowEmulated = s->value(QStringLiteral("AudioEnhance/allowEmulated"), false).toBool();
    o.forceNoAvx2 = s->value(QStringLiteral("AudioEnhance/forceNoAvx2"), false).toBool();
    o.faultIntervalSec = notNegative(s->value(QStringLiteral("AudioEnhance/faultIntervalSec"), 0).toInt());
    o.stallMs = notNegative(s->value(QStringLiteral("AudioEnhance/stallMs"), 0).toInt());
    o.dropFrames = notNegative(s->value(QStringLiteral("AudioEnhance/dropFrames"), 0).toInt());
    if (s->value(QStringLiteral("AudioEnhance/dump"), false).toBool()) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/ZyOrvenna/AudioDump");
        o.dumpDir = QDir::toNativeSeparators(dir).toStdString();
    }
    return o;
}
