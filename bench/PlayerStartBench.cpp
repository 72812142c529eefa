// Preview player start-up: time from prepare to the first frame shown, as a ratio
// against ffprobe opening the same address in the same run.
// Usage: bench_player_start <stream address>   (needs DISPLAY for the window)
#include "platform/ijkwin/IjkFfplayDecoder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_shown{false};
std::atomic<bool> g_failed{false};

void onEvent(void *, int message, int, int)
{
    if (message == IJK_MSG_VIDEO_RENDERING_START)
        g_shown = true;
    if (message == IJK_MSG_ERROR)
        g_failed = true;
}

double playerFirstFrameMs(const std::string &url, uint32_t window)
{
    g_shown = g_failed = false;
    IjkFfplayDecoderHandle h = ijkFfplayDecoder_create();
    IjkFfplayDecoderCallBack events{onEvent};
    ijkFfplayDecoder_setDecoderCallBack(h, nullptr, &events);
    ijkFfplayDecoder_setOptionLongValue(h, IJK_OPT_CATEGORY_FORMAT, "rw_timeout", 5000000);
    ijkFfplayDecoder_setDataSource(h, url.c_str());
    ijkFfplayDecoder_setWindowHwnd(h, window);
    const auto t0 = Clock::now();
    ijkFfplayDecoder_prepare(h);
    while (!g_shown && !g_failed && Clock::now() - t0 < std::chrono::seconds(20)) {
        ijkFfplayDecoder_start(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ijkFfplayDecoder_stop(h);
    ijkFfplayDecoder_release(h);
    return g_shown ? ms : -1;
}

double ffprobeMs(const std::string &url)
{
    const std::string cmd = "ffprobe -v quiet -show_streams '" + url + "' > /dev/null";
    const auto t0 = Clock::now();
    if (system(cmd.c_str()) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <stream address>\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    xcb_connection_t *conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
        fprintf(stderr, "needs an X server (DISPLAY)\n");
        return 2;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const uint32_t window = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 640, 360, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(conn, window);
    xcb_flush(conn);
    ijkFfplayDecoder_init();
    const int rounds = 5;
    double player = 0, probe = 0;
    for (int i = 0; i < rounds; ++i) {
        const double p = playerFirstFrameMs(url, window);
        const double r = ffprobeMs(url);
        if (p < 0 || r < 0) {
            fprintf(stderr, "round %d failed (player %.0f ms, ffprobe %.0f ms)\n", i, p, r);
            return 1;
        }
        player += p;
        probe += r;
    }
    ijkFfplayDecoder_uninit();
    printf("first frame shown: %.0f ms, ffprobe open: %.0f ms, ratio %.2f\n", player / rounds,
           probe / rounds, player / probe);
    xcb_disconnect(conn);
    return 0;
}
