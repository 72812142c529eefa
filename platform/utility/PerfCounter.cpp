#include "platform/utility/PerfCounter.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;

} // namespace

uint64_t PerfCounter::nanoSeconds()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * kNsPerSecond + uint64_t(ts.tv_nsec);
}

bool PerfCounter::sleepToNanoSeconds(uint64_t deadline)
{
    if (nanoSeconds() >= deadline)
        return false;
    // An absolute deadline: time lost to wake-up latency or a signal does not add up
    // over the rounds of a pacing loop.
    timespec ts {};
    ts.tv_sec = time_t(deadline / kNsPerSecond);
    ts.tv_nsec = long(deadline % kNsPerSecond);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return true;
}

void PerfCounter::sleepToTargetInterval(uint64_t *last, uint64_t interval)
{
    if (!last) {
        sleepToNanoSeconds(nanoSeconds() + interval);
        return;
    }
    const uint64_t target = *last + interval;
    if (sleepToNanoSeconds(target)) {
        *last = target;
        return;
    }
    // A pass that ran past its slot starts the rhythm afresh from now instead of
    // racing through the missed slots back to back.
    *last = nanoSeconds();
}
