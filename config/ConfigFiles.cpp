#include "config/ConfigFiles.h"

#include "platform/utility/Util.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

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

namespace {

constexpr int kRetryMs = 3000;

// The keys an INI file that Qt wrote holds, or nothing when it does not end with a
// whole line (a write cut short). Values are one line each: Qt escapes line breaks.
bool keysOfIniFile(const QString &path, QSet<QString> *keys)
{
    QFile file(path);
    if (!file.exists())
        return true; // nothing written yet
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    if (!text.isEmpty() && !text.endsWith('\n'))
        return false;
    QString group;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            group = QUrl::fromPercentEncoding(line.mid(1, line.size() - 2));
            if (group == QLatin1String("General"))
                group.clear();
            else if (group == QLatin1String("%General"))
                group = QStringLiteral("General");
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        QString key = QUrl::fromPercentEncoding(line.left(eq).trimmed()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        keys->insert(group.isEmpty() ? key : group + QLatin1Char('/') + key);
    }
    return true;
}

} // namespace

bool OwnerOnlySettings::sync()
{
    const QString path = fileName();
    const QByteArray native = QFile::encodeName(path);
    const QByteArray aside = native + ".previous";
    ::unlink(aside.constData());
    const bool existed = ::access(native.constData(), F_OK) == 0;
    // A second name for the old file costs no space on a full disk.
    const bool linked = existed && ::link(native.constData(), aside.constData()) == 0;

    QVariantMap expected;
    for (const QString &key : allKeys())
        expected.insert(key, value(key));
    // Qt keeps the first error it met for good: only a new one says this save failed.
    const bool erredBefore = status() != QSettings::NoError;
    QSettings::sync();

    QSet<QString> written;
    const bool whole = (erredBefore || status() == QSettings::NoError) && keysOfIniFile(path, &written)
        && written == QSet<QString>(expected.keyBegin(), expected.keyEnd());
    if (whole) {
        if (linked)
            ::unlink(aside.constData());
        if (m_failing)
            qInfo("[Config] settings saved again name=%s", qUtf8Printable(QFileInfo(path).fileName()));
        m_failing = false;
        ConfigFiles::restrictToOwner(path);
        return true;
    }

    // Told once per spell of failures: the retries every few seconds say nothing new.
    const QByteArray name = QFileInfo(path).fileName().toUtf8();
    if (linked && ::rename(aside.constData(), native.constData()) == 0) {
        if (!m_failing)
            qWarning("[Config] settings save failed, the previous file is kept name=%s", name.constData());
    } else if (!existed) {
        ::unlink(native.constData());
        if (!m_failing)
            qWarning("[Config] settings save failed, no file is written yet name=%s", name.constData());
    } else {
        qCritical("[Config] settings save failed and the previous file could not be kept name=%s errno=%d",
                  name.constData(), errno);
    }
    m_failing = true;
    // Qt counts the values as written: they are set again, and what the kept file
    // holds beyond them is removed again, so the next save writes them all.
    QSet<QString> kept;
    keysOfIniFile(path, &kept);
    for (const QString &key : kept) {
        if (!expected.contains(key))
            remove(key);
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        setValue(it.key(), it.value());
    return false;
}

bool OwnerOnlySettings::event(QEvent *event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    // While the disk refuses, a retry every few seconds instead of one per change.
    if (m_failing) {
        if (!m_retryPending) {
            m_retryPending = true;
            QTimer::singleShot(kRetryMs, this, [this] {
                m_retryPending = false;
                sync();
            });
        }
        return true;
    }
    sync();
    return true;
}
