// The push's reconnect schedule and outage notices, as tables in milliseconds.
#include "core/push_reconnect_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Notice = push_outage_notice;

} // namespace

TEST(PushReconnectPolicy, PausesDoubleFromHalfASecondUpToFive)
{
    const push_reconnect_policy policy;
    const struct {
        uint32_t attempt;
        uint64_t delay;
    } cases[] = {{0, 0}, {1, 0}, {2, 500}, {3, 1000}, {4, 2000}, {5, 4000}, {6, 5000}, {7, 5000},
                 {40, 5000}, {0xffffffffu, 5000}};
    for (const auto &c : cases)
        EXPECT_EQ(policy.delay_ms(c.attempt), c.delay) << "attempt " << c.attempt;
}

TEST(PushReconnectPolicy, ShortTimingsScaleTheSameSchedule)
{
    const push_reconnect_policy policy({5, 50, 300, 1500});
    const uint64_t expected[] = {0, 0, 5, 10, 20, 40, 50, 50};
    for (uint32_t attempt = 0; attempt < 8; ++attempt)
        EXPECT_EQ(policy.delay_ms(attempt), expected[attempt]) << "attempt " << attempt;
}

// One outage told attempt by attempt: every early failure says "reconnecting", the
// question to keep the show and the loss come once each.
TEST(PushReconnectPolicy, AnOutageIsToldOnceAtEachStep)
{
    push_reconnect_policy policy;
    const struct {
        uint64_t outage;
        Notice notice;
        bool lost;
    } steps[] = {
        {0, Notice::reconnecting, false},      {500, Notice::reconnecting, false},
        {29999, Notice::reconnecting, false},  {30000, Notice::ask_to_keep, false},
        {35000, Notice::none, false},          {149999, Notice::none, false},
        {150000, Notice::lost, true},          {155000, Notice::none, true},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(policy.is_lost(s.outage), s.lost) << s.outage << " ms";
        EXPECT_EQ(policy.notice_after_failure(s.outage), s.notice) << s.outage << " ms";
    }
}

// A first failure found late (the attempt itself took long) skips the steps before it.
TEST(PushReconnectPolicy, ALateFirstFailureSkipsToItsStep)
{
    const struct {
        uint64_t outage;
        std::vector<Notice> told; // for three failures at that outage
    } cases[] = {
        {31000, {Notice::ask_to_keep, Notice::none, Notice::none}},
        {160000, {Notice::lost, Notice::none, Notice::none}},
    };
    for (const auto &c : cases) {
        push_reconnect_policy policy;
        for (const Notice n : c.told)
            EXPECT_EQ(policy.notice_after_failure(c.outage), n) << c.outage << " ms";
    }
}

TEST(PushReconnectPolicy, TheNextOutageIsToldAfreshAfterTheLinkCameBack)
{
    push_reconnect_policy policy({5, 50, 300, 1500});
    EXPECT_EQ(policy.notice_after_failure(300), Notice::ask_to_keep);
    EXPECT_EQ(policy.notice_after_failure(1500), Notice::lost);
    EXPECT_EQ(policy.notice_after_failure(1600), Notice::none);
    policy.reset();
    EXPECT_EQ(policy.notice_after_failure(10), Notice::reconnecting);
    EXPECT_EQ(policy.notice_after_failure(300), Notice::ask_to_keep);
    EXPECT_EQ(policy.notice_after_failure(1500), Notice::lost);
}
