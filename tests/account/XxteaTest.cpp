/*
 * Checks the cipher pair zyencrypt1 and zydecrypt1 by round trips, by damaged input and by a
 * change of key. The key is state shared by the whole process, so the fixture puts the default
 * back after each test. Failure is reported as an empty result, which is why the damage tests look
 * for emptiness.
 */
#include "account/Xxtea.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// The same seed gives the same bytes on each run, so a failing size can be reproduced.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(gen.bounded(256));
    return out;
}

class XxteaTest : public ::testing::Test
{
protected:
    // An empty key selects the built-in default, so a key set by one test cannot leak into the
    // next.
    void TearDown() override { Xxtea::setKey(QByteArray()); }
};

} // namespace

TEST_F(XxteaTest, RoundTripsEverySize)
{
    // The small sizes lie on and around multiples of four, where padding to whole words changes.
    for (int size : {1, 2, 3, 4, 5, 7, 8, 9, 31, 100, 4096, 65537}) {
        const QByteArray plain = randomBytes(size, quint32(size));
        const QByteArray cipher = Xxtea::zyencrypt1(plain);
        EXPECT_EQ(cipher.size() % 4, 0) << size;
        // Together with the check above this fixes a minimum: one plain byte needs at least 9
        // bytes, and so at least 12 once the length is a multiple of four.
        EXPECT_GE(cipher.size(), size + 8) << size;
        EXPECT_NE(cipher.mid(4, size), plain) << size;
        EXPECT_EQ(Xxtea::zydecrypt1(cipher), plain) << size;
    }
    EXPECT_TRUE(Xxtea::zyencrypt1(QByteArray()).isEmpty());
    EXPECT_TRUE(Xxtea::zydecrypt1(QByteArray()).isEmpty());
}

TEST_F(XxteaTest, TamperedOrTruncatedDataDecryptsToNothing)
{
    const QByteArray plain = QByteArray("{\n    \"token\": \"abc\",\n    \"identify\": \"x\"\n}\n");
    const QByteArray cipher = Xxtea::zyencrypt1(plain);
    ASSERT_EQ(Xxtea::zydecrypt1(cipher), plain);

    for (int i = 0; i < cipher.size(); ++i) {
        // These flip the lowest and the highest bit of each byte in turn.
        for (char flip : {char(0x01), char(0x80)}) {
            QByteArray bad = cipher;
            bad[i] = char(bad[i] ^ flip);
            EXPECT_TRUE(Xxtea::zydecrypt1(bad).isEmpty()) << "byte " << i;
        }
    }
    for (int cut = 1; cut < cipher.size(); ++cut)
        EXPECT_TRUE(Xxtea::zydecrypt1(cipher.left(cipher.size() - cut)).isEmpty()) << "cut " << cut;
    // Four extra bytes keep the length a multiple of four, so a length test modulo four cannot be
    // what refuses this input.
    EXPECT_TRUE(Xxtea::zydecrypt1(cipher + QByteArray(4, '\0')).isEmpty());
    EXPECT_TRUE(Xxtea::zydecrypt1(cipher + cipher).isEmpty());

    // arbitrary bytes, as a damaged or foreign file would hold, never crash
    for (int size = 0; size < 200; ++size)
        EXPECT_TRUE(Xxtea::zydecrypt1(randomBytes(size, 1000u + quint32(size))).isEmpty()) << size;
}

TEST_F(XxteaTest, KeyFromSettingReplacesBuiltInDefault)
{
    const QByteArray plain("gid-1234567890");
    const QByteArray withDefault = Xxtea::zyencrypt1(plain);

    ASSERT_TRUE(Xxtea::setKey(QByteArray("0123456789abcdef")));
    const QByteArray withOwn = Xxtea::zyencrypt1(plain);
    EXPECT_NE(withOwn, withDefault);
    EXPECT_EQ(Xxtea::zydecrypt1(withOwn), plain);
    // Data written under another key is refused as a whole and not returned as garbage.
    EXPECT_TRUE(Xxtea::zydecrypt1(withDefault).isEmpty());

    EXPECT_FALSE(Xxtea::setKey(QByteArray("short")));
    // 5 and 17 bytes are refused, while the 16 bytes above were accepted.
    EXPECT_FALSE(Xxtea::setKey(QByteArray(17, 'k')));
    EXPECT_EQ(Xxtea::zydecrypt1(withOwn), plain); // a refused key changes nothing

    ASSERT_TRUE(Xxtea::setKey(QByteArray()));
    // Byte equality holds because the same key and plain text give the same cipher each time.
    EXPECT_EQ(Xxtea::zyencrypt1(plain), withDefault);
    EXPECT_EQ(Xxtea::zydecrypt1(withDefault), plain);
}
