/*
 * Encrypts and decrypts byte arrays with XXTEA inside a frame that carries its own length and
 * checksum. On the way in the data is padded to whole 32-bit words, framed, converted to
 * little-endian words and mixed in place; on the way out the steps run backwards and the frame is
 * checked before any data is returned. Both directions take a copy of one process-wide key guarded
 * by a mutex, so data made under one key has to be read under the same one.
 */
#include "account/Xxtea.h"

#include "account/Crc32.h"

#include <QtEndian>
#include <QtGlobal>

#include <array>
#include <climits>
#include <mutex>
#include <vector>

namespace {

using Key = std::array<quint32, 4>;

constexpr char kDefaultKey[] = "ZyOrvenna#Xxtea1"; // 16 bytes, the key when no setting names one
constexpr quint32 kDelta = 0x9e3779b9u;
constexpr int kFrameOverhead = 8; // length word + CRC word

std::mutex g_keyMutex;

Key keyFromBytes(const char *bytes)
{
    Key key;
    for (int i = 0; i < 4; ++i)
        key[i] = qFromLittleEndian<quint32>(bytes + 4 * i);
    return key;
}

Key &keyStorage()
{
    static Key key = keyFromBytes(kDefaultKey);
    return key;
}

Key currentKey()
{
    // A copy leaves the lock, so a setKey on another thread can't change the key halfway through a
    // block.
    std::lock_guard<std::mutex> lock(g_keyMutex);
    return keyStorage();
}

inline quint32 mx(quint32 sum, quint32 y, quint32 z, unsigned p, unsigned e, const Key &k)
{
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void encryptWords(std::vector<quint32> &v, const Key &k)
{
    // An empty vector would divide by zero here; zyencrypt1 passes at least three words. Short
    // blocks get more rounds: 3 words give 6 + 17 = 23, 52 words give 7.
    const unsigned n = unsigned(v.size());
    unsigned rounds = 6 + 52 / n;
    quint32 sum = 0;
    quint32 z = v[n - 1];
    quint32 y;
    do {
        sum += kDelta;
        const unsigned e = (sum >> 2) & 3;
        unsigned p;
        for (p = 0; p < n - 1; ++p) {
            y = v[p + 1];
            z = v[p] += mx(sum, y, z, p, e, k);
        }
        y = v[0];
        z = v[n - 1] += mx(sum, y, z, p, e, k);
    } while (--rounds);
}

void decryptWords(std::vector<quint32> &v, const Key &k)
{
    const unsigned n = unsigned(v.size());
    unsigned rounds = 6 + 52 / n;
    // Starts at the sum encryption ended on, wrapped modulo 2^32 in the same way, and counts down
    // from there.
    quint32 sum = rounds * kDelta;
    quint32 y = v[0];
    quint32 z;
    do {
        const unsigned e = (sum >> 2) & 3;
        unsigned p;
        for (p = n - 1; p > 0; --p) {
            z = v[p - 1];
            y = v[p] -= mx(sum, y, z, p, e, k);
        }
        z = v[n - 1];
        y = v[0] -= mx(sum, y, z, p, e, k);
        sum -= kDelta;
    } while (--rounds);
}

std::vector<quint32> toWords(const QByteArray &bytes)
{
    std::vector<quint32> words(std::size_t(bytes.size() / 4));
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = qFromLittleEndian<quint32>(bytes.constData() + 4 * i);
    return words;
}

QByteArray fromWords(const std::vector<quint32> &words)
{
    QByteArray bytes(int(words.size() * 4), Qt::Uninitialized);
    for (std::size_t i = 0; i < words.size(); ++i)
        qToLittleEndian<quint32>(words[i], bytes.data() + 4 * i);
    return bytes;
}

} // namespace

bool Xxtea::setKey(const QByteArray &key)
{
    if (!key.isEmpty() && key.size() != 16) {
        qWarning("[Xxtea] key refused length=%d", key.size());
        return false;
    }
    std::lock_guard<std::mutex> lock(g_keyMutex);
    keyStorage() = keyFromBytes(key.isEmpty() ? kDefaultKey : key.constData());
    return true;
}

QByteArray Xxtea::zyencrypt1(const QByteArray &plain)
{
    if (plain.isEmpty())
        return QByteArray();
    if (plain.size() > INT_MAX - 64) {
        qWarning("[Xxtea] input too large size=%d", plain.size());
        return QByteArray();
    }
    // Rounds up to a multiple of 4: 5 bytes become 8, which makes a frame of 4 + 8 + 4 = 16 bytes,
    // or four words.
    const int padded = (plain.size() + 3) & ~3;
    QByteArray frame(4 + padded + 4, '\0');
    qToLittleEndian<quint32>(quint32(plain.size()), frame.data());
    memcpy(frame.data() + 4, plain.constData(), size_t(plain.size()));
    // The checksum covers the length word and the zero padding as well as the data.
    const quint32 crc = Crc32::GetCrc32(frame.constData(), std::size_t(frame.size() - 4));
    qToLittleEndian<quint32>(crc, frame.data() + frame.size() - 4);

    std::vector<quint32> words = toWords(frame);
    encryptWords(words, currentKey());
    return fromWords(words);
}

QByteArray Xxtea::zydecrypt1(const QByteArray &cipher)
{
    if (cipher.size() < kFrameOverhead || cipher.size() % 4 != 0)
        return QByteArray();

    std::vector<quint32> words = toWords(cipher);
    decryptWords(words, currentKey());
    const QByteArray frame = fromWords(words);

    const quint32 storedCrc = qFromLittleEndian<quint32>(frame.constData() + frame.size() - 4);
    if (Crc32::GetCrc32(frame.constData(), std::size_t(frame.size() - 4)) != storedCrc)
        return QByteArray();
    const quint32 length = qFromLittleEndian<quint32>(frame.constData());
    // With a 16-byte frame room is 8, so stored lengths 5 to 8 pass; 4 would have needed only a
    // 12-byte frame.
    const quint32 room = quint32(frame.size() - kFrameOverhead);
    // the padding is what rounds the length up to whole words, never more
    if (length > room || room - length > 3)
        return QByteArray();
    return frame.mid(4, int(length));
}
