#pragma once

#include "core/AudioTypes.h"

#include <cstdint>

struct AudioSourceInfo;

// The stages of one mixing tick, as the mixer runs them for each source: wait for a
// start fill, trim after a resync, steer drift, align to the mix's delay, then stamp
// the mix. They work on fills (frames queued) and stamps (ns on the monotonic clock)
// only: the caller moves the queued sound as they decide, so each stage can be run
// on numbers alone.
namespace audiomix {

constexpr uint64_t kNsPerSecond = 1000000000ULL;
// What a waiting source holds beyond the block it was last handed before it plays: a
// little for the jitter of its device, and one tick to mix.
constexpr uint64_t kStartMarginMs = 10;
// A waiting source with at least a tick of sound plays after this many ticks anyway.
constexpr int32_t kEarlyPlayTicks = 4;
// A source waits at most this many ticks (about a second, at most 93) with sound in
// it; then its queue is emptied and it starts afresh.
constexpr int32_t kMaxWaitTicks = 93;
// Drift is measured as the lowest fill over windows of this length...
constexpr uint64_t kDriftWindowSeconds = 5;
// ...and steered only when that fill is off its target by more than this...
constexpr uint64_t kDriftToleranceMs = 5;
// ...by at most one frame in this many of a window.
constexpr int64_t kDriftStepDivisor = 1000;
// Sources whose sound is this close in age are mixed as they are.
constexpr uint64_t kAlignNs = 2000000ULL;
// A source is held back with silence only while its queue stays under this share of
// a second.
constexpr uint64_t kMaxHoldDivisor = 2;

inline uint64_t framesToNs(uint64_t frames, uint64_t rate)
{
    return frames * kNsPerSecond / rate;
}

inline uint64_t nsToFrames(uint64_t ns, uint64_t rate)
{
    return ns * rate / kNsPerSecond;
}

// The level a queue is trimmed back to when it overflows or after a gap: the margin
// and a tick.
uint64_t startLevel(uint64_t rate);
// The fill a waiting source gathers before it plays: the block it was last handed
// and the start level.
uint64_t startFill(uint64_t convertedFrames, uint64_t rate);
// How many ticks a source at this device rate may wait with sound in it.
int32_t waitPatience(uint32_t deviceRate);

// What the waiting stage decided for one source.
struct WaitStep
{
    bool play = false;
    uint64_t dropFrames = 0; // to empty from the front of its queue
};
// A source whose fill fell below a tick, or that must resync, waits until it holds its
// start fill (or a tick after kEarlyPlayTicks); one waiting too long is emptied and
// marked to resync.
WaitStep waitForStartFill(AudioSourceInfo &src, uint64_t fill, uint64_t startFrames,
                          int32_t patience);

// Frames to drop from the front of a source that must resync, so it starts at its
// start fill; marks it to be aligned.
uint64_t trimOnResync(AudioSourceInfo &src, uint64_t fill, uint64_t startFrames);

// Notes the fill of one tick in the source's drift window. At the end of the first
// whole window it learns the fill to keep (returns true); at the end of each later one
// it sets the correction the source's converter applies.
bool steerDrift(AudioSourceInfo &src, uint64_t fill, uint64_t rate);

// How long before tickNs the front of a queue ending at endNs (its capture time just
// past the last frame) was captured; 0 when that is unknown.
uint64_t lagOf(uint64_t endNs, uint64_t fill, uint64_t rate, uint64_t tickNs);

// The mix's delay: how long before a tick the sound mixed in it was captured.
struct MixDelay
{
    uint64_t ns = 0;
    bool known = false;
    uint64_t waitedTicks = 0; // ticks waited for a first source to play
    uint64_t nextStampNs = 0; // the stamp just past the last mix handed on (0 none)
};

// What the alignment stage did to one source.
struct AlignStep
{
    bool aligned = false; // it was brought to the mix's delay (logged)
    uint64_t lagNs = 0;   // its lag before, 0 unknown
    int64_t change = 0;   // frames to put ahead of its queue as silence (< 0: to drop)
};
// Brings a source marked to align to the mix's delay: one younger by more than
// kAlignNs is held back by the difference, one older that has joined drops it.
AlignStep alignToMix(AudioSourceInfo &src, uint64_t fill, uint64_t rate, uint64_t tickNs,
                     const MixDelay &delay);

// What the stamping stage decided for one tick.
struct MixStamp
{
    bool handOver = false;  // the mix goes to the outputs
    bool realign = false;   // every source is to be brought to the risen delay
    uint64_t stampNs = 0;   // the capture time of the first frame handed on
    uint64_t skipFrames = 0; // frames at the mix's front that are not handed on
};
// Stamps the mix of the tick [startNs, endNs): its capture time, startNs less the
// mix's delay. played: a source played in it; lagNs: the largest lag of the sources
// that played before they joined. Until a source plays (at most about a second after
// the thread starts) nothing is handed on. The stamps never step back: of a mix that
// would begin before the end of the last one handed on (the delay rose), only what
// comes after that end is handed on.
MixStamp stampMix(MixDelay &delay, bool played, uint64_t lagNs, uint64_t startNs,
                  uint64_t endNs, uint64_t rate);

} // namespace audiomix
