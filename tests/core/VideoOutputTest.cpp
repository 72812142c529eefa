/*
 * Drives a video_output with numbered pictures and checks what its consumers receive: which
 * pictures, how often and with which timestamps. The usual path is open, connect, produce (lock,
 * fill, unlock), poll the consumer's count until the expected deliveries are in, disconnect and
 * close. Callbacks run on the output's video thread, so what they record is shared with the test
 * thread and has to be guarded or read only once deliveries have ended. The last test needs
 * neither output nor thread: it feeds timestamps to video_frame_clock_place and checks the frame
 * slots they land on.
 */
#include "core/video_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

video_output_info nv12Info(uint32_t w, uint32_t h, uint32_t fps, size_t cache = 16)
{
    video_output_info info{};
    info.format = VIDEO_FORMAT_NV12;
    info.fps_num = fps;
    info.fps_den = 1;
    info.width = w;
    info.height = h;
    info.cache_size = cache;
    return info;
}

// Records each delivery. The vectors are written under the mutex; tests read them directly only
// after the last expected delivery or after disconnecting, when no callback is adding to them.
struct Consumer
{
    std::mutex mutex;
    std::vector<uint64_t> timestamps;
    std::vector<uint8_t> firstBytes;
    // Addresses only, kept to tell the cache's frames apart; the pixels behind them may have been
    // overwritten since.
    std::vector<const uint8_t *> planes;
    // Atomic because a test changes it while the callback may be reading it; a sleep already begun
    // keeps its old length.
    std::atomic<int> stallMs{0};

    static void onFrame(void *param, video_data *frame)
    {
        auto *self = static_cast<Consumer *>(param);
        // The stall comes before the lock, so count() never waits for it, and a picture is counted
        // only once its stall is over.
        if (int ms = self->stallMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::lock_guard<std::mutex> lock(self->mutex);
        self->timestamps.push_back(frame->timestamp);
        self->firstBytes.push_back(frame->data[0][0]);
        self->planes.push_back(frame->data[0]);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return timestamps.size();
    }
};

// Writes one picture whose luma bytes are all its number, for `count` slots.
bool produce(video_output *out, uint8_t number, uint64_t ts, uint32_t w, uint32_t h, int count = 1)
{
    // A refused lock leaves nothing to fill or unlock, so false means the picture was not taken.
    video_frame f;
    if (!video_output_lock_frame(out, &f, count, ts))
        return false;
    // Filled row by row because linesize may be larger than the width.
    for (uint32_t y = 0; y < h; ++y)
        memset(f.data[0] + y * f.linesize[0], number, w);
    // NV12 has half as many chroma rows, but each holds interleaved U and V and so is still w
    // bytes long; 128 is neutral grey.
    for (uint32_t y = 0; y < h / 2; ++y)
        memset(f.data[1] + y * f.linesize[1], 128, w);
    video_output_unlock_frame(out);
    return true;
}

} // namespace

TEST(VideoOutput, OpenValidatesAndClamps)
{
    struct Case { uint32_t w, h, num, den; int rc; };
    const Case cases[] = {
        {64, 64, 0, 1, -1}, {64, 64, 30, 0, -1}, {0, 64, 30, 1, -1}, {64, 0, 30, 1, -1},
        {63, 64, 30, 1, -1}, {64, 63, 30, 1, -1}, // odd NV12 sizes have no whole chroma row
        {64, 64, 30, 1, 0},
    };
    for (const Case &c : cases) {
        // The cache of 20 asked for here is above the limit and must come back as 16.
        video_output_info info = nv12Info(c.w, c.h, c.num, 20);
        info.fps_den = c.den;
        video_output *out = nullptr;
        EXPECT_EQ(video_output_open(&out, &info), c.rc) << c.w << "x" << c.h << "@" << c.num;
        // Only the valid row gets here. Its frame time is 1000 / 30 in whole milliseconds, 33.
        if (out) {
            EXPECT_EQ(video_output_get_info(out)->cache_size, 16u);
            EXPECT_EQ(video_output_get_frame_time(out), 33u);
            video_output_close(out);
        }
    }
    // These calls must accept a null output: it reads as stopped and inactive, with a rate of
    // zero.
    EXPECT_EQ(video_output_get_frame_rate(nullptr), 0.0);
    EXPECT_TRUE(video_output_stopped(nullptr));
    EXPECT_FALSE(video_output_active(nullptr));
    video_output_close(nullptr);
}

TEST(VideoOutput, DivisorTwoAt30FpsGives15FpsWithRisingTimestamps)
{
    video_output_info info = nv12Info(64, 48, 30);
    video_output *out = nullptr;
    ASSERT_EQ(video_output_open(&out, &info), 0);
    Consumer half, full;
    ASSERT_TRUE(video_output_connect2(out, nullptr, 2, Consumer::onFrame, &half));
    ASSERT_TRUE(video_output_connect(out, nullptr, Consumer::onFrame, &full));
    // The same callback and parameter may not be connected twice, or full would count every
    // picture double.
    EXPECT_FALSE(video_output_connect(out, nullptr, Consumer::onFrame, &full));
    EXPECT_FALSE(video_output_connect2(out, nullptr, 0, Consumer::onFrame, &half));
    EXPECT_TRUE(video_output_active(out));

    std::thread producer([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 60; ++i) {
            // Each wake-up is set from the common start, so one late wake does not push back all
            // the later pictures.
            std::this_thread::sleep_until(start + std::chrono::microseconds(33333 * i));
            produce(out, uint8_t(i), uint64_t(1000 + i * 33), 64, 48);
        }
    });
    producer.join();
    // Waiting for full is enough: half's last picture is number 58, which the video thread handles
    // before number 59, the last one full gets.
    for (int i = 0; i < 200 && full.count() < 60; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    EXPECT_TRUE(video_output_disconnect2(out, Consumer::onFrame, &half));
    EXPECT_FALSE(video_output_disconnect2(out, Consumer::onFrame, &half));
    video_output_disconnect(out, Consumer::onFrame, &full);
    EXPECT_FALSE(video_output_active(out));

    EXPECT_EQ(full.count(), 60u);
    EXPECT_EQ(half.count(), 30u);
    for (size_t i = 0; i < half.timestamps.size(); ++i) {
        EXPECT_EQ(half.firstBytes[i], uint8_t(2 * i)); // the 1st, 3rd, 5th ... picture
        if (i > 0)
            EXPECT_GT(half.timestamps[i], half.timestamps[i - 1]);
    }
    video_output_close(out);
}

TEST(VideoOutput, FullCacheRepeatsNewestAndCountsSkips)
{
    video_output_info info = nv12Info(32, 32, 30);
    video_output *out = nullptr;
    ASSERT_EQ(video_output_open(&out, &info), 0);
    Consumer slow;
    // Must outlast the 50 ms sleep and the fifteen pictures below; if the first delivery ended
    // sooner, a cache frame would come free and the extra picture would be accepted.
    slow.stallMs = 400; // the first delivery holds the video thread while we fill the cache
    ASSERT_TRUE(video_output_connect(out, nullptr, Consumer::onFrame, &slow));

    ASSERT_TRUE(produce(out, 0, 100, 32, 32));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // picture 0 is being delivered
    for (int i = 1; i < 16; ++i)
        ASSERT_TRUE(produce(out, uint8_t(i), uint64_t(100 + 33 * i), 32, 32)) << i;
    // Picture 0 still holds its frame while it is being delivered, so it and the fifteen behind it
    // make 16.
    EXPECT_EQ(video_output_take_cache_highwater(out), 16u);
    // One more picture is dropped: the newest cached one will be delivered twice.
    EXPECT_FALSE(produce(out, 99, 9999, 32, 32));
    slow.stallMs = 0;

    // Seventeen deliveries: the 16 cached pictures and one repeat standing in for the refused one.
    for (int i = 0; i < 300 && slow.count() < 17; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(slow.count(), 17u);
    EXPECT_EQ(slow.firstBytes[15], 15);
    EXPECT_EQ(slow.firstBytes[16], 15);
    // The repeat takes the next frame time, 595 + 33 = 628, not the refused picture's 9999.
    EXPECT_EQ(slow.timestamps[16], slow.timestamps[15] + 33);
    EXPECT_EQ(video_output_get_skipped_frames(out), 1u);
    EXPECT_EQ(video_output_get_repeated_frames(out), 1u) << "the viewer saw picture 15 twice";
    EXPECT_EQ(video_output_get_total_frames(out), 17u);
    video_output_disconnect(out, Consumer::onFrame, &slow);
    video_output_close(out);
}

// What the viewer sees again: the copies for slots the producer left empty and the
// pictures whose bytes are the picture's before, however the producer made them (a
// change in the last byte of the chroma is new); a new connection starts afresh.
TEST(VideoOutput, CopiesAndUnchangedPicturesAreCountedAsRepeated)
{
    video_output_info info = nv12Info(32, 32, 30);
    video_output *out = nullptr;
    ASSERT_EQ(video_output_open(&out, &info), 0);
    Consumer consumer;
    ASSERT_TRUE(video_output_connect(out, nullptr, Consumer::onFrame, &consumer));
    ASSERT_TRUE(produce(out, 1, 100, 32, 32));
    // With a count of 3 the picture is delivered three times, so one is new and two are repeats.
    ASSERT_TRUE(produce(out, 2, 133, 32, 32, 3)); // two empty slots before it
    ASSERT_TRUE(produce(out, 2, 233, 32, 32));    // the same picture again
    ASSERT_TRUE(produce(out, 2, 266, 32, 32, 2)); // again, and one copy
    video_frame f;
    ASSERT_TRUE(video_output_lock_frame(out, &f, 1, 333)); // 2 with another last byte
    // Whole rows are filled, padding included, so the byte changed below is the only one in the
    // chroma plane that is not 128.
    memset(f.data[0], 2, size_t(f.linesize[0]) * 32);
    memset(f.data[1], 128, size_t(f.linesize[1]) * 16);
    f.data[1][f.linesize[1] * 16 - 1] = 129;
    video_output_unlock_frame(out);
    ASSERT_TRUE(produce(out, 4, 366, 32, 32));
    for (int i = 0; i < 300 && consumer.count() < 9; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Deliveries are 1 + 3 + 1 + 2 + 1 + 1 = 9. Repeats are 2 copies, 1 unchanged picture, then 2
    // more for the unchanged picture and its copy: 5.
    ASSERT_EQ(consumer.count(), 9u);
    EXPECT_EQ(video_output_get_repeated_frames(out), 5u);
    EXPECT_EQ(video_output_get_skipped_frames(out), 0u);
    video_output_disconnect(out, Consumer::onFrame, &consumer);
    EXPECT_EQ(video_output_get_repeated_frames(out), 5u) << "the count outlives the connection";

    Consumer next;
    ASSERT_TRUE(video_output_connect(out, nullptr, Consumer::onFrame, &next));
    EXPECT_EQ(video_output_get_repeated_frames(out), 0u);
    video_output_disconnect(out, Consumer::onFrame, &next);
    video_output_close(out);
}

// A push whose consumer keeps up uses two frames of its cache by turns, not all
// sixteen: the others take no memory until the consumer falls behind.
TEST(VideoOutput, SteadyPushUsesTwoFramesOfTheCache)
{
    video_output_info info = nv12Info(64, 48, 30);
    video_output *out = nullptr;
    ASSERT_EQ(video_output_open(&out, &info), 0);
    Consumer consumer;
    ASSERT_TRUE(video_output_connect(out, nullptr, Consumer::onFrame, &consumer));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(produce(out, uint8_t(i), uint64_t(i * 33), 64, 48));
        // The next picture waits until this one has been delivered, which keeps the consumer from
        // falling behind; a backlog would bring further cache frames into use.
        for (int k = 0; k < 300 && consumer.count() < size_t(i + 1); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // the consumer has finished with the frame once the next one can be locked
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(consumer.count(), 20u);
    // Sorting first puts equal addresses side by side, as std::unique needs, so what is left is
    // the number of distinct frames.
    std::vector<const uint8_t *> used = consumer.planes;
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    EXPECT_EQ(used.size(), 2u);
    EXPECT_EQ(video_output_get_repeated_frames(out), 0u);
    video_output_disconnect(out, Consumer::onFrame, &consumer);
    video_output_close(out);
}

TEST(VideoOutput, StalledConsumerNeverBlocksProducer)
{
    video_output_info info = nv12Info(64, 64, 30);
    video_output *out = nullptr;
    ASSERT_EQ(video_output_open(&out, &info), 0);
    Consumer stalled;
    stalled.stallMs = 100;
    ASSERT_TRUE(video_output_connect(out, nullptr, Consumer::onFrame, &stalled));
    int accepted = 0, refused = 0;
    // No pause between pictures: the cache fills during the first 100 ms stall. A producer that
    // waited for room instead would never be refused, and the check on refused would fail.
    for (int i = 0; i < 300; ++i) {
        if (produce(out, uint8_t(i), uint64_t(i * 33), 64, 64))
            ++accepted;
        else
            ++refused;
    }
    EXPECT_GT(refused, 0);
    EXPECT_LE(accepted, 300);
    // Lifted before disconnecting, so that pictures still being delivered no longer take 100 ms
    // each.
    stalled.stallMs = 0;
    video_output_disconnect(out, Consumer::onFrame, &stalled);
    video_output_close(out);
}

TEST(VideoOutput, ConversionDeliversWantedFormatAndSize)
{
    video_output_info info = nv12Info(64, 48, 30);
    video_output *out = nullptr;
    ASSERT_EQ(video_output_open(&out, &info), 0);
    // n is raised last in the callback, so once the test sees it non-zero the line size and pixels
    // are already written.
    struct Seen { std::atomic<int> n{0}; uint32_t linesize0 = 0; uint8_t px[4] = {}; } seen;
    auto cb = [](void *p, video_data *f) {
        auto *s = static_cast<Seen *>(p);
        s->linesize0 = f->linesize[0];
        memcpy(s->px, f->data[0], 4);
        ++s->n;
    };
    const video_scale_info want{VIDEO_FORMAT_BGRA, 32, 24, VIDEO_RANGE_DEFAULT, VIDEO_CS_DEFAULT};
    ASSERT_TRUE(video_output_connect(out, &want, cb, &seen));
    // No format and no size: the connection must be refused, not taken as a wish for the output's
    // own format.
    const video_scale_info bad{VIDEO_FORMAT_NONE, 0, 0, VIDEO_RANGE_DEFAULT, VIDEO_CS_DEFAULT};
    EXPECT_FALSE(video_output_connect(out, &bad, cb, nullptr));
    produce(out, 235, 0, 64, 48); // white in partial range
    for (int i = 0; i < 200 && seen.n == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(seen.n.load(), 1);
    EXPECT_EQ(seen.linesize0, 32u * 4);
    // Partial-range luma 235 expands to about 255; a conversion that left the range alone would
    // give 235 and fail.
    EXPECT_GT(seen.px[0], 240);
    video_output_disconnect(out, cb, &seen);
    video_output_close(out);
}

namespace {

// What the encoder does with a consumer's timestamp: a frame number at 1/fps
int64_t encoderPts(uint64_t ms, uint64_t first, uint32_t fps)
{
    // 33 ms at 30 fps is 0.99 and rounds to frame 1. ms must not be before first, as the unsigned
    // difference would wrap.
    return int64_t(std::llround(double(ms - first) * fps / 1000.0));
}

} // namespace

TEST(VideoFrameClock, PlacesPicturesOnTheirOwnSlots)
{
    struct Case
    {
        const char *name;
        uint32_t fps;
        std::vector<uint64_t> stamps; // producer's clock, ms
        // In "late wake" 1087 rounds to slot 3, so slot 2 gets a repeat and 1100, also slot 3, is
        // dropped. In the two-second stall 3033 is slot 61 after slot 1: of the 59 slots between,
        // 25 are repeated and the other 34 count as dropped.
        int pictures, repeated, dropped;
    };
    const std::vector<Case> cases = {
        {"steady", 30, {1000, 1033, 1067, 1100, 1133}, 5, 0, 0},
        // a pass woke 20 ms late and the next one on time: both would round to one frame
        {"late wake", 30, {1000, 1033, 1087, 1100, 1133}, 4, 1, 1},
        {"late pass", 30, {1000, 1033, 1133, 1167}, 4, 2, 0},
        {"faster producer", 30, {1000, 1010, 1020, 1033, 1045, 1067}, 3, 0, 3},
        {"stall of two seconds", 30, {1000, 1033, 3033, 3067}, 4, 25, 34},
        {"60 fps late pass", 60, {1000, 1017, 1100, 1117}, 4, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        video_output_info info = nv12Info(64, 32, c.fps);
        video_frame_clock clock;
        // The slots the encoder would see, copies included. Copies step by 33 ms instead of 33.3,
        // so 25 of them fall about 8 ms short, still under the half slot of 16.7 ms that would
        // change the rounding.
        std::vector<int64_t> pts;
        for (uint64_t ts : c.stamps) {
            uint64_t at = 0;
            int count = 0;
            if (!video_frame_clock_place(&clock, &info, ts, &at, &count))
                continue;
            // the output repeats a picture at its whole-millisecond frame time
            for (int i = 0; i < count; ++i)
                pts.push_back(encoderPts(at + uint64_t(i) * (1000 / c.fps), c.stamps.front(), c.fps));
            // A picture may be placed at most about half a frame after its own stamp: 17 ms at 30
            // fps, 9 ms at 60.
            EXPECT_LE(at, ts + 1000 / c.fps / 2 + 1);
        }
        EXPECT_EQ(int(clock.pictures), c.pictures);
        EXPECT_EQ(int(clock.repeated), c.repeated);
        EXPECT_EQ(int(clock.dropped), c.dropped);
        for (size_t i = 1; i < pts.size(); ++i)
            EXPECT_GT(pts[i], pts[i - 1]) << "frames " << i - 1 << " and " << i << " share a slot";
        // repeats never push a later picture off its own slot
        ASSERT_FALSE(pts.empty());
        // Holds because no case ends on a dropped picture, so the last slot belongs to the last
        // stamp.
        EXPECT_EQ(pts.back(), encoderPts(c.stamps.back(), c.stamps.front(), c.fps));
    }
}
