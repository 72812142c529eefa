#include <QEvent>
#include "config/ConfigFiles.h"

#include "platform/utility/Util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ConfigFiles {

QString prepareOwnerOnly(const QString &name)
{
    const QString folder = Util::getConfigsPath();
    QDir().mkpath(folder);
    // A folder left from an older version may still be open to others.
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        qWarning("[Config] cannot restrict folder errno=%d", errno);

    const QString path = folder + QLatin1Char('/') + name;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
    else
        restrictToOwner(path);
    return path;
}

void restrictToOwner(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    if ((st.st_mode & 07777) != 0600 && ::chmod(native.constData(), 0600) != 0)
        qWarning("[Config] cannot restrict file name=%s errno=%d",
                 qUtf8Printable(QFileInfo(path).fileName()), errno);
}

} // namespace ConfigFiles

OwnerOnlySettings::OwnerOnlySettings(const QString &name)
    : QSettings(ConfigFiles::prepareOwnerOnly(name), QSettings::IniFormat)
{
}

OwnerOnlySettings::~OwnerOnlySettings()
{
    sync();
}

void OwnerOnlySettings::sync()
{
    QSettings::sync();
    ConfigFiles::restrictToOwner(fileName());
}

bool OwnerOnlySettings::event(QEvent *event)
{
    const bool update = event->type() == QEvent::UpdateRequest;
    const bool handled = QSettings::event(event);
    if (update)
        ConfigFiles::restrictToOwner(fileName());
    return handled;
}
