#pragma once

#include <QByteArray>
#include <QString>

namespace updater {

// The installer's code-signature check: a detached Ed25519 signature, verified against
// the public key of the service settings, over a statement of what the installer is:
// its file name, the version it is offered as and its SHA-256. A validly signed older
// installer offered as a newer version, or another file's signature, does not pass.
class TrustCheck
{
public:
    // The signed text, UTF-8 (sha256: 64 lower-case hex digits):
    //   "ZyOrvenna installer\nfile=<name>\nversion=<version>\nsha256=<hex>\n"
    static QByteArray statement(const QString &fileName, const QString &version, const QByteArray &sha256Hex);

    // filePath: the installer as downloaded (its file name is the statement's);
    // version: the version the manifest offers it as; signature: the 64 raw bytes or
    // their base64 text; publicKey as JsonUpdater::setTrustedPublicKey takes it.
    // why: a short reason on false.
    static bool verify(const QString &filePath, const QString &version, const QByteArray &signature,
                       const QString &publicKey, QString *why = nullptr);
};

} // namespace updater
