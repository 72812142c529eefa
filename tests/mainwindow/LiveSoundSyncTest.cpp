// Sound and picture in step for a whole show: a window that flashes once a second
// while a beep starts at the same instant, alternately in the system sound and in the
// microphone, captured by the running studio, pushed live to nginx-rtmp for two
// minutes with the studio stopped for 300 ms in the middle; the recording's flash
// frames against its beep onsets, through ffmpeg.
#include "StudioDevConfig.h"
#include "StudioHarness.h"
#include "FlashBeep.h"
#include "StudioLive.h"
#include "StudioScene.h"
#include "TestSupport.h"

#include "StudioWidgets.h"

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

const bool prepared = prepareStudio([] { prepareFlashBeepStudio(kFps); });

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
    // The flashing window, captured, fills the scene.
    ASSERT_TRUE(showFlashBeep(stimulus));

    const QString name = goLive();
    ASSERT_FALSE(name.isEmpty());
    waitFor([] { return false; }, kLiveSeconds / 2 * 1000);
    // The whole studio stops for 300 ms.
    QProcess::execute(QStringLiteral("sh"), {"-c", QStringLiteral("kill -STOP %1; sleep 0.3; kill -CONT %1").arg(getpid())});
    waitFor([] { return false; }, kLiveSeconds / 2 * 1000);
    stopFlashBeepLive(&stimulus);

    const QString file = recordFile(name);
    const std::vector<Frame> frames = frameBrightness(file);
    ASSERT_GT(frames.size(), size_t(kFps * (kLiveSeconds - 10)));
    const std::vector<double> flashes = flashTimes(frames);
    ASSERT_FALSE(flashes.empty()) << "the flashes are not in the picture";
    double stall = frames.front().t + kLiveSeconds / 2.0, widest = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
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
