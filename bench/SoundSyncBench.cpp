// Sound and picture in step over a long show under load: the flash+beep stimulus
// (a window flashing once a second while a beep starts at the same instant,
// alternately in the system sound and in the microphone) captured by the running
// studio and pushed live to nginx-rtmp, the whole studio stopped for 2 s now and then;
// the recording's flash frames against its beep onsets, through ffmpeg. Printed per
// path: the share of beeps outside one frame + 10 ms, the time each path took to come
// back within that after every stall and whether it stayed there, and the offsets
// minute by minute. Printed, never judged. Run by hand beside a CPU hog:
// bench/sound_sync_bench.sh <build dir>.
// QUILLON_BENCH_SECONDS (default 600) sets the show's length, QUILLON_BENCH_STALL_EVERY
// (default 120) the seconds between stalls (the first after half of that),
// QUILLON_BENCH_STALL_MS (default 2000) their length, QUILLON_BENCH_OUT a file for
// every pair (path, flash time, offset).
#include "FlashBeep.h"
#include "StudioDevConfig.h"
#include "StudioHarness.h"
#include "StudioLive.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

#include "config/AppConfig.h"
#include "platform/graphics/RenderThread.h"
#include "scene/UIInputSourceListWidget.h"
#include "sources/capture/CaptureSource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>

using namespace testsupport;

namespace {

constexpr int kFps = 30;
const int kSeconds = benchSetting("QUILLON_BENCH_SECONDS", 600);
const int kStallEvery = benchSetting("QUILLON_BENCH_STALL_EVERY", 120);
const int kStallMs = benchSetting("QUILLON_BENCH_STALL_MS", 2000);
const double kLimitMs = 1000.0 / kFps + 10.0;

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QString();
}

const bool prepared = prepareStudio([] { prepareFlashBeepStudio(kFps); });

// One path's figures between the stalls (recording times of the picture's gaps). The
// stimulus flashes once a second, the paths taking turns: a flash of this path without
// its beep within 400 ms is sound that is missing, counted as outside the limit.
void report(const char *what, const std::vector<Pair> &all, const std::vector<double> &flashes,
            const std::vector<double> &stalls, double first, double last)
{
    if (all.empty()) {
        printf("[bench] %s: no beeps\n", what);
        return;
    }
    const double ref = all.front().flash;
    std::vector<double> mine; // this path's flashes
    for (double f : flashes)
        if (std::lround(f - ref) % 2 == 0)
            mine.push_back(f);
    const auto offsetAt = [&all](double flash, double *offset) {
        for (const Pair &p : all)
            if (p.flash == flash) {
                *offset = p.offsetMs;
                return true;
            }
        return false;
    };
    int outside = 0, missing = 0;
    double worst = 0;
    for (double f : mine) {
        double o = 0;
        if (!offsetAt(f, &o)) {
            ++missing;
            continue;
        }
        outside += std::fabs(o) > kLimitMs ? 1 : 0;
        worst = std::max(worst, std::fabs(o));
    }
    printf("[bench] %s: %zu flashes, %d beeps outside %.1f ms and %d missing (%.1f %%), worst %.1f ms, "
           "drift %.1f ms/min\n",
           what, mine.size(), outside, kLimitMs, missing,
           mine.empty() ? 0.0 : 100.0 * (outside + missing) / mine.size(), worst, slopeMsPerMinute(all));
    // After each stall: the first flash from which every beep up to the next stall is
    // there and within the limit, and what was not after the first 3 s.
    for (size_t k = 0; k < stalls.size(); ++k) {
        const double from = stalls[k], to = k + 1 < stalls.size() ? stalls[k + 1] - kStallMs / 1000.0 : last + 1;
        double back = -1;
        int late = 0, n = 0;
        QStringList firsts; // the first beeps after the stall
        for (double f : mine) {
            if (f < from || f >= to)
                continue;
            ++n;
            double o = 0;
            const bool there = offsetAt(f, &o);
            if (firsts.size() < 4)
                firsts << (there ? QString::number(o, 'f', 0) : QStringLiteral("none"));
            if (!there || std::fabs(o) > kLimitMs) {
                back = -1;
                if (f >= from + 3)
                    ++late;
            } else if (back < 0) {
                back = f - from;
            }
        }
        printf("[bench] %s stall %zu at %.1f s: back within the limit after %s, %d of %d beeps outside "
               "it or missing from 3 s on; the first %s ms\n",
               what, k + 1, from - first,
               back < 0 ? "never" : qPrintable(QStringLiteral("%1 s").arg(back, 0, 'f', 1)), late, n,
               qPrintable(firsts.join(", ")));
    }
    for (int minute = 0; first + minute * 60 < last; ++minute) {
        const double m = first + minute * 60;
        std::vector<double> v;
        for (const Pair &p : all)
            if (p.flash >= m && p.flash < m + 60)
                v.push_back(p.offsetMs);
        if (v.empty())
            continue;
        std::sort(v.begin(), v.end());
        int out = 0;
        for (double o : v)
            out += std::fabs(o) > kLimitMs ? 1 : 0;
        printf("[bench] %s minute %d: min %.1f median %.1f max %.1f ms, %d of %zu outside\n", what,
               minute, v.front(), v[v.size() / 2], v.back(), out, v.size());
    }
}

} // namespace

TEST(SoundSyncBench, FlashAndBeepOverALongShowWithStallsUnderLoad)
{
    ASSERT_TRUE(prepared);
    ASSERT_NE(studioWindow(), nullptr);
    settleStartupPrompts();
    printf("[bench] %d s live, a %d ms stall every %d s, load average %s\n", kSeconds, kStallMs,
           kStallEvery, qPrintable(loadAverage()));

    QProcess stimulus;
    const QString name = startFlashBeepLive(&stimulus);
    ASSERT_FALSE(name.isEmpty());
    QElapsedTimer live;
    live.start();
    for (qint64 at = kStallEvery / 2; at + 10 < kSeconds; at += kStallEvery) {
        waitFor([&] { return live.elapsed() >= at * 1000; }, int(at * 1000 - live.elapsed()) + 1000);
        QProcess::execute(QStringLiteral("sh"),
                          {"-c", QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1")
                                     .arg(getpid())
                                     .arg(kStallMs / 1000.0)});
    }
    waitFor([&] { return live.elapsed() >= kSeconds * 1000LL; }, int(kSeconds * 1000LL - live.elapsed()) + 1000);
    stopFlashBeepLive(&stimulus);
    printf("[bench] load average at the end %s\n", qPrintable(loadAverage()));

    const QString file = recordFile(name);
    const std::vector<Frame> frames = frameBrightness(file);
    const Flashes seen = flashesOf(frames);
    ASSERT_TRUE(seen.visible) << "the flashes are not in the picture";
    ASSERT_GT(seen.times.size(), 10u);
    // The stalls are the picture's gaps of more than half a stall.
    std::vector<double> stalls;
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].t - frames[i - 1].t > kStallMs / 2000.0)
            stalls.push_back(frames[i].t);
    printf("[bench] %zu flashes, %zu stalls in the picture\n", seen.times.size(), stalls.size());

    const std::vector<Pair> system = pairs(seen.times, beepOnsets(file, 1000));
    const std::vector<Pair> mic = pairs(seen.times, beepOnsets(file, 3000));
    const double first = seen.times.front(), last = seen.times.back();
    report("system sound", system, seen.times, stalls, first, last);
    report("microphone", mic, seen.times, stalls, first, last);

    const QString out = env("QUILLON_BENCH_OUT");
    QFile f(out);
    if (!out.isEmpty() && f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        for (const Pair &p : system)
            f.write(QStringLiteral("system %1 %2\n").arg(p.flash - first, 0, 'f', 3).arg(p.offsetMs, 0, 'f', 1).toUtf8());
        for (const Pair &p : mic)
            f.write(QStringLiteral("mic %1 %2\n").arg(p.flash - first, 0, 'f', 3).arg(p.offsetMs, 0, 'f', 1).toUtf8());
    }
}
