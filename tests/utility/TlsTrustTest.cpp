// The TLS links of the HTTP client against a TLS front before the stand-in server:
// a certificate that is self-signed, of another host or of an unknown CA stops the
// request before a byte of it is sent; the extra CA of the settings is trusted.
#include "platform/utility/HttpClient.h"
#include "platform/utility/TlsTrust.h"

#include "TestCa.h"
#include "TestSupport.h"

#include <QSslCertificate>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace testsupport;

namespace {

QString standinTarget()
{
    const QUrl u(standinUrl());
    return QStringLiteral("%1:%2").arg(u.host()).arg(u.port());
}

struct Outcome {
    int calls = 0;
    HttpClient::Error error = HttpClient::NoError;
    int status = -1;
};

} // namespace

TEST(TlsTrust, HttpsRequestsGoOnlyToACertifiedHost)
{
    TestCa ca;
    ASSERT_TRUE(ca.ok);
    for (const auto &c : testsupport::certificateCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TlsTrust::setExtraCaFile(c.trustTestCa ? ca.caFile() : QString()));
        TlsFront front(standinTarget(), ca.certFile(c.cert), ca.keyFile(c.cert));
        ASSERT_GT(front.port, 0);
        auto out = std::make_shared<Outcome>();
        HttpClient client(QStringLiteral("https://localhost:%1/echo?secret=1").arg(front.port));
        client.get([out](HttpClient::Error error, int status, const QString &) {
            ++out->calls;
            out->error = error;
            out->status = status;
        });
        ASSERT_TRUE(waitFor([out] { return out->calls > 0; }, 15000));
        QStringList seen;
        waitFor([&] { return !(seen = front.connections()).isEmpty(); }, 5000);
        if (c.reaches) {
            EXPECT_EQ(out->error, HttpClient::NoError);
            EXPECT_EQ(out->status, 200);
        } else {
            EXPECT_EQ(out->error, HttpClient::SslHandshakeFailedError);
            EXPECT_EQ(out->status, 0);
            ASSERT_FALSE(seen.isEmpty());
            for (const QString &conn : seen)
                EXPECT_TRUE(conn.contains(QLatin1String("bytes=0"))) << conn.toStdString();
        }
    }
    TlsTrust::setExtraCaFile(QString());
}

// What the browser engine's refusals are weighed against: a chain is taken only when it
// verifies up to the extra CA and names the host.
TEST(TlsTrust, ExtraCaTakesOnlyItsOwnChainsForTheirHost)
{
    TestCa ca;
    ASSERT_TRUE(ca.ok);
    const QList<QSslCertificate> good = QSslCertificate::fromPath(ca.certFile("good"));
    const QList<QSslCertificate> wrong = QSslCertificate::fromPath(ca.certFile("wronghost"));
    const QList<QSslCertificate> self = QSslCertificate::fromPath(ca.certFile("selfsigned"));
    ASSERT_EQ(good.size(), 1);

    ASSERT_TRUE(TlsTrust::setExtraCaFile(QString()));
    EXPECT_FALSE(TlsTrust::trustedByExtraCa(good, QStringLiteral("localhost"))) << "no extra CA set";
    EXPECT_TRUE(TlsTrust::caFileForFfmpeg().empty());

    ASSERT_TRUE(TlsTrust::setExtraCaFile(ca.caFile()));
    EXPECT_TRUE(TlsTrust::trustedByExtraCa(good, QStringLiteral("localhost")));
    EXPECT_FALSE(TlsTrust::trustedByExtraCa(good, QStringLiteral("example.org")));
    EXPECT_FALSE(TlsTrust::trustedByExtraCa(wrong, QStringLiteral("localhost")));
    EXPECT_FALSE(TlsTrust::trustedByExtraCa(self, QStringLiteral("localhost")));
    EXPECT_FALSE(TlsTrust::trustedByExtraCa({}, QStringLiteral("localhost")));

    // FFmpeg's list holds the system's store and the extra CA, readable by the user alone.
    const QString bundle = QString::fromStdString(TlsTrust::caFileForFfmpeg());
    ASSERT_FALSE(bundle.isEmpty());
    const QList<QSslCertificate> listed = QSslCertificate::fromPath(bundle);
    EXPECT_TRUE(listed.contains(QSslCertificate::fromPath(ca.caFile()).value(0)));
    EXPECT_GT(listed.size(), 1);
    EXPECT_EQ(QFile(bundle).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // A file without a certificate leaves the system's store alone.
    EXPECT_FALSE(TlsTrust::setExtraCaFile(ca.keyFile("good")));
    EXPECT_TRUE(TlsTrust::caFileForFfmpeg().empty());
    TlsTrust::setExtraCaFile(QString());
}
