/*
 * Compares both forms of the CRC-32 call, byte array and pointer with length, with fixed
 * checksums, including those of empty input and of four zero bytes.
 */
#include "account/Crc32.h"

#include <gtest/gtest.h>

TEST(Crc32, KnownVectors)
{
    struct Case { QByteArray in; quint32 crc; };
    const Case cases[] = {
        {QByteArray("123456789"), 0xCBF43926u},
        {QByteArray(), 0x00000000u},
        {QByteArray("The quick brown fox jumps over the lazy dog"), 0x414FA339u},
        {QByteArray(4, '\0'), 0x2144DF1Cu},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Crc32::GetCrc32(c.in), c.crc) << c.in.toHex().constData();
        EXPECT_EQ(Crc32::GetCrc32(c.in.constData(), std::size_t(c.in.size())), c.crc);
    }
}
