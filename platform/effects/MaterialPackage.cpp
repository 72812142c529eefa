/*
 * Pulls one named member out of a zip held in memory and turns the package's picture into a table
 * ready for upload. The path runs from the end record to the central directory, then to the
 * member's local header and its bytes. Failure at any step gives an empty result, which loadLut
 * passes on as a null image.
 */
#include "platform/effects/MaterialPackage.h"

#include <QFile>

#include <zlib.h>

#include <cstring>

namespace MaterialPackage {

namespace {

quint32 le32(const char *p)
{
    // Unsigned bytes keep values above 127 from sign-extending; the bytes 50 4B 05 06 give
    // 0x06054b50. The caller checks the bounds.
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

quint16 le16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint16(u[0] | u[1] << 8);
}

// A lookup table is 1 MiB of pixels at most; a member claiming more is not ours
constexpr quint32 kMaxMember = 16u << 20;

} // namespace

QByteArray readMember(const QByteArray &zip, const QString &member)
{
    const char *base = zip.constData();
    const qint64 size = zip.size();
    // end-of-central-directory record: 22 bytes plus a comment of up to 64 KiB
    qint64 eocd = -1;
    // Searched backwards because the comment's length is unknown; under 22 bytes the loop never
    // runs.
    for (qint64 i = size - 22; i >= 0 && i >= size - 22 - 65535; --i) {
        if (le32(base + i) == 0x06054b50u) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0)
        return {};
    const quint16 entries = le16(base + eocd + 10);
    qint64 pos = le32(base + eocd + 16);
    const QByteArray wanted = member.toUtf8();
    for (int n = 0; n < entries; ++n) {
        if (pos < 0 || pos + 46 > size || le32(base + pos) != 0x02014b50u)
            return {};
        const quint16 method = le16(base + pos + 10);
        const quint32 crc = le32(base + pos + 16);
        const quint32 packed = le32(base + pos + 20);
        const quint32 plain = le32(base + pos + 24);
        const quint16 nameLen = le16(base + pos + 28);
        const quint16 extraLen = le16(base + pos + 30);
        const quint16 commentLen = le16(base + pos + 32);
        const qint64 local = le32(base + pos + 42);
        if (pos + 46 + nameLen > size)
            return {};
        const QByteArray name(base + pos + 46, nameLen);
        // Advanced before the name test, so continue lands on the next entry: "lut.png" without
        // extra or comment takes 46 + 7 = 53 bytes.
        pos += 46 + nameLen + extraLen + commentLen;
        if (name != wanted)
            continue;
        if (local < 0 || local + 30 > size || le32(base + local) != 0x04034b50u)
            return {};
        // Both lengths come from the local header, whose extra field may differ from the central
        // one.
        const qint64 data = local + 30 + le16(base + local + 26) + le16(base + local + 28);
        if (data < 0 || data + qint64(packed) > size || plain > kMaxMember)
            return {};
        auto checked = [crc](const QByteArray &bytes) {
            const uLong sum = crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()));
            return quint32(sum) == crc ? bytes : QByteArray();
        };
        if (method == 0)
            return packed == plain ? checked(QByteArray(base + data, int(packed))) : QByteArray();
        if (method != 8)
            return {};
        QByteArray out(int(plain), Qt::Uninitialized);
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // Negative window bits select raw deflate, as zip members carry no zlib header.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return {};
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(base + data));
        z.avail_in = packed;
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = plain;
        // One call suffices because out holds the full declared size; a shorter or longer stream
        // fails the test below.
        const int rc = inflate(&z, Z_FINISH);
        const bool ok = rc == Z_STREAM_END && z.total_out == plain;
        inflateEnd(&z);
        return ok ? checked(out) : QByteArray();
    }
    return {};
}

QImage loadLut(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > qint64(kMaxMember))
        return {};
    const QByteArray png = readMember(file.readAll(), QStringLiteral("lut.png"));
    if (png.isEmpty())
        return {};
    QImage image = QImage::fromData(png, "PNG");
    // A failed decode is caught here too, since a null image has width 0.
    if (image.width() != 512 || image.height() != 512)
        return {};
    return image.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace MaterialPackage
