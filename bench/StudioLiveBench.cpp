// The studio live against the ffmpeg program: CPU seconds of the whole studio process
// over 60 s of a live at 1280x720 30 fps with one picture in the scene, against
// `ffmpeg -f x11grab` of the same display pushing with the same encoder settings to
// the same nginx-rtmp for as long; then the frames the video output skipped in that
// live. Printed, never judged. Run by hand from the top of the tree:
//   QUILLON_SOURCE_DIR=$PWD QUILLON_BINARY_DIR=$PWD/build python3 tests/peers/with_peers.py
//       --peers=xvfb,pulse,nginx,standin -- build/bin/bench_studio_live
#include "StudioDevConfig.h"
#include "StudioHarness.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "ui_UIMainWindow.h"

#include "account/LiveInfoManager.h"
#include "app/Application.h"
#include "app/config/AppConfig.h"
#include "mainwindow/UIMainWindow.h"
#include "platform/utility/Util.h"
#include "scene/SceneConfig.h"
#include "scene/UIInputSourceListWidget.h"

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
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace testsupport;

namespace {

constexpr int kSeconds = 60;

QString picturePath()
{
    return QDir(scratchDir()).filePath(QStringLiteral("bench_scene.png"));
}

const bool prepared = prepareStudio([] {
    writeStudioDevConfig("pingbackUidWaitMs=200\n");
    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("Video/frameSize"), QSize(1280, 720));
    config->setValue(QStringLiteral("Video/fps"), 30);
    config->setValue(QStringLiteral("Video/bitrate"), 2500);
    config->setValue(QStringLiteral("Video/adaptiveBitrate"), false);
    config->setValue(QStringLiteral("App/streamMode"), 0);
    config->sync();
    writePictureScene(picturePath(), QColor(30, 160, 90), QColor(200, 200, 40));
    useSineMicrophone();
});

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Answers every prompt "later"/"yes" from a timer: prompts run their own event loops.
struct Answerer
{
    QTimer timer;
    Answerer()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                dialog->done(QString::fromLatin1(dialog->metaObject()->className()) == QLatin1String("UIMessageBox") ? 1
                                                                                                                    : 0);
        });
        timer.start();
    }
};

// The newest "skipped_total=" of the push's statistics lines in the live log.
QString lastSkippedTotal()
{
    QString value = QStringLiteral("unknown");
    QDirIterator it(Util::getLogPath(), {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = QRegularExpression("skipped_total=(\\d+)").globalMatch(text); m.hasNext();)
            value = m.next().captured(1);
    }
    return value;
}

} // namespace

TEST(StudioLiveBench, CpuAgainstFfmpegX11grab)
{
    Answerer answerer;
    waitFor([] { return false; }, 3000); // start-up prompts
    ASSERT_TRUE(waitFor([] { return studioForm()->inputSources->count() > 0; }, 20000));

    // The studio alone, for context.
    const double idle0 = ownCpuSeconds();
    waitFor([] { return false; }, 10000);
    const double idlePerSecond = (ownCpuSeconds() - idle0) / 10.0;

    studioForm()->opencloseLive->click();
    ASSERT_TRUE(waitFor([] { return studio()->living; }, 20000));
    waitFor([] { return false; }, 2000); // connected
    const double live0 = ownCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    waitFor([] { return false; }, kSeconds * 1000);
    const double studioCpu = ownCpuSeconds() - live0;
    const double liveSeconds = clock.elapsed() / 1000.0;
    studioForm()->opencloseLive->click();
    waitFor([] { return !studio()->living; }, 20000);
    waitFor([] { return false; }, 3000);
    const QString skipped = lastSkippedTotal();

    // The reference: the same display and microphone, the encoder the core uses for
    // this platform with the live's settings, to the same ingest.
    QProcess ffmpeg;
    ffmpeg.start("/usr/bin/time", {"-f", "%U %S", "ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", "1280x720",
                                   "-framerate", "30", "-i", env("DISPLAY"), "-f", "pulse", "-i", "quillon_sine",
                                   "-t", QString::number(kSeconds), "-c:v", "libx264", "-preset", "veryfast", "-tune",
                                   "zerolatency", "-profile:v", "main", "-pix_fmt", "yuv420p", "-b:v", "2500k",
                                   "-maxrate", "2500k", "-bufsize", "2500k", "-g", "60", "-bf", "0", "-c:a", "aac",
                                   "-b:a", "128k", "-ac", "2", "-ar", "44100", "-f", "flv",
                                   rtmpUrl() + QStringLiteral("/bench_reference")});
    ffmpeg.waitForFinished((kSeconds + 60) * 1000);
    const QStringList times = QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed().split('\n').last().split(' ');
    const double ffmpegCpu = times.size() == 2 ? times[0].toDouble() + times[1].toDouble() : 0.0;

    // The studio renders its preview whether live or not: the second ratio is what
    // going live adds over the idle studio.
    const double added = studioCpu - idlePerSecond * liveSeconds;
    printf("studio_live_cpu studio_s=%.2f over_s=%.1f idle_studio_s_per_s=%.3f ffmpeg_x11grab_s=%.2f ratio=%.3f "
           "added_by_live_s=%.2f added_ratio=%.3f\n",
           studioCpu, liveSeconds, idlePerSecond, ffmpegCpu, ffmpegCpu > 0 ? studioCpu / ffmpegCpu : 0.0, added,
           ffmpegCpu > 0 ? added / ffmpegCpu : 0.0);
    printf("studio_live_skipped_frames_60s=%s\n", skipped.toUtf8().constData());
}
