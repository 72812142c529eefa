#pragma once

#include "core/updater/Updater.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

class HttpClient;

namespace updater {

class Downloader;
class Installer;
class Parser;

// The updater of this program: a JSON manifest names the newest version and its
// installer; the installer is downloaded, checked against its detached signature
// and started with "/AutoInstall=1" when the application quits.
class JsonUpdater : public Updater
{
    Q_OBJECT
public:
    JsonUpdater();
    ~JsonUpdater() override;

    QString getAppName() const { return appName; }
    void setAppName(const QString &name) { appName = name; }
    QString getLocalVersion() const { return localVersion; }
    void setLocalVersion(const QString &version) { localVersion = version; }
    QUrl getManifestUrl() const { return manifestUrl; }
    void setManifestUrl(const QUrl &url) { manifestUrl = url; }
    QString getRemoteVersion() const { return remoteVersion; }
    void setRemoteVersion(const QString &version) { remoteVersion = version; }
    QUrl getDownloadUrl() const { return downloadUrl; }
    void setDownloadUrl(const QUrl &url) { downloadUrl = url; }
    QString getUpdateInfo() const { return updateInfo; }
    void setUpdateInfo(const QString &info) { updateInfo = info; }
    bool getForceUpdate() const { return forceUpdate; }
    void setForceUpdate(bool forced) { forceUpdate = forced; }
    // How long the manifest request may take (ms); Checker::kTimeoutMs unless set.
    int getCheckTimeoutMs() const { return checkTimeoutMs; }
    void setCheckTimeoutMs(int ms) { checkTimeoutMs = ms; }
    Parser *getParser() const { return parser; }
    QString getDownloadedFile() const { return downloadedFile; }

    // The Ed25519 key installers must be signed with: base64 of the 32 raw bytes or
    // of a DER public key (PEM text too). Without one no installer is ever started.
    void setTrustedPublicKey(const QString &key) { trustedPublicKey = key; }

    void checkUpdate() override;
    void downloadUpdate();
    void cancelDownload();

public slots:
    void update() override;

signals:
    void downloadProgress(int percent);

private:
    void onDownloadError(const QString &message);
    void onFileReady(const QString &filename);
    void onSignature(const QString &filename, const QByteArray &signature, bool fetched);
    void failDownload(const QString &message, const QString &filename);
    void onInstallerError(const QString &message);
    void onInstallerFinished();
    QString targetPath() const;

    QString appName;
    QString localVersion;
    QString remoteVersion;
    QUrl manifestUrl;
    QUrl downloadUrl;
    QString downloadedFile;
    QString updateInfo;
    bool forceUpdate = false;
    int checkTimeoutMs;
    Downloader *downloader = nullptr;
    Installer *installer = nullptr;
    Parser *parser = nullptr;
    bool downloadCancelled = false;

    QString trustedPublicKey;
    QByteArray downloadedSignature; // of downloadedFile, checked again before it runs
    QString downloadedVersion;      // the version downloadedFile was offered and verified as
    HttpClient *signatureClient = nullptr; // while the signature is fetched
    QString pendingFile;                   // the file whose signature is fetched
    bool quitHooked = false;
};

} // namespace updater
