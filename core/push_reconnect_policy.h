#pragma once

// When the push tries its server again after the link broke, and what the streamer is
// told while it stays broken. No clock and no thread: the caller hands in the attempt
// and the outage so far, so the schedule can be checked in milliseconds.

#include <cstdint>

struct push_reconnect_timings
{
    uint64_t first_pause_ms = 500; // before the second attempt; doubles from there
    uint64_t longest_pause_ms = 5000;
    uint64_t ask_after_ms = 30000;   // the streamer is asked whether to keep the show
    uint64_t lost_after_ms = 150000; // the show is taken as lost
};

enum class push_outage_notice
{
    none,           // already told: nothing new to say
    reconnecting,   // "still reconnecting", after every early failed attempt
    ask_to_keep,    // once per outage, from ask_after_ms on
    lost,           // once per outage, from lost_after_ms on
};

class push_reconnect_policy
{
public:
    explicit push_reconnect_policy(const push_reconnect_timings &timings = {});

    // The pause before attempt (1 = the first, tried at once).
    uint64_t delay_ms(uint32_t attempt) const;

    // Past lost_after_ms: a failed attempt is logged as an error, not a warning.
    bool is_lost(uint64_t outage_ms) const;

    // The notice for an attempt that failed outage_ms into the outage. ask_to_keep and
    // lost come once each until reset.
    push_outage_notice notice_after_failure(uint64_t outage_ms);

    // The link is back: the next outage is told from the start again.
    void reset();

    const push_reconnect_timings &timings() const { return m_timings; }

private:
    push_reconnect_timings m_timings;
    bool m_asked = false;
    bool m_lost = false;
};
