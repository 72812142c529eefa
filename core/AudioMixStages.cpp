#include "core/AudioMixStages.h"

#include "core/AudioSourceInfo.h"

#include <algorithm>

namespace audiomix {

namespace {

void resetDriftWindow(AudioSourceInfo &src)
{
    src.window_ticks = 0;
    src.window_min_frames = -1;
}

} // namespace

uint64_t startLevel(uint64_t rate)
{
    return rate * kStartMarginMs / 1000 + kAudioTickFrames;
}

uint64_t startFill(uint64_t convertedFrames, uint64_t rate)
{
    return convertedFrames + startLevel(rate);
}

int32_t waitPatience(uint32_t deviceRate)
{
    return int32_t(std::min<uint64_t>(deviceRate / kAudioTickFrames, kMaxWaitTicks));
}

WaitStep waitForStartFill(AudioSourceInfo &src, uint64_t fill, uint64_t startFrames,
                          int32_t patience)
{
    WaitStep step;
    if (!src.pending && (fill < kAudioTickFrames || src.resync)) {
        src.pending = true;
        resetDriftWindow(src);
    }
    if (!src.pending) {
        step.play = true;
        return step;
    }
    if (fill >= startFrames) {
        src.pending = false;
        src.pending_ticks = 0;
        step.play = true;
    } else if (fill == 0) {
        src.pending_ticks = 0;
    } else if (++src.pending_ticks > patience) {
        step.dropFrames = fill;
        src.resync = true;
        resetDriftWindow(src);
        src.comp_delta = 0;
        src.comp_distance = 0;
        src.pending_ticks = 0;
    } else if (fill >= kAudioTickFrames && src.pending_ticks >= kEarlyPlayTicks) {
        src.pending = false;
        src.pending_ticks = 0;
        step.play = true;
    }
    return step;
}

uint64_t trimOnResync(AudioSourceInfo &src, uint64_t fill, uint64_t startFrames)
{
    if (!src.resync)
        return 0;
    src.resync = false;
    src.align = true;
    return fill > startFrames ? fill - startFrames : 0;
}

// The target is the fill the source settled at once it was last brought to the mix's
// delay: the sound's delay is the fill, so steering a source on the system's clock to
// any other fill would only move its sound against the picture, by as much as the two
// fills differ. It is kept over a run dry and its refill, whose different fill it
// steers back from.
bool steerDrift(AudioSourceInfo &src, uint64_t fill, uint64_t rate)
{
    src.window_min_frames = src.window_min_frames < 0
        ? int64_t(fill)
        : std::min(src.window_min_frames, int64_t(fill));
    src.window_ticks += 1;
    if (src.window_ticks * kAudioTickFrames < rate * kDriftWindowSeconds)
        return false;
    bool learnt = false;
    if (src.fill_target < 0) {
        src.fill_target = std::max<int64_t>(src.window_min_frames, 0);
        src.joined = true;
        learnt = true;
    } else {
        const int64_t offTarget = src.window_min_frames - src.fill_target;
        const int64_t tolerance = int64_t(rate * kDriftToleranceMs / 1000);
        if (offTarget > tolerance || offTarget < -tolerance) {
            src.comp_distance = uint32_t(src.window_ticks * kAudioTickFrames);
            const int64_t step = src.comp_distance / kDriftStepDivisor;
            src.comp_delta = int32_t(std::clamp<int64_t>(-offTarget, -step, step));
            src.comp_frames += src.comp_delta;
        }
    }
    resetDriftWindow(src);
    return learnt;
}

uint64_t lagOf(uint64_t endNs, uint64_t fill, uint64_t rate, uint64_t tickNs)
{
    const uint64_t front = endNs - std::min(endNs, framesToNs(fill, rate));
    return front && front < tickNs ? tickNs - front : 0;
}

// One stamp for the mix means one delay for all its sources: each is brought to it
// when it starts, after its queue was trimmed back and when the delay rose, so each
// one's sound goes out at its own capture time, not at another device's. One younger
// is held back by the difference, with silence ahead of it, never beyond
// 1/kMaxHoldDivisor s of queue; one older (its stamps put right after a gap) drops the
// difference, keeping a tick to mix. In between, the drift correction keeps it there.
AlignStep alignToMix(AudioSourceInfo &src, uint64_t fill, uint64_t rate, uint64_t tickNs,
                     const MixDelay &delay)
{
    AlignStep step;
    step.lagNs = lagOf(src.fifo_end_ts, fill, rate, tickNs);
    if (!step.lagNs || !delay.known || !src.align)
        return step;
    step.aligned = true;
    src.align = false;
    if (step.lagNs + kAlignNs < delay.ns) {
        const uint64_t hold = nsToFrames(delay.ns - step.lagNs, rate);
        if (fill + hold < rate / kMaxHoldDivisor)
            step.change = int64_t(hold);
    } else if (src.joined && step.lagNs > delay.ns + kAlignNs) {
        const uint64_t excess = nsToFrames(step.lagNs - delay.ns, rate);
        const uint64_t drop =
            std::min<uint64_t>(excess, fill > kAudioTickFrames ? fill - kAudioTickFrames : 0);
        step.change = -int64_t(drop);
        // Just after a stall the queue may not yet hold what is to go (the rest of the
        // backlog still on its way): the rest goes at the next tick, or the source would
        // stay late by it for good. A queue with nothing to spare ends it there.
        if (drop > 0 && drop < excess)
            src.align = true;
    }
    // Brought to the mix's delay, the source is in step at the fill it has now, whether
    // or not its queue had to change: its device may hold it longer or shorter than when
    // the old fill was learnt (a stall, a new stream), and steering back to that would
    // move its sound against the picture. The fill to steer back to is learnt again.
    src.fill_target = -1;
    resetDriftWindow(src);
    src.comp_delta = 0;
    src.comp_distance = 0;
    return step;
}

// The mix is stamped with the time its sound was captured, not the tick it is mixed
// in: the sources play from a buffered fill, so the tick is later than the sound by
// that fill. The delay is kept while nothing plays, so the stamps stay continuous.
MixStamp stampMix(MixDelay &delay, bool played, uint64_t lagNs, uint64_t startNs,
                  uint64_t endNs, uint64_t rate)
{
    MixStamp stamp;
    if (played) {
        stamp.realign = delay.known && lagNs > delay.ns + kAlignNs;
        delay.ns = delay.known ? std::max(delay.ns, lagNs) : lagNs;
        delay.known = true;
    } else if (!delay.known && delay.waitedTicks < rate / kAudioTickFrames) {
        delay.waitedTicks += 1;
        return stamp;
    }
    stamp.stampNs = startNs - std::min(startNs, delay.ns);
    // A delay that rose after mixes went out (a first source after a silent start, a
    // new source further behind) would take the stamps back over sound already handed
    // on: what they cover again is left out, whole ticks or the front of one.
    if (delay.nextStampNs && stamp.stampNs < delay.nextStampNs) {
        const uint64_t overlapNs = delay.nextStampNs - stamp.stampNs;
        stamp.skipFrames = (overlapNs * rate + kNsPerSecond - 1) / kNsPerSecond;
        if (stamp.skipFrames >= kAudioTickFrames) {
            stamp.skipFrames = 0;
            return stamp;
        }
        stamp.stampNs = std::max(stamp.stampNs + framesToNs(stamp.skipFrames, rate),
                                 delay.nextStampNs);
    }
    stamp.handOver = true;
    delay.nextStampNs = endNs - std::min(endNs, delay.ns);
    return stamp;
}

} // namespace audiomix
