// The network test against the stand-in's CDN lookup and a paced upload sink: the
// lookup's headers, the verdict against the video bitrate, its beacon, and the
// endings without a verdict.
#include "diagnostics/Pingback.h"
#include "diagnostics/SpeedTestUploader.h"
#include "diagnostics/UINetworkTest.h"

#include "account/LiveInfoManager.h"
#include "account/UserInfoManager.h"
#include "config/AppConfig.h"

#include "DiagnosticsTestEnv.h"
#include "KitAssets.h"
#include "TestCa.h"

#include "platform/utility/TlsTrust.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace {

// tests/peers/paced_upload.py: takes upload bodies at a fixed rate.
class PacedSink
{
public:
    // Blocks until the child prints its first output or ten seconds pass. If Python doesn't start
    // or prints something else, m_port stays 0, so a test has to check port() before it uses the
    // sink.
    explicit PacedSink(int kbps)
    {
        // The child's stderr goes to the test's own stderr, so a Python traceback shows up in the
        // test log and can't be taken for the port line read from stdout.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("python3"),
                        {testsupport::sourceDir() + QStringLiteral("/tests/peers/paced_upload.py"),
                         QStringLiteral("--kbps"), QString::number(kbps)});
        if (m_process.waitForReadyRead(10000)) {
            const QByteArray line = m_process.readLine().trimmed();
            // "port=40123" loses its first five characters and becomes 40123; text that isn't a
            // number gives 0, the same as no port.
            if (line.startsWith("port="))
                m_port = line.mid(5).toInt();
        }
    }
    ~PacedSink()
    {
        // The wait lets the child end before m_process is destroyed, since a QProcess shouldn't go
        // away while its program is running.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    int m_port = 0;
};

QList<QJsonObject> requestsSince(int from, const QString &path)
{
    QList<QJsonObject> out;
    const QList<QJsonObject> all = testsupport::standinRequests();
    for (int i = from; i < all.size(); ++i) {
        if (all[i].value(QStringLiteral("path")).toString() == path)
            out.append(all[i]);
    }
    return out;
}

// The "speed" of the network_detect beacons since `from`.
QList<int> detectBeaconsSince(int from)
{
    QList<int> speeds;
    for (const QJsonObject &r : requestsSince(from, QStringLiteral("/nimbo.gif"))) {
        const QUrlQuery query(r.value("rawQuery").toString());
        // Other kinds of beacon arrive at the same path, so the type parameter has to sort them
        // out.
        if (query.queryItemValue("type") != QLatin1String("network_detect"))
            continue;
        // The memo is percent-encoded JSON inside the query and must be fully decoded before it
        // parses. The speed in it is a string, hence toString() before toInt(); a missing or
        // unreadable speed counts as 0.
        const QJsonObject memo = QJsonDocument::fromJson(
            query.queryItemValue("memo", QUrl::FullyDecoded).toUtf8()).object();
        speeds.append(memo.value("speed").toString().toInt());
    }
    return speeds;
}

void offerTest(bool offered, int port)
{
    LiveInfoManager &live = LiveInfoManager::GetInstance();
    live.speedTest = offered;
    live.wsUrl = QStringLiteral("rtmp://push.example.com/live/room_42?auth=abc");
    live.wsST = QStringLiteral("http://$IP$:%1/upload/$IP$").arg(port);
}

class NetworkTestTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The shortened waits are written before the Pingback is made, so that they are in place
        // when it starts.
        writeDevConfig("pingbackUidWaitMs=200\npingbackRetryMs=100\n");
        s_users = new UserInfoManager;
        s_pingback = new Pingback(s_users);
    }
    static void TearDownTestSuite()
    {
        // The Pingback was given the UserInfoManager's pointer, so it goes first.
        delete s_pingback;
        delete s_users;
    }
    // Replies scripted by one test must not answer the requests of the next.
    void SetUp() override { testsupport::standinReset(); }

    static UserInfoManager *s_users;
    static Pingback *s_pingback;
};
UserInfoManager *NetworkTestTest::s_users = nullptr;
Pingback *NetworkTestTest::s_pingback = nullptr;

} // namespace

TEST(NetworkTestVerdict, MeasuredRatesAgainstBitrates)
{
    struct Row { int kbps; int bitrate; int level; };
    // Level 3 begins at the full bitrate, 2 at a third of it in whole numbers (2500 / 3 is 833, so
    // 833 gives 2), 1 at any other positive rate, and 0 means nothing got through. A bitrate of
    // zero or below is judged like 3000: 1000 gives 2 and 999 gives 1.
    const Row rows[] = {
        {6000, 6000, 3}, {2000, 6000, 2}, {1999, 6000, 1}, {0, 6000, 0},
        {3000, 0, 3}, {1000, 0, 2}, {999, 0, 1}, {0, 0, 0},
        {3000, -20, 3}, {999, -20, 1}, {1, 1, 3}, {1, 2500, 1}, {833, 2500, 2},
    };
    for (const Row &r : rows)
        EXPECT_EQ(SpeedTestUploader::verdict(r.kbps, r.bitrate), r.level) << r.kbps << " vs " << r.bitrate;

    const char *const texts[] = {"当前无网络连接，请检查网络", "当前无网络连接，请检查网络",
                                 "当前网络情况差，可能影响开播质量", "当前网络情况一般，可能影响开播质量",
                                 "当前网络情况良好，适合开播"};
    // Levels start at -1, so the index is shifted by one. No verdict (-1) and a rate of nothing
    // (0) share the same text.
    for (int level = -1; level <= 3; ++level)
        EXPECT_EQ(UINetworkTest::levelText(level), QString::fromUtf8(texts[level + 1]));
}

TEST_F(NetworkTestTest, PacedUploadGivesVerdictAndBeacon)
{
    PacedSink sink(3000);
    ASSERT_GT(sink.port(), 0);
    offerTest(true, sink.port());
    // With a bitrate of 4500 the limits are 4500 and 1500. A sink of 3000 therefore gives level 2,
    // or 1 if a busy machine drops below 1500, but not 3.
    AppConfig::instance()->setValue(QStringLiteral("Video/bitrate"), 4500);
    const int from = testsupport::standinRequests().size();

    SpeedTestUploader uploader(HttpClient::getManagerForThread(), 2);
    QList<int> levels;
    // Connected before start(), so that an early ending can't slip by unseen. Collecting the
    // levels in a list also shows whether the signal came more than once.
    QObject::connect(&uploader, &SpeedTestUploader::finished, [&](int level) { levels.append(level); });
    uploader.start();
    EXPECT_TRUE(uploader.isTesting());
    ASSERT_TRUE(testsupport::waitFor([&] { return !levels.isEmpty(); }, 20000));
    EXPECT_FALSE(uploader.isTesting());

    // The lookup named the address, the number of nodes and its type.
    const QList<QJsonObject> lookups = requestsSince(from, QStringLiteral("/cdn/lookup"));
    ASSERT_EQ(lookups.size(), 1);
    const QJsonObject headers = lookups.first().value("headers").toObject();
    EXPECT_EQ(headers.value("WS_URL").toString(), LiveInfoManager::GetInstance().wsUrl);
    EXPECT_EQ(headers.value("WS_RETIP_NUM").toString(), "3");
    EXPECT_EQ(headers.value("WS_URL_TYPE").toString(), "1");

    ASSERT_TRUE(testsupport::waitFor([&] { return !detectBeaconsSince(from).isEmpty(); }, 10000));
    const QList<int> speeds = detectBeaconsSince(from);
    ASSERT_EQ(speeds.size(), 1);
    // The sink takes at most 3000 kbit/s: the figure is what reached it, not what the
    // socket's buffer took on top (which doubled it). A busy machine only paces it slower.
    EXPECT_GT(speeds.first(), 1000);
    EXPECT_LT(speeds.first(), 3600);
    // Signal and beacon must come from one measurement: a reported speed of 2900 has to go with
    // level 2, and 1400 with level 1.
    EXPECT_EQ(levels, QList<int>{SpeedTestUploader::verdict(speeds.first(), 4500)});
    EXPECT_LE(levels.first(), 2) << speeds.first();
    QTest::qWait(300);
    EXPECT_EQ(levels.size(), 1); // the other endings only log
}

TEST_F(NetworkTestTest, EndingsWithoutAVerdict)
{
    // The three rows end before an upload; the sink is for the stopped measurement at the end of
    // the test.
    PacedSink sink(800);
    ASSERT_GT(sink.port(), 0);
    const int from = testsupport::standinRequests().size();
    struct Row { const char *name; bool offered; QJsonObject rule; };
    const Row rows[] = {
        {"lookup fails", true, QJsonObject{{"path", "/cdn/lookup"}, {"status", 503}}},
        {"no node", true, QJsonObject{{"path", "/cdn/lookup"}, {"status", 200}, {"body", " \n\n"}}},
        {"not offered", false, QJsonObject()},
    };
    for (const Row &row : rows) {
        testsupport::standinReset();
        // The "not offered" row has no rule: there the LiveInfoManager flag alone ends the test.
        if (!row.rule.isEmpty()) {
            ASSERT_TRUE(testsupport::standinScript(row.rule));
        }
        offerTest(row.offered, sink.port());
        UINetworkTest dialog(nullptr);
        dialog.show();
        EXPECT_EQ(dialog.status()->text(), QStringLiteral("检测当前网络环境"));
        dialog.button()->click();
        // State 1 is expected straight after the click in every row, even when no test is offered,
        // so the failure has to arrive later through the event loop.
        EXPECT_EQ(dialog.state(), 1);
        EXPECT_EQ(dialog.button()->text(), QStringLiteral("停止检测"));
        // A failed test ends its testing state instead of animating forever.
        EXPECT_TRUE(testsupport::waitFor([&] { return dialog.state() == 2; }, 10000)) << row.name;
        EXPECT_EQ(dialog.level(), -1) << row.name;
        EXPECT_EQ(dialog.iconName(), QStringLiteral("network_t3"));
        EXPECT_EQ(dialog.status()->text(), QStringLiteral("当前无网络连接，请检查网络"));
        EXPECT_EQ(dialog.button()->text(), QStringLiteral("重新检测"));
    }

    // Stopped during the measurement: idle again, no verdict.
    testsupport::standinReset();
    offerTest(true, sink.port());
    UINetworkTest dialog(nullptr);
    dialog.show();
    dialog.button()->click();
    QTest::qWait(1500);
    // Guards the premise: had the test already ended, the next click would start a new one instead
    // of stopping this one.
    ASSERT_EQ(dialog.state(), 1);
    dialog.button()->click();
    EXPECT_EQ(dialog.state(), 0);
    EXPECT_EQ(dialog.status()->text(), QStringLiteral("检测当前网络环境"));
    EXPECT_EQ(dialog.button()->text(), QStringLiteral("开始检测"));
    // Gives a late reply from the stopped upload time to arrive; it must not move the dialog on to
    // state 2.
    QTest::qWait(1000);
    EXPECT_EQ(dialog.state(), 0);
    EXPECT_TRUE(detectBeaconsSince(from).isEmpty());
}

// An https measurement goes only to a node whose certificate is trusted for its
// address; otherwise not a byte of the upload leaves and nothing is measured.
TEST_F(NetworkTestTest, HttpsUploadGoesOnlyToACertifiedNode)
{
    // The sink speaks plain HTTP. Each case puts a TLS front with its own certificate before it,
    // and the measurement is pointed at the front's port.
    PacedSink sink(3000);
    ASSERT_GT(sink.port(), 0);
    testsupport::TestCa ca;
    ASSERT_TRUE(ca.ok);
    AppConfig::instance()->setValue(QStringLiteral("Video/bitrate"), 4500);
    for (const auto &c : testsupport::certificateCases()) {
        SCOPED_TRACE(c.name);
        // The extra CA is a setting of the whole process, so each case sets or clears it before
        // its uploader starts.
        ASSERT_TRUE(TlsTrust::setExtraCaFile(c.trustTestCa ? ca.caFile() : QString()));
        testsupport::TlsFront front(QStringLiteral("127.0.0.1:%1").arg(sink.port()), ca.certFile(c.cert),
                                    ca.keyFile(c.cert));
        ASSERT_GT(front.port, 0);
        offerTest(true, front.port);
        // Has to follow offerTest(), which puts an http address into wsST.
        LiveInfoManager::GetInstance().wsST = QStringLiteral("https://$IP$:%1/upload/$IP$").arg(front.port);
        const int from = testsupport::standinRequests().size();
        SpeedTestUploader uploader(HttpClient::getManagerForThread(), 2);
        QList<int> levels;
        QObject::connect(&uploader, &SpeedTestUploader::finished, [&](int level) { levels.append(level); });
        uploader.start();
        ASSERT_TRUE(testsupport::waitFor([&] { return !levels.isEmpty(); }, 20000));
        // A refused certificate still ends with a level and a beacon, unlike the failed lookups
        // above; its speed is 0.
        ASSERT_TRUE(testsupport::waitFor([&] { return !detectBeaconsSince(from).isEmpty(); }, 10000));
        const int speed = detectBeaconsSince(from).first();
        if (c.reaches) {
            EXPECT_GT(speed, 500);
        } else {
            EXPECT_EQ(speed, 0);
            QStringList seen;
            // The front may record the connection a little later than the client gives up. The
            // list must not be empty: that proves the node was contacted and the upload held back,
            // rather than no connection tried.
            testsupport::waitFor([&] { return !(seen = front.connections()).isEmpty(); }, 5000);
            ASSERT_FALSE(seen.isEmpty());
            for (const QString &conn : seen)
                EXPECT_TRUE(conn.contains(QLatin1String("bytes=0"))) << conn.toStdString();
        }
    }
    TlsTrust::setExtraCaFile(QString());
}

// The status icon of every state is a picture the build made: the icon area is not
// left empty (each frame and verdict draws its bars).
TEST(NetworkTestIcon, EveryStatusIconIsDrawn)
{
    // Registers where the "images:" prefix points; without it the loads below would give null
    // images.
    kittest::addImageSearchPath();
    const QStringList names = {"network_t0", "network_t1", "network_t2", "network_t3",
                               "network_l0", "network_l1", "network_l2", "network_l3"};
    QImage previous;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QImage icon(QStringLiteral("images:%1.png").arg(name));
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(84, 84));
        // Each picture is compared with the one before it in the list. The first meets a null
        // image, which is unlike any loaded one.
        EXPECT_NE(icon, previous) << "two states share one picture";
        previous = icon;
    }

    UINetworkTest dialog(nullptr);
    dialog.show();
    ASSERT_EQ(dialog.iconName(), QStringLiteral("network_t3"));
    const QImage shot = dialog.grab(QRect(173, 93, 84, 84)).toImage();
    int lit = 0;
    // Counts the bright pixels among the 84 x 84 = 7056 of the icon area. An area left at a dark
    // background would stay near zero.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            lit += qGray(shot.pixel(x, y)) > 160;
    EXPECT_GT(lit, 300) << "the icon area shows no bars";
}
