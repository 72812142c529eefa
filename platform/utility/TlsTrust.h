#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <string>

// What every TLS client of the program trusts: the system's store, plus the
// certificates of one extra CA file when the setting names one (a private CA, the
// tests' own). The HTTP clients take it through Qt's default TLS configuration, FFmpeg's
// TLS layer (push and player) through caFileForFfmpeg(), the browser engine through
// trustedByExtraCa() for the chains it refused for their issuer.
namespace TlsTrust {

// Once at start, before the first TLS link. Empty: the system's store alone. False
// (and the system's store alone) when the file holds no certificate.
bool setExtraCaFile(const QString &path);
QString extraCaFile();

// The CA list to hand FFmpeg's "ca_file" option: GnuTLS takes that file instead of the
// system's store, so with an extra CA it is a private copy of both. Empty: no extra
// CA, FFmpeg's TLS layer reads the system's store itself. Any thread.
std::string caFileForFfmpeg();

// Whether a chain verifies up to one of the extra CA's certificates for host (the
// chain's host name checked too). False without an extra CA.
bool trustedByExtraCa(const QList<QSslCertificate> &chain, const QString &host);

} // namespace TlsTrust
