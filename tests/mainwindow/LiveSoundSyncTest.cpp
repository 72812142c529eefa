// Sound and picture in step for a whole show: a window that flashes once a second
// while a beep starts at the same instant, alternately in the system sound and in the
// microphone, captured by the running studio, pushed live to nginx-rtmp for two
// minutes with the studio stopped for 300 ms in the middle; the recording's flash
// frames against its beep onsets, through ffmpeg.
#include "StudioDevConfig.h"
#include "StudioHarness.h"
#include "StudioLive.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "ui_UIMainWindow.h"

#include "config/AppConfig.h"
#include "platform/graphics/RenderThread.h"
#include "scene/UIInputSourceListWidget.h"
#include "sources/capture/CaptureSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

using namespace testsupport;

namespace {

constexpr int kFps = 30;
constexpr int kLiveSeconds = 120;

QString pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The microphone is a real source fed by a second sink (what the stimulus plays into
// that sink is what the microphone hears); the system sound is the default sink.
const bool prepared = prepareStudio([] {
    writeStudioDevConfig("pingbackUidWaitMs=200\n");
    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("Video/frameSize"), QSize(1280, 720));
    config->setValue(QStringLiteral("Video/fps"), kFps);
    config->setValue(QStringLiteral("Video/bitrate"), 2500);
    config->setValue(QStringLiteral("App/streamMode"), 0);
    config->sync();
    writePictureScene(QDir(scratchDir()).filePath(QStringLiteral("sync_scene.png")), QColor(40, 40, 40),
                      QColor(60, 60, 60));
    pactl({"load-module", "module-null-sink", "sink_name=quillon_micsink", "rate=48000"});
    pactl({"load-module", "module-remap-source", "source_name=quillon_mic",
           "master=quillon_micsink.monitor"});
    pactl({"set-default-source", "quillon_mic"});
});


struct Frame
{
    double t;
    double mean;
};

// Mean brightness of every video frame of the recording, on the recording's times.
std::vector<Frame> frameBrightness(const QString &file)
{
    const ToolRun r = run("ffmpeg", {"-v", "info", "-copyts", "-i", file, "-map", "0:v", "-vf",
                                 "scale=64:36,format=gray,showinfo", "-f", "null", "-"});
    std::vector<Frame> out;
    static const QRegularExpression line(QStringLiteral("pts_time:\\s*([0-9.]+).*mean:\\[([0-9.]+)"));
    for (const QString &l : r.err.split('\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            out.push_back({m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return out;
}

// Times at which a beep of the given pitch starts in the recording's sound.
std::vector<double> beepOnsets(const QString &file, int hz)
{
    // Two narrow band passes keep the other pitch 30 dB down.
    const QString filter = QStringLiteral("bandpass=f=%1:width_type=h:w=200,bandpass=f=%1:width_type=h:w=200,"
                                          "silencedetect=n=-26dB:d=0.4").arg(hz);
    const ToolRun r = run("ffmpeg", {"-v", "info", "-copyts", "-i", file, "-map", "0:a", "-af", filter,
                                 "-f", "null", "-"});
    std::vector<double> out;
    static const QRegularExpression line(QStringLiteral("silence_end:\\s*([0-9.]+)"));
    for (const QString &l : r.err.split('\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            out.push_back(m.captured(1).toDouble());
    }
    return out;
}

struct Pair
{
    double flash;
    double offsetMs; // sound after picture
};

// Each flash of the picture with the beep that starts within 400 ms of it.
std::vector<Pair> pairs(const std::vector<double> &flashes, const std::vector<double> &beeps)
{
    std::vector<Pair> out;
    for (double f : flashes) {
        double best = 1e9;
        for (double b : beeps)
            if (std::fabs(b - f) < std::fabs(best))
                best = b - f;
        if (std::fabs(best) < 0.4)
            out.push_back({f, best * 1000.0});
    }
    return out;
}

double slopeMsPerMinute(const std::vector<Pair> &p)
{
    if (p.size() < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Pair &q : p) {
        sx += q.flash;
        sy += q.offsetMs;
        sxx += q.flash * q.flash;
        sxy += q.flash * q.offsetMs;
    }
    const double n = double(p.size());
    return (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60.0;
}

void report(const char *what, const std::vector<Pair> &all, double first, double stall, double last)
{
    auto window = [&all](double from, double to) {
        std::vector<double> v;
        for (const Pair &p : all)
            if (p.flash >= from && p.flash < to)
                v.push_back(p.offsetMs);
        return v;
    };
    const double limit = 1000.0 / kFps + 10.0;
    const struct {
        const char *name;
        std::vector<double> offsets;
    } windows[] = {{"start", window(first, first + 12)},
                   {"after the stall", window(stall + 2, stall + 14)},
                   // the show's last seconds are cut by the stop itself
                   {"end", window(last - 14, last - 2)}};
    for (const auto &w : windows) {
        QStringList text;
        for (double o : w.offsets)
            text << QString::number(o, 'f', 1);
        printf("[sync] %s %s: %s ms\n", what, w.name, qPrintable(text.join(", ")));
        EXPECT_GE(w.offsets.size(), 3u) << what << " " << w.name;
        for (double o : w.offsets)
            EXPECT_LE(std::fabs(o), limit) << what << " " << w.name << " offset " << o << " ms";
    }
    printf("[sync] %s drift: %.1f ms per minute over %zu flashes\n", what, slopeMsPerMinute(all),
           all.size());
}

} // namespace

TEST(LiveSoundSync, FlashAndBeepStayTogetherForTheWholeShowAndAfterAStall)
{
    ASSERT_NE(studioWindow(), nullptr);
    settleStartupPrompts();

    QProcess stimulus;
    stimulus.start(env("QUILLON_BINARY_DIR") + QStringLiteral("/bin/flashbeep"),
                   {env("QUILLON_PULSE_SINK"), QStringLiteral("quillon_micsink"), "640", "360"});
    ASSERT_TRUE(stimulus.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&stimulus] { return stimulus.canReadLine(); }, 10000)) << "flashbeep did not start";

    // The flashing window, captured, fills the scene.
    void *target = nullptr;
    ASSERT_TRUE(waitFor([&target] {
        for (const Spectrel::Window &w : Spectrel::availableWindows())
            if (w.name.contains(QStringLiteral("quillon-flashbeep")))
                target = w.handle;
        return target != nullptr;
    }, 10000));
    QVariant handle;
    for (const Spectrel::Window &w : Spectrel::availableWindows())
        if (w.handle == target)
            handle = w.target;
    auto *capture = new Spectrel;
    capture->openWindow(handle, false, false);
    studio()->renderThread()->addInputSource(capture);
    studioForm()->inputSources->addItem(capture->id(), int(Graphics::InputSourceType::Capture),
                                        QStringLiteral("quillon-flashbeep"), true, false, false);

    const QString name = goLive();
    ASSERT_FALSE(name.isEmpty());
    waitFor([] { return false; }, kLiveSeconds / 2 * 1000);
    // The whole studio stops for 300 ms.
    QProcess::execute(QStringLiteral("sh"), {"-c", QStringLiteral("kill -STOP %1; sleep 0.3; kill -CONT %1").arg(getpid())});
    waitFor([] { return false; }, kLiveSeconds / 2 * 1000);
    stopLive();
    stimulus.kill();
    stimulus.waitForFinished(3000);
    waitFor([] { return false; }, 1500);

    const QString file = recordFile(name);
    const std::vector<Frame> frames = frameBrightness(file);
    ASSERT_GT(frames.size(), size_t(kFps * (kLiveSeconds - 10)));
    double lo = 1e9, hi = -1e9;
    for (const Frame &f : frames) {
        lo = std::min(lo, f.mean);
        hi = std::max(hi, f.mean);
    }
    ASSERT_GT(hi - lo, 10.0) << "the flashes are not in the picture";
    const double mid = (lo + hi) / 2;
    std::vector<double> flashes;
    double stall = frames.front().t + kLiveSeconds / 2.0, widest = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i - 1].mean < mid && frames[i].mean >= mid)
            flashes.push_back(frames[i].t);
        if (frames[i].t - frames[i - 1].t > widest) {
            widest = frames[i].t - frames[i - 1].t;
            stall = frames[i].t;
        }
    }
    ASSERT_GT(flashes.size(), size_t(kLiveSeconds - 10));
    printf("[sync] %zu flashes, widest picture gap %.0f ms at %.1f s\n", flashes.size(), widest * 1000, stall);

    const std::vector<Pair> system = pairs(flashes, beepOnsets(file, 1000));
    const std::vector<Pair> mic = pairs(flashes, beepOnsets(file, 3000));
    report("system sound", system, flashes.front(), stall, flashes.back());
    report("microphone", mic, flashes.front(), stall, flashes.back());
}
