#pragma once

#include <cstdint>

// Monotonic time and absolute-deadline sleeps for the pacing loops (audio, beauty).
class PerfCounter
{
public:
    // CLOCK_MONOTONIC in nanoseconds
    static uint64_t nanoSeconds();
    // Sleeps until the monotonic time reaches deadline; false when it had already passed
    static bool sleepToNanoSeconds(uint64_t deadline);
    // Sleeps until *last + interval and moves *last there, so successive calls lie one
    // interval apart; when a pass ran late, *last restarts from now instead of bursting
    static void sleepToTargetInterval(uint64_t *last, uint64_t interval);
};
