#include "core/updater/TrustCheck.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace updater {

namespace {

constexpr int kRawKeySize = 32;
constexpr int kSignatureSize = 64;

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
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.startsWith(QLatin1String("-----")))
            body += t.toLatin1();
    }
    const QByteArray der = QByteArray::fromBase64(body, QByteArray::AbortOnBase64DecodingErrors);
    if (der.size() == kRawKeySize) {
        return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char *>(der.constData()),
                                                size_t(der.size())));
    }
    if (der.isEmpty())
        return Pkey();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    Pkey key(d2i_PUBKEY(nullptr, &p, long(der.size())));
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return Pkey();
    return key;
}

} // namespace

bool TrustCheck::verify(const QString &filePath, const QByteArray &signature,
                        const QString &publicKey, QString *why)
{
    Pkey key = loadKey(publicKey);
    if (!key) {
        ERR_clear_error();
        setWhy(why, publicKey.trimmed().isEmpty() ? "no trusted key configured" : "unusable trusted key");
        return false;
    }
    QByteArray sig = signature;
    if (sig.size() != kSignatureSize)
        sig = QByteArray::fromBase64(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (sig.size() != kSignatureSize) {
        setWhy(why, "no usable signature");
        return false;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        setWhy(why, "installer missing");
        return false;
    }
    const qint64 size = file.size();
    // Ed25519 signs the message as a whole; mapping keeps a large installer out of
    // the heap.
    static const unsigned char empty = 0;
    const unsigned char *data = size > 0 ? file.map(0, size) : &empty;
    if (!data) {
        setWhy(why, "installer unreadable");
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
                    && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.constData()),
                                        size_t(sig.size()), data, size_t(size)) == 1;
    if (size > 0)
        file.unmap(const_cast<unsigned char *>(data));
    if (!ok) {
        setWhy(why, "bad signature");
        ERR_clear_error(); // leave no stale error for the next OpenSSL user
    }
    return ok;
}

} // namespace updater
