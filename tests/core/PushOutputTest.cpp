// The push output end to end: corepush against nginx-rtmp (directly or through the
// TCP relay), the recording checked with ffprobe and ffmpeg.
#include "RtmpRelay.h"
#include "TestCa.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

const char *kKey = "sekritKey42";

QString env(const char *name) { return QString::fromUtf8(qgetenv(name)); }
QString corepushPath() { return env("QUILLON_BINARY_DIR") + "/bin/corepush"; }
QString recording() { return env("QUILLON_RTMP_RECORD_DIR") + "/" + kKey + ".flv"; }

struct ToolRun
{
    int code = -1;
    QString out;
};

ToolRun runTool(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(timeoutMs);
    ToolRun r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

ToolRun corepush(const QString &url, QStringList extra)
{
    QStringList args{"--url", url};
    args << extra;
    return runTool(corepushPath(), args, 180000);
}

QJsonObject probe(const QString &file, const QStringList &what)
{
    QStringList args{"-v", "error", "-of", "json"};
    args << what << file;
    return QJsonDocument::fromJson(runTool("ffprobe", args).out.toUtf8()).object();
}

using Relay = testsupport::RtmpRelay;

// Runs commands on the relay at their times (ms), on its own thread, while corepush runs.
class Later
{
public:
    Later(Relay *relay, QList<QPair<int, QString>> steps) : m_relay(relay), m_steps(steps) {}
    void start()
    {
        m_thread = std::thread([this] {
            int at = 0;
            for (const auto &s : qAsConst(m_steps)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(s.first - at));
                at = s.first;
                // A fresh relay connection per command; the relay object is shared read-only.
                m_relay->command(s.second);
            }
        });
    }
    void wait()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    ~Later() { wait(); }

private:
    Relay *m_relay;
    QList<QPair<int, QString>> m_steps;
    std::thread m_thread;
};

QString relayUrl(const Relay &relay)
{
    return QString("rtmp://127.0.0.1:%1/live/%2").arg(relay.port).arg(kKey);
}

QString nginxTarget()
{
    return Relay::nginxTarget();
}

// corepush through the relay while the relay's commands run at their times (ms).
ToolRun pushThroughFaults(Relay &relay, QList<QPair<int, QString>> steps, QStringList args)
{
    Later faults(&relay, steps);
    faults.start();
    const ToolRun r = corepush(relayUrl(relay), args);
    faults.wait();
    return r;
}

// The times of the flash frames; lastFrame: the time of the recording's last picture.
std::vector<double> flashTimes(const QString &file, double *lastFrame)
{
    const QJsonObject o = probe("movie=" + file + ",signalstats",
                                {"-f", "lavfi", "-show_entries",
                                 "frame=pts_time:frame_tags=lavfi.signalstats.YAVG"});
    std::vector<double> out;
    double prev = 0;
    *lastFrame = 0;
    for (const QJsonValue &v : o["frames"].toArray()) {
        const double y = v["tags"]["lavfi.signalstats.YAVG"].toString().toDouble();
        const double t = v["pts_time"].toString().toDouble();
        if (y > 200 && prev <= 200)
            out.push_back(t);
        prev = y;
        *lastFrame = std::max(*lastFrame, t);
    }
    return out;
}

std::vector<double> beepOnsets(const QString &file)
{
    const QJsonObject s = probe(file, {"-select_streams", "a", "-show_entries", "stream=start_time"});
    const double start = s["streams"].toArray().at(0)["start_time"].toString().toDouble();
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", file, "-map", "0:a", "-ac", "1", "-f", "s16le", "-"});
    p.waitForFinished(60000);
    const QByteArray pcm = p.readAllStandardOutput();
    const auto *x = reinterpret_cast<const int16_t *>(pcm.constData());
    std::vector<double> out;
    int quiet = 0;
    for (int i = 0; i < pcm.size() / 2; ++i) {
        if (std::abs(x[i]) > 8000) {
            if (quiet > 4000)
                out.push_back(start + i / 44100.0);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return out;
}

} // namespace

TEST(PushOutputTest, TwelveSecondPushRecordsCleanH264AndAacInSync)
{
    const ToolRun r = corepush(env("QUILLON_RTMP_URL") + "/" + kKey,
                           {"--seconds", "12", "--size", "1280x720", "--fps", "30"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("[PushSummary]"));
    EXPECT_TRUE(r.out.contains("last_error=none"));
    EXPECT_FALSE(r.out.contains(kKey)) << "the stream key reached a log line";
    // The stop drains the encoders before they are closed.
    EXPECT_FALSE(r.out.contains("left in the queue on closing")) << r.out.toStdString();
    ASSERT_TRUE(testsupport::waitForRecordingClosed(recording()));

    const QJsonObject o = probe(recording(), {"-show_entries",
        "stream=codec_name,profile,width,height,r_frame_rate,sample_rate,channels"});
    const QJsonArray streams = o["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    QJsonObject v, a;
    for (const QJsonValue &s : streams)
        (s["codec_name"].toString() == "h264" ? v : a) = s.toObject();
    EXPECT_EQ(v["codec_name"].toString(), "h264");
    EXPECT_TRUE(v["profile"].toString() == "Main" || v["profile"].toString() == "High");
    EXPECT_EQ(v["width"].toInt(), 1280);
    EXPECT_EQ(v["height"].toInt(), 720);
    EXPECT_EQ(v["r_frame_rate"].toString(), "30/1");
    EXPECT_EQ(a["codec_name"].toString(), "aac");
    EXPECT_EQ(a["sample_rate"].toString(), "44100");
    EXPECT_EQ(a["channels"].toInt(), 2);

    const ToolRun decode = runTool("ffmpeg", {"-v", "error", "-i", recording(), "-f", "null", "-"});
    EXPECT_EQ(decode.code, 0);
    EXPECT_TRUE(decode.out.trimmed().isEmpty()) << decode.out.toStdString();

    // Each flash frame against the beep that starts at the same second.
    // A beep after the last picture (the encoder's backlog is dropped at the stop, which
    // a slow machine, as under the thread sanitizer, makes long) has no flash to meet.
    double lastFrame = 0;
    const std::vector<double> flashes = flashTimes(recording(), &lastFrame);
    const std::vector<double> beeps = beepOnsets(recording());
    // Twelve seconds leave room for the pictures a busy machine loses before the
    // connection is up and in the backlog at the stop; eight must be judged.
    ASSERT_GE(flashes.size(), 8u);
    ASSERT_GE(beeps.size(), 8u);
    int matched = 0;
    QString offsets;
    // Within a frame of each other, a flash's start moves by whole frames (a picture the
    // video output skipped); what is left once those are folded away is the sound's own
    // place, which must not wander over the push.
    double lowest = 1e9, highest = -1e9;
    int unseen = 0;
    for (double b : beeps) {
        if (b > lastFrame)
            continue;
        double best = 1e9;
        for (double f : flashes)
            best = std::fabs(b - f) < std::fabs(best) ? b - f : best;
        // All three flash pictures of a second lost (the machine held the producer back
        // longer than they last): that second has nothing to judge.
        if (std::fabs(best) > 0.5) {
            ++unseen;
            continue;
        }
        EXPECT_LE(std::fabs(best), 1.0 / 30 + 0.001) << "beep at " << b;
        const double folded = best - std::round(best * 30) / 30;
        lowest = std::min(lowest, folded);
        highest = std::max(highest, folded);
        offsets += QString::asprintf(" %.1f", best * 1000);
        ++matched;
    }
    std::printf("[sync] beep minus flash ms:%s; %d beeps without a flash\n", qPrintable(offsets),
                unseen);
    EXPECT_GE(matched, 8);
    EXPECT_LE(highest - lowest, 0.003) << "the sound moved against the picture:" << qPrintable(offsets);
}

TEST(PushOutputTest, RefusedPortFailsTheStartWithItsNotices)
{
    QTcpServer probePort;
    ASSERT_TRUE(probePort.listen(QHostAddress::LocalHost, 0));
    const int port = probePort.serverPort();
    probePort.close(); // nothing listens there now

    const ToolRun r = corepush(QString("rtmp://127.0.0.1:%1/live/%2").arg(port).arg(kKey),
                           {"--seconds", "2", "--size", "320x240"});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(r.out.contains(QString("Couldn't open 'rtmp://127.0.0.1:%1/live/<redacted>'")
                                   .arg(port)))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("[PushStart] result=failed"));
    const int net = r.out.indexOf("[Notice] level=2 code=1 msg=网络异常");
    const int failed = r.out.indexOf("[Notice] level=1 code=6 msg=推流启动失败，请重新开播！");
    EXPECT_GE(net, 0);
    EXPECT_GT(failed, net);
    EXPECT_TRUE(r.out.contains(QRegularExpression("\\[PushSummary\\] .*last_error=Couldn't open")));
    EXPECT_FALSE(r.out.contains(kKey));
}

// Every way a push start fails names its reason with the start failure's notice.
TEST(PushOutputTest, FailedStartNamesItsReason)
{
    QTcpServer probePort;
    ASSERT_TRUE(probePort.listen(QHostAddress::LocalHost, 0));
    const int closedPort = probePort.serverPort();
    probePort.close();
    Relay hole("127.0.0.1:9", true);
    ASSERT_GT(hole.port, 0);
    testsupport::TestCa ca;
    ASSERT_TRUE(ca.ok);
    testsupport::TlsFront untrusted(nginxTarget(), ca.certFile("selfsigned"), ca.keyFile("selfsigned"));
    ASSERT_GT(untrusted.port, 0);
    const QString nginxNoApp = env("QUILLON_RTMP_URL").section('/', 0, 2) + "/nosuchapp/" + kKey;
    const struct {
        const char *name;
        QString url;
        int reason;
    } cases[] = {
        {"connection refused", QString("rtmp://127.0.0.1:%1/live/%2").arg(closedPort).arg(kKey), 1},
        {"unknown host", QString("rtmp://no-such-host.invalid/live/%1").arg(kKey), 2},
        {"no answer", relayUrl(hole), 3},
        {"untrusted certificate", QString("rtmps://localhost:%1/live/%2").arg(untrusted.port).arg(kKey), 4},
        // nginx ends the connection without a word: no reason to name.
        {"connection ended by the server", nginxNoApp, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = corepush(c.url, {"--seconds", "6", "--size", "320x240", "--ca-file", ca.caFile()});
        EXPECT_NE(r.code, 0);
        const QString suffix = c.reason ? QString(" reason=%1").arg(c.reason) : QString();
        EXPECT_TRUE(r.out.contains("[Notice] level=1 code=6 msg=推流启动失败，请重新开播！" + suffix + "\n"))
            << r.out.toStdString();
        EXPECT_FALSE(r.out.contains(kKey));
    }
}

// An rtmps push goes only to a server whose certificate chains to a trusted CA and
// names the address's host; otherwise it stops before the stream key is sent.
TEST(PushOutputTest, RtmpsPushChecksTheServersCertificate)
{
    testsupport::TestCa ca;
    ASSERT_TRUE(ca.ok);
    for (const auto &c : testsupport::certificateCases()) {
        SCOPED_TRACE(c.name);
        QFile::remove(recording());
        testsupport::TlsFront front(nginxTarget(), ca.certFile(c.cert), ca.keyFile(c.cert));
        ASSERT_GT(front.port, 0);
        QStringList args{"--seconds", "4", "--size", "320x240"};
        if (c.trustTestCa)
            args << "--ca-file" << ca.caFile();
        const ToolRun r = corepush(QString("rtmps://localhost:%1/live/%2").arg(front.port).arg(kKey), args);
        QStringList seen;
        for (int i = 0; i < 20 && seen.isEmpty(); ++i)
            seen = front.connections();
        ASSERT_FALSE(seen.isEmpty()) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains(kKey));
        if (c.reaches) {
            EXPECT_EQ(r.code, 0) << r.out.toStdString();
            EXPECT_TRUE(seen.join("\n").contains("publish=yes")) << seen.join("\n").toStdString();
            ASSERT_TRUE(testsupport::waitForRecordingClosed(recording()));
            const QJsonArray streams =
                probe(recording(), {"-show_entries", "stream=codec_name,width"})["streams"].toArray();
            ASSERT_EQ(streams.size(), 2);
            QStringList codecs;
            for (const QJsonValue &st : streams)
                codecs << st["codec_name"].toString();
            EXPECT_TRUE(codecs.contains("h264") && codecs.contains("aac")) << codecs.join(",").toStdString();
        } else {
            EXPECT_NE(r.code, 0);
            EXPECT_TRUE(r.out.contains("reason=4")) << r.out.toStdString();
            // Not a byte of RTMP, let alone the publish with its key, reached the front.
            for (const QString &conn : seen)
                EXPECT_TRUE(conn.contains("bytes=0 publish=no")) << conn.toStdString();
            EXPECT_FALSE(QFile::exists(recording()));
        }
    }
}

TEST(PushOutputTest, StalledHandshakeStopsAtOnceAndTearsDown)
{
    Relay hole("127.0.0.1:9", true);
    ASSERT_GT(hole.port, 0);
    const ToolRun r = corepush(relayUrl(hole), {"--seconds", "1", "--size", "320x240"});
    EXPECT_NE(r.code, 0);
    // The stop hands the teardown to its own thread: it returns long before the
    // handshake's 3 s read-write time-out could end.
    const auto stop = QRegularExpression("corepush: stop returned after_ms=(\\d+)").match(r.out);
    ASSERT_TRUE(stop.hasMatch()) << r.out.toStdString();
    EXPECT_LT(stop.captured(1).toInt(), 1000) << r.out.toStdString();
    // The teardown waits for the connection attempt (bounded by the read-write time-out).
    EXPECT_TRUE(r.out.contains("ffmpeg_output_destroy over"));
    EXPECT_FALSE(r.out.contains("[Notice] level=1 code=6"));
}

TEST(PushOutputTest, ReconnectsAfterAnOutageAndResumesOnAKeyframe)
{
    Relay relay(nginxTarget());
    ASSERT_GT(relay.port, 0);
    const ToolRun r = pushThroughFaults(relay, {{4000, "down 6000"}},
                                        {"--seconds", "22", "--size", "640x360", "--bitrate", "800",
                                         "--no-abr"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    // Attempt 1 at once, then 0.5, 1, 2, 4 s apart while the relay refuses.
    const auto failed = QRegularExpression("\\[PushReconnect\\] attempt=(\\d+) total_attempts=\\d+ "
                                           "result=failed outage_ms=(\\d+)")
                            .globalMatch(r.out);
    QList<int> attempts;
    QList<qint64> outage;
    for (auto it = failed; it.hasNext();) {
        const auto m = it.next();
        attempts << m.captured(1).toInt();
        outage << m.captured(2).toLongLong();
    }
    ASSERT_GE(attempts.size(), 3) << r.out.toStdString();
    for (int i = 0; i < attempts.size(); ++i)
        EXPECT_EQ(attempts[i], i + 1);
    // Back-off: each failed attempt waits at least the schedule's pause before it.
    const qint64 schedule[] = {0, 500, 1500, 3500, 7500};
    for (int i = 1; i < outage.size() && i < 5; ++i)
        EXPECT_GE(outage[i], schedule[i]);
    EXPECT_TRUE(r.out.contains(QRegularExpression(
        "\\[PushReconnect\\] attempt=\\d+ total_attempts=\\d+ result=success "
        "endpoint=rtmp://127.0.0.1:\\d+/live/<redacted>")));
    EXPECT_TRUE(r.out.contains("[Notice] level=2 code=1 msg=网络异常，正在重连中"));
    EXPECT_FALSE(r.out.contains(kKey));
    ASSERT_TRUE(testsupport::waitForRecordingClosed(recording()));

    // The recording after the outage is the second publish; it starts on a keyframe.
    const QJsonObject pk = probe(recording(), {"-select_streams", "v", "-show_entries",
                                               "packet=flags", "-read_intervals", "%+#1"});
    const QJsonArray packets = pk["packets"].toArray();
    ASSERT_FALSE(packets.isEmpty());
    EXPECT_TRUE(packets.at(0)["flags"].toString().startsWith("K"));
    const ToolRun decode = runTool("ffmpeg", {"-v", "error", "-i", recording(), "-f", "null", "-"});
    EXPECT_TRUE(decode.out.trimmed().isEmpty()) << decode.out.toStdString();
}

// After a 10 s server outage the new recording opens on the keyframe the queue was cut
// to, with its sound starting beside it: no stale packet of the old session, no hole.
TEST(PushOutputTest, SessionAfterAnOutageStartsOnAKeyframeWithSoundInStep)
{
    Relay relay(nginxTarget());
    ASSERT_GT(relay.port, 0);
    const ToolRun r = pushThroughFaults(relay, {{4000, "down 10000"}},
                                        {"--seconds", "26", "--size", "640x360", "--fps", "30",
                                         "--bitrate", "800", "--no-abr"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    ASSERT_TRUE(r.out.contains(QRegularExpression("\\[PushReconnect\\] attempt=\\d+ total_attempts=\\d+ "
                                                  "result=success")))
        << r.out.toStdString();
    // The muxer options of the first header are still in effect: nothing to report.
    EXPECT_FALSE(r.out.contains("avformat_write_header settings")) << r.out.toStdString();
    ASSERT_TRUE(testsupport::waitForRecordingClosed(recording()));

    const QJsonObject first = probe(recording(), {"-show_entries",
                                                  "packet=codec_type,flags,dts_time",
                                                  "-read_intervals", "%+#1"});
    const QJsonArray packets = first["packets"].toArray();
    ASSERT_FALSE(packets.isEmpty());
    EXPECT_EQ(packets.at(0)["codec_type"].toString(), "video");
    EXPECT_TRUE(packets.at(0)["flags"].toString().startsWith("K"));

    const QJsonObject streams = probe(recording(), {"-show_entries",
                                                    "stream=codec_type,start_time"});
    double video = -1, audio = -1;
    for (const QJsonValue &st : streams["streams"].toArray())
        (st["codec_type"].toString() == "video" ? video : audio) =
            st["start_time"].toString().toDouble();
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    EXPECT_LE(std::fabs(audio - video), 1.0 / 30 + 0.001) << "video " << video << " audio " << audio;
    const ToolRun decode = runTool("ffmpeg", {"-v", "error", "-i", recording(), "-f", "null", "-"});
    EXPECT_TRUE(decode.out.trimmed().isEmpty()) << decode.out.toStdString();
}

TEST(PushOutputTest, ThrottledLinkStepsTheBitrateDownAndBackUp)
{
    Relay relay(nginxTarget());
    ASSERT_GT(relay.port, 0);
    const ToolRun r = pushThroughFaults(relay, {{2000, "throttle 500"}, {22000, "throttle 0"}},
                                        {"--seconds", "40", "--size", "640x360", "--bitrate", "1500"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    const int down = r.out.indexOf(QRegularExpression("\\[PushABR\\] action=down from=1500 to=\\d+"));
    ASSERT_GE(down, 0) << r.out.toStdString();
    EXPECT_GT(r.out.indexOf("[PushABR] action=up", down), down) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression("\\[Notice\\] level=2 code=5 msg=\\d+")));
    EXPECT_TRUE(r.out.contains(QRegularExpression("\\[PushSummary\\] .*abr_downs=[1-9]")));
}

// The outage notices on a schedule run short: "reconnecting" while the outage is young,
// then the question to keep the show once, then the loss once.
TEST(PushOutputTest, LongOutageAsksOnceThenTellsTheShowIsLost)
{
    Relay relay(nginxTarget());
    ASSERT_GT(relay.port, 0);
    const ToolRun r = pushThroughFaults(relay, {{2000, "down 60000"}},
                                        {"--seconds", "9", "--size", "320x240", "--no-abr",
                                         "--setting", "reconnect_first_pause_ms=50",
                                         "--setting", "reconnect_longest_pause_ms=200",
                                         "--setting", "outage_ask_ms=1500",
                                         "--setting", "outage_lost_ms=4000"});
    // The link never came back: the push ends failed, on the loss.
    EXPECT_NE(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QRegularExpression("\\[PushSummary\\] .*last_error=网络异常，请重新开播！")))
        << r.out.toStdString();
    const QString reconnecting = "[Notice] level=2 code=1 msg=网络异常，正在重连中\n";
    const QString ask = "[Notice] level=2 code=2 msg=网络异常，正在重连中\n";
    const QString lost = "[Notice] level=1 code=3 msg=网络异常，请重新开播！\n";
    EXPECT_EQ(r.out.count(ask), 1) << r.out.toStdString();
    EXPECT_EQ(r.out.count(lost), 1) << r.out.toStdString();
    const int firstReconnecting = r.out.indexOf(reconnecting);
    EXPECT_GE(firstReconnecting, 0);
    EXPECT_GT(r.out.indexOf(ask), firstReconnecting);
    EXPECT_GT(r.out.indexOf(lost), r.out.indexOf(ask));
    EXPECT_LT(r.out.lastIndexOf(reconnecting), r.out.indexOf(ask)) << "told as young after the question";
    // Attempts on the short schedule: many in the outage's seconds.
    EXPECT_GE(r.out.count("result=failed outage_ms="), 10) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(kKey));
}

TEST(PushOutputTest, EndpointChangeDuringAnOutageIsUsedByTheNextAttempt)
{
    Relay relay(nginxTarget());
    ASSERT_GT(relay.port, 0);
    // The old endpoint stays dead; the address handed over at 5 s must be taken.
    const ToolRun r = pushThroughFaults(relay, {{3000, "down 60000"}},
                                        {"--seconds", "12", "--size", "320x240", "--no-abr",
                                         "--switch-url", env("QUILLON_RTMP_URL") + "/" + kKey,
                                         "--switch-at", "5"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QString("result=success endpoint=rtmp://%1/live/<redacted>")
                                   .arg(nginxTarget())))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(kKey));
}

TEST(PushOutputTest, HardwareEncoderNameFallsBackAndStillPushesH264)
{
    const ToolRun r = corepush(env("QUILLON_RTMP_URL") + "/" + kKey,
                           {"--seconds", "3", "--size", "320x240", "--video-encoder",
                            "h264_nvenc"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("ffmpeg: video encoder 'h264_nvenc' not found, falling back to 'h264_mf'")
                || r.out.contains("ffmpeg: failed to open video encoder 'h264_nvenc', falling back to 'h264_mf'"))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("left in the queue on closing"));
    ASSERT_TRUE(testsupport::waitForRecordingClosed(recording()));
    const QJsonObject o = probe(recording(), {"-select_streams", "v", "-show_entries",
                                              "stream=codec_name"});
    EXPECT_EQ(o["streams"].toArray().at(0)["codec_name"].toString(), "h264");
}
