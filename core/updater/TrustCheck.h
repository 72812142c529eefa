#pragma once

#include <QByteArray>
#include <QString>

namespace updater {

// The installer's code-signature check: a detached Ed25519 signature over the whole
// file, verified against the public key of the service settings.
class TrustCheck
{
public:
    // signature: the 64 raw bytes or their base64 text; publicKey as
    // JsonUpdater::setTrustedPublicKey takes it. why: a short reason on false.
    static bool verify(const QString &filePath, const QByteArray &signature,
                       const QString &publicKey, QString *why = nullptr);
};

} // namespace updater
