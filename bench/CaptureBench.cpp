// Capture cost: CPU per captured 1920x1080 frame at 30 fps through the monitor capture
// (capture + copy into the manager's buffer) against ffmpeg's x11grab on the same
// display in the same run, printed as a ratio; and the cost of one window listing.
// Run under an X server of 1920x1080 (DISPLAY set); a patternwin window keeps the
// screen changing.
#include "sources/capture/CaptureManager.h"
#include "sources/capture/LegacyCapture.h"

#include <QCoreApplication>
#include <QProcess>

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = 5;
    const std::vector<LegacyCapture::Monitor> monitors = LegacyCapture::getMonitors();
    if (monitors.empty()) {
        fprintf(stderr, "bench_capture: no monitor (DISPLAY?)\n");
        return 2;
    }
    // the screen must change for damage-driven capture: a full-screen patternwin window
    QProcess painter;
    painter.start(QCoreApplication::applicationDirPath() + QStringLiteral("/patternwin"), QStringList());
    painter.waitForStarted();
    painter.write("open bench 1920 1080 normal Bench 0 Bench Window\n");
    painter.waitForReadyRead(5000);

    double ours = 0;
    quint32 frames = 0;
    {
        CaptureManager manager;
        const double before = cpuSeconds(RUSAGE_SELF);
        manager.startLegacyCapture(monitors.front(), false);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        {
            QMutexLocker lock(&manager.mutex);
            frames = manager.frameCount;
        }
        manager.stop();
        ours = cpuSeconds(RUSAGE_SELF) - before;
    }
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("x11grab"),
                  QStringLiteral("-framerate"), QStringLiteral("30"), QStringLiteral("-video_size"),
                  QStringLiteral("1920x1080"), QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-i"),
                  QString::fromLocal8Bit(qgetenv("DISPLAY")), QStringLiteral("-f"), QStringLiteral("null"),
                  QStringLiteral("-")});
    ffmpeg.waitForFinished(60000);
    const double reference = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const double referencePerFrame = reference / (30.0 * seconds);
    const double oursPerFrame = frames ? ours / frames : 0;
    printf("capture frames=%u cpu_per_frame_ms=%.3f x11grab_cpu_per_frame_ms=%.3f ratio=%.2f\n", frames,
           oursPerFrame * 1000, referencePerFrame * 1000, referencePerFrame > 0 ? oursPerFrame / referencePerFrame : 0);

    // 100 windows to list
    for (int i = 1; i < 100; ++i)
        painter.write(QStringLiteral("open w%1 64 48 normal Bench 0 Bench %1\n").arg(i).toUtf8());
    for (int answered = 0; answered < 100 && painter.waitForReadyRead(5000);)
        while (painter.canReadLine() && answered < 100)
            answered += painter.readLine().startsWith("ok") ? 1 : 0;
    const auto t0 = std::chrono::steady_clock::now();
    size_t listed = 0;
    for (int i = 0; i < 20; ++i)
        listed = LegacyCapture::getWindows().size();
    const double perList = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 20;
    printf("getWindows windows=%zu ms_per_call=%.3f\n", listed, perList);
    painter.write("quit\n");
    painter.waitForFinished(3000);
    return 0;
}
