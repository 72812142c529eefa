/*
 * Turns an attempt number into a pause and an outage length into a notice, with two flags that
 * hold back repeats until reset clears them.
 */
#include "core/push_reconnect_policy.h"

#include <algorithm>

push_reconnect_policy::push_reconnect_policy(const push_reconnect_timings &timings)
    : m_timings(timings)
{
}

uint64_t push_reconnect_policy::delay_ms(uint32_t attempt) const
{
    if (attempt <= 1)
        return 0;
    uint64_t pause = m_timings.first_pause_ms;
    // By default attempts 2 to 6 wait 500, 1000, 2000, 4000 and 5000 ms. Doubling stops at the
    // limit, so a high attempt number can't overflow.
    for (uint32_t i = 2; i < attempt && pause < m_timings.longest_pause_ms; ++i)
        pause *= 2;
    return std::min(pause, m_timings.longest_pause_ms);
}

bool push_reconnect_policy::is_lost(uint64_t outage_ms) const
{
    return outage_ms >= m_timings.lost_after_ms;
}

push_outage_notice push_reconnect_policy::notice_after_failure(uint64_t outage_ms)
{
    // Tested first, so a long outage skips the question if it wasn't asked yet.
    if (is_lost(outage_ms)) {
        if (m_lost)
            return push_outage_notice::none;
        m_lost = true;
        return push_outage_notice::lost;
    }
    if (outage_ms < m_timings.ask_after_ms)
        return push_outage_notice::reconnecting;
    if (m_asked)
        return push_outage_notice::none;
    m_asked = true;
    return push_outage_notice::ask_to_keep;
}

void push_reconnect_policy::reset()
{
    m_asked = false;
    m_lost = false;
}
