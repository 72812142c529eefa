/*
 * Decides whether an installer file was signed, under a given Ed25519 key, for the name and
 * version it is offered as. verify loads the key, normalises the signature, hashes the file and
 * rebuilds the signed text with statement, then lets OpenSSL check the signature over that text. A
 * failure at any step returns false with a short reason.
 */
#include "core/updater/TrustCheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace updater {

namespace {

constexpr int kRawKeySize = 32;
constexpr int kSignatureSize = 64;

// Stateless deleters let unique_ptr free the OpenSSL objects on every return path.
struct PkeyFree { void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); } };
struct MdCtxFree { void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

void setWhy(QString *why, const char *text)
{
    if (why)
        *why = QString::fromLatin1(text);
}

Pkey loadKey(const QString &text)
{
    // PEM armour, if any, around the base64 body of a DER public key.
    QByteArray body;
    // Lines starting with five dashes are dropped and the rest joined, so PEM text and bare base64
    // on one line both end up as one base64 body.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.startsWith(QLatin1String("-----")))
            body += t.toLatin1();
    }
    // A stray character makes the result empty instead of being skipped, so a damaged key is
    // refused and not read as another one.
    const QByteArray der = QByteArray::fromBase64(body, QByteArray::AbortOnBase64DecodingErrors);
    // The length tells the forms apart: 32 bytes are the raw key, and a DER public key is longer
    // because it also names its algorithm.
    if (der.size() == kRawKeySize) {
        return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char *>(der.constData()),
                                                size_t(der.size())));
    }
    if (der.isEmpty())
        return Pkey();
    // d2i_PUBKEY moves the pointer it is given, so it gets one of its own.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    Pkey key(d2i_PUBKEY(nullptr, &p, long(der.size())));
    // Well-formed DER may hold another kind of key, such as RSA; that is refused here.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return Pkey();
    return key;
}

} // namespace

// The signer must produce these bytes exactly, including the order of the lines and the final
// newline. For setup.exe at 2.1.0 the middle lines are "file=setup.exe" and "version=2.1.0".
QByteArray TrustCheck::statement(const QString &fileName, const QString &version, const QByteArray &sha256Hex)
{
    return QByteArrayLiteral("ZyOrvenna installer\nfile=") + fileName.toUtf8() + QByteArrayLiteral("\nversion=")
           + version.toUtf8() + QByteArrayLiteral("\nsha256=") + sha256Hex.toLower() + '\n';
}

bool TrustCheck::verify(const QString &filePath, const QString &version, const QByteArray &signature,
                        const QString &publicKey, QString *why)
{
    Pkey key = loadKey(publicKey);
    if (!key) {
        ERR_clear_error();
        setWhy(why, publicKey.trimmed().isEmpty() ? "no trusted key configured" : "unusable trusted key");
        return false;
    }
    // Exactly 64 bytes are taken as the raw signature. Other lengths are tried as base64, where 88
    // characters decode to 64 bytes.
    QByteArray sig = signature;
    if (sig.size() != kSignatureSize)
        sig = QByteArray::fromBase64(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (sig.size() != kSignatureSize) {
        setWhy(why, "no usable signature");
        return false;
    }
    if (version.trimmed().isEmpty()) {
        setWhy(why, "no version offered");
        return false;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        setWhy(why, "installer missing");
        return false;
    }
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // Reads the file in pieces, so a large installer is not held in memory. The error test keeps a
    // broken read from passing as a shorter file.
    if (!digest.addData(&file) || file.error() != QFileDevice::NoError) {
        setWhy(why, "installer unreadable");
        return false;
    }
    // Only the name is signed, not the folder: the file may lie anywhere, but renaming it breaks
    // the match.
    const QByteArray signedText = statement(QFileInfo(filePath).fileName(), version, digest.result().toHex());
    MdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 hashes internally and takes the message in one call.
    // OpenSSL may report failure as 0 or as a negative number, hence the comparison with 1.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
                    && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.constData()),
                                        size_t(sig.size()),
                                        reinterpret_cast<const unsigned char *>(signedText.constData()),
                                        size_t(signedText.size()))
                           == 1;
    if (!ok) {
        setWhy(why, "signature does not vouch for this installer as this version");
        ERR_clear_error(); // leave no stale error for the next OpenSSL user
    }
    return ok;
}

} // namespace updater
