#pragma once

// A flash+beep show of the studio, for the sync test and bench: the studio prepared,
// the show started and ended, and what RecordingSync.h reads from its recording
// summed up.
#include "RecordingSync.h"
#include "TestSupport.h"

#include <QProcess>
#include <QString>

#include <algorithm>
#include <vector>

namespace testsupport {

// The studio of a flash+beep show, before it starts (configureFlashBeepStudio), with a
// microphone that is a real source fed by a second sink (what the stimulus plays into
// that sink is what the microphone hears); the system sound is the default sink.
inline void prepareFlashBeepStudio(int fps)
{
    configureFlashBeepStudio(fps);
    const auto pactl = [](const QStringList &args) { QProcess::execute(QStringLiteral("pactl"), args); };
    pactl({"load-module", "module-null-sink", "sink_name=quillon_micsink", "rate=48000"});
    pactl({"load-module", "module-remap-source", "source_name=quillon_mic",
           "master=quillon_micsink.monitor"});
    pactl({"set-default-source", "quillon_mic"});
}

// Starts the stimulus with its window, captured, in the scene, and goes live: the
// show's stream name, empty on failure.
inline QString startFlashBeepLive(QProcess *stimulus)
{
    const ::testing::AssertionResult shown = showFlashBeep(*stimulus);
    if (!shown) {
        ADD_FAILURE() << shown.message();
        return QString();
    }
    return goLive();
}

// Ends the show and the stimulus, and waits until the ingest closed the recording.
inline void stopFlashBeepLive(QProcess *stimulus)
{
    const QString recording = recordFile(LiveInfoManager::GetInstance().streamName);
    stopLive();
    stimulus->kill();
    stimulus->waitForFinished(3000);
    EXPECT_TRUE(waitForRecordingClosed(recording)) << recording.toStdString();
}

// An integer setting of a bench from the environment; fallback unless positive.
inline int benchSetting(const char *name, int fallback)
{
    bool ok = false;
    const int v = env(name).toInt(&ok);
    return ok && v > 0 ? v : fallback;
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
    f.times = flashTimes(frames);
    f.visible = !f.times.empty();
    if (frames.empty())
        return f;
    f.widestAt = frames.front().t;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].t - frames[i - 1].t > f.widestGap) {
            f.widestGap = frames[i].t - frames[i - 1].t;
            f.widestAt = frames[i].t;
        }
    }
    return f;
}

// How fast the sound moves against the picture over the show, in ms a minute.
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
