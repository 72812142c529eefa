/*
 * Carries zlib's running CRC from slice to slice, so the result equals one pass over the whole
 * buffer.
 */
#include "account/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

quint32 Crc32::GetCrc32(const void *data, std::size_t size)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    if (!data)
        return quint32(crc);
    const auto *bytes = static_cast<const Bytef *>(data);
    // zlib takes a uInt length: feed larger buffers in slices
    while (size > 0) {
        // With a 64-bit size_t, 5 GiB goes in as 4294967295 bytes and then 1073741825.
        const uInt chunk = uInt(std::min<std::size_t>(size, UINT_MAX));
        crc = crc32(crc, bytes, chunk);
        bytes += chunk;
        size -= chunk;
    }
    return quint32(crc);
}

quint32 Crc32::GetCrc32(const QByteArray &data)
{
    return GetCrc32(data.constData(), std::size_t(data.size()));
}
