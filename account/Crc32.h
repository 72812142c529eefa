#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>

// CRC-32 as zlib computes it (the common IEEE polynomial, "123456789" -> 0xCBF43926).
class Crc32
{
public:
    static quint32 GetCrc32(const void *data, std::size_t size);
    static quint32 GetCrc32(const QByteArray &data);
};
