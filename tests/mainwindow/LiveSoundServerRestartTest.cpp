// A show whose sound server crashes and is started again: a window that flashes once
// a second while a beep starts at the same instant, alternately in the system sound and
// in the microphone (tests/peers/flashbeep), captured by the running studio and pushed
// live to nginx-rtmp; the server is killed outright in the middle of the show and
// started again 4 s later. The recording has both sounds again within 3 s of the
// return, in step with the picture, and so has the next show.
#include "RecordingSync.h"
#include "StudioDevConfig.h"
#include "StudioHarness.h"
#include "StudioLive.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "config/AppConfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace testsupport;

namespace {

constexpr int kFps = 30;
constexpr double kLimitMs = 1000.0 / kFps + 10.0;

QString pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The microphone is a real source fed by a sink of its own (what the stimulus plays
// into that sink is what the microphone hears), the server's default source; the
// system sound is a second sink, the default sink. A server started again has them
// again once they are loaded again, as a desktop's devices come back with it.
// (The harness's own null sink is not used for the system sound: pulseaudio plays a
// low-latency stream made on it before any reader of its monitor as silence.)
bool addDevices()
{
    const bool ok = !pactl({"load-module", "module-null-sink", "sink_name=quillon_system", "rate=48000"}).isEmpty()
        && !pactl({"load-module", "module-null-sink", "sink_name=quillon_micsink", "rate=48000"}).isEmpty()
        && !pactl({"load-module", "module-remap-source", "source_name=quillon_mic",
                   "master=quillon_micsink.monitor"}).isEmpty();
    pactl({"set-default-sink", "quillon_system"});
    pactl({"set-default-source", "quillon_mic"});
    return ok;
}

const bool prepared = prepareStudio([] {
    configureFlashBeepStudio(kFps);
    addDevices();
});

struct Show
{
    std::vector<double> flashes;
    std::vector<Pair> system;
    std::vector<Pair> mic;
};

Show readShow(const QString &name)
{
    const QString file = recordFile(name);
    Show show;
    show.flashes = flashTimes(frameBrightness(file));
    show.system = pairs(show.flashes, beepOnsets(file, 1000));
    show.mic = pairs(show.flashes, beepOnsets(file, 3000));
    return show;
}

// The offsets of the pairs from `from` on (recording time), printed; each in step.
void expectInStep(const char *what, const std::vector<Pair> &all, double from, double to)
{
    QStringList text;
    size_t n = 0;
    for (const Pair &p : all) {
        if (p.flash < from || p.flash >= to)
            continue;
        ++n;
        text << QString::number(p.offsetMs, 'f', 1);
        EXPECT_LE(std::fabs(p.offsetMs), kLimitMs) << what << " at " << p.flash << " s";
    }
    printf("[restart] %s from %.1f s: %s ms\n", what, from, qPrintable(text.join(", ")));
    EXPECT_GE(n, 3u) << what;
}

} // namespace

TEST(LiveSoundServerRestart, BothSoundsComeBackInStepAfterTheServerRestarts)
{
    ASSERT_NE(studioWindow(), nullptr);
    settleStartupPrompts();
    captureLogs();

    QProcess stimulus;
    stimulus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ASSERT_TRUE(showFlashBeep(stimulus, QStringLiteral("quillon_system")));

    const QString first = goLive();
    ASSERT_FALSE(first.isEmpty());
    waitFor([] { return false; }, 12000);
    QElapsedTimer away;
    ASSERT_TRUE(killSoundServer());
    away.start();
    waitFor([] { return false; }, 4000);
    ASSERT_TRUE(restartSoundServer());
    const double awayS = away.elapsed() / 1000.0;
    ASSERT_TRUE(addDevices());
    waitFor([] { return false; }, 20000);
    stopLive();

    EXPECT_EQ(logCount("[Sonarel] sound server lost device=microphone"), 1);
    EXPECT_EQ(logCount("[Sonarel] sound server back device=microphone"), 1);
    EXPECT_EQ(logCount("[Sonarel] sound server lost device=speaker"), 1);
    EXPECT_EQ(logCount("[Sonarel] sound server back device=speaker"), 1);

    // The next show has both sounds in step from its start.
    const QString second = goLive();
    ASSERT_FALSE(second.isEmpty());
    waitFor([] { return false; }, 12000);
    stopLive();
    stimulus.kill();
    stimulus.waitForFinished(3000);
    waitFor([] { return false; }, 1500);

    const Show show = readShow(first);
    ASSERT_GT(show.flashes.size(), 25u) << "the flashes are not in the picture";
    // The loss is where the beeps stop: the kill came within a second of the last
    // beep before it (a beep starts every second), the return awayS after the kill.
    std::vector<double> beeps;
    for (const auto *path : {&show.system, &show.mic})
        for (const Pair &p : *path)
            beeps.push_back(p.flash + p.offsetMs / 1000.0);
    std::sort(beeps.begin(), beeps.end());
    ASSERT_GT(beeps.size(), 10u);
    double lastBefore = beeps.front(), firstAfter = beeps.front();
    for (size_t i = 1; i < beeps.size(); ++i)
        if (beeps[i] - beeps[i - 1] > firstAfter - lastBefore) {
            lastBefore = beeps[i - 1];
            firstAfter = beeps[i];
        }
    const double back = lastBefore + 1.0 + awayS;
    printf("[restart] beeps stop at %.1f s, the server is back by %.1f s, the first beep after at %.1f s\n",
           lastBefore, back, firstAfter);
    ASSERT_GT(firstAfter - lastBefore, awayS - 1.0) << "no loss of sound in the recording";
    // each path beeps every other second: its first beep within 3 s of the return, or
    // the next one it has
    for (const auto &path : {std::make_pair("system sound", &show.system), std::make_pair("microphone", &show.mic)}) {
        double next = 1e9;
        for (const Pair &p : *path.second)
            if (p.flash > lastBefore + 0.5)
                next = std::min(next, p.flash);
        EXPECT_LE(next, back + 3.0 + 2.0) << path.first << " did not come back";
        expectInStep(path.first, *path.second, back + 3.0, show.flashes.back() - 2.0);
    }

    const Show next = readShow(second);
    ASSERT_GT(next.flashes.size(), 8u);
    expectInStep("next show, system sound", next.system, next.flashes.front() + 1.0, next.flashes.back() - 1.0);
    expectInStep("next show, microphone", next.mic, next.flashes.front() + 1.0, next.flashes.back() - 1.0);
}
