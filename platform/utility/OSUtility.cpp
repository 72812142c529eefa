#include "platform/utility/OSUtility.h"

#include "platform/utility/Util.h"

#include <QFile>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QSet>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QMutex g_handlesMutex;
QSet<quint64> g_handles; // fd + 1 of every lock this process holds

QString sysfsRoot()
{
    const QByteArray root = qgetenv("QUILLON_SYSFS_ROOT");
    return root.isEmpty() ? QStringLiteral("/sys") : QFile::decodeName(root);
}

QString readDmi(const char *name)
{
    QFile file(sysfsRoot() + QStringLiteral("/class/dmi/id/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(256)).trimmed();
}

// Firmware fills unset fields with texts like these; they name no machine.
bool isPlaceholder(const QString &value)
{
    static const char *const kPlaceholders[] = {
        "none", "default string", "to be filled by o.e.m.", "not specified",
        "not applicable", "system serial number", "0", "00000000", "123456789",
    };
    const QString lower = value.toLower();
    for (const char *p : kPlaceholders) {
        if (lower == QLatin1String(p))
            return true;
    }
    return false;
}

QString lockFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QFile::decodeName(runtime);
    return Util::getTempPath(); // private to this user as well
}

} // namespace

quint64 OSUtility::createSingleInstance(const QString &name)
{
    if (name.isEmpty())
        return 0;
    // The name becomes one file name: nothing in it may lead to another folder.
    QString safe;
    for (const QChar c : name)
        safe += (c.isLetterOrNumber() || c == QLatin1Char('{') || c == QLatin1Char('}')
                 || c == QLatin1Char('-') || c == QLatin1Char('_'))
                    ? c
                    : QLatin1Char('_');
    const QString folder = lockFolder();
    if (folder.isEmpty())
        return 0;
    const QByteArray path =
        QFile::encodeName(folder + QStringLiteral("/ZyOrvenna-") + safe + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning("[SingleInstance] cannot open lock file errno=%d", errno);
        return 0;
    }
    // flock locks belong to the open file, so a second create in this same process
    // is refused too, as a second process would be.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
    }
    const quint64 handle = quint64(fd) + 1;
    QMutexLocker lock(&g_handlesMutex);
    g_handles.insert(handle);
    return handle;
}

void OSUtility::destroySingleInstance(quint64 handle)
{
    {
        QMutexLocker lock(&g_handlesMutex);
        if (!g_handles.remove(handle))
            return; // 0, or not one of ours: never close a descriptor we did not open
    }
    const int fd = int(handle - 1);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

QString OSUtility::machineName()
{
    QString name = readDmi("product_name");
    if (name.isEmpty() || isPlaceholder(name))
        name = readDmi("board_name");
    return isPlaceholder(name) ? QString() : name;
}

QString OSUtility::machineCode(QString *serial)
{
    if (serial)
        *serial = baseboardSerialNumber();
    QByteArray id;
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            id = file.read(64).trimmed();
            if (!id.isEmpty())
                break;
        }
    }
    if (id.isEmpty())
        id = computerName().toUtf8();
    // The machine id must not leave the machine as it is; a keyed hash with this
    // program's own key gives a stable id that other programs' ids cannot be tied to.
    static const QByteArray kAppKey = QByteArrayLiteral("9c41e0d2b7f84a6e8d35c1f07a2b6e94");
    const QByteArray mac = QMessageAuthenticationCode::hash(id, kAppKey, QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.left(16).toHex().toUpper());
}

QString OSUtility::computerName()
{
    return QSysInfo::machineHostName();
}

QString OSUtility::baseboardSerialNumber()
{
    // Readable by root only on most systems; then the machine reports none.
    const QString serial = readDmi("board_serial");
    return isPlaceholder(serial) ? QString() : serial;
}

int OSUtility::localHostIp()
{
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
                return int(ip.toIPv4Address());
        }
    }
    return 0;
}
