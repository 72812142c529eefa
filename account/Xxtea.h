#pragma once

#include <QByteArray>

// The account file's and the stored gid's encryption: XXTEA with a 128-bit key over a
// framed block (length, data, padding, CRC-32), so that a file that was cut short or
// altered decrypts to nothing instead of to garbage.
class Xxtea
{
public:
    // Empty input gives empty output; otherwise a multiple of 4 bytes, at least 8.
    static QByteArray zyencrypt1(const QByteArray &plain);
    // Empty when the data is not a whole block made with the current key.
    static QByteArray zydecrypt1(const QByteArray &cipher);

    // The key, normally read from a setting at start-up: exactly 16 bytes, or empty
    // for the built-in default. Any other length is refused (false, key unchanged).
    static bool setKey(const QByteArray &key);
};
