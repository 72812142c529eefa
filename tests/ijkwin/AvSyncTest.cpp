// What the preview shows against what it plays, over a minute: a file with a white
// flash frame and a beep at the start of every second is played into an X window and
// on the test's pulseaudio; the window is watched on the X server and the sound on
// the sink's monitor, both against the same steady clock.
#include "platform/ijkwin/IjkFfplayDecoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace {

constexpr int kSeconds = 64;
constexpr int kFps = 30;
constexpr int kRate = 48000;

double nowSec()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() / 1e6;
}

bool makePattern(const std::string &path)
{
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
        "\"color=c=black:s=320x180:r=" + std::to_string(kFps) + ":d=" + std::to_string(kSeconds)
        + ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t\\,1)\\,0.02)'\" "
          "-f lavfi -i \"aevalsrc=exprs='if(lt(mod(t\\,1)\\,0.05)\\,0.8*sin(2*PI*1000*t)\\,0)':s="
        + std::to_string(kRate) + ":d=" + std::to_string(kSeconds)
        + "\" -c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac -b:a 128k " + path;
    return std::system(command.c_str()) == 0;
}

// Onsets (steady-clock seconds) of a state that turns on after being off a while.
struct Onsets
{
    std::mutex mutex;
    std::vector<double> times;
    double lastOn = -10;
    void seen(bool on, double at, double quietFor)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (on) {
            if (at - lastOn > quietFor)
                times.push_back(at);
            lastOn = at;
        }
    }
};

// The flash as the X server has it in the window.
void watchWindow(xcb_window_t window, std::atomic<bool> *stop, Onsets *flashes)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    while (!*stop) {
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 156, 86, 8, 8, ~0u), nullptr);
        const double at = nowSec();
        if (image) {
            const uint8_t *p = xcb_get_image_data(image);
            const int n = xcb_get_image_data_length(image);
            long sum = 0;
            for (int i = 0; i < n; ++i)
                sum += p[i];
            flashes->seen(n > 0 && sum / n > 180, at, 0.5);
            free(image);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    xcb_disconnect(c);
}

// The beep as the sink plays it. The short fragments also keep the sink's own blocks
// short, so its monitor hands the sound over close to when it is played.
void listen(std::atomic<bool> *stop, Onsets *beeps)
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kRate;
    spec.channels = 1;
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = kRate * 2 / 200; // 5 ms
    int error = 0;
    pa_simple *pa = pa_simple_new(nullptr, "AvSyncTest", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "probe",
                                  &spec, nullptr, &attr, &error);
    ASSERT_NE(pa, nullptr) << pa_strerror(error);
    std::vector<int16_t> chunk(kRate / 200);
    while (!*stop) {
        if (pa_simple_read(pa, chunk.data(), chunk.size() * 2, &error) < 0)
            break;
        const double at = nowSec();
        const double latency = pa_simple_get_latency(pa, &error) / 1e6;
        for (size_t i = 0; i < chunk.size(); ++i) {
            const double sampleAt = at - latency - double(chunk.size() - i) / kRate;
            beeps->seen(std::abs(chunk[i]) > 8000, sampleAt, 0.5);
        }
    }
    pa_simple_free(pa);
}

void onMessage(void *user, int message, int, int)
{
    if (message == IJK_MSG_PREPARED)
        *static_cast<std::atomic<bool> *>(user) = true;
}

} // namespace

TEST(AvSync, ShownAndHeardStayWithinAFrameOverAMinute)
{
    const char *dir = std::getenv("QUILLON_TEST_TMP");
    const std::string file = std::string(dir ? dir : "/tmp") + "/avsync.mp4";
    ASSERT_TRUE(makePattern(file));

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t black = screen->black_pixel;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 320, 180, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &black);
    xcb_map_window(c, window);
    xcb_flush(c);

    ASSERT_EQ(ijkFfplayDecoder_init(), 0);
    IjkFfplayDecoderHandle player = ijkFfplayDecoder_create();
    ASSERT_TRUE(player);
    std::atomic<bool> prepared{false};
    IjkFfplayDecoderCallBack callback{onMessage};
    ASSERT_EQ(ijkFfplayDecoder_setDecoderCallBack(player, &prepared, &callback), 0);
    ijkFfplayDecoder_setOptionStringValue(player, 1, "protocol_whitelist", "file");
    ASSERT_EQ(ijkFfplayDecoder_setDataSource(player, file.c_str()), 0);
    ASSERT_EQ(ijkFfplayDecoder_prepare(player), 0);
    ijkFfplayDecoder_setWindowHwnd(player, window);
    ijkFfplayDecoder_resizeView(player, 320, 180);

    std::atomic<bool> stop{false};
    Onsets flashes, beeps;
    std::thread watcher(watchWindow, window, &stop, &flashes);
    std::thread listener(listen, &stop, &beeps);
    for (int i = 0; i < 200 && !prepared; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(prepared);
    ASSERT_EQ(ijkFfplayDecoder_start(player), 0);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds - 2));
    stop = true;
    watcher.join();
    listener.join();
    ijkFfplayDecoder_stop(player);
    ijkFfplayDecoder_release(player);
    ijkFfplayDecoder_uninit();
    xcb_disconnect(c);

    // Each beep against the flash of the same second; the first two seconds settle.
    ASSERT_GE(beeps.times.size(), 55u);
    ASSERT_GE(flashes.times.size(), 55u);
    const double limit = 1.0 / kFps + 0.020;
    int compared = 0, unseen = 0;
    double worst = 0;
    for (double beep : beeps.times) {
        if (beep - beeps.times.front() < 2.0)
            continue;
        double best = 1e9;
        for (double flash : flashes.times) {
            if (std::fabs(flash - beep) < std::fabs(best))
                best = flash - beep;
        }
        // The player drops pictures that are late, and a busy machine can make all of a
        // second's flash pictures late: that second has nothing to judge.
        if (std::fabs(best) > 0.5) {
            ++unseen;
            continue;
        }
        ++compared;
        worst = std::max(worst, std::fabs(best));
        EXPECT_LE(std::fabs(best), limit) << "shown minus heard " << best * 1000 << " ms at "
                                          << beep - beeps.times.front() << " s";
    }
    std::printf("compared=%d unseen=%d worst=%.1f ms\n", compared, unseen, worst * 1000);
    EXPECT_GE(compared, 50);
}
