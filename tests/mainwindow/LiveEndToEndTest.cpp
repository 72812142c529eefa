// Going live in the running studio: the live button against the stand-in live
// service, the push of the scene and the microphone to nginx-rtmp, the heartbeat,
// the streaming core's notices and stopping, checked in the recording.
#include "StudioDevConfig.h"
#include "RtmpRelay.h"
#include "TestCa.h"
#include "PatternWindows.h"
#include "StudioHarness.h"
#include "StudioLive.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "ui_UIMainWindow.h"

#include "account/LiveInfoManager.h"
#include "app/Application.h"
#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "core/NotifyBridge.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/graphics/RenderThread.h"
#include "platform/utility/LogWrapper.h"
#include "platform/utility/TlsTrust.h"
#include "platform/utility/Util.h"
#include "scene/SceneConfig.h"
#include "scene/UIInputSourceListWidget.h"
#include "sources/capture/CaptureManager.h"
#include "sources/capture/CaptureSource.h"
#include "sources/image/Pictora.h"
#include "ui/dialogs/UILiveDetail.h"
#include "ui/kit/Toast.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace testsupport;

namespace {

QString scenePicture()
{
    return QDir(scratchDir()).filePath(QStringLiteral("live_scene.png"));
}

// The studio as a streamer would have left it: a 1280x720 landscape scene holding one
// picture, a sine tone as the default microphone and a quick heartbeat.
// The test CA the studio trusts through its settings, beside the system's store.
TestCa &liveCa()
{
    static TestCa ca(QDir(scratchDir()).filePath(QStringLiteral("live-ca")));
    return ca;
}

const bool prepared = prepareStudio([] {
    writeStudioDevConfig("liveHeartbeatMs=2000\npingbackUidWaitMs=200\n");
    // The setting is read as the studio starts, and this studio started before its
    // preparations: it is applied here as the start would have.
    DevConfig::instance()->setValue(QStringLiteral("Tls/extraCaFile"), liveCa().caFile());
    DevConfig::instance()->sync();
    TlsTrust::setExtraCaFile(liveCa().caFile());
    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("Video/frameSize"), QSize(1280, 720));
    config->setValue(QStringLiteral("Video/fps"), 30);
    config->setValue(QStringLiteral("Video/bitrate"), 2500);
    config->setValue(QStringLiteral("App/streamMode"), 0);
    config->sync();

    writePictureScene(scenePicture(), QColor(200, 40, 40), QColor(40, 60, 220));
    useSineMicrophone();
});

Application *app() { return studio(); }
Ui::MainWindow *form() { return studioForm(); }

int requestCount()
{
    return standinRequests().size();
}

// Requests after the first `from` of the log whose path is `path`.
QList<QJsonObject> requestsTo(const QString &path, int from = 0)
{
    QList<QJsonObject> out;
    const QList<QJsonObject> all = standinRequests();
    for (int i = from; i < all.size(); ++i)
        if (all[i].value("path").toString() == path)
            out.append(all[i]);
    return out;
}

int indexOfRequest(const QString &path, int from)
{
    const QList<QJsonObject> all = standinRequests();
    for (int i = from; i < all.size(); ++i)
        if (all[i].value("path").toString() == path)
            return i;
    return -1;
}

QString queryValue(const QJsonObject &request, const QString &key)
{
    for (const QJsonValue &item : request.value("query").toArray())
        if (item.toArray().at(0).toString() == key)
            return item.toArray().at(1).toString();
    return QString();
}

bool toastShows(const QString &text)
{
    for (Toast *toast : studioWindow()->findChildren<Toast *>())
        if (toast->label() && toast->label()->text() == text && toast->isVisible())
            return true;
    return false;
}

// The scene's picture is in the source list (loaded from the scene file by the studio).
bool ensureSceneSource()
{
    settleStartupPrompts();
    if (waitFor([] { return form()->inputSources->count() > 0; }, 15000))
        return true;
    // The studio did not restore the scene: put the picture in as the source browser would.
    auto *picture = new Pictora;
    picture->open(scenePicture(), false);
    app()->renderThread()->addInputSource(picture);
    form()->inputSources->addItem(picture->id(), int(Graphics::InputSourceType::Image),
                                  QStringLiteral("live_scene.png"), true, false, false);
    return form()->inputSources->count() > 0;
}


// The open reply of the live service with a push address of the test's choosing.
QJsonObject openReplyWith(const QString &pushUrl, const QString &streamName)
{
    return QJsonObject{
        {"path", "/live/show/open"},
        {"times", 1},
        {"body",
         QJsonObject{{"status", 200},
                     {"message", "ok"},
                     {"data", QJsonObject{{"stream", QJsonObject{{"streamPlan", 1}, {"pushUrl", pushUrl},
                                                                 {"streamName", streamName}, {"roomId", "room-1001"}}},
                                          {"chat", QJsonObject{{"ws", "ws://127.0.0.1/chat"}, {"ip", "127.0.0.1"}}}}}}}};
}

// The "[PushSummary]" lines of the studio's live log, oldest first.
QStringList pushSummaries()
{
    LogWrapper::FlushLog("LiveLog");
    QStringList out;
    QStringList files;
    for (QDirIterator it(Util::getLogPath(), {"*.log"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    files.sort();
    for (const QString &path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("[PushSummary]")))
                out << line;
    }
    return out;
}

struct FrameCounts
{
    int frames = -1, skipped = -1, repeated = -1;
    double repeatedShare() const { return frames > 0 ? double(repeated) / frames : 0.0; }
};

// A show of some seconds of the current scene; the counts of its push summary.
FrameCounts liveFrameCounts(int seconds, QString *streamName = nullptr)
{
    const int before = pushSummaries().size();
    const QString name = goLive();
    if (streamName)
        *streamName = name;
    if (name.isEmpty())
        return {};
    waitFor([] { return false; }, seconds * 1000);
    stopLive();
    // The push writes its summary when its teardown has finished.
    if (!waitFor([before] { return pushSummaries().size() > before; }, 20000))
        return {};
    const QString line = pushSummaries().last();
    const QRegularExpressionMatch m =
        QRegularExpression("video_frames=(\\d+) skipped_frames=(\\d+) repeated_frames=(\\d+)").match(line);
    if (!m.hasMatch()) {
        ADD_FAILURE() << line.toStdString();
        return {};
    }
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
}

// Opens a 640x360 window of `windows` and captures it into the scene's lower right
// quarter; the source's id once its capture brought some frames, -1 else.
int captureWindowInScene(PatternWindows &windows)
{
    if (!windows.isRunning() || windows.open(QStringLiteral("m"), 640, 360, QStringLiteral("Moving Player")) == 0)
        return -1;
    const QJsonObject config{{QStringLiteral("exe"), QStringLiteral("patternwin")},
                             {QStringLiteral("title"), QStringLiteral("Moving Player")},
                             {QStringLiteral("class"), QStringLiteral("PatternClass")},
                             {QStringLiteral("cursor"), false}};
    const QVector<Graphics::InputSourceInfo> had = app()->renderThread()->inputSourceInfos();
    app()->renderThread()->loadInputSources(QJsonArray{QJsonObject{{QStringLiteral("prototype"), QStringLiteral("Spectrel")},
                                                                  {QStringLiteral("type"), 2},
                                                                  {QStringLiteral("position"), QJsonArray{640, 360, 0}},
                                                                  {QStringLiteral("captureConfig"), config}}});
    int added = -1;
    for (const Graphics::InputSourceInfo &info : app()->renderThread()->inputSourceInfos()) {
        bool old = false;
        for (const Graphics::InputSourceInfo &h : had)
            old = old || h.id == info.id;
        if (!old)
            added = info.id;
    }
    auto *capture = dynamic_cast<Spectrel *>(app()->renderThread()->findInputSource(added));
    if (!capture)
        return -1;
    // The window is looked for off the render thread: the show starts once it is captured.
    const auto captured = [capture] {
        std::atomic<quint32> n{0};
        std::atomic_bool done{false};
        app()->renderThread()->postTask([&] {
            if (QSharedPointer<CaptureManager> m = capture->captureManager()) {
                QMutexLocker lock(&m->mutex);
                n = m->frameCount;
            }
            done = true;
        });
        waitFor([&done] { return done.load(); });
        return n.load();
    };
    if (!waitFor([&captured] { return captured() > 10; }, 20000)) {
        ADD_FAILURE() << "the moving window was not captured";
        app()->renderThread()->removeInputSource(added);
        return -1;
    }
    return added;
}

// Pictures of the recording's video that are the picture before them again, by their
// decoded bytes; -1 when it cannot be read.
FrameCounts recordedRepeats(const QString &file)
{
    const ToolRun hashes = run("ffmpeg", {"-v", "error", "-i", file, "-map", "0:v", "-f", "framemd5", "-"});
    if (hashes.code != 0)
        return {};
    FrameCounts counts;
    counts.frames = 0;
    counts.repeated = 0;
    QString previous;
    for (const QString &line : hashes.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty())
            continue;
        const QString hash = line.section(QLatin1Char(','), -1).trimmed();
        ++counts.frames;
        if (hash == previous)
            ++counts.repeated;
        previous = hash;
    }
    return counts;
}

} // namespace

TEST(LiveEndToEnd, LiveButtonPushesTheSceneAndTheMicrophoneAndStopShowsTheSummary)
{
    ASSERT_NE(studioWindow(), nullptr);
    ASSERT_TRUE(ensureSceneSource());
    EXPECT_EQ(form()->opencloseLive->text(), QStringLiteral("开始直播"));
    const int mark = requestCount();

    const QString name = goLive();
    ASSERT_FALSE(name.isEmpty());
    const int schedule = indexOfRequest("/live/schedule/list", mark);
    const int open = indexOfRequest("/live/show/open", mark);
    ASSERT_GE(schedule, 0);
    EXPECT_GT(open, schedule);
    EXPECT_EQ(form()->opencloseLive->text(), QStringLiteral("结束直播"));
    EXPECT_FALSE(form()->portraitSwitch->isVisible());
    EXPECT_EQ(form()->statisticsStackWidget->currentIndex(), 1);
    EXPECT_TRUE(waitFor([mark] {
        for (const QJsonObject &r : requestsTo("/nimbo.gif", mark))
            if (queryValue(r, "type") == QLatin1String("live_launch_success"))
                return true;
        return false;
    }, 15000)) << "no launch beacon";

    waitFor([] { return false; }, 6000); // some seconds of show
    const int closeMark = requestCount();
    ModalWatch watch(answerStop);
    form()->opencloseLive->click();
    ASSERT_TRUE(waitFor([] { return !app()->state()->living(); }, 20000));
    EXPECT_TRUE(waitFor([&watch] { return watch.count("UILiveDetail") == 1; }, 15000)) << "no summary";
    const int close = indexOfRequest("/live/show/close", closeMark);
    const int config = indexOfRequest("/live/start/config", closeMark);
    const int amount = indexOfRequest("/payment/stream/amount", closeMark);
    ASSERT_GE(close, 0);
    // Both follow the close; they go out together on their own connections, so the
    // stand-in may take either first.
    EXPECT_GT(config, close);
    EXPECT_GT(amount, close);
    EXPECT_EQ(queryValue(standinRequests().at(close), "streamName"), name);
    EXPECT_EQ(form()->opencloseLive->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(form()->chkLicense->isVisible());

    // The ingest closes the recording when the publish ends.
    waitFor([] { return false; }, 1500);
    const QString file = recordFile(name);
    const ToolRun probe = run("ffprobe", {"-v", "error", "-of", "json", "-show_entries",
                                          "stream=codec_name,width,height,sample_rate,channels", file});
    const QJsonArray streams = QJsonDocument::fromJson(probe.out.toUtf8()).object().value("streams").toArray();
    ASSERT_EQ(streams.size(), 2) << probe.out.toStdString() << probe.err.toStdString();
    QJsonObject video, audio;
    for (const QJsonValue &s : streams)
        (s["codec_name"].toString() == "h264" ? video : audio) = s.toObject();
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(video["width"].toInt(), 1280);
    EXPECT_EQ(video["height"].toInt(), 720);
    EXPECT_EQ(audio["codec_name"].toString(), "aac");
    EXPECT_EQ(audio["sample_rate"].toString(), "44100");
    EXPECT_EQ(audio["channels"].toInt(), 2);

    const ToolRun decode = run("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"});
    EXPECT_EQ(decode.code, 0);
    EXPECT_TRUE(decode.err.trimmed().isEmpty()) << decode.err.toStdString();

    // The microphone's tone is in the show, well above silence.
    const ToolRun stats = run("ffmpeg", {"-v", "info", "-i", file, "-map", "0:a", "-af", "astats", "-f", "null", "-"});
    double rms = -1000;
    for (auto it = QRegularExpression("RMS level dB: (-?[0-9.]+|-inf)").globalMatch(stats.err); it.hasNext();) {
        const auto m = it.next();
        rms = m.captured(1) == "-inf" ? -1000 : m.captured(1).toDouble();
    }
    EXPECT_GT(rms, -40.0) << stats.err.right(1500).toStdString();
}

// The push summary tells how many pictures the viewers saw again because no new one
// came: all of a still picture's but the first, fewer once a window that paints every
// 10 ms is captured into the scene.
TEST(LiveEndToEnd, PushSummaryCountsThePicturesNoNewCaptureReplaced)
{
    ASSERT_TRUE(ensureSceneSource());
    const FrameCounts still = liveFrameCounts(4);
    ASSERT_GT(still.frames, 0);
    EXPECT_GT(still.repeated, 0);
    // A still scene is composed once: every picture after the push's first one shows
    // it again (or was skipped, when the encoder fell behind).
    EXPECT_GE(still.repeated + still.skipped, still.frames - 1) << still.repeated << " of " << still.frames;

    PatternWindows moving(PatternWindows::patternwinPath(), {QStringLiteral("--interval"), QStringLiteral("10")});
    const int added = captureWindowInScene(moving);
    ASSERT_GE(added, 0);
    const FrameCounts lively = liveFrameCounts(4);
    app()->renderThread()->removeInputSource(added);
    ASSERT_GT(lively.frames, 0);
    EXPECT_LT(lively.repeatedShare(), still.repeatedShare())
        << lively.repeated << " of " << lively.frames << " against " << still.repeated << " of " << still.frames;
    printf("[repeats] still %d of %d, moving %d of %d\n", still.repeated, still.frames, lively.repeated,
           lively.frames);
}

// A window painted again every 10 ms with what it showed, its picture changing on every
// fifth paint only: the capture brings each paint as a frame, but the viewer sees a new
// picture 20 times a second in a 30 frames a second show. The summary's repeats are the
// recording's: pictures whose decoded bytes are those of the one before.
TEST(LiveEndToEnd, PushSummaryRepeatsAreTheRecordingsRepeats)
{
    ASSERT_TRUE(ensureSceneSource());
    PatternWindows redrawn(PatternWindows::patternwinPath(),
                           {QStringLiteral("--interval"), QStringLiteral("10"), QStringLiteral("--advance"), QStringLiteral("5")});
    const int added = captureWindowInScene(redrawn);
    ASSERT_GE(added, 0);
    QString name;
    const FrameCounts summary = liveFrameCounts(10, &name);
    app()->renderThread()->removeInputSource(added);
    ASSERT_GT(summary.frames, 0);
    waitFor([] { return false; }, 1500); // the ingest closes the recording
    const FrameCounts recorded = recordedRepeats(recordFile(name));
    ASSERT_GT(recorded.frames, summary.frames / 2);
    printf("[repeats] summary %d of %d (skipped %d), recording %d of %d\n", summary.repeated, summary.frames,
           summary.skipped, recorded.repeated, recorded.frames);
    // A third of the pictures at least repeat; a key frame of an unchanged picture
    // decodes a little otherwise than the picture before it, and the recording misses
    // the show's first and last instants: a few frames apart.
    EXPECT_GT(recorded.repeatedShare(), 0.25);
    EXPECT_NEAR(summary.repeatedShare(), recorded.repeatedShare(), 0.04)
        << summary.repeated << " of " << summary.frames << " against " << recorded.repeated << " of "
        << recorded.frames << " in the recording";
}

// The studio's anonymous memory (heap, arenas, mappings of no file), in KB
double anonymousKb()
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Anonymous:"))
            return line.mid(10).trimmed().split(' ').first().toDouble();
    return 0;
}

// Shows that come and go leave nothing behind: what a push took goes back to the system
// at its stop, so after four shows the studio holds what it held after the first, give
// or take a small part of what one show takes.
TEST(LiveEndToEnd, GoLiveStopCyclesGiveTheirMemoryBack)
{
    ASSERT_TRUE(ensureSceneSource());
    double live = 0, first = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
        ASSERT_FALSE(goLive().isEmpty());
        waitFor([] { return false; }, 3000);
        if (cycle == 0)
            live = anonymousKb();
        stopLive();
        waitFor([] { return false; }, 2000); // the push's teardown
        if (cycle == 0)
            first = anonymousKb();
    }
    const double last = anonymousKb();
    printf("[memory] anonymous KB live=%.0f first stop=%.0f fourth stop=%.0f\n", live, first, last);
    ASSERT_GT(live, first);
    EXPECT_LT(last - first, (live - first) / 2) << "the cycles kept " << (last - first) << " KB";
}

// ---- what happens while a show runs

struct LiveScenario
{
    const char *name;
    std::function<void()> test;
};

void heartbeat104RecordsTheNewStreamName()
{
    ASSERT_TRUE(standinScript(QJsonObject{{"path", "/live/show/heartbeat"}, {"times", 1},
                                          {"body", QJsonObject{{"status", 104}, {"message", "renew"}}}}));
    const int mark = requestCount();
    const QString first = goLive();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(waitFor([mark] { return !requestsTo("/live/show/repush", mark).isEmpty(); }, 15000));
    EXPECT_EQ(queryValue(requestsTo("/live/show/repush", mark).first(), "streamName"), first);
    ASSERT_TRUE(waitFor([first] { return LiveInfoManager::GetInstance().streamName != first; }, 10000));
    const QString renewed = LiveInfoManager::GetInstance().streamName;
    EXPECT_TRUE(waitFor([renewed] { return fileSize(recordFile(renewed)) > 40000; }, 30000))
        << "the renewed address was not pushed to";
    // The heartbeat goes on with the new name.
    const int after = requestCount();
    EXPECT_TRUE(waitFor([after, renewed] {
        for (const QJsonObject &r : requestsTo("/live/show/heartbeat", after))
            if (queryValue(r, "streamName") == renewed)
                return true;
        return false;
    }, 10000));
    EXPECT_TRUE(app()->state()->living());
    const int closeMark = requestCount();
    stopLive();
    ASSERT_FALSE(requestsTo("/live/show/close", closeMark).isEmpty());
    EXPECT_EQ(queryValue(requestsTo("/live/show/close", closeMark).first(), "streamName"), renewed);
}

void heartbeat103PromptsThenCloses()
{
    ASSERT_TRUE(standinScript(QJsonObject{{"path", "/live/show/heartbeat"}, {"times", 1},
                                          {"body", QJsonObject{{"status", 103}, {"message", "elsewhere"}}}}));
    const int mark = requestCount();
    int closesAtPrompt = -1;
    ModalWatch watch([&closesAtPrompt, mark](QWidget *w, const QString &texts) {
        if (texts.contains(QStringLiteral("您已在其他设备开播。"))) {
            closesAtPrompt = requestsTo("/live/show/close", mark).size();
            return 1;
        }
        return answerStop(w, texts);
    });
    ASSERT_FALSE(goLive().isEmpty());
    EXPECT_TRUE(waitFor([] { return !app()->state()->living(); }, 20000));
    EXPECT_EQ(closesAtPrompt, 0) << "the prompt comes before the close: " << watch.seen.join("\n").toStdString();
    EXPECT_EQ(requestsTo("/live/show/close", mark).size(), 1);
    EXPECT_TRUE(waitFor([&watch] { return watch.count("UILiveDetail") >= 1; }, 15000));
}

void refusedPublishTellsAndCloses()
{
    // The ingest has no such application: it refuses the publish.
    const QString refused = env("QUILLON_RTMP_URL").replace(QRegularExpression("/live$"), "/nosuchapp") +
                            QStringLiteral("/refused_stream");
    ASSERT_TRUE(standinScript(openReplyWith(refused, QStringLiteral("refused_stream"))));
    const int mark = requestCount();
    ModalWatch watch([](QWidget *w, const QString &texts) {
        if (texts.contains(QStringLiteral("推流启动失败，请重新开播！")))
            return 1;
        return answerStop(w, texts);
    });
    form()->opencloseLive->click();
    ASSERT_TRUE(waitFor([&watch] { return watch.count(QStringLiteral("推流启动失败，请重新开播！")) > 0; }, 40000))
        << watch.seen.join("\n").toStdString();
    EXPECT_TRUE(waitFor([] { return !app()->state()->living(); }, 20000));
    ASSERT_EQ(requestsTo("/live/show/close", mark).size(), 1);
    EXPECT_EQ(queryValue(requestsTo("/live/show/close", mark).first(), "streamName"), QStringLiteral("refused_stream"));
    // The show never went on air: no summary of it.
    waitFor([] { return false; }, 3000);
    EXPECT_EQ(watch.count("UILiveDetail"), 0) << watch.seen.join("\n").toStdString();
}

// A push the server refuses says why beside the failure notice, and the show that never
// went on air is closed on the service without a summary.
void failedPushSaysWhyAndEndsWithoutSummary()
{
    QTcpServer probePort;
    ASSERT_TRUE(probePort.listen(QHostAddress::LocalHost, 0));
    const int closedPort = probePort.serverPort();
    probePort.close();
    RtmpRelay hole(QStringLiteral("127.0.0.1:9"), true);
    ASSERT_GT(hole.port, 0);
    ASSERT_TRUE(liveCa().ok);
    TlsFront untrusted(RtmpRelay::nginxTarget(), liveCa().certFile("selfsigned"), liveCa().keyFile("selfsigned"));
    ASSERT_GT(untrusted.port, 0);
    const struct {
        const char *name;
        QString url;
        const char *reason;
    } cases[] = {
        {"connection refused", QString("rtmp://127.0.0.1:%1/live/failed_stream").arg(closedPort), "原因：推流服务器拒绝了连接"},
        {"unknown host", QStringLiteral("rtmp://no-such-host.invalid/live/failed_stream"), "原因：无法解析推流服务器地址"},
        {"no answer", QString("rtmp://127.0.0.1:%1/live/failed_stream").arg(hole.port), "原因：连接推流服务器超时"},
        {"untrusted certificate", QString("rtmps://localhost:%1/live/failed_stream").arg(untrusted.port),
         "原因：推流服务器的证书不受信任"},
    };
    const QString notice = QStringLiteral("推流启动失败，请重新开播！");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(standinScript(openReplyWith(c.url, QStringLiteral("failed_stream"))));
        const int mark = requestCount();
        ModalWatch watch([notice](QWidget *w, const QString &texts) {
            if (texts.contains(notice))
                return 1;
            return answerStop(w, texts);
        });
        form()->opencloseLive->click();
        ASSERT_TRUE(waitFor([&watch, notice] { return watch.count(notice) > 0; }, 40000))
            << watch.seen.join("\n").toStdString();
        QString box;
        for (const QString &t : watch.seen)
            if (t.contains(notice))
                box = t;
        EXPECT_TRUE(box.contains(QString::fromUtf8(c.reason))) << box.toStdString();
        EXPECT_TRUE(waitFor([] { return !app()->state()->living(); }, 20000));
        EXPECT_EQ(requestsTo("/live/show/close", mark).size(), 1);
        waitFor([] { return false; }, 3000);
        EXPECT_EQ(watch.count("UILiveDetail"), 0) << watch.seen.join("\n").toStdString();
        EXPECT_TRUE(requestsTo("/payment/stream/amount", mark).isEmpty());
        EXPECT_EQ(form()->opencloseLive->text(), QStringLiteral("开始直播"));
    }
}

// rtmps to a server whose certificate the extra CA of the settings vouches for: the push
// goes on air and is recorded, and its summary follows the close.
void trustedRtmpsPushIsRecorded()
{
    ASSERT_TRUE(liveCa().ok);
    TlsFront front(RtmpRelay::nginxTarget(), liveCa().certFile("good"), liveCa().keyFile("good"));
    ASSERT_GT(front.port, 0);
    const QString name = QStringLiteral("tls_stream");
    ASSERT_TRUE(standinScript(openReplyWith(QString("rtmps://localhost:%1/live/%2").arg(front.port).arg(name), name)));
    ModalWatch watch(answerStop); // a failed start's notice is answered too
    ASSERT_EQ(goLive(), name);
    EXPECT_TRUE(waitFor([name] { return fileSize(recordFile(name)) > 40000; }, 30000));
    EXPECT_EQ(watch.count(QStringLiteral("推流启动失败")), 0) << watch.seen.join("\n").toStdString();
    stopLive(&watch);
    EXPECT_TRUE(front.connections().join("\n").contains("publish=yes"));
    waitFor([] { return false; }, 1500); // the ingest closes the recording
    const ToolRun probe = run("ffprobe", {"-v", "error", "-of", "json", "-show_entries", "stream=codec_name",
                                          recordFile(name)});
    EXPECT_TRUE(probe.out.contains("h264") && probe.out.contains("aac")) << probe.out.toStdString();
    EXPECT_TRUE(waitFor([&watch] { return watch.count("UILiveDetail") >= 1; }, 15000));
}

void outageReconnectsAndResumes()
{
    RtmpRelay relay(RtmpRelay::nginxTarget());
    ASSERT_GT(relay.port, 0);
    const QString name = QStringLiteral("relayed_stream");
    ASSERT_TRUE(standinScript(openReplyWith(QString("rtmp://127.0.0.1:%1/live/%2").arg(relay.port).arg(name), name)));
    bool toastSeen = false;
    ModalWatch watch([](QWidget *w, const QString &texts) {
        if (texts.contains(QStringLiteral("是否关闭直播？")))
            return 0; // keep the show
        return answerStop(w, texts);
    });
    ASSERT_EQ(goLive(), name);
    EXPECT_EQ(relay.command("down 35000"), "ok");
    waitFor([&toastSeen] {
        toastSeen = toastSeen || toastShows(QStringLiteral("网络异常，正在重连中"));
        return false;
    }, 36000);
    EXPECT_TRUE(toastSeen) << "no reconnect toast";
    EXPECT_EQ(watch.count(QStringLiteral("是否关闭直播？")), 1) << watch.seen.join("\n").toStdString();
    EXPECT_TRUE(watch.count(QStringLiteral("网络异常，正在重连中")) >= 1);
    ASSERT_TRUE(app()->state()->living());
    // The link is back: the push resumes on it.
    const qint64 before = relay.bytes();
    EXPECT_TRUE(waitFor([&relay, before] { return relay.bytes() > before + 200000; }, 30000));
    EXPECT_TRUE(waitFor([name] { return fileSize(recordFile(name)) > 40000; }, 15000));
    stopLive(&watch);
}

void close500ToastsAndStaysLive()
{
    ASSERT_FALSE(goLive().isEmpty());
    ASSERT_TRUE(standinScript(QJsonObject{{"path", "/live/show/close"}, {"times", 1}, {"status", 500},
                                          {"body", QJsonObject{{"status", 500}, {"message", "busy"}}}}));
    bool toastSeen = false;
    {
        ModalWatch watch(answerStop);
        form()->opencloseLive->click();
        waitFor([&toastSeen] {
            toastSeen = toastShows(QStringLiteral("结束直播失败，请重试"));
            return toastSeen;
        }, 15000);
    }
    EXPECT_TRUE(toastSeen);
    EXPECT_TRUE(app()->state()->living());
    EXPECT_EQ(form()->opencloseLive->text(), QStringLiteral("结束直播"));
    EXPECT_TRUE(form()->opencloseLive->isEnabled());
    // Still pushing; the second try ends it.
    const QString name = LiveInfoManager::GetInstance().streamName;
    const qint64 size = fileSize(recordFile(name));
    EXPECT_TRUE(waitFor([name, size] { return fileSize(recordFile(name)) > size + 20000; }, 15000));
    stopLive();
    EXPECT_FALSE(app()->state()->living());
}

void newLiveBeforeTheAmountDropsTheStaleSummary()
{
    ASSERT_FALSE(goLive().isEmpty());
    ASSERT_TRUE(standinScript(QJsonObject{{"path", "/payment/stream/amount"}, {"times", 1}, {"delay_ms", 5000},
                                          {"body", QJsonObject{{"status", 200}, {"data", QJsonObject{{"sumPayFee", "1.00"}}}}}}));
    ModalWatch watch(answerStop);
    form()->opencloseLive->click();
    ASSERT_TRUE(waitFor([] { return !app()->state()->living(); }, 20000));
    form()->opencloseLive->click(); // a new show while the amount is on its way
    ASSERT_TRUE(waitFor([] { return app()->state()->living(); }, 20000));
    waitFor([] { return false; }, 6500);
    EXPECT_EQ(watch.count("UILiveDetail"), 0) << "a summary of the closed show over the new one";
    form()->opencloseLive->click();
    ASSERT_TRUE(waitFor([] { return !app()->state()->living(); }, 20000));
    EXPECT_TRUE(waitFor([&watch] { return watch.count("UILiveDetail") == 1; }, 15000));
}

// A show whose push cannot start is closed at once and the streamer is told.
void failedPushStartClosesTheShow(const std::function<void()> &arrange, const std::function<void()> &restore)
{
    const QString notice = QStringLiteral("推流启动失败，请重新开播！");
    waitFor([notice] { return !toastShows(notice); }, 8000); // an earlier show's notice fades first
    arrange();
    const int mark = requestCount();
    form()->opencloseLive->click();
    EXPECT_TRUE(waitFor([mark] { return requestsTo("/live/show/close", mark).size() == 1; }, 20000));
    EXPECT_TRUE(toastShows(notice));
    restore();
    EXPECT_FALSE(app()->state()->living());
    EXPECT_EQ(form()->opencloseLive->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(form()->opencloseLive->isEnabled());
    EXPECT_TRUE(form()->chkLicense->isVisible());
}

void nonStreamPushAddressIsRefused()
{
    failedPushStartClosesTheShow(
        [] { standinScript(openReplyWith(QStringLiteral("http://127.0.0.1:9/live/plain"), QStringLiteral("plain"))); },
        [] {});
}

void unopenableVideoOutputClosesTheShow()
{
    // A frame rate of 0 is refused by the video output.
    failedPushStartClosesTheShow([] { AppConfig::instance()->setValue(QStringLiteral("Video/fps"), 0); },
                                 [] { AppConfig::instance()->setValue(QStringLiteral("Video/fps"), 30); });
}

void coreNoticesReachOneHandlerOnlyWhileLive()
{
    const QString text = QStringLiteral("视频编码异常，观众可能看不到画面");
    ModalWatch watch([text](QWidget *w, const QString &texts) {
        if (texts.contains(text))
            return 0; // 取消: the show goes on
        return answerStop(w, texts);
    });
    ASSERT_FALSE(goLive().isEmpty()); // not the first show of this studio
    NotifyBridge::postError(2, 4, text.toUtf8().constData());
    waitFor([] { return false; }, 2000);
    EXPECT_EQ(watch.count(text), 1);
    EXPECT_TRUE(app()->state()->living());
    stopLive(&watch);
    NotifyBridge::postError(2, 4, text.toUtf8().constData());
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(watch.count(text), 1) << "a notice reached the window after the show";
}

class LiveScenarios : public ::testing::TestWithParam<LiveScenario>
{
};

TEST_P(LiveScenarios, Behaves)
{
    ASSERT_TRUE(ensureSceneSource());
    ASSERT_FALSE(app()->state()->living());
    GetParam().test();
    stopLive(); // whatever happened, the next scenario starts without a show
    EXPECT_FALSE(app()->state()->living());
}

INSTANTIATE_TEST_SUITE_P(
    Live, LiveScenarios,
    ::testing::Values(LiveScenario{"Heartbeat104RecordsTheNewStreamName", heartbeat104RecordsTheNewStreamName},
                      LiveScenario{"Heartbeat103PromptsThenCloses", heartbeat103PromptsThenCloses},
                      LiveScenario{"RefusedPublishTellsAndCloses", refusedPublishTellsAndCloses},
                      LiveScenario{"FailedPushSaysWhyAndEndsWithoutSummary", failedPushSaysWhyAndEndsWithoutSummary},
                      LiveScenario{"TrustedRtmpsPushIsRecorded", trustedRtmpsPushIsRecorded},
                      LiveScenario{"OutageOf35sReconnectsAndResumes", outageReconnectsAndResumes},
                      LiveScenario{"Close500ToastsAndStaysLive", close500ToastsAndStaysLive},
                      LiveScenario{"NewLiveBeforeTheAmountDropsTheStaleSummary", newLiveBeforeTheAmountDropsTheStaleSummary},
                      LiveScenario{"NonStreamPushAddressIsRefused", nonStreamPushAddressIsRefused},
                      LiveScenario{"UnopenableVideoOutputClosesTheShow", unopenableVideoOutputClosesTheShow},
                      LiveScenario{"CoreNoticesReachOneHandlerOnlyWhileLive", coreNoticesReachOneHandlerOnlyWhileLive}),
    [](const ::testing::TestParamInfo<LiveScenario> &caseInfo) { return std::string(caseInfo.param.name); });
