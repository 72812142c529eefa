// The player's TLS inputs: an https address is read only from a server whose
// certificate chains to a trusted CA (the caller names an extra one in "ca_file") and
// names the address's host; otherwise the open fails before a byte is asked for.
#include "platform/ijkwin/IjkFfplayDecoder.h"

#include "TestCa.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>

using namespace testsupport;

namespace {

// Filled by onMessage, possibly on a player thread, while the test thread polls it, hence the
// atomics.
struct Outcome
{
    std::atomic<int> prepared{0};
    std::atomic<int> errors{0};
};

void onMessage(void *user, int message, int, int)
{
    auto *out = static_cast<Outcome *>(user);
    if (message == IJK_MSG_PREPARED)
        ++out->prepared;
    else if (message == IJK_MSG_ERROR)
        ++out->errors;
}

// A plain HTTP server on a free loopback port serving folder.
struct FileServer
{
    explicit FileServer(const QString &folder)
    {
        // Listening on port 0 makes the system pick a free port. The probe closes before python
        // starts, because the port could not be bound while it is still held.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
        probe.close();
        proc.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("http.server"),
                                               QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                               QString::number(port), QStringLiteral("--directory"), folder});
        // The process needs time to begin listening, so connections are tried for up to 10 s.
        waitFor([this] {
            QTcpSocket s;
            s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            return s.waitForConnected(200);
        }, 10000);
    }
    ~FileServer()
    {
        proc.kill();
        // Waits for the killed process to end before the QProcess member is destroyed.
        proc.waitForFinished(3000);
    }
    QProcess proc;
    int port = 0;
};

} // namespace

// One clip, file server and CA serve all cases, while each case gets its own TLS front and player.
// The player connects to the front, which is given the file server's address, so only the
// certificate and the CA setting differ between cases.
TEST(TlsInput, HttpsInputsComeOnlyFromACertifiedHost)
{
    const QString folder = QDir(scratchDir()).filePath(QStringLiteral("media"));
    QDir().mkpath(folder);
    QProcess make;
    make.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc=size=160x90:rate=25:duration=2", "-c:v", "libx264", "-f",
                                          "mpegts", folder + "/clip.ts"});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0);
    FileServer files(folder);
    TestCa ca;
    ASSERT_TRUE(ca.ok);
    ASSERT_EQ(ijkFfplayDecoder_init(), 0);

    for (const auto &c : testsupport::certificateCases()) {
        SCOPED_TRACE(c.name);
        TlsFront front(QStringLiteral("127.0.0.1:%1").arg(files.port), ca.certFile(c.cert), ca.keyFile(c.cert));
        ASSERT_GT(front.port, 0);
        Outcome out;
        IjkFfplayDecoderHandle player = ijkFfplayDecoder_create();
        ASSERT_NE(player, nullptr);
        IjkFfplayDecoderCallBack callback{onMessage};
        ASSERT_EQ(ijkFfplayDecoder_setDecoderCallBack(player, &out, &callback), 0);
        // All three names are needed: in FFmpeg https opens tls, which in turn opens tcp.
        ijkFfplayDecoder_setOptionStringValue(player, IJK_OPT_CATEGORY_FORMAT, "protocol_whitelist",
                                              "https,tls,tcp");
        // Cases without this option leave the player not knowing the test CA, so a certificate
        // signed by it has no trusted chain.
        if (c.trustTestCa)
            ijkFfplayDecoder_setOptionStringValue(player, IJK_OPT_CATEGORY_FORMAT, "ca_file",
                                                  ca.caFile().toUtf8().constData());
        const QByteArray url = QStringLiteral("https://localhost:%1/clip.ts").arg(front.port).toUtf8();
        ASSERT_EQ(ijkFfplayDecoder_setDataSource(player, url.constData()), 0);
        ASSERT_EQ(ijkFfplayDecoder_prepare(player), 0);
        // Either result ends the wait, so a refused case does not use up the 20 s.
        EXPECT_TRUE(waitFor([&out] { return out.prepared > 0 || out.errors > 0; }, 20000));
        ijkFfplayDecoder_stop(player);
        // Released before out leaves scope, since the player holds its address for callbacks.
        ijkFfplayDecoder_release(player);
        QStringList seen;
        // Polled for up to 5 s, as the front may list a connection only after the player has gone.
        // An empty list fails the case: an error without any connection would prove nothing about
        // the certificate.
        waitFor([&] { return !(seen = front.connections()).isEmpty(); }, 5000);
        ASSERT_FALSE(seen.isEmpty());
        if (c.reaches) {
            EXPECT_GT(out.prepared, 0);
            EXPECT_EQ(out.errors, 0);
        } else {
            EXPECT_EQ(out.prepared, 0);
            EXPECT_GT(out.errors, 0);
            // An error alone is not enough: each connection must also show zero bytes, so the
            // refusal came before any request was sent.
            for (const QString &conn : seen)
                EXPECT_TRUE(conn.contains(QLatin1String("bytes=0"))) << conn.toStdString();
        }
    }
    ijkFfplayDecoder_uninit();
}
