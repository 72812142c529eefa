/*
 * Encrypts texts for storage in settings files, with AES-256-GCM under a random key kept in its
 * own file in the Configs folder. protect and unprotect both get the key from userKey, which loads
 * it, or makes it with createKey, and caches it for the process. The stored text is a prefix and
 * the base64 of nonce, ciphertext and tag. The caller's context is authenticated but not stored,
 * so a value opens only with the context it was protected with.
 */
#include "config/SecretProtector.h"

#include "platform/utility/Util.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
const char kPrefix[] = "v1:";

struct CipherCtxFree { void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); } };
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool readKey(const QByteArray &path, QByteArray *key)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    // One byte more than a key, so a longer file shows itself: 33 bytes read are refused just as
    // 31 are.
    QByteArray buf(kKeyBytes + 1, '\0');
    ssize_t got = -1;
    // Checked on the open descriptor, so the file examined is the one read. When a check fails,
    // got stays -1 and the length test below refuses it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
        got = ::read(fd, buf.data(), buf.size());
    }
    ::close(fd);
    if (got != kKeyBytes)
        return false;
    buf.truncate(kKeyBytes);
    *key = buf;
    return true;
}

// The key file appears whole or not at all: written to a private temporary name,
// then linked into place, which fails if another process got there first.
bool createKey(const QByteArray &path)
{
    QByteArray key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeyBytes) != 1)
        return false;
    QByteArray tmpl = path + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    // Synced before the link, so the final name is not given to a file whose bytes have yet to
    // reach the disk.
    const bool written = ::write(fd, key.constData(), key.size()) == kKeyBytes && ::fsync(fd) == 0;
    ::close(fd);
    bool linked = false;
    // EEXIST counts as success: the other process's key is in place, and userKey reads the file
    // back instead of using the key made here.
    if (written)
        linked = ::link(tmpl.constData(), path.constData()) == 0 || errno == EEXIST;
    ::unlink(tmpl.constData());
    return linked;
}

// Loaded once per process; a key file that is unusable is replaced, which makes
// earlier protected values unreadable (they then count as empty).
bool userKey(QByteArray *key)
{
    static QMutex mutex;
    static QByteArray cached;
    QMutexLocker lock(&mutex);
    if (!cached.isEmpty()) {
        *key = cached;
        return true;
    }
    const QString folder = Util::getConfigsPath();
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + SecretProtector::keyFileName());
    if (!readKey(path, &cached)) {
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0) {
            qWarning("[SecretProtector] key file unusable, making a new one");
            ::unlink(path.constData());
        }
        if (!createKey(path) || !readKey(path, &cached)) {
            cached.clear();
            qWarning("[SecretProtector] no key file errno=%d", errno);
            return false;
        }
    }
    *key = cached;
    return true;
}

const unsigned char *u8(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }
unsigned char *u8(QByteArray &b) { return reinterpret_cast<unsigned char *>(b.data()); }

} // namespace

QString SecretProtector::keyFileName()
{
    return QStringLiteral("LocalSecret.key");
}

QString SecretProtector::protect(const QString &plain, const QByteArray &context)
{
    QByteArray key;
    if (!userKey(&key))
        return QString();
    const QByteArray in = plain.toUtf8();
    // GCM must not see a nonce twice under one key, so each call draws a new one; protecting the
    // same text twice gives different results.
    QByteArray nonce(kNonceBytes, '\0');
    if (RAND_bytes(u8(nonce), kNonceBytes) != 1)
        return QString();

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(in.size(), '\0');
    QByteArray tag(kTagBytes, '\0');
    int len = 0;
    int tail = 0;
    // Order matters: the nonce length is set before the nonce, and the context goes in, with no
    // output buffer, before the text. The tag exists only after the final step.
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, u8(context), context.size()) != 1
        || EVP_EncryptUpdate(ctx.get(), u8(out), &len, u8(in), in.size()) != 1
        || EVP_EncryptFinal_ex(ctx.get(), u8(out) + len, &tail) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1)
        return QString();
    out.truncate(len + tail);
    // Five bytes of text make 12 + 5 + 16 = 33 bytes, 44 base64 characters, and 47 with the
    // prefix.
    return QLatin1String(kPrefix) + QString::fromLatin1((nonce + out + tag).toBase64());
}

bool SecretProtector::unprotect(const QString &stored, const QByteArray &context, QString *plain)
{
    if (!stored.startsWith(QLatin1String(kPrefix)))
        return false;
    const QByteArray blob = QByteArray::fromBase64(stored.mid(int(sizeof(kPrefix)) - 1).toLatin1(),
                                                   QByteArray::AbortOnBase64DecodingErrors);
    // Bad base64 decodes to nothing and ends here too. Exactly 28 bytes is valid: the protected
    // text was empty.
    if (blob.size() < kNonceBytes + kTagBytes)
        return false;
    QByteArray key;
    if (!userKey(&key))
        return false;
    const QByteArray nonce = blob.left(kNonceBytes);
    QByteArray tag = blob.right(kTagBytes);
    const QByteArray in = blob.mid(kNonceBytes, blob.size() - kNonceBytes - kTagBytes);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(in.size(), '\0');
    int len = 0;
    int tail = 0;
    // The final step compares the tag, so it must be set first. A wrong key, a wrong context or an
    // altered byte fails there, and plain is left untouched.
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u8(key), u8(nonce)) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, u8(context), context.size()) != 1
        || EVP_DecryptUpdate(ctx.get(), u8(out), &len, u8(in), in.size()) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), u8(out) + len, &tail) != 1)
        return false;
    out.truncate(len + tail);
    *plain = QString::fromUtf8(out);
    return true;
}
