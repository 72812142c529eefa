#include "core/AudioMixStages.h"

#include "core/AudioSourceInfo.h"

#include <gtest/gtest.h>

#include <vector>

using namespace audiomix;

namespace {

constexpr uint64_t kRate = 48000;
constexpr uint64_t kMs = 1000000ULL;
// 480 frames handed last, 10 ms margin, one tick
constexpr uint64_t kStart = 480 + 480 + kAudioTickFrames;

uint64_t tickNs(uint64_t n)
{
    return n * kAudioTickFrames * kNsPerSecond / kRate;
}

} // namespace

TEST(AudioMixStages, StartFillAndPatienceFollowTheRates)
{
    EXPECT_EQ(startFill(480, kRate), kStart);
    EXPECT_EQ(startFill(0, 44100), 441u + kAudioTickFrames);
    EXPECT_EQ(waitPatience(48000), 46);
    EXPECT_EQ(waitPatience(44100), 43);
    EXPECT_EQ(waitPatience(192000), kMaxWaitTicks);
}

TEST(AudioMixStages, AWaitingSourcePlaysAtItsStartFillOrIsEmptied)
{
    struct Case
    {
        const char *what;
        bool pending, resync;
        int32_t ticks;
        uint64_t fill;
        bool play;
        uint64_t drop;
        bool pendingAfter, resyncAfter;
        int32_t ticksAfter;
    };
    const Case cases[] = {
        {"playing with a tick and more", false, false, 0, 1024, true, 0, false, false, 0},
        {"playing runs dry", false, false, 0, 1023, false, 0, true, false, 1},
        {"a resync waits even when full", false, true, 0, 5000, true, 0, false, true, 0},
        {"waiting reaches the start fill", true, false, 3, kStart, true, 0, false, false, 0},
        {"waiting with nothing keeps no count", true, false, 7, 0, false, 0, true, false, 0},
        {"waiting counts with some sound", true, false, 2, 500, false, 0, true, false, 3},
        {"a tick after four ticks plays", true, false, 3, 1024, true, 0, false, false, 0},
        {"under a tick after four ticks waits", true, false, 3, 1000, false, 0, true, false, 4},
        {"waiting too long is emptied", true, false, 46, 700, false, 700, true, true, 0},
    };
    for (const Case &c : cases) {
        AudioSourceInfo src;
        src.pending = c.pending;
        src.resync = c.resync;
        src.pending_ticks = c.ticks;
        src.window_ticks = 9;
        const WaitStep step = waitForStartFill(src, c.fill, kStart, 46);
        EXPECT_EQ(step.play, c.play) << c.what;
        EXPECT_EQ(step.dropFrames, c.drop) << c.what;
        EXPECT_EQ(src.pending, c.pendingAfter) << c.what;
        EXPECT_EQ(src.resync, c.resyncAfter) << c.what;
        EXPECT_EQ(src.pending_ticks, c.ticksAfter) << c.what;
        if (c.pendingAfter && !c.pending) { // a new wait measures drift afresh
            EXPECT_EQ(src.window_ticks, 0u) << c.what;
        }
    }
}

TEST(AudioMixStages, AResyncTrimsBackToTheStartFillAndAligns)
{
    struct Case
    {
        bool resync;
        uint64_t fill, drop;
        bool align;
    };
    const Case cases[] = {
        {false, 9000, 0, false},
        {true, 9000, 9000 - kStart, true},
        {true, kStart, 0, true},
        {true, 1200, 0, true},
    };
    for (const Case &c : cases) {
        AudioSourceInfo src;
        src.resync = c.resync;
        src.align = false;
        EXPECT_EQ(trimOnResync(src, c.fill, kStart), c.drop) << c.fill;
        EXPECT_EQ(src.align, c.align) << c.fill;
        EXPECT_FALSE(src.resync);
    }
}

// A window is 5 s of ticks; the first learns the fill, later ones steer back to it by
// at most a thousandth of the window, and only beyond 5 ms off.
TEST(AudioMixStages, DriftIsSteeredBackToTheFillLearntInTheFirstWindow)
{
    const uint64_t window = (kRate * kDriftWindowSeconds + kAudioTickFrames - 1) / kAudioTickFrames;
    const int64_t step = int64_t(window * kAudioTickFrames / kDriftStepDivisor);
    struct Case
    {
        int64_t lowest; // the lowest fill of the second window
        int32_t delta;
    };
    const Case cases[] = {
        {3000, 0},
        {3000 + 240, 0}, // 5 ms off: left alone
        {3000 + 241, int32_t(-step)},
        {3000 - 240, 0},
        {3000 - 241, int32_t(step)},
        {0, int32_t(step)},
    };
    for (const Case &c : cases) {
        AudioSourceInfo src;
        bool learnt = false;
        for (uint64_t i = 0; i < window; ++i)
            learnt = steerDrift(src, 3000 + i % 7, kRate) || learnt;
        EXPECT_TRUE(learnt);
        EXPECT_TRUE(src.joined);
        EXPECT_EQ(src.fill_target, 3000);
        for (uint64_t i = 0; i < window; ++i)
            EXPECT_FALSE(steerDrift(src, uint64_t(c.lowest) + (i == 3 ? 0 : 100), kRate));
        EXPECT_EQ(src.comp_delta, c.delta) << c.lowest;
        EXPECT_EQ(src.comp_frames, c.delta) << c.lowest;
        EXPECT_EQ(src.window_ticks, 0u);
    }
}

TEST(AudioMixStages, TheLagIsHowLongBeforeTheTickTheFrontWasCaptured)
{
    const uint64_t tick = 10000 * kMs;
    EXPECT_EQ(lagOf(tick - 20 * kMs, 4800, kRate, tick), 120 * kMs);
    EXPECT_EQ(lagOf(0, 4800, kRate, tick), 0u);           // no capture time yet
    EXPECT_EQ(lagOf(50 * kMs, 4800, kRate, tick), 0u);    // front before the clock began
    EXPECT_EQ(lagOf(tick + 200 * kMs, 4800, kRate, tick), 0u); // front after the tick
}

TEST(AudioMixStages, ASourceIsBroughtToTheMixDelay)
{
    const uint64_t tick = 10000 * kMs;
    struct Case
    {
        const char *what;
        uint64_t lagMs, fill, delayMs;
        bool joined, align, known;
        bool aligned;
        int64_t change;
        bool alignAfter;
    };
    const Case cases[] = {
        {"not marked", 40, 1920, 100, true, false, true, false, 0, false},
        {"delay unknown", 40, 1920, 0, false, true, false, false, 0, true},
        {"younger is held back", 40, 1920, 100, false, true, true, true, 2880, false},
        {"within 2 ms is left", 99, 1920, 100, false, true, true, true, 0, false},
        {"held only under half a second", 40, 22000, 100, false, true, true, true, 0, false},
        {"older, not joined, raises the delay", 160, 4800, 100, false, true, true, true, 0,
         false},
        {"older and joined drops the excess", 160, 4800, 100, true, true, true, true, -2880,
         false},
        {"older beyond the queue keeps a tick", 160, 2000, 100, true, true, true, true,
         -int64_t(2000 - kAudioTickFrames), true},
    };
    for (const Case &c : cases) {
        AudioSourceInfo src;
        src.joined = c.joined;
        src.align = c.align;
        src.fill_target = 777;
        // the queue's end was captured so that its front is lagMs before the tick
        src.fifo_end_ts = tick - c.lagMs * kMs + framesToNs(c.fill, kRate);
        MixDelay delay;
        delay.ns = c.delayMs * kMs;
        delay.known = c.known;
        const AlignStep step = alignToMix(src, c.fill, kRate, tick, delay);
        EXPECT_EQ(step.lagNs, c.lagMs * kMs) << c.what;
        EXPECT_EQ(step.aligned, c.aligned) << c.what;
        EXPECT_NEAR(double(step.change), double(c.change), 1.0) << c.what;
        EXPECT_EQ(src.align, c.alignAfter) << c.what;
        EXPECT_EQ(src.fill_target, c.aligned ? -1 : 777) << c.what; // learnt again
    }
}

// Ticks of a mix: whether it is handed on and with which stamp. The stamps never step
// back and leave no gap, whatever the sources do: a risen delay costs the sound it
// covers again, whole ticks or the front of one.
TEST(AudioMixStages, TheMixIsStampedWithItsCaptureTimeAndNeverStepsBack)
{
    struct Tick
    {
        bool played;
        uint64_t lagUs;
    };
    struct Case
    {
        const char *what;
        std::vector<Tick> ticks;
        size_t firstHanded; // the first tick handed on
        size_t handed;      // how many ticks were handed on, whole or in part
        uint64_t delayUs;   // the mix's delay at the end
    };
    std::vector<Tick> silentSecond(47, Tick{false, 0});
    std::vector<Tick> lateJoin = silentSecond;
    for (int i = 0; i < 30; ++i)
        lateJoin.push_back({true, 200000});
    std::vector<Tick> rise(10, Tick{true, 50000});
    for (int i = 0; i < 30; ++i)
        rise.push_back({true, i == 0 ? 150000u : 0u});
    std::vector<Tick> creep; // a source's lag grows a little each tick while it joins
    for (uint64_t i = 0; i < 40; ++i)
        creep.push_back({true, 40000 + i * 300});
    std::vector<Tick> halfSecond(23, Tick{false, 0});
    halfSecond.resize(40, Tick{true, 80000});
    const Case cases[] = {
        {"a source from the first tick", std::vector<Tick>(20, Tick{true, 60000}), 0, 20, 60000},
        {"a source after half a second", halfSecond, 23, 17, 80000},
        {"no source in the first second", silentSecond, 46, 1, 0},
        // 200 ms covered again: nine ticks and the front of the tenth
        {"a source after a silent second", lateJoin, 46, 1 + 30 - 9, 200000},
        {"the delay rises while running", rise, 0, 40 - 4, 150000},
        {"the delay creeps up", creep, 0, 40, 40000 + 39 * 300},
    };
    for (const Case &c : cases) {
        MixDelay delay;
        const uint64_t origin = 1000 * kNsPerSecond;
        uint64_t lastEnd = 0;
        size_t first = SIZE_MAX, handed = 0;
        for (size_t n = 0; n < c.ticks.size(); ++n) {
            const uint64_t start = origin + tickNs(n), end = origin + tickNs(n + 1);
            const MixStamp stamp = stampMix(delay, c.ticks[n].played,
                                            c.ticks[n].lagUs * 1000, start, end, kRate);
            if (!stamp.handOver)
                continue;
            first = std::min(first, n);
            handed += 1;
            ASSERT_LT(stamp.skipFrames, kAudioTickFrames) << c.what;
            // what is handed on ends at the tick's capture time, and starts where the
            // last one ended (within a frame), never before
            const uint64_t handedEnd =
                stamp.stampNs + framesToNs(kAudioTickFrames - stamp.skipFrames, kRate);
            EXPECT_NEAR(double(handedEnd), double(end - delay.ns), double(framesToNs(1, kRate)))
                << c.what << " tick " << n;
            EXPECT_GE(stamp.stampNs, lastEnd) << c.what << ": stepped back at tick " << n;
            if (lastEnd)
                EXPECT_LE(stamp.stampNs, lastEnd + framesToNs(1, kRate)) << c.what << " tick " << n;
            EXPECT_EQ(stamp.skipFrames == 0, stamp.stampNs == start - delay.ns) << c.what;
            lastEnd = end - delay.ns;
        }
        EXPECT_EQ(first, c.firstHanded) << c.what;
        EXPECT_EQ(handed, c.handed) << c.what;
        EXPECT_EQ(delay.ns, c.delayUs * 1000) << c.what;
    }
}

TEST(AudioMixStages, ADelayRiseAsksEverySourceToAlign)
{
    MixDelay delay;
    const uint64_t start = 1000 * kNsPerSecond;
    EXPECT_FALSE(stampMix(delay, true, 50 * kMs, start, start + tickNs(1), kRate).realign);
    EXPECT_FALSE(stampMix(delay, true, 51 * kMs, start + tickNs(1), start + tickNs(2), kRate)
                     .realign); // within 2 ms
    EXPECT_TRUE(stampMix(delay, true, 60 * kMs, start + tickNs(2), start + tickNs(3), kRate)
                    .realign);
    EXPECT_EQ(delay.ns, 60 * kMs);
}
