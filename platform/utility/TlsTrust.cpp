#include "platform/utility/TlsTrust.h"

#include "platform/utility/Util.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QSslConfiguration>
#include <QSslError>
#include <QTemporaryFile>

#include <memory>

namespace {

struct TrustState
{
    QMutex mutex;
    QString extraFile;
    QList<QSslCertificate> extra;
    std::unique_ptr<QTemporaryFile> bundle; // system store + extra, for FFmpeg
    std::string bundlePath;
};

TrustState &state()
{
    static TrustState s;
    return s;
}

std::unique_ptr<QTemporaryFile> writeBundle(const QList<QSslCertificate> &certs)
{
    // The private temporary folder when the program's paths are set up; a file of its
    // own, created exclusively and readable by the user alone, in either case.
    QString folder = Util::getTempPath();
    if (folder.isEmpty())
        folder = QDir::tempPath();
    auto file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("ca-XXXXXX.pem")));
    if (!file->open())
        return nullptr;
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QSslCertificate &c : certs)
        if (file->write(c.toPem()) < 0)
            return nullptr;
    if (!file->flush())
        return nullptr;
    file->close();
    return file;
}

} // namespace

namespace TlsTrust {

bool setExtraCaFile(const QString &path)
{
    TrustState &s = state();
    QMutexLocker lock(&s.mutex);
    s.extraFile.clear();
    s.extra.clear();
    s.bundle.reset();
    s.bundlePath.clear();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    if (path.isEmpty()) {
        tls.setCaCertificates(system);
        QSslConfiguration::setDefaultConfiguration(tls);
        return true;
    }
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
    if (extra.isEmpty()) {
        qWarning("[TlsTrust] the extra CA file holds no certificate; the system's store alone is trusted");
        tls.setCaCertificates(system);
        QSslConfiguration::setDefaultConfiguration(tls);
        return false;
    }
    s.extraFile = path;
    s.extra = extra;
    tls.setCaCertificates(system + extra);
    QSslConfiguration::setDefaultConfiguration(tls);
    s.bundle = writeBundle(system + extra);
    if (s.bundle)
        s.bundlePath = s.bundle->fileName().toStdString();
    else
        qWarning("[TlsTrust] could not write the CA list for the stream links");
    qInfo("[TlsTrust] extra CA certificates=%d", int(extra.size()));
    return true;
}

QString extraCaFile()
{
    TrustState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.extraFile;
}

std::string caFileForFfmpeg()
{
    TrustState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.bundlePath;
}

bool trustedByExtraCa(const QList<QSslCertificate> &chain, const QString &host)
{
    TrustState &s = state();
    QList<QSslCertificate> extra;
    {
        QMutexLocker lock(&s.mutex);
        extra = s.extra;
    }
    if (extra.isEmpty() || chain.isEmpty())
        return false;
    // QSslCertificate::verify checks against the default configuration's CAs, which
    // hold the extra ones; the chain must end at one of them (not at a system CA the
    // engine would have taken itself) and name the host.
    if (!QSslCertificate::verify(chain, host).isEmpty())
        return false;
    const QSslCertificate &top = chain.last();
    for (const QSslCertificate &ca : extra)
        if (top == ca || top.issuerInfo(QSslCertificate::CommonName) == ca.subjectInfo(QSslCertificate::CommonName))
            return true;
    return false;
}

} // namespace TlsTrust
