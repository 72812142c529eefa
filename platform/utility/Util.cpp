#include "platform/utility/Util.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct PathState
{
    QMutex mutex;
    bool initialized = false;
    QString appName;
    QString appdata;
    QString temp;
    QString appLog, playerLog, liveLog, cefLog;
};

PathState &state()
{
    // Never destroyed: threads may still ask for paths while the process exits.
    static PathState *s = new PathState;
    return *s;
}

const char kDefaultAppName[] = "ZyOrvenna";

// Caller holds the mutex.
void initLocked(PathState &s, const QString &appName)
{
    s.appName = appName.isEmpty() ? QString::fromLatin1(kDefaultAppName) : appName;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    s.appdata = base + QLatin1Char('/') + s.appName;
    // What the streamer did is nobody else's business: the data folder and the
    // folders of logs and dumps are the user's alone, also when an earlier version
    // made them open to all.
    Util::makePrivateFolder(s.appdata);
    Util::makePrivateFolder(s.appdata + QStringLiteral("/Configs"));
    Util::makePrivateFolder(s.appdata + QStringLiteral("/Logs"));
    Util::makePrivateFolder(s.appdata + QStringLiteral("/Dumps"));
    s.temp.clear();
    s.initialized = true;
}

PathState &initialized()
{
    PathState &s = state();
    if (!s.initialized)
        initLocked(s, QString());
    return s;
}

// The shared temporary folder is writable by everyone, so a folder already there under
// our name is used only when it is a real folder (not a link) owned by us; otherwise a
// fresh one with a random name is made.
QString makePrivateTemp(const QString &appName)
{
    const QString tmpRoot = QDir::tempPath();
    const QByteArray wanted =
        QFile::encodeName(tmpRoot + QLatin1Char('/') + appName + QLatin1Char('-')
                          + QString::number(::getuid()));
    if (::mkdir(wanted.constData(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::lstat(wanted.constData(), &st) == 0 && S_ISDIR(st.st_mode)
            && st.st_uid == ::getuid()) {
            ::chmod(wanted.constData(), 0700);
            return QFile::decodeName(wanted);
        }
    }
    QByteArray pattern = QFile::encodeName(tmpRoot + QLatin1Char('/') + appName
                                           + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(pattern.data()))
        return QFile::decodeName(pattern);
    return QString();
}

QString makeLogFile(const QString &channelFolder, QString PathState::*slot)
{
    PathState &s = state();
    QMutexLocker lock(&s.mutex);
    initialized();
    const QDateTime now = QDateTime::currentDateTime();
    const QString channel = s.appdata + QStringLiteral("/Logs/") + channelFolder;
    const QString folder = channel + QLatin1Char('/') + now.toString(QStringLiteral("yyyy-MM-dd"));
    Util::makePrivateFolder(channel);
    Util::makePrivateFolder(folder);
    s.*slot = folder + QLatin1Char('/') + now.toString(QStringLiteral("hh-mm-ss"))
              + QStringLiteral(".log");
    return s.*slot;
}

QString current(QString PathState::*slot)
{
    PathState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.*slot;
}

} // namespace

void Util::initPaths(const QString &appName)
{
    PathState &s = state();
    QMutexLocker lock(&s.mutex);
    initLocked(s, appName);
}

QString Util::getAppdataPath()
{
    PathState &s = state();
    QMutexLocker lock(&s.mutex);
    return initialized().appdata;
}

QString Util::getConfigsPath()
{
    const QString path = getAppdataPath() + QStringLiteral("/Configs");
    makePrivateFolder(path);
    return path;
}

bool Util::makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // The missing folders, the outermost first; they are made 0700 as well
    // (mkdir with 0700 leaves no moment in which they are open).
    QStringList missing;
    for (QString at = clean; !QFileInfo::exists(at) && at != QLatin1String("/");
         at = QFileInfo(at).path())
        missing.prepend(at);
    for (const QString &folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (missing.isEmpty())
        ::chmod(QFile::encodeName(clean).constData(), 0700);
    return QFileInfo(clean).isDir();
}

QString Util::getLogPath()
{
    return getAppdataPath() + QStringLiteral("/Logs");
}

QString Util::getDumpBasePath()
{
    return getAppdataPath() + QStringLiteral("/Dumps");
}

QString Util::getDumpPath()
{
    const QString path = getDumpBasePath() + QStringLiteral("/Database");
    makePrivateFolder(path);
    return path;
}

QString Util::getApprunningPath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists (the logging set-up runs first).
    const QFileInfo exe(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    return exe.absolutePath();
}

namespace {

QString appName()
{
    PathState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.initialized ? s.appName : QString::fromLatin1(kDefaultAppName);
}

// Installed to <prefix>/bin, the program's <kind> files are in <prefix>/<kind>/<app>;
// anywhere else (the build tree) they are beside it.
QString installedFolder(const QString &program, const QString &app, const char *kind)
{
    if (QFileInfo(program).fileName() != QLatin1String("bin"))
        return program;
    const QString installed =
        QDir::cleanPath(program + QStringLiteral("/../") + QLatin1String(kind) + QLatin1Char('/') + app);
    return QFileInfo(installed).isDir() ? installed : program;
}

} // namespace

QString Util::getResourcePath()
{
    return installedFolder(getApprunningPath(), appName(), "share");
}

QString Util::getHelperPath()
{
    return installedFolder(getApprunningPath(), appName(), "libexec");
}

QString Util::getTempPath()
{
    PathState &s = state();
    QMutexLocker lock(&s.mutex);
    initialized();
    if (s.temp.isEmpty() || !QFileInfo(s.temp).isDir())
        s.temp = makePrivateTemp(s.appName);
    return s.temp;
}

QString Util::makeAppLogFile() { return makeLogFile(QStringLiteral("App"), &PathState::appLog); }
QString Util::makePlayerLogFile() { return makeLogFile(QStringLiteral("Player"), &PathState::playerLog); }
QString Util::maketLiveLogFile() { return makeLogFile(QStringLiteral("Live"), &PathState::liveLog); }
QString Util::makeCefLogFile() { return makeLogFile(QStringLiteral("Cef"), &PathState::cefLog); }

QString Util::getAppLogFile() { return current(&PathState::appLog); }
QString Util::getPlayerLogFile() { return current(&PathState::playerLog); }
QString Util::getLiveLogFile() { return current(&PathState::liveLog); }
QString Util::getCefLogFile() { return current(&PathState::cefLog); }

QString Util::logSecretFingerprint(const QString &secret)
{
    if (secret.isEmpty())
        return QStringLiteral("fp=<empty>");
    const QByteArray digest =
        QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("fp=") + QString::fromLatin1(digest.left(4).toHex());
}

QString Util::maskPassportForLog(const QString &passport)
{
    // Enough stays visible to tell two accounts apart in a report, never enough to
    // recover the name: at most four characters, and always fewer than half.
    const int n = passport.size();
    int head = 0, tail = 0;
    if (n >= 10) {
        head = 2;
        tail = 2;
    } else if (n >= 6) {
        head = 1;
        tail = 1;
    } else if (n >= 4) {
        head = 1;
    }
    QString out = passport;
    for (int i = head; i < n - tail; ++i)
        out[i] = QLatin1Char('*');
    return out;
}

QString Util::redactEndpoint(const QString &url)
{
    if (url.isEmpty())
        return QString();
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return QStringLiteral("<redacted>"); // nothing we can cut safely: show none of it
    const QString origin =
        parsed.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                        | QUrl::RemoveFragment)
            .toString(QUrl::FullyEncoded);
    const QStringList segments =
        parsed.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return origin;
    return origin + QLatin1Char('/') + segments.first() + QStringLiteral("/<redacted>");
}

int Util::removeSaveLeftovers(const QString &finalPath)
{
    const QFileInfo target(finalPath);
    const QDir folder = target.absoluteDir();
    // Exactly the writer's own pattern: six letters or digits after the file's name,
    // so a file kept aside (".unreadable-…") or of someone else's making stays.
    const QRegularExpression leftover(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$")
                                          .arg(QRegularExpression::escape(target.fileName())));
    int removed = 0;
    const QStringList names = folder.entryList({target.fileName() + QStringLiteral(".*")},
                                               QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        if (!leftover.match(name).hasMatch())
            continue;
        if (QFile::remove(folder.filePath(name)))
            ++removed;
    }
    if (removed)
        qInfo("[Util] removed %d leftover temporary file(s) of %s", removed,
              qUtf8Printable(target.fileName()));
    return removed;
}

bool Util::saveWholeFile(const QString &path, const QByteArray &bytes, bool ownerOnly, QString *error)
{
    QSaveFile file(path);
    auto fail = [&](const QString &why) {
        file.cancelWriting();
        if (error)
            *error = why;
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (ownerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(file.errorString());
    if (file.write(bytes) != bytes.size())
        return fail(file.errorString());
    // The bytes wait in Qt's buffer: a write the disk refuses shows only here, and the
    // commit below would rename the short file over the good one all the same.
    if (!file.flush())
        return fail(file.errorString());
    if (::fsync(file.handle()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
