#pragma once

// Reading the flash+beep stimulus (tests/peers/flashbeep) back from a recording of the
// studio's show: the picture's flashes, each path's beep onsets, and how far each beep
// lies from its flash.
#include "StudioDevConfig.h"
#include "StudioLive.h"
#include "StudioScene.h"

#include "ui_UIMainWindow.h"

#include "config/AppConfig.h"
#include "platform/graphics/RenderThread.h"
#include "scene/UIInputSourceListWidget.h"
#include "sources/capture/CaptureSource.h"

#include <QDir>
#include <QProcess>

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <vector>

namespace testsupport {

// The studio of a flash+beep show, before it starts: 720p at fps, a still picture
// scene, and a microphone that is a real source fed by a second sink (what the
// stimulus plays into that sink is what the microphone hears); the system sound is
// the default sink.
inline void prepareFlashBeepStudio(int fps)
{
    writeStudioDevConfig("pingbackUidWaitMs=200\n");
    AppConfig *config = AppConfig::instance();
    config->setValue(QStringLiteral("Video/frameSize"), QSize(1280, 720));
    config->setValue(QStringLiteral("Video/fps"), fps);
    config->setValue(QStringLiteral("Video/bitrate"), 2500);
    config->setValue(QStringLiteral("App/streamMode"), 0);
    config->sync();
    writePictureScene(QDir(scratchDir()).filePath(QStringLiteral("sync_scene.png")), QColor(40, 40, 40),
                      QColor(60, 60, 60));
    const auto pactl = [](const QStringList &args) { QProcess::execute(QStringLiteral("pactl"), args); };
    pactl({"load-module", "module-null-sink", "sink_name=quillon_micsink", "rate=48000"});
    pactl({"load-module", "module-remap-source", "source_name=quillon_mic",
           "master=quillon_micsink.monitor"});
    pactl({"set-default-source", "quillon_mic"});
}

// Starts the stimulus (the beep in the default sink and in the microphone's sink), puts
// its flashing window, captured, into the scene and goes live: the show's stream name,
// empty on failure.
inline QString startFlashBeepLive(QProcess *stimulus)
{
    stimulus->start(env("QUILLON_BINARY_DIR") + QStringLiteral("/bin/flashbeep"),
                    {env("QUILLON_PULSE_SINK"), QStringLiteral("quillon_micsink"), "640", "360"});
    if (!stimulus->waitForStarted(5000)
        || !waitFor([stimulus] { return stimulus->canReadLine(); }, 10000)) {
        ADD_FAILURE() << "flashbeep did not start";
        return QString();
    }
    QVariant handle;
    if (!waitFor([&handle] {
            for (const Spectrel::Window &w : Spectrel::availableWindows())
                if (w.name.contains(QStringLiteral("quillon-flashbeep")))
                    handle = w.target;
            return handle.isValid();
        }, 10000)) {
        ADD_FAILURE() << "the flashbeep window is not listed";
        return QString();
    }
    auto *capture = new Spectrel;
    capture->openWindow(handle, false, false);
    studio()->renderThread()->addInputSource(capture);
    studioForm()->inputSources->addItem(capture->id(), int(Graphics::InputSourceType::Capture),
                                        QStringLiteral("quillon-flashbeep"), true, false, false);
    return goLive();
}

// Ends the show and the stimulus, and lets the ingest close the recording.
inline void stopFlashBeepLive(QProcess *stimulus)
{
    stopLive();
    stimulus->kill();
    stimulus->waitForFinished(3000);
    waitFor([] { return false; }, 1500);
}

// An integer setting of a bench from the environment; fallback unless positive.
inline int benchSetting(const char *name, int fallback)
{
    bool ok = false;
    const int v = env(name).toInt(&ok);
    return ok && v > 0 ? v : fallback;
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

// Times at which the picture turns bright, and the start of its widest gap.
struct Flashes
{
    std::vector<double> times;
    double widestGap = 0;
    double widestAt = 0;
    bool visible = false; // the picture does flash
};

inline Flashes flashesOf(const std::vector<Frame> &frames)
{
    Flashes f;
    if (frames.empty())
        return f;
    double lo = 1e9, hi = -1e9;
    for (const Frame &x : frames) {
        lo = std::min(lo, x.mean);
        hi = std::max(hi, x.mean);
    }
    f.visible = hi - lo > 10.0;
    const double mid = (lo + hi) / 2;
    f.widestAt = frames.front().t;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i - 1].mean < mid && frames[i].mean >= mid)
            f.times.push_back(frames[i].t);
        if (frames[i].t - frames[i - 1].t > f.widestGap) {
            f.widestGap = frames[i].t - frames[i - 1].t;
            f.widestAt = frames[i].t;
        }
    }
    return f;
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

inline double slopeMsPerMinute(const std::vector<Pair> &p)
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

} // namespace testsupport
