// Hand-off cost of a 1080p NV12 frame through the video output (lock, copy into the
// slot, unlock, delivery to a consumer) against a plain memcpy of the same bytes.
#include "core/video_output.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {
// Atomic, so main can poll the count while the callback raises it.
std::atomic<int> g_received{0};
// Does next to nothing per frame, so the measured time is the output's own work and not the
// consumer's.
void consumer(void *, video_data *frame)
{
    (void)frame->data[0][0];
    ++g_received;
}
double nowSec()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

int main()
{
    const uint32_t w = 1920, h = 1080;
    // NV12 takes one and a half bytes per pixel: 1920 * 1080 * 3 / 2 = 3110400 bytes.
    const size_t bytes = size_t(w) * h * 3 / 2;
    const int frames = 600;
    std::vector<uint8_t> picture(bytes, 0x55), target(bytes);

    double t0 = nowSec();
    for (int i = 0; i < frames; ++i) {
        picture[0] = uint8_t(i);
        memcpy(target.data(), picture.data(), bytes);
    }
    const double memcpySec = nowSec() - t0;

    video_output_info info{};
    info.format = VIDEO_FORMAT_NV12;
    info.fps_num = 30;
    info.fps_den = 1;
    info.width = w;
    info.height = h;
    info.cache_size = 16;
    video_output *out = nullptr;
    if (video_output_open(&out, &info) != 0)
        return 1;
    video_output_connect(out, nullptr, consumer, nullptr);
    int accepted = 0;
    // The clock restarts after open and connect, so setting up the output is left out of the
    // figure.
    t0 = nowSec();
    for (int i = 0; i < frames; ++i) {
        video_frame f;
        while (!video_output_lock_frame(out, &f, 1, uint64_t(i) * 33))
            std::this_thread::yield(); // a full cache: wait rather than count repeats
        picture[0] = uint8_t(i);
        // The buffer holds 2073600 luma bytes, then 1036800 interleaved chroma bytes; the two
        // copies together move the same amount as one baseline pass.
        memcpy(f.data[0], picture.data(), size_t(w) * h);
        memcpy(f.data[1], picture.data() + size_t(w) * h, size_t(w) * h / 2);
        video_output_unlock_frame(out);
        ++accepted;
    }
    // The clock stops only after this wait, so the figure includes delivery and not just filling
    // the slots.
    while (g_received < frames + int(video_output_get_skipped_frames(out)))
        std::this_thread::yield();
    const double handoffSec = nowSec() - t0;
    video_output_disconnect(out, consumer, nullptr);
    video_output_close(out);
    printf("video hand-off 1080p NV12: frames=%d memcpy_ms_per_frame=%.3f "
           "handoff_ms_per_frame=%.3f ratio=%.2f\n",
           accepted, memcpySec * 1000 / frames, handoffSec * 1000 / frames,
           handoffSec / memcpySec);
    return 0;
}
