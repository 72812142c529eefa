/*
 * Takes an offered installer from download to start, with the status telling how far it got.
 * downloadUpdate hands the transfer to a Downloader, onFileReady then fetches the detached
 * signature, and onSignature verifies the file before it becomes ReadyToInstall. From then on
 * update runs at application quit, or earlier if called, and verifies the file again before
 * starting it. A failed or cancelled download ends in DownloadFailed, and another one can be
 * started after it.
 */
#include "core/updater/JsonUpdater.h"

#include "core/updater/Checker.h"
#include "core/updater/Downloader.h"
#include "core/updater/Installer.h"
#include "core/updater/JsonParser.h"
#include "core/updater/TrustCheck.h"
#include "platform/utility/HttpClient.h"
#include "platform/utility/Util.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <util/base.h>

namespace updater {

namespace {

// A detached Ed25519 signature is 64 bytes (88 as base64); anything much larger
// is not one.
constexpr int kMaxSignatureBytes = 4096;

} // namespace

JsonUpdater::JsonUpdater()
    : Updater(nullptr)
    , checkTimeoutMs(Checker::kTimeoutMs)
    , installer(new Installer)
    , parser(new JsonParser)
{
    connect(installer, &Installer::error, this, &JsonUpdater::onInstallerError);
    connect(installer, &Installer::finished, this, &JsonUpdater::onInstallerFinished);
}

JsonUpdater::~JsonUpdater()
{
    // Both transfers go first, while the members their callbacks use still exist.
    delete downloader;
    downloader = nullptr;
    delete signatureClient;
    signatureClient = nullptr;
    delete installer;
    delete parser;
}

void JsonUpdater::checkUpdate()
{
    auto *checker = new Checker(this);
    connect(checker, &Checker::done, this, [checker] { checker->deleteLater(); });
    // An updater that goes first takes its running checks along.
    connect(this, &QObject::destroyed, checker, &QObject::deleteLater);
    checker->check();
}

QString JsonUpdater::targetPath() const
{
    // Decoded before the tests, so an escaped ".." is judged in its final form. The name also
    // matters later: it is part of the signed statement, so a file saved under the fallback name
    // verifies only if the signature was made for that name.
    QString name = downloadUrl.fileName(QUrl::FullyDecoded);
    // The name comes from the server: it may only name a file inside our folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        name = QStringLiteral("update_package");
    const QString folder = Util::getTempPath();
    if (folder.isEmpty())
        return QString(); // opening fails and the download ends as failed
    return folder + QLatin1Char('/') + name;
}

void JsonUpdater::downloadUpdate()
{
    // One download at a time, and the signature fetch counts as part of it. Both pointers are null
    // again once the attempt has ended, which is what allows the next one.
    if (downloader || signatureClient)
        return;
    setStatus(Downloading);
    downloader = new Downloader;
    downloadCancelled = false;
    // These slots run inside the downloader's own signal, so they release it with deleteLater and
    // not with delete.
    connect(downloader, &Downloader::fileReady, this, &JsonUpdater::onFileReady, Qt::DirectConnection);
    connect(downloader, &Downloader::error, this, &JsonUpdater::onDownloadError, Qt::DirectConnection);
    connect(downloader, &Downloader::progress, this, &JsonUpdater::downloadProgress);
    downloader->setUrl(downloadUrl);
    downloader->setManager(HttpClient::getManagerForThread());
    const QString path = targetPath();
    blog(LOG_DEBUG, "Downloading %s to %s", qUtf8Printable(Util::redactEndpoint(downloadUrl.toString())),
         qUtf8Printable(path));
    downloader->setFileName(path);
    downloader->start();
}

void JsonUpdater::cancelDownload()
{
    // While the file is still coming in, this only sets the flag and asks the downloader to stop;
    // the status changes when its error or fileReady signal arrives.
    if (downloader) {
        downloadCancelled = true;
        downloader->cancel();
        return;
    }
    // In the signature stage no further callback will come, so the file is removed and the status
    // set right here. With neither stage running, the call does nothing, and an installer that is
    // already verified stays ready.
    if (signatureClient) {
        downloadCancelled = true;
        delete signatureClient; // its completion does not run
        signatureClient = nullptr;
        failDownload(QStringLiteral("Download canceled by user"), pendingFile);
    }
}

void JsonUpdater::onDownloadError(const QString &message)
{
    blog(LOG_WARNING, "[Updater] %s", qUtf8Printable(message));
    if (downloader) {
        downloader->deleteLater();
        downloader = nullptr;
    }
    downloadedFile.clear();
    setStatus(DownloadFailed);
}

void JsonUpdater::onFileReady(const QString &filename)
{
    if (downloader) {
        downloader->deleteLater();
        downloader = nullptr;
    }
    downloadedFile.clear();
    // A cancel can arrive after the last byte was written. The file is complete then, but it is
    // dropped and no signature is fetched.
    if (downloadCancelled) {
        QFile::remove(filename);
        setStatus(DownloadFailed);
        return;
    }
    // The signature sits beside the installer; the installer is not usable before
    // it has been checked, so the status stays Downloading meanwhile.
    QUrl sigUrl = downloadUrl;
    // Only the path gets the suffix, and a query stays behind it: /a/setup.exe?x=1 becomes
    // /a/setup.exe.sig?x=1. The path is taken encoded so that its escapes survive being set again.
    sigUrl.setPath(downloadUrl.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::TolerantMode);
    pendingFile = filename;
    signatureClient = new HttpClient(sigUrl.toString(QUrl::FullyEncoded));
    // Shared by the two callbacks below, which run after this function has returned.
    auto collected = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    signatureClient->download(
        nullptr,
        [collected, tooLarge](const QByteArray &chunk) {
            // With 4000 bytes held, a chunk of 97 makes 4097 and sets the flag. The flag stays set
            // even if a later, smaller chunk would fit, so a signature with a gap in it is not
            // used.
            if (collected->size() + chunk.size() > kMaxSignatureBytes)
                *tooLarge = true;
            else
                collected->append(chunk);
        },
        [this, filename, collected, tooLarge](HttpClient::Error error, int httpStatus) {
            delete signatureClient;
            signatureClient = nullptr;
            // The status counts as well as the transport result: the body of a 404 page is not a
            // signature.
            const bool fetched = error == HttpClient::NoError && httpStatus >= 200
                                 && httpStatus <= 299 && !*tooLarge;
            if (!fetched)
                blog(LOG_WARNING, "[Updater] signature fetch failed error=%d status=%d", int(error),
                     httpStatus);
            // A failed fetch goes the same way, so that removing the file and setting the status
            // happen in one place.
            onSignature(filename, *collected, fetched);
        });
}

void JsonUpdater::onSignature(const QString &filename, const QByteArray &signature, bool fetched)
{
    pendingFile.clear();
    // This text remains when the fetch failed, because verify is then not called; otherwise verify
    // replaces it with its own reason.
    QString why = QStringLiteral("no signature");
    // Bound to the version the manifest offered: a signed older installer offered as a
    // newer one does not pass.
    const QString version = remoteVersion;
    if (!fetched || !TrustCheck::verify(filename, version, signature, trustedPublicKey, &why)) {
        failDownload(QStringLiteral("Installer not trusted: %1").arg(why), filename);
        return;
    }
    // Runnable only now that it is known to be ours.
    QFile::setPermissions(filename, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                        | QFileDevice::ExeOwner);
    // These three belong together: update verifies exactly this file, version and signature again.
    // The version is kept apart from remoteVersion, which can be set anew before the application
    // quits.
    downloadedFile = filename;
    downloadedSignature = signature;
    downloadedVersion = version;
    blog(LOG_INFO, "[Updater] installer verified file=%s", qUtf8Printable(filename));
    setStatus(ReadyToInstall);
    // Hooked once, however many downloads succeed; a second connection would run update twice at
    // quit.
    if (!quitHooked && QCoreApplication::instance()) {
        quitHooked = true;
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &JsonUpdater::update);
    }
}

void JsonUpdater::failDownload(const QString &message, const QString &filename)
{
    blog(LOG_WARNING, "[Updater] %s", qUtf8Printable(message));
    if (!filename.isEmpty())
        QFile::remove(filename);
    // Cleared together, so an installer from an earlier download is no longer offered either. If
    // the quit hook is already in place, update finds the empty name and merely reports an error.
    downloadedFile.clear();
    downloadedSignature.clear();
    downloadedVersion.clear();
    setStatus(DownloadFailed);
}

void JsonUpdater::update()
{
    // Checked again here: the file waited on disk since its download.
    QString why = QStringLiteral("no installer");
    if (downloadedFile.isEmpty()
        || !TrustCheck::verify(downloadedFile, downloadedVersion, downloadedSignature, trustedPublicKey, &why)) {
        blog(LOG_WARNING, "[Updater] installer not started: %s", qUtf8Printable(why));
        emit installer->error(QStringLiteral("Failed to start installer: %1").arg(downloadedFile));
        return;
    }
    // Detached, because the installer has to outlive this process, which may already be quitting.
    if (!QProcess::startDetached(downloadedFile, {QStringLiteral("/AutoInstall=1")})) {
        // The quit hook and the stored file are left as they are, so a later quit tries again.
        emit installer->error(QStringLiteral("Failed to start installer: %1").arg(downloadedFile));
        return;
    }
    blog(LOG_INFO, "[Updater] installer started file=%s", qUtf8Printable(downloadedFile));
    // Started once; a later quit must not start it a second time.
    if (quitHooked && QCoreApplication::instance()) {
        disconnect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &JsonUpdater::update);
        quitHooked = false;
    }
    // Comes after the hook is removed: onInstallerFinished may call quit, and that would otherwise
    // lead back into update.
    emit installer->finished();
}

void JsonUpdater::onInstallerError(const QString &message)
{
    blog(LOG_WARNING, "[Updater] %s", qUtf8Printable(message));
}

void JsonUpdater::onInstallerFinished()
{
    if (immediateInstallAndRelaunch)
        QCoreApplication::quit();
    else
        setStatus(NoUpdate);
}

} // namespace updater
