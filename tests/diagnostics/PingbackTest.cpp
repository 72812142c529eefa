// Statistics beacons as the stand-in receives them: the query byte for byte, the
// wait for the device uid, and the retries against a closed port.
#include "diagnostics/Pingback.h"

#include "account/UserInfoManager.h"

#include "DiagnosticsTestEnv.h"
#include "quillon/BuildInfo.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QList<QJsonObject> beaconsSince(int from)
{
    QList<QJsonObject> out;
    const QList<QJsonObject> all = testsupport::standinRequests();
    for (int i = from; i < all.size(); ++i) {
        if (all[i].value(QStringLiteral("path")).toString() == QLatin1String("/nimbo.gif"))
            out.append(all[i]);
    }
    return out;
}

// Returns a regular expression, not plain text: the timestamp is matched as digits ending in 000,
// a whole second in milliseconds. The passport is escaped, or the dot in "example.com" would match
// any character.
QString commonTail(const QString &passport, int uid)
{
    return QStringLiteral("&passport=%1&uid=%2&ChannelID=" QUILLON_CHANNEL_ID "&v=" QUILLON_VERSION "&poid=dazuze&timestamp=[0-9]+000&ost=0")
        .arg(QRegularExpression::escape(passport)).arg(uid);
}

class PingbackTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        writeDevConfig("pingbackUidWaitMs=300\npingbackRetryMs=100\n");
    }
};

// Qt's message handler is a plain function and can't capture anything, so the lines go into a
// global.
QStringList g_lines;
void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_lines.append(message);
}

} // namespace

// First in the process: the device uid does not exist yet.
TEST_F(PingbackTest, A_BeaconWaitsForTheDeviceUid)
{
    // The uid reply is held back for 1200 ms, four times the configured wait of 300 ms, so the
    // beacon must outlast that wait. The reply is scripted before the objects that lead to the
    // request exist.
    QJsonObject late = QJsonDocument::fromJson(
        R"({"path":"/nimbo/uid/register","status":200,"body":{"uid":4242,"magicCode":"m"},"delay_ms":1200})").object();
    ASSERT_TRUE(testsupport::standinScript(late));
    const int from = testsupport::standinRequests().size();
    UserInfoManager users;
    Pingback pingback(&users);
    ASSERT_EQ(Pingback::instance(), &pingback);
    pingback.send(QStringLiteral("live_comment"), -1, QJsonObject{{"streamName", "abc"}});
    EXPECT_TRUE(beaconsSince(from).isEmpty());
    ASSERT_TRUE(testsupport::waitFor([&] { return !beaconsSince(from).isEmpty(); }));
    const QString query = beaconsSince(from).first().value("rawQuery").toString();
    // An stype of -1 is sent as an empty value, and without a login the passport is empty too. The
    // anchors at both ends make any extra or reordered parameter fail.
    const QRegularExpression expected(
        QStringLiteral("^type=live_comment&stype=&memo=%7B%22streamName%22%3A%22abc%22%7D") + commonTail("", 4242) + "$");
    EXPECT_TRUE(expected.match(query).hasMatch()) << query.toStdString();
}

TEST_F(PingbackTest, QueryAsReceived)
{
    UserInfoManager users;
    users.userInfo()->passport = QStringLiteral("streamer@example.com");
    Pingback pingback(&users);
    struct Row { const char *type; int stype; QJsonObject memo; const char *head; };
    // An stype of 0 is sent as "0", unlike -1, and an empty memo gives "memo=" rather than an
    // encoded "{}". Text outside ASCII goes as UTF-8 bytes, so "中" becomes %E4%B8%AD.
    const Row rows[] = {
        {"dazuze_login", 0, {}, "type=dazuze_login&stype=0&memo="},
        {"live_add_source", -1, {{"order", "2"}, {"videoSource", "1"}},
         "type=live_add_source&stype=&memo=%7B%22order%22%3A%222%22%2C%22videoSource%22%3A%221%22%7D"},
        {"network_detect", -1, {{"speed", "中"}}, "type=network_detect&stype=&memo=%7B%22speed%22%3A%22%E4%B8%AD%22%7D"},
        // a page's type cannot add parameters of its own
        {"click&uid=1", 3, {}, "type=click%26uid%3D1&stype=3&memo="},
    };
    for (const Row &row : rows) {
        // Taken anew for each row, so that first() below is this row's beacon and not an earlier
        // one.
        const int from = testsupport::standinRequests().size();
        pingback.send(QString::fromUtf8(row.type), row.stype, row.memo);
        ASSERT_TRUE(testsupport::waitFor([&] { return !beaconsSince(from).isEmpty(); })) << row.type;
        const QString query = beaconsSince(from).first().value("rawQuery").toString();
        const QRegularExpression expected(QStringLiteral("^") + QRegularExpression::escape(QString::fromUtf8(row.head))
                                          + commonTail("streamer@example.com", 4242) + "$");
        EXPECT_TRUE(expected.match(query).hasMatch()) << query.toStdString();
    }
}

TEST_F(PingbackTest, ClosedPortGivesSevenTriesThenGivesUp)
{
    // The system picks a free port for the probe. Once it is closed nobody listens there, so
    // connections are refused at once instead of timing out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    DevConfig::instance()->setValue(QStringLiteral("Diagnostics/pingbackBase"),
                                    QStringLiteral("http://127.0.0.1:%1").arg(port));
    UserInfoManager users;
    Pingback pingback(&users);
    g_lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    pingback.send(QStringLiteral("live_add_scene"), -1, QJsonObject{{"order", "1"}});
    const bool gaveUp = testsupport::waitFor([] {
        return g_lines.filter(QStringLiteral("failed to report")).size() == 1;
    }, 30000);
    QTest::qWait(300); // nothing comes after the last line
    // The handler and the setting are put back before the first assertion, because a failing
    // ASSERT leaves the test at once and would carry both into later tests.
    qInstallMessageHandler(previous);
    DevConfig::instance()->remove(QStringLiteral("Diagnostics/pingbackBase"));
    ASSERT_TRUE(gaveUp);
    const QStringList retries = g_lines.filter(QStringLiteral("unable to report"));
    // Seven tries leave seven lines: six say "unable to report", the last of them with depth 6,
    // and the seventh try says "failed to report".
    ASSERT_EQ(retries.size(), 6) << "the first try and six retries";
    EXPECT_TRUE(retries.last().endsWith(QStringLiteral(", 1, depth 6"))) << retries.last().toStdString();
    EXPECT_EQ(g_lines.filter(QStringLiteral("failed to report")).size(), 1);
    // "order" is the key in the memo sent above, so finding it in a line would mean that the query
    // was logged.
    for (const QString &line : g_lines)
        EXPECT_FALSE(line.contains(QStringLiteral("order"))) << "addresses are logged redacted";
}
