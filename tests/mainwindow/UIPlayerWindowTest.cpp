// The preview player against the test's RTMP server, fed by ffmpeg, on Xvfb.
#include "PlayerStream.h"
#include "TestSupport.h"
#include "mainwindow/UIPlayerControls.h"
#include "mainwindow/UIPlayerWindow.h"
#include "config/AppConfig.h"
#include "platform/os/frameless/WindowHelpers.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::waitFor;

namespace {

// Counts the answers as well as keeping the last one, so a test can tell a single outcome from a
// repeated one.
struct Outcome
{
    int calls = 0;
    bool ok = false;
    int code = 0;
    UIPlayerWindow::StartCallback callback()
    {
        // The function holds a bare pointer to this Outcome, which must therefore stay alive and
        // in place until the player has answered.
        return [this](bool o, int c) {
            ++calls;
            ok = o;
            code = c;
        };
    }
};

class PlayerWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        playerLogPath();
        host.resize(640, 360);
        host.move(20, 20);
        player = new UIPlayerWindow(&host);
        player->setGeometry(0, 0, 640, 360);
        // without a compositor the translucent overlay would hide the picture from a grab
        player->setControlsVisible(false);
        host.show();
        ASSERT_TRUE(waitFor([&] { return player->isVisible(); }));
    }

    // share of pixels that are not near black
    static double litShare(const QImage &shot)
    {
        // Every 8th pixel in both directions is enough: a 640 x 360 picture gives 80 x 45 = 3600
        // samples.
        int lit = 0, total = 0;
        for (int y = 0; y < shot.height(); y += 8) {
            for (int x = 0; x < shot.width(); x += 8) {
                const QRgb p = shot.pixel(x, y);
                // The three channels are summed, so (20, 20, 20) makes 60 and still counts as
                // dark, while 61 is lit.
                lit += qRed(p) + qGreen(p) + qBlue(p) > 60;
                ++total;
            }
        }
        // An empty picture counts as wholly dark instead of dividing by zero.
        return total ? double(lit) / total : 0;
    }
    // ...in the player's own native window
    double litShare() { return litShare(QGuiApplication::primaryScreen()->grabWindow(player->winId()).toImage()); }
    // ...on the screen over the player, overlay included
    double screenLitShare()
    {
        // Window 0 below means the whole screen, so the area is given in global coordinates and
        // whatever lies over the player is in the picture too.
        const QRect area(player->mapToGlobal(QPoint(0, 0)), player->size());
        return litShare(QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage());
    }

    // Owns the player through Qt's parent link, so the player goes when the fixture does and needs
    // no delete.
    QWidget host;
    UIPlayerWindow *player = nullptr; // child of host
};

TEST_F(PlayerWindowTest, ShowsTheStreamAndReportsTheOutcomeOnce)
{
    PlayerStream stream("show");
    ASSERT_TRUE(stream.start());
    // Taken before the start, so that the light found later must come from the stream.
    EXPECT_LT(litShare(), 0.05) << "the idle player is black";

    QSignalSpy rendered(player, &UIPlayerWindow::videoFrameRendered);
    Outcome outcome;
    // True only means the start was accepted; whether it worked comes later through the callback.
    ASSERT_TRUE(player->startPlayback(stream.url(), outcome.callback()));
    ASSERT_TRUE(waitFor([&] { return rendered.count() > 0; }, 10000));
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_TRUE(player->hasRenderedFrame());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(waitFor([&] { return player->controls()->isPlayingView(); }));
    // SetUp hid the overlay. Playing switches its view but must not bring it back.
    EXPECT_FALSE(player->controls()->isVisible());

    // a second of frames: the pattern fills the window, the outcome stays single
    EXPECT_TRUE(waitFor([&] { return litShare() > 0.5; }, 3000)) << litShare();
    // The condition is never true, so this spends the whole second and gives a second outcome or
    // signal time to turn up.
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(outcome.calls, 1);
    // The signal marks the session's first frame, not each one, so a second of video leaves the
    // count at 1.
    EXPECT_EQ(rendered.count(), 1);

    const quint64 session = player->sessionId();
    player->stopPlayback();
    // Read without waiting: the summary must be in the log by the time stopPlayback returns.
    const QStringList summary =
        playerLogLines(QStringLiteral("[PlaybackSummary] session=%1 reason=stop").arg(session));
    EXPECT_EQ(summary.size(), 1);
    // the address is logged redacted: no stream name
    EXPECT_TRUE(playerLogLines("/show").isEmpty());
    EXPECT_FALSE(playerLogLines(QStringLiteral("session=%1 event=start endpoint=rtmp://127.0.0.1:").arg(session)).isEmpty());
    EXPECT_FALSE(player->controls()->isPlayingView());
}

// Without a compositor (this Xvfb runs none) the translucent overlay is drawn
// opaque: the picture must still be seen around the controls, as the streamer sees
// it on the screen.
TEST_F(PlayerWindowTest, ControlsLeaveThePictureSeenWithoutACompositor)
{
    // With a compositor the overlay would be blended and the test would prove nothing, so it stops
    // here.
    ASSERT_FALSE(frameless::compositorRunning());
    PlayerStream stream("bare");
    ASSERT_TRUE(stream.start());
    // Undoes the hiding in SetUp, since this test is about the overlay lying over the picture.
    player->setControlsVisible(true);
    ASSERT_TRUE(waitFor([&] { return player->controls()->isVisible(); }));
    QSignalSpy rendered(player, &UIPlayerWindow::videoFrameRendered);
    ASSERT_TRUE(player->startPlayback(stream.url(), nullptr));
    ASSERT_TRUE(waitFor([&] { return rendered.count() > 0; }, 10000));
    ASSERT_TRUE(waitFor([&] { return player->controls()->isPlayingView(); }));

    // Grabs the screen and not the player's own window, because what matters is the picture with
    // the overlay on top.
    EXPECT_TRUE(waitFor([&] { return screenLitShare() > 0.5; }, 5000)) << screenLitShare();
    EXPECT_TRUE(player->controls()->toolbar()->isVisible()) << "the controls are still there";
}

TEST_F(PlayerWindowTest, SnapshotIsAJpegOfTheStreamSize)
{
    // Differs from the 640 x 360 window on purpose: a snapshot taken at window size would fail the
    // size check below.
    PlayerStream stream("snap", 480, 270);
    ASSERT_TRUE(stream.start());
    QSignalSpy rendered(player, &UIPlayerWindow::videoFrameRendered);
    ASSERT_TRUE(player->startPlayback(stream.url(), nullptr));
    ASSERT_TRUE(waitFor([&] { return rendered.count() > 0; }, 10000));

    const QString path = QDir(testsupport::scratchDir()).filePath("cover.jpg");
    int calls = 0;
    bool saved = false;
    // True means the request was taken; whether the file was written is told by the callback.
    ASSERT_TRUE(player->snapshot(path, [&](bool ok) { ++calls, saved = ok; }));
    // Asked before the wait, while the first snapshot is still pending.
    EXPECT_FALSE(player->snapshot(path, [](bool) {})) << "one snapshot at a time";
    ASSERT_TRUE(waitFor([&] { return calls > 0; }));
    EXPECT_TRUE(saved);
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), QByteArray("jpeg"));
    EXPECT_EQ(reader.size(), QSize(480, 270));
    const QImage picture = reader.read();
    EXPECT_FALSE(picture.isNull());
    // Two points are added up, so one dark spot in the test pattern does not fail the check: greys
    // of 0 and 21 pass.
    EXPECT_GT(qGray(picture.pixel(240, 100)) + qGray(picture.pixel(100, 50)), 20);
    // The earlier snapshot is finished by now, so this refusal is due to the blank path alone.
    EXPECT_FALSE(player->snapshot(QStringLiteral("   "), nullptr));
}

TEST_F(PlayerWindowTest, UnreachableOrForbiddenAddressesFail)
{
    QTcpServer probe;
    // Listening without a port number lets the system pick a free one. Once the probe closes,
    // nothing listens there and a connection is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    const QString cases[] = {
        QStringLiteral("rtmp://127.0.0.1:%1/live/none").arg(closedPort),
        QStringLiteral("ftp://127.0.0.1:%1/live/none").arg(closedPort),
        QStringLiteral("gopher://127.0.0.1/x"),
    };
    for (const QString &url : cases) {
        SCOPED_TRACE(url.toStdString());
        // The spy and the outcome are new for each address but the player is not, so the later
        // rows also check a start after a failed one.
        QSignalSpy errors(player, &UIPlayerWindow::playbackError);
        Outcome outcome;
        // These starts are accepted and fail afterwards, unlike the refused ones in
        // RefusedStartsAnswerAtOnce.
        ASSERT_TRUE(player->startPlayback(url, outcome.callback()));
        const quint64 session = player->sessionId();
        // the read time-out is 5 s: a failure is known within 6
        EXPECT_TRUE(waitFor([&] { return outcome.calls > 0 && errors.count() > 0; }, 6000));
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.code, 0);
        EXPECT_NE(player->lastError(), 0);
        EXPECT_TRUE(waitFor([&] { return !player->isPlaying(); }));
        // The space after the number keeps session 1 from matching the lines of session 12.
        EXPECT_EQ(playerLogLines(QStringLiteral("[PlaybackSummary] session=%1 ").arg(session)).size(), 1);
        EXPECT_EQ(outcome.calls, 1);
    }
}

TEST_F(PlayerWindowTest, RefusedStartsAnswerAtOnce)
{
    // A refused start has no session number to search for, so the summaries of the whole log are
    // counted before and after.
    const int before = playerLogLines("[PlaybackSummary]").size();
    struct Case { QString url; WId window; };
    // Each row has its own ground for refusal: a blank address, then a well-formed address with a
    // window id that must be turned down.
    const Case cases[] = {{QStringLiteral("   "), 0}, {QStringLiteral("rtmp://127.0.0.1/live/x"), WId(0x7ffffff0)}};
    for (const Case &c : cases) {
        Outcome outcome;
        EXPECT_FALSE(player->startPlayback(c.url, c.window, outcome.callback()));
        // No wait comes before this check: a refused start runs its callback inside the call, with
        // false and -1.
        EXPECT_EQ(outcome.calls, 1) << "before the call returns";
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.code, -1);
    }
    EXPECT_EQ(playerLogLines("[PlaybackSummary]").size(), before) << "no session";
}

TEST_F(PlayerWindowTest, LostPublisherStopsTheSessionWithAnError)
{
    PlayerStream stream("lost");
    ASSERT_TRUE(stream.start());
    QSignalSpy rendered(player, &UIPlayerWindow::videoFrameRendered);
    QSignalSpy errors(player, &UIPlayerWindow::playbackError);
    Outcome outcome;
    ASSERT_TRUE(player->startPlayback(stream.url(), outcome.callback()));
    ASSERT_TRUE(waitFor([&] { return rendered.count() > 0; }, 10000));
    const quint64 session = player->sessionId();

    // Killed only after a frame was seen, so the start has succeeded and this is a loss during
    // playback.
    stream.kill();
    ASSERT_TRUE(waitFor([&] { return errors.count() > 0; }, 10000));
    EXPECT_TRUE(waitFor([&] { return !player->isPlaying(); }));
    EXPECT_FALSE(player->hasRenderedFrame());
    EXPECT_EQ(outcome.calls, 1) << "no second outcome after playing";
    // The loss is told through playbackError alone; the start's outcome stays the success it was.
    EXPECT_TRUE(outcome.ok);
    EXPECT_FALSE(playerLogLines(QStringLiteral("[PlaybackError] session=%1 ").arg(session)).isEmpty());
    // A session that ends in an error still closes with one ordinary stop summary.
    EXPECT_EQ(playerLogLines(QStringLiteral("[PlaybackSummary] session=%1 reason=stop").arg(session)).size(), 1);
    EXPECT_FALSE(player->controls()->isPlayingView()) << "ready for a refresh";
}

TEST_F(PlayerWindowTest, ReplacedStartHearsOfItAndOldMessagesDoNothing)
{
    PlayerStream stream("twice");
    ASSERT_TRUE(stream.start());
    Outcome first, second;
    QSignalSpy rendered(player, &UIPlayerWindow::videoFrameRendered);
    ASSERT_TRUE(player->startPlayback(stream.url(), first.callback()));
    const quint64 firstSession = player->sessionId();
    // Follows with no wait in between, so the first start is still unanswered when it is replaced.
    // It then gets false and -1, the same answer as a refused start.
    ASSERT_TRUE(player->startPlayback(stream.url(), second.callback()));
    EXPECT_GT(player->sessionId(), firstSession);
    ASSERT_TRUE(waitFor([&] { return second.calls > 0; }, 10000));
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.code, -1);
    EXPECT_EQ(playerLogLines(QStringLiteral("[PlaybackSummary] session=%1 reason=stop").arg(firstSession)).size(), 1);
    EXPECT_TRUE(waitFor([&] { return rendered.count() > 0; }, 10000));
    // Half a second for late messages of the first session; one that got through would raise the
    // frame count or stop the player.
    waitFor([] { return false; }, 500);
    EXPECT_EQ(rendered.count(), 1);
    EXPECT_TRUE(player->isPlaying());
}

// An HTTP-FLV server that sends half a recording, pauses, then sends the rest.
TEST_F(PlayerWindowTest, StalledHttpFlvReportsBuffering)
{
    const QString file = QDir(testsupport::scratchDir()).filePath("clip.flv");
    // Makes 8 seconds of picture and tone, with a key frame at least every 15 frames, or half a
    // second at 30 a second. A result other than 0 means ffmpeg failed or could not be run.
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                           "-i", "testsrc2=size=320x180:rate=30", "-f", "lavfi", "-i",
                                           "sine=frequency=440", "-t", "8", "-c:v", "libx264",
                                           "-preset", "veryfast", "-g", "15", "-pix_fmt", "yuv420p",
                                           "-c:a", "aac", "-f", "flv", file}),
              0);
    QFile clip(file);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray bytes = clip.readAll();

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> clients;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        clients << socket;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, bytes] {
            // A blank line ends an HTTP request's header; a read without one gets no answer.
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            // No length is given, so the body lasts until the connection closes and the pause
            // cannot pass for the end of the clip.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n\r\n");
            // left and mid share the same split point, so nothing is lost or sent twice: 1001
            // bytes go out as 500 and 501.
            socket->write(bytes.left(bytes.size() / 2));
            // The socket is the timer's context, so deleting it cancels a send that is still due.
            QTimer::singleShot(3000, socket, [socket, bytes] {
                socket->write(bytes.mid(bytes.size() / 2));
                // Closes only after the bytes just queued have been written.
                socket->disconnectFromHost();
            });
        });
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/live/clip.flv").arg(server.serverPort());
    QSignalSpy rendered(player, &UIPlayerWindow::videoFrameRendered);
    ASSERT_TRUE(player->startPlayback(url, nullptr));
    const quint64 session = player->sessionId();
    ASSERT_TRUE(waitFor([&] { return rendered.count() > 0; }, 10000));
    const QString start = QStringLiteral("[PlaybackBuffering] session=%1 event=start count=1").arg(session);
    const QString end = QStringLiteral("[PlaybackBuffering] session=%1 event=end").arg(session);
    EXPECT_TRUE(waitFor([&] { return !playerLogLines(start).isEmpty(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return !playerLogLines(end).isEmpty(); }, 10000));
    // Checked without a wait, so this line must be in the log no later than the buffering's end
    // line.
    EXPECT_FALSE(playerLogLines(QStringLiteral("[PlaybackQuality] session=%1 event=buffering_end").arg(session)).isEmpty());
    // The player lets go of the stream before its sockets are deleted under it.
    player->stopPlayback();
    // Deleting a socket also takes it off its parent, the server, which therefore does not delete
    // it again.
    qDeleteAll(clients);
}

TEST(PlayerWindowVolume, StoredWithinRangeAndRuntimeSharedByWindows)
{
    playerLogPath();
    // Other windows of this process may hold references, so only the difference from this count is
    // checked.
    const int before = ijkRuntimeReferenceCount();
    {
        QWidget host;
        auto *a = new UIPlayerWindow(&host);
        auto *b = new UIPlayerWindow(&host);
        host.resize(200, 100);
        host.show();
        struct Case { int in; int stored; };
        // Values out of range are clamped before they are stored: 150 becomes 100 and -3 becomes
        // 0. Keep 42 last, as the new window below has to read it back.
        for (const Case c : {Case{150, 100}, Case{-3, 0}, Case{42, 42}}) {
            emit a->controls()->volumeChanged(c.in);
            EXPECT_EQ(a->volume(), float(c.stored));
            EXPECT_EQ(AppConfig::instance()->value("Audio/thirdPartyPreviewVolume").toInt(), c.stored);
        }
        // a refused start takes no reference; a real one holds one until the window goes
        a->startPlayback(QStringLiteral("rtmp://127.0.0.1:1/live/x"), nullptr);
        b->startPlayback(QStringLiteral("rtmp://127.0.0.1:1/live/y"), nullptr);
        // One reference for each window that started, without waiting for the outcome.
        EXPECT_EQ(ijkRuntimeReferenceCount(), before + 2);
        UIPlayerWindow c(nullptr);
        EXPECT_EQ(c.volume(), 42.f) << "read at construction";
    }
    // Leaving the block destroyed the host and with it both players, which must give their
    // references back.
    EXPECT_EQ(ijkRuntimeReferenceCount(), before);
}

struct RedactCase { const char *in; const char *out; };
class PlayerRedact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(PlayerRedact, KeepsSchemeHostPortAndFirstSegment)
{
    // Compared as std::string so that a mismatch prints as readable text.
    EXPECT_EQ(redactEndpoint(QString::fromUtf8(GetParam().in)).toStdString(), GetParam().out);
}

// The first path segment stays only if another follows: /live/key keeps "live", and its query goes
// with the key, while a lone /stream.flv is hidden whole. Outer spaces are trimmed, an address
// without a path is unchanged, and one without a scheme becomes a fixed text.
INSTANTIATE_TEST_SUITE_P(Rows, PlayerRedact, ::testing::Values(
    RedactCase{"rtmp://h.example:1935/live/key?sign=1", "rtmp://h.example:1935/live/<redacted>"},
    RedactCase{" http://h.example/stream.flv ", "http://h.example/<redacted>"},
    RedactCase{"https://h.example", "https://h.example"},
    RedactCase{"/home/me/clip.flv", "<invalid-or-local>"}));

} // namespace
