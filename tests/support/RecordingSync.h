#pragma once

// What a show's recording says of its sound against its picture: the flashes of a
// flashing window (tests/peers/flashbeep) and the onsets of its beeps, read by ffmpeg.
#include "StudioDevConfig.h"
#include "StudioLive.h"
#include "StudioScene.h"

#include "StudioWidgets.h"

#include "config/AppConfig.h"

#include "platform/graphics/RenderThread.h"
#include "scene/UIInputSourceListWidget.h"
#include "sources/capture/CaptureSource.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace testsupport {

// A studio that shows flashbeep's window at 1280x720 and fps pictures a second, over a
// still scene of its own.
inline void configureFlashBeepStudio(int fps)
{
    writeStudioDevConfig("pingbackUidWaitMs=200\n");
    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("Video/frameSize"), QSize(1280, 720));
    config->setValue(QStringLiteral("Video/fps"), fps);
    config->setValue(QStringLiteral("Video/bitrate"), 2500);
    config->setValue(QStringLiteral("App/streamMode"), 0);
    config->sync();
    writePictureScene(QDir(scratchDir()).filePath(QStringLiteral("flashbeep_scene.png")), QColor(40, 40, 40),
                      QColor(60, 60, 60));
}

// Starts flashbeep, its beeps in the system sound (systemSink, the default sink) and
// in "quillon_micsink", and fills the studio's scene with its window, captured.
inline ::testing::AssertionResult showFlashBeep(QProcess &stimulus,
                                                const QString &systemSink = env("QUILLON_PULSE_SINK"))
{
    stimulus.start(env("QUILLON_BINARY_DIR") + QStringLiteral("/bin/flashbeep"),
                   {systemSink, QStringLiteral("quillon_micsink"), "640", "360"});
    if (!stimulus.waitForStarted(5000)
        || !waitFor([&stimulus] { return stimulus.canReadLine(); }, 10000))
        return ::testing::AssertionFailure() << "flashbeep did not start";
    void *target = nullptr;
    QVariant handle;
    waitFor([&] {
        for (const Spectrel::Window &w : Spectrel::availableWindows())
            if (w.name.contains(QStringLiteral("quillon-flashbeep"))) {
                target = w.handle;
                handle = w.target;
            }
        return target != nullptr;
    }, 10000);
    if (!target)
        return ::testing::AssertionFailure() << "flashbeep's window is not listed";
    auto *capture = new Spectrel;
    capture->openWindow(handle, false, false);
    studio()->renderThread()->addInputSource(capture);
    studioForm()->inputSources->addItem(capture->id(), int(Graphics::InputSourceType::Capture),
                                        QStringLiteral("quillon-flashbeep"), true, false, false);
    return ::testing::AssertionSuccess();
}

struct Frame
{
    double t;
    double mean;
};

// Mean brightness of every video frame of the recording, on the recording's times.
inline std::vector<Frame> frameBrightness(const QString &file)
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

// Times at which the picture turns bright, halfway between its darkest and brightest.
inline std::vector<double> flashTimes(const std::vector<Frame> &frames)
{
    double lo = 1e9, hi = -1e9;
    for (const Frame &f : frames) {
        lo = std::min(lo, f.mean);
        hi = std::max(hi, f.mean);
    }
    std::vector<double> out;
    if (hi - lo <= 10.0)
        return out; // no flashes in the picture
    const double mid = (lo + hi) / 2;
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i - 1].mean < mid && frames[i].mean >= mid)
            out.push_back(frames[i].t);
    return out;
}

// Times at which a beep of the given pitch starts in the recording's sound.
inline std::vector<double> beepOnsets(const QString &file, int hz)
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
inline std::vector<Pair> pairs(const std::vector<double> &flashes, const std::vector<double> &beeps)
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

} // namespace testsupport
