// The studio's own cost against the ffmpeg program, both capturing the same moving
// 1920x1080 screen (a test pattern played full screen over the studio, as a game or a
// film would be) at 1280x720 30 fps, 3000 kbps,
// x264 veryfast with 4 threads, a 440 Hz tone, to the same nginx-rtmp. CPU seconds
// of the whole process tree (the studio's web render processes too) per second, in
// interleaved rounds:
//   studio_preview  the studio signed in, one monitor source, not live
//   studio_live     the same, live, the renderer's own choice of path (on a software
//                   rasteriser the screen scaled and converted in memory)
//   studio_live_gl  the same, live, the scene composed by GL and read back
//   ffmpeg_push     ffmpeg -f x11grab of a 1280x720 region, pushed
//   ffmpeg_scaled   ffmpeg -f x11grab of the whole 1920x1080 screen scaled to 1280x720
//   ffmpeg_grab     ffmpeg -f x11grab of the whole screen to the null muxer
// then the ratios, the capture's grabs left out because every frame it had was still held,
// and per live the frames the push's frame clock repeated or dropped,
// the push summary's frames and repeated pictures, the distinct pictures per second of
// the studio's recording and of ffmpeg_push's (ffmpeg's mpdecimate, same thresholds
// both sides) and the packets of the recording that share or go back in time. Printed, never
// judged. Run by hand: bench/studio_cost_bench.sh build (it plays the moving screen).
// QUILLON_BENCH_SECONDS (default 20) sets each phase's length, QUILLON_BENCH_ROUNDS
// (default 3) the rounds.
#include "StudioBenchSupport.h"
#include "StudioDevConfig.h"
#include "StudioHarness.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "account/LiveInfoManager.h"
#include "app/Application.h"
#include "config/AppConfig.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/graphics/RenderThread.h"
#include "platform/utility/Util.h"
#include "sources/capture/CaptureSource.h"
#include "sources/capture/LegacyCapture.h"
#include "sources/wgc/Fenestrel.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <map>
#include <vector>

using namespace testsupport;

namespace {

int setting(const char *name, int fallback)
{
    bool ok = false;
    const int v = env(name).toInt(&ok);
    return ok && v > 0 ? v : fallback;
}

const int kSeconds = setting("QUILLON_BENCH_SECONDS", 20);
const int kRounds = setting("QUILLON_BENCH_ROUNDS", 3);

const bool prepared = prepareStudio([] {
    writeStudioDevConfig("pingbackUidWaitMs=200\n");
    writeBenchVideoSettings(QSize(1280, 720), 3000);
    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    const QString monitor = monitors.empty() ? QString() : monitors.front().name;
    // the 1920x1080 screen fitted into the 1280x720 canvas, as "add a monitor" places it
    writeOneSourceScene(QJsonObject{{"type", 2},
                                    {"prototype", "Spectrel"},
                                    {"name", QStringLiteral("monitor")},
                                    {"visible", true},
                                    {"locked", false},
                                    {"position", QJsonArray{640, 360, 0}},
                                    {"scale", QJsonArray{2.0 / 3.0, 2.0 / 3.0, 1}},
                                    {"rotation", 0},
                                    {"captureConfig", QJsonObject{{"title", monitor}, {"cursor", true}}}});
    useSineMicrophone();
    // the webcam of the camera scene: a virtual 640x360 camera
    QSaveFile vcam(QDir(scratchDir()).filePath(QStringLiteral("bench-vcam.json")));
    if (vcam.open(QIODevice::WriteOnly)) {
        const QJsonObject camera{{"name", "Bench Cam"}, {"formats", QJsonArray{"NV12"}},
                                 {"sizes", QJsonArray{QJsonArray{640, 360}}}, {"rates", QJsonArray{30}}};
        vcam.write(QJsonDocument(QJsonObject{{"devices", QJsonArray{camera}}}).toJson());
        vcam.commit();
        qputenv("QUILLON_VCAM", vcam.fileName().toLocal8Bit());
    }
});

// CPU seconds (user + system) of this process and every process below it that is
// alive now; reaped children are left out, they are measured on their own.
double treeCpuSeconds()
{
    const double tick = double(sysconf(_SC_CLK_TCK));
    double sum = 0;
    for (const TreeProcess &p : processTree())
        sum += (p.fields.at(11).toDouble() + p.fields.at(12).toDouble()) / tick;
    return sum;
}

// The newest value of key= in the studio's logs
QString lastLogged(const QString &key)
{
    QString value = QStringLiteral("unknown");
    QDirIterator it(Util::getLogPath(), {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = QRegularExpression(key + QStringLiteral("=(\\d+)")).globalMatch(text); m.hasNext();)
            value = m.next().captured(1);
    }
    return value;
}

// Video packets of a recording whose time does not rise
int packetsOutOfOrder(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v", "-show_entries", "packet=dts",
                                            "-of", "csv=p=0", file});
    probe.waitForFinished(60000);
    qint64 previous = LLONG_MIN;
    int bad = 0;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const qint64 dts = line.trimmed().toLongLong(&ok);
        if (!ok)
            continue;
        if (dts <= previous)
            ++bad;
        previous = dts;
    }
    return bad;
}

// Pictures per second of a recording that differ from the one before, and all its
// pictures per second, as ffmpeg's mpdecimate (default thresholds) tells them apart
struct Distinct
{
    double distinct = 0, all = 0;
};

Distinct distinctPictures(const QString &file)
{
    auto count = [&file](const QStringList &filter) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{"-v", "error", "-i", file, "-map", "0:v"} + filter
                         + QStringList{"-f", "framemd5", "-"});
        ffmpeg.waitForFinished(300000);
        int n = 0;
        for (const QByteArray &line : ffmpeg.readAllStandardOutput().split('\n'))
            n += !line.isEmpty() && !line.startsWith('#') ? 1 : 0;
        return n;
    };
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    probe.waitForFinished(60000);
    const double seconds = probe.readAllStandardOutput().trimmed().toDouble();
    Distinct d;
    if (seconds <= 0)
        return d;
    d.distinct = count({"-vf", "mpdecimate", "-vsync", "vfr"}) / seconds;
    d.all = count({}) / seconds;
    return d;
}

// CPU seconds per second of an ffmpeg run with the given input and output options
double ffmpegCost(const QStringList &input, const QStringList &output)
{
    QStringList args{"-f", "%U %S", "ffmpeg", "-v", "error", "-f", "x11grab", "-framerate", "30"};
    args << input << QStringList{"-t", QString::number(kSeconds)} << output; // -t after every input
    QProcess ffmpeg;
    QElapsedTimer wall;
    wall.start();
    ffmpeg.start(QStringLiteral("/usr/bin/time"), args);
    while (!ffmpeg.waitForFinished(100))
        QApplication::processEvents();
    const double seconds = wall.elapsed() / 1000.0;
    const QString err = QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
    const QStringList times = err.split('\n').last().split(' ');
    const double cpu = times.size() == 2 ? times[0].toDouble() + times[1].toDouble() : 0.0;
    // a reference that did not run its whole length measures nothing
    if (ffmpeg.exitCode() != 0 || seconds < kSeconds * 0.9) {
        printf("ffmpeg_failed exit=%d seconds=%.1f %s\n", ffmpeg.exitCode(), seconds, err.right(600).toUtf8().constData());
        return 0.0;
    }
    return cpu / seconds;
}

// ffmpeg's pulse input stalls its x11grab input here (a few frames a second): the tone
// comes from its own generator, at its own pace
QStringList grabWithSine(const QString &size)
{
    return QStringList{"-video_size", size, "-i", env("DISPLAY"), "-re", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100"};
}

QStringList pushOutput(const QString &stream, const QStringList &filter)
{
    return filter
           + QStringList{"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-profile:v", "main",
                         "-pix_fmt", "yuv420p", "-threads", "4", "-b:v", "3000k", "-maxrate", "3000k", "-bufsize",
                         "3000k", "-g", "60", "-bf", "0", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-ar", "44100",
                         "-f", "flv", rtmpUrl() + QLatin1Char('/') + stream};
}

// Grabs the monitor source's capture left out so far, every segment being held
quint64 skippedGrabs()
{
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    if (!renderer)
        return 0;
    std::atomic<quint64> skipped{0};
    std::atomic_bool done{false};
    renderer->postTask([renderer, &skipped, &done] {
        for (const Graphics::InputSourceInfo &info : renderer->inputSourceInfos()) {
            auto *capture = dynamic_cast<Spectrel *>(renderer->findInputSource(info.id));
            const QSharedPointer<CaptureManager> manager = capture ? capture->captureManager() : nullptr;
            if (manager && manager->wgc)
                skipped += manager->wgc->skippedGrabs();
        }
        done = true;
    });
    waitFor([&done] { return done.load(); });
    return skipped.load();
}

double studioCost()
{
    const double cpu0 = treeCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    pause(kSeconds * 1000);
    return (treeCpuSeconds() - cpu0) / (wall.elapsed() / 1000.0);
}

struct LiveRound
{
    double cost = 0;
    QString pictures, repeated, dropped;
    QString summaryFrames, summaryRepeated, summaryMs;
    Distinct recording;
    int outOfOrder = -1;
};

LiveRound studioLive(bool gl)
{
    LiveRound r;
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    if (!renderer)
        return r;
    if (gl)
        renderer->setFramePacking(Graphics::RenderThread::FramePacking::Cpu);
    studioForm()->opencloseLive->click();
    if (!waitFor([] { return studio()->state()->living(); }, 20000))
        return r;
    pause(2000); // connected
    r.cost = studioCost();
    const QString name = LiveInfoManager::GetInstance().streamName;
    studioForm()->opencloseLive->click();
    waitFor([] { return !studio()->state()->living(); }, 20000);
    pause(3000); // the ingest closes the recording
    r.pictures = lastLogged(QStringLiteral("pictures"));
    r.repeated = lastLogged(QStringLiteral("repeated"));
    r.dropped = lastLogged(QStringLiteral("dropped"));
    r.summaryFrames = lastLogged(QStringLiteral("video_frames"));
    r.summaryRepeated = lastLogged(QStringLiteral("repeated_frames"));
    r.summaryMs = lastLogged(QStringLiteral("duration_ms"));
    r.recording = distinctPictures(env("QUILLON_RTMP_RECORD_DIR") + QLatin1Char('/') + name + QStringLiteral(".flv"));
    r.outOfOrder = packetsOutOfOrder(env("QUILLON_RTMP_RECORD_DIR") + QLatin1Char('/') + name + QStringLiteral(".flv"));
    renderer->setFramePacking(Graphics::RenderThread::FramePacking::Automatic);
    return r;
}

// of the rounds that measured something
double mean(const std::vector<double> &v)
{
    double s = 0;
    int n = 0;
    for (double x : v) {
        if (x > 0) {
            s += x;
            ++n;
        }
    }
    return n ? s / n : 0;
}

// The studio up with its scene; the script starts the moving screen now, over the
// studio's window. False when the bench does not run through its script.
bool studioUnderMovingScreen()
{
    pause(3000); // start-up prompts
    if (!waitFor([] { return studioForm()->inputSources->count() > 0; }, 20000))
        return false;
    QFile ready(env("QUILLON_BENCH_READY"));
    if (!ready.open(QIODevice::WriteOnly))
        return false;
    ready.close();
    pause(5000);
    return true;
}

} // namespace

TEST(StudioLiveBench, StudioCostAgainstFfmpegX11grab)
{
    ASSERT_TRUE(prepared);
    Answerer answerer;
    ASSERT_TRUE(studioUnderMovingScreen()) << "run it through bench/studio_cost_bench.sh";

    std::map<QString, std::vector<double>> cost;
    std::vector<LiveRound> lives;
    for (int round = 0; round < kRounds; ++round) {
        cost["studio_preview"].push_back(studioCost());
        const LiveRound live = studioLive(false);
        lives.push_back(live);
        cost["studio_live"].push_back(live.cost);
        const LiveRound gl = studioLive(true);
        cost["studio_live_gl"].push_back(gl.cost);
        cost["ffmpeg_push"].push_back(
            ffmpegCost(grabWithSine(QStringLiteral("1280x720")), pushOutput(QStringLiteral("ref%1").arg(round), {})));
        pause(3000); // the ingest closes the recording
        const Distinct reference = distinctPictures(env("QUILLON_RTMP_RECORD_DIR") + QStringLiteral("/ref%1.flv").arg(round));
        cost["ffmpeg_scaled"].push_back(ffmpegCost(grabWithSine(QStringLiteral("1920x1080")),
                                                   pushOutput(QStringLiteral("refs%1").arg(round),
                                                              {"-vf", "scale=1280:720"})));
        cost["ffmpeg_grab"].push_back(
            ffmpegCost({"-video_size", "1920x1080", "-i", env("DISPLAY")}, {"-f", "null", "-"}));
        printf("round=%d studio_preview=%.3f studio_live=%.3f studio_live_gl=%.3f ffmpeg_push=%.3f ffmpeg_scaled=%.3f "
               "ffmpeg_grab=%.3f cpu_s_per_s capture_grabs_skipped=%llu\n",
               round + 1, cost["studio_preview"].back(), cost["studio_live"].back(), cost["studio_live_gl"].back(),
               cost["ffmpeg_push"].back(), cost["ffmpeg_scaled"].back(), cost["ffmpeg_grab"].back(),
               static_cast<unsigned long long>(skippedGrabs()));
        for (const auto &l : {std::make_pair("live", &live), std::make_pair("live_gl", &gl)})
            printf("round=%d %s_pictures=%s %s_repeated=%s %s_dropped=%s %s_recording_packets_out_of_order=%d\n",
                   round + 1, l.first, l.second->pictures.toUtf8().constData(), l.first,
                   l.second->repeated.toUtf8().constData(), l.first, l.second->dropped.toUtf8().constData(), l.first,
                   l.second->outOfOrder);
        printf("round=%d summary_video_frames=%s summary_repeated_frames=%s summary_duration_ms=%s "
               "studio_distinct_per_s=%.1f studio_pictures_per_s=%.1f ffmpeg_distinct_per_s=%.1f "
               "ffmpeg_pictures_per_s=%.1f\n",
               round + 1, live.summaryFrames.toUtf8().constData(), live.summaryRepeated.toUtf8().constData(),
               live.summaryMs.toUtf8().constData(), live.recording.distinct, live.recording.all, reference.distinct,
               reference.all);
        fflush(stdout);
    }

    auto ratio = [&cost](const char *a, const char *b) {
        const double d = mean(cost[b]);
        return d > 0 ? mean(cost[a]) / d : 0.0;
    };
    printf("studio_cost rounds=%d seconds=%d studio_preview=%.3f studio_live=%.3f studio_live_gl=%.3f "
           "ffmpeg_push=%.3f ffmpeg_scaled=%.3f ffmpeg_grab=%.3f\n",
           kRounds, kSeconds, mean(cost["studio_preview"]), mean(cost["studio_live"]), mean(cost["studio_live_gl"]),
           mean(cost["ffmpeg_push"]), mean(cost["ffmpeg_scaled"]), mean(cost["ffmpeg_grab"]));
    printf("studio_ratios live_over_ffmpeg_push=%.3f live_over_ffmpeg_scaled=%.3f live_gl_over_ffmpeg_push=%.3f "
           "live_gl_over_live=%.3f preview_over_ffmpeg_grab=%.3f\n",
           ratio("studio_live", "ffmpeg_push"), ratio("studio_live", "ffmpeg_scaled"),
           ratio("studio_live_gl", "ffmpeg_push"), ratio("studio_live_gl", "studio_live"),
           ratio("studio_preview", "ffmpeg_grab"));
}

namespace {

// The scenes streamers use, on the 1280x720 canvas: the monitor fitted to it, a
// 320x180 still logo (soft alpha edges) in the top right corner, a 480x270 window
// (a second player, at the screen's bottom right) in the bottom left corner.
const char *const kWindowTitle = "Bench Window";
const int kWindowLeft = 1400, kWindowTop = 780;   // on the 1920x1080 screen
const int kPictureLeft = 940, kPictureTop = 20;   // on the canvas
const int kWindowPlaceLeft = 20, kWindowPlaceTop = 430;

QString benchPicture()
{
    const QString path = QDir(scratchDir()).filePath(QStringLiteral("bench_logo.png"));
    QImage logo(320, 180, QImage::Format_ARGB32);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            const int edge = std::min(std::min(x, 319 - x), std::min(y, 179 - y));
            logo.setPixelColor(x, y, QColor(240, 80 + x / 2, 40 + y, std::min(255, edge * 16)));
        }
    logo.save(path);
    return path;
}

QJsonObject placedSource(const QString &prototype, int type, const QString &name, double cx, double cy, double scale,
                         const QJsonObject &own)
{
    QJsonObject o{{"type", type},           {"prototype", prototype},
                  {"name", name},           {"visible", true},
                  {"locked", false},        {"position", QJsonArray{cx, cy, 0}},
                  {"scale", QJsonArray{scale, scale, 1}}, {"rotation", 0}};
    for (auto it = own.begin(); it != own.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Scene 4: the monitor with the virtual camera, beauty on, at 320x180 in the bottom
// right corner
constexpr int kCameraScene = 4;
const int kCameraLeft = 940, kCameraTop = 520;

QJsonArray benchScene(int layers, const QString &picture)
{
    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    const QString monitor = monitors.empty() ? QString() : monitors.front().name;
    QJsonArray scene{placedSource("Spectrel", 2, "monitor", 640, 360, 2.0 / 3.0,
                                  {{"captureConfig", QJsonObject{{"title", monitor}, {"cursor", true}}}})};
    if (layers == kCameraScene) {
        scene.append(placedSource("Ocellix", 1, "camera", kCameraLeft + 160, kCameraTop + 90, 0.5,
                                  {{"cameraConfig", QJsonObject{{"cameraName", "Bench Cam"},
                                                                {"resolution", QJsonArray{640, 360}}}},
                                   {"beautyParams", QJsonObject{{"enabled", true}}}}));
        return scene;
    }
    if (layers > 1)
        scene.append(placedSource("Pictora", 0, "logo", kPictureLeft + 160, kPictureTop + 90, 1, {{"path", picture}}));
    if (layers > 2) {
        QJsonObject window{{"title", kWindowTitle}, {"cursor", false}};
        for (const LegacyCapture::Window &w : LegacyCapture::getWindows()) {
            if (w.title == QLatin1String(kWindowTitle))
                window = QJsonObject{{"exe", w.exe}, {"title", w.title}, {"class", w.className}, {"cursor", false}};
        }
        scene.append(placedSource("Spectrel", 2, "window", kWindowPlaceLeft + 240, kWindowPlaceTop + 135, 1,
                                  {{"captureConfig", window}}));
    }
    return scene;
}

// ffmpeg's push of the same scene: the screen scaled to the canvas, the logo and the
// window's region of the screen (cut from the same grab: a second x11grab input halves
// ffmpeg's frame rate) laid over it
double ffmpegSceneCost(int layers, const QString &picture, int round)
{
    QStringList input = grabWithSine(QStringLiteral("1920x1080"));
    QString graph = layers == 3 ? QStringLiteral("[0:v]split[screen][grab];[screen]scale=1280:720[v0];"
                                                 "[grab]crop=480:270:%1:%2[window]")
                                      .arg(kWindowLeft)
                                      .arg(kWindowTop)
                                : QStringLiteral("[0:v]scale=1280:720[v0]");
    if (layers == kCameraScene) {
        // a generated picture of the camera's size in its place (ffmpeg has no beauty pass)
        input << QStringList{"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30"};
        graph += QStringLiteral(";[2:v]scale=320:180[cam];[v0][cam]overlay=%1:%2,format=yuv420p[out]")
                     .arg(kCameraLeft)
                     .arg(kCameraTop);
        return ffmpegCost(input, pushOutput(QStringLiteral("scene%1_%2").arg(layers).arg(round),
                                            {"-filter_complex", graph, "-map", "[out]", "-map", "1:a"}));
    }
    if (layers > 1) {
        input << QStringList{"-loop", "1", "-framerate", "30", "-i", picture};
        graph += QStringLiteral(";[v0][2:v]overlay=%1:%2[v1]").arg(kPictureLeft).arg(kPictureTop);
    }
    if (layers > 2)
        graph += QStringLiteral(";[v1][window]overlay=%1:%2[v2]").arg(kWindowPlaceLeft).arg(kWindowPlaceTop);
    graph += QStringLiteral(";[v%1]format=yuv420p[out]").arg(layers - 1);
    return ffmpegCost(input, pushOutput(QStringLiteral("scene%1_%2").arg(layers).arg(round),
                                        {"-filter_complex", graph, "-map", "[out]", "-map", "1:a"}));
}

// The scene's sources that have shown a picture, so a source that found nothing to
// show (a window not found) is seen
int sourcesWithPictures()
{
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    std::atomic<int> shown{0};
    std::atomic_bool done{false};
    renderer->postTask([renderer, &shown, &done] {
        for (const Graphics::InputSourceInfo &info : renderer->inputSourceInfos()) {
            Graphics::InputSource *s = renderer->findInputSource(info.id);
            shown += s && s->hasPicture() ? 1 : 0;
        }
        done = true;
    });
    waitFor([&done] { return done.load(); });
    return shown.load();
}

// The studio's window over the players while its preview is measured (a covered
// preview is not drawn), under them again after
double previewCost(bool gl)
{
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    if (gl)
        renderer->setFramePacking(Graphics::RenderThread::FramePacking::Cpu);
    studioWindow()->window()->raise();
    pause(2000);
    const double cost = studioCost();
    studioWindow()->window()->lower();
    renderer->setFramePacking(Graphics::RenderThread::FramePacking::Automatic);
    pause(1000);
    return cost;
}

} // namespace

// Each scene in turn, per round: the studio's preview and live with the renderer's own
// choice (on a software rasteriser a scene of upright sources composed in memory) and
// with the scene composed by GL and read back (_gl, as before the memory composition),
// and ffmpeg pushing the same scene with its overlay filter. Run through
// bench/studio_cost_bench.sh build scenes, which plays the screen and the window.
TEST(StudioLiveBench, SceneCostAgainstFfmpegOverlay)
{
    ASSERT_TRUE(prepared);
    Answerer answerer;
    ASSERT_TRUE(studioUnderMovingScreen()) << "run it through bench/studio_cost_bench.sh build scenes";
    const QString picture = benchPicture();
    Graphics::RenderThread *renderer = Graphics::RenderThread::instance();
    ASSERT_TRUE(renderer);
    const char *names[] = {"", "monitor", "monitor_picture", "monitor_picture_window", "monitor_beauty_camera"};
    // QUILLON_BENCH_SCENES: the scenes to run, by number (default all: 1234)
    const QString scenes = env("QUILLON_BENCH_SCENES").isEmpty() ? QStringLiteral("1234") : env("QUILLON_BENCH_SCENES");
    std::map<QString, std::vector<double>> cost;
    for (int round = 0; round < kRounds; ++round) {
        for (int layers = 1; layers <= kCameraScene; ++layers) {
            if (!scenes.contains(QString::number(layers)))
                continue;
            const QString name = QString::fromLatin1(names[layers]);
            renderer->loadInputSources(benchScene(layers, picture));
            pause(3000);
            cost[name + "/preview"].push_back(previewCost(false));
            const QString inMemory = lastLogged(QStringLiteral("memory"));
            const int shown = sourcesWithPictures();
            cost[name + "/preview_gl"].push_back(previewCost(true));
            const LiveRound live = studioLive(false);
            const LiveRound gl = studioLive(true);
            cost[name + "/live"].push_back(live.cost);
            cost[name + "/live_gl"].push_back(gl.cost);
            cost[name + "/ffmpeg"].push_back(ffmpegSceneCost(layers, picture, round));
            pause(3000); // the ingest closes the recording
            const Distinct reference = distinctPictures(env("QUILLON_RTMP_RECORD_DIR")
                                                        + QStringLiteral("/scene%1_%2.flv").arg(layers).arg(round));
            printf("round=%d scene=%s preview=%.3f preview_gl=%.3f live=%.3f live_gl=%.3f ffmpeg_overlay=%.3f "
                   "cpu_s_per_s sources=%d shown=%d in_memory=%s pictures_per_s live=%.1f live_gl=%.1f ffmpeg=%.1f\n",
                   round + 1, names[layers], cost[name + "/preview"].back(), cost[name + "/preview_gl"].back(),
                   cost[name + "/live"].back(), cost[name + "/live_gl"].back(), cost[name + "/ffmpeg"].back(),
                   int(renderer->inputSourceInfos().size()), shown, inMemory.toUtf8().constData(), live.recording.all, gl.recording.all, reference.all);
            fflush(stdout);
        }
    }
    for (int layers = 1; layers <= kCameraScene; ++layers) {
        if (!scenes.contains(QString::number(layers)))
            continue;
        const QString name = QString::fromLatin1(names[layers]);
        const double ffmpeg = mean(cost[name + "/ffmpeg"]);
        auto over = [ffmpeg](double v) { return ffmpeg > 0 ? v / ffmpeg : 0.0; };
        printf("scene_cost scene=%s rounds=%d seconds=%d preview=%.3f preview_gl=%.3f live=%.3f live_gl=%.3f "
               "ffmpeg_overlay=%.3f live_over_ffmpeg=%.3f live_gl_over_ffmpeg=%.3f\n",
               names[layers], kRounds, kSeconds, mean(cost[name + "/preview"]), mean(cost[name + "/preview_gl"]),
               mean(cost[name + "/live"]), mean(cost[name + "/live_gl"]), ffmpeg, over(mean(cost[name + "/live"])),
               over(mean(cost[name + "/live_gl"])));
    }
}
