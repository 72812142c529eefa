// Capture cost, side by side in one run, both sides pinned to the same cores:
//
// 1. The capture step of a changing 1920x1080 monitor at 30 fps (grab + hand-off of
//    the frame to the capture manager), through the session path and the legacy path, against
//    `ffmpeg -f x11grab ... -pix_fmt nv12 -f rawvideo /dev/null`. CPU of each side's
//    whole process tree (wait4 of the child), per delivered frame, interleaved rounds.
// 2. Render frames while a capture source has lost its target and 100 windows are on the
//    desktop: frames later than 1.5 frame intervals over the run, against the same
//    renderer without the capture source.
// 3. One window listing with 100 windows.
//
// Run under an X server of 1920x1080, e.g.
//   tests/peers/with_peers.py --peers xvfb -- build/bin/bench_capture [--rounds 3]
//       [--seconds 10] [--render-seconds 60] [--cores 2,3]
#include "platform/graphics/InputSource.h"
#include "platform/graphics/RenderThread.h"
#include "sources/capture/CaptureManager.h"
#include "sources/capture/CaptureSource.h"
#include "sources/capture/LegacyCapture.h"

#include "BenchChild.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Child: captures the first monitor for the given time and prints the frame count
int grab(const std::string &path, int seconds)
{
    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    if (monitors.empty())
        return 2;
    CaptureManager manager;
    if (path == "legacy")
        manager.startLegacyCapture(monitors.front(), false);
    else
        manager.startMonitor(monitors.front(), false);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    quint32 frames = 0;
    {
        QMutexLocker lock(&manager.mutex);
        frames = manager.frameCount;
    }
    manager.stop();
    printf("frames=%u wgc=%d\n", frames, manager.wgc ? 1 : 0);
    fflush(stdout);
    return 0;
}

// A source that only notes when the renderer ticks it
class TickProbe : public Graphics::InputSource
{
public:
    Graphics::InputSourceType type() const override { return Graphics::InputSourceType::Image; }
    Graphics::InputSource *clone() override { return new TickProbe; }
    void awake() override {}
    void tick(float seconds) override
    {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (last != Clock::time_point())
                gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
        InputSource::tick(seconds);
    }
    std::mutex mutex;
    Clock::time_point last;
    std::vector<double> gaps;
};

// Child: a 30 fps renderer for the given time, with a capture source whose window is
// gone ("lost") or without one ("none"); prints the late frames
int render(int argc, char **argv, const std::string &mode, int seconds)
{
    QGuiApplication app(argc, argv);
    Graphics::InputSource::addPrototype<Spectrel>(QStringLiteral("Spectrel"));
    Graphics::StartupParams p;
    p.width = 1280;
    p.height = 720;
    p.frameInterval = 33333333;
    p.profileInterval = 3600LL * 1000000000LL;
    Graphics::RenderThread renderer(nullptr, p);
    if (!renderer.isValid())
        return 2;
    if (mode == "lost") {
        renderer.loadInputSources(QJsonArray{QJsonObject{
            {QStringLiteral("prototype"), QStringLiteral("Spectrel")},
            {QStringLiteral("type"), 2},
            {QStringLiteral("captureConfig"),
             QJsonObject{{QStringLiteral("exe"), QStringLiteral("patternwin")},
                         {QStringLiteral("title"), QStringLiteral("A Window That Left")},
                         {QStringLiteral("class"), QStringLiteral("Bench")},
                         {QStringLiteral("cursor"), false}}}}});
    }
    // after the load, which replaces the scene's sources
    auto *probe = new TickProbe;
    renderer.addInputSource(probe);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<double> gaps;
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        gaps = probe->gaps;
    }
    const double interval = 1000.0 / 30.0;
    int late = 0;
    double worst = 0;
    for (double g : gaps) {
        late += g > 1.5 * interval ? 1 : 0;
        worst = std::max(worst, g);
    }
    printf("frames=%zu late=%d worst_ms_x1000=%ld\n", gaps.size(), late, long(worst * 1000));
    fflush(stdout);
    return 0;
}

void captureRounds(const std::string &self, const std::string &display, const std::string &cores, int rounds,
                   int seconds)
{
    printf("capture step, %d s per side and round, cores %s\n", seconds, cores.c_str());
    const std::string frames = std::to_string(30 * seconds);
    std::vector<double> sessionRatio, legacyRatio;
    for (int round = 0; round < rounds; ++round) {
        auto ours = [&](const char *path) {
            const ChildResult r = runPinned(cores, {self, "--grab", path, "--seconds", std::to_string(seconds)});
            const long n = valueOf(r.out, "frames=");
            return n > 0 ? r.cpu / double(n) : 0.0;
        };
        auto reference = [&] {
            const ChildResult r = runPinned(cores, {"ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "30",
                                                    "-video_size", "1920x1080", "-i", display, "-frames:v", frames,
                                                    "-pix_fmt", "nv12", "-f", "rawvideo", "-y", "/dev/null"});
            return r.cpu / double(30 * seconds);
        };
        double session, legacy, ffmpeg;
        if (round % 2 == 0) {
            session = ours("session");
            ffmpeg = reference();
            legacy = ours("legacy");
        } else {
            legacy = ours("legacy");
            ffmpeg = reference();
            session = ours("session");
        }
        sessionRatio.push_back(ffmpeg > 0 ? session / ffmpeg : 0);
        legacyRatio.push_back(ffmpeg > 0 ? legacy / ffmpeg : 0);
        printf("round %d: cpu_ms_per_frame session=%.3f legacy=%.3f x11grab=%.3f ratio session=%.2f legacy=%.2f\n",
               round + 1, session * 1000, legacy * 1000, ffmpeg * 1000, sessionRatio.back(), legacyRatio.back());
        fflush(stdout);
    }
    printf("capture step ratio to x11grab (median of %d): session=%.2f legacy=%.2f\n", rounds, median(sessionRatio),
           median(legacyRatio));

}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 3, seconds = 10, renderSeconds = 60;
    std::string cores = "2,3", grabPath, renderMode, only;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds")
            rounds = std::max(3, atoi(argv[++i]));
        else if (a == "--seconds")
            seconds = atoi(argv[++i]);
        else if (a == "--render-seconds")
            renderSeconds = atoi(argv[++i]);
        else if (a == "--cores")
            cores = argv[++i];
        else if (a == "--grab")
            grabPath = argv[++i];
        else if (a == "--render")
            renderMode = argv[++i];
        else if (a == "--only")
            only = argv[++i];   // "capture" or "render"
    }
    if (!grabPath.empty())
        return grab(grabPath, seconds);
    if (!renderMode.empty())
        return render(argc, argv, renderMode, renderSeconds);

    QCoreApplication app(argc, argv);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string display = qgetenv("DISPLAY").toStdString();
    if (LegacyCapture::getMonitors().empty()) {
        fprintf(stderr, "bench_capture: no monitor (DISPLAY?)\n");
        return 2;
    }
    // The screen must change for damage-driven capture: a full-screen patternwin window,
    // in a process of its own that neither side's CPU counts.
    QProcess painter;
    painter.start(QCoreApplication::applicationDirPath() + QStringLiteral("/patternwin"), QStringList());
    painter.waitForStarted();
    painter.write("open bench 1920 1080 normal Bench 0 Bench Window\n");
    painter.waitForReadyRead(5000);
    painter.readAll();

    if (only != "render")
        captureRounds(self, display, cores, rounds, seconds);
    if (only == "capture")
        return 0;

    // 100 windows on the desktop
    for (int i = 1; i < 100; ++i)
        painter.write(QStringLiteral("open w%1 64 48 normal Bench 0 Bench %1\n").arg(i).toUtf8());
    for (int answered = 0; answered < 99 && painter.waitForReadyRead(5000);)
        while (painter.canReadLine() && answered < 99)
            answered += painter.readLine().startsWith("ok") ? 1 : 0;
    const Clock::time_point t0 = Clock::now();
    size_t listed = 0;
    for (int i = 0; i < 20; ++i)
        listed = LegacyCapture::getWindows().size();
    const double perList = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / 20;
    printf("window listing: windows=%zu ms_per_call=%.3f\n", listed, perList);
    fflush(stdout);

    printf("render frames over %d s with 100 windows, 30 fps\n", renderSeconds);
    const ChildResult lost = runPinned(cores, {self, "--render", "lost", "--render-seconds", std::to_string(renderSeconds)});
    const ChildResult none = runPinned(cores, {self, "--render", "none", "--render-seconds", std::to_string(renderSeconds)});
    const long lostLate = valueOf(lost.out, "late="), noneLate = valueOf(none.out, "late=");
    const double lostWorst = double(valueOf(lost.out, "worst_ms_x1000=")) / 1000.0;
    const double noneWorst = double(valueOf(none.out, "worst_ms_x1000=")) / 1000.0;
    printf("lost target: frames=%ld late=%ld worst_ms=%.1f cpu_s=%.2f\n", valueOf(lost.out, "frames="), lostLate,
           lostWorst, lost.cpu);
    printf("no capture:  frames=%ld late=%ld worst_ms=%.1f cpu_s=%.2f\n", valueOf(none.out, "frames="), noneLate,
           noneWorst, none.cpu);
    printf("worst frame ratio lost/none=%.2f late frames lost-none=%ld\n", noneWorst > 0 ? lostWorst / noneWorst : 0,
           lostLate - noneLate);
    painter.write("quit\n");
    painter.waitForFinished(3000);
    return 0;
}
