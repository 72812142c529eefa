// Preview player start-up: time from prepare to the first frame shown, as a ratio
// against ffprobe opening the same address in the same run.
// With --cpu S: CPU seconds of S seconds of playback, against ffplay -nodisp playing
// the same address for as long (both measured with getrusage).
// Usage: bench_player_start <stream address> [--cpu S]   (needs DISPLAY for the window)
#include "platform/ijkwin/IjkFfplayDecoder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

// Set by onEvent and polled by the measuring loops; atomic, so it does not matter which thread
// delivers the event. Both flags are cleared before each player run, or an earlier result would
// end the next loop at once.
std::atomic<bool> g_shown{false};
std::atomic<bool> g_failed{false};

void onEvent(void *, int message, int, int)
{
    if (message == IJK_MSG_VIDEO_RENDERING_START)
        g_shown = true;
    if (message == IJK_MSG_ERROR)
        g_failed = true;
}

// Measures one full player life, from create to release, and returns -1 if an error event or the
// 20 s limit comes before the first frame.
double playerFirstFrameMs(const std::string &url, uint32_t window)
{
    g_shown = g_failed = false;
    IjkFfplayDecoderHandle h = ijkFfplayDecoder_create();
    // Lives on the stack until after release, so the pointer handed to the player stays valid for
    // the whole run.
    IjkFfplayDecoderCallBack events{onEvent};
    ijkFfplayDecoder_setDecoderCallBack(h, nullptr, &events);
    // FFmpeg takes rw_timeout in microseconds, so this is 5 s, well inside the 20 s limit of the
    // loop below.
    ijkFfplayDecoder_setOptionLongValue(h, IJK_OPT_CATEGORY_FORMAT, "rw_timeout", 5000000);
    ijkFfplayDecoder_setDataSource(h, url.c_str());
    ijkFfplayDecoder_setWindowHwnd(h, window);
    const auto t0 = Clock::now();
    ijkFfplayDecoder_prepare(h);
    // No prepared event is handled here; start is simply repeated about every millisecond until a
    // frame is shown, an error arrives or time runs out.
    while (!g_shown && !g_failed && Clock::now() - t0 < std::chrono::seconds(20)) {
        ijkFfplayDecoder_start(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read before stop and release, so teardown is not part of the start-up time.
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ijkFfplayDecoder_stop(h);
    ijkFfplayDecoder_release(h);
    return g_shown ? ms : -1;
}

double ffprobeMs(const std::string &url)
{
    // The single quotes keep the shell from acting on characters such as & and ? in the address.
    // The measured time includes starting the shell and ffprobe.
    const std::string cmd = "ffprobe -v quiet -show_streams '" + url + "' > /dev/null";
    const auto t0 = Clock::now();
    if (system(cmd.c_str()) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double cpuSeconds(const rusage &r)
{
    // Adds user and system time. For example, 1.7 s user and 0.5 s system give 1 whole second plus
    // 1,200,000 microseconds, so 2.2.
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double playerCpuSeconds(const std::string &url, uint32_t window, int seconds)
{
    g_shown = g_failed = false;
    IjkFfplayDecoderHandle h = ijkFfplayDecoder_create();
    IjkFfplayDecoderCallBack events{onEvent};
    ijkFfplayDecoder_setDecoderCallBack(h, nullptr, &events);
    ijkFfplayDecoder_setDataSource(h, url.c_str());
    ijkFfplayDecoder_setWindowHwnd(h, window);
    rusage before{}, after{};
    // RUSAGE_SELF covers all threads of this process, so decoding threads are counted too. The
    // second reading comes after release, which puts prepare and teardown inside the measured
    // cost.
    getrusage(RUSAGE_SELF, &before);
    ijkFfplayDecoder_prepare(h);
    const auto t0 = Clock::now();
    while (!g_failed && Clock::now() - t0 < std::chrono::seconds(seconds)) {
        ijkFfplayDecoder_start(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ijkFfplayDecoder_stop(h);
    ijkFfplayDecoder_release(h);
    getrusage(RUSAGE_SELF, &after);
    // Playback that never showed a frame, or failed at some point, gives -1, because its low CPU
    // use would look like a good result.
    return g_shown && !g_failed ? cpuSeconds(after) - cpuSeconds(before) : -1;
}

double ffplayCpuSeconds(const std::string &url, int seconds)
{
    rusage before{}, after{};
    // RUSAGE_CHILDREN counts only children that have ended and been waited for, which system does.
    // Subtracting this first reading leaves out earlier child processes.
    getrusage(RUSAGE_CHILDREN, &before);
    // ffplay does not end a live stream by itself; timeout stops it after the same span.
    const std::string cmd = "timeout -s INT " + std::to_string(seconds) +
                            " ffplay -v quiet -nodisp '" + url + "' > /dev/null 2>&1";
    const int status = system(cmd.c_str());
    // 127 means a command was not found. Other codes pass, since timeout itself exits with 124
    // after stopping a player that ran for the full span.
    if (status == -1 || WEXITSTATUS(status) == 127)
        return -1;
    getrusage(RUSAGE_CHILDREN, &after);
    return cpuSeconds(after) - cpuSeconds(before);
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
    // xcb_connect returns a connection object even when it fails, so the error has to be asked for
    // separately.
    if (xcb_connection_has_error(conn)) {
        fprintf(stderr, "needs an X server (DISPLAY)\n");
        return 2;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const uint32_t window = xcb_generate_id(conn);
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 640, 360, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(conn, window);
    // XCB buffers requests; without the flush the window might not yet exist on the server when
    // the player is told to draw into it.
    xcb_flush(conn);
    ijkFfplayDecoder_init();
    if (argc >= 4 && std::string(argv[2]) == "--cpu") {
        const int seconds = std::atoi(argv[3]);
        const double player = playerCpuSeconds(url, window, seconds);
        const double ffplay = ffplayCpuSeconds(url, seconds);
        ijkFfplayDecoder_uninit();
        if (player < 0 || ffplay < 0) {
            fprintf(stderr, "playback failed (player %.2f s, ffplay %.2f s)\n", player, ffplay);
            return 1;
        }
        printf("CPU for %d s of playback: player %.2f s, ffplay -nodisp %.2f s, ratio %.2f\n",
               seconds, player, ffplay, player / ffplay);
        xcb_disconnect(conn);
        return 0;
    }
    const int rounds = 5;
    double player = 0, probe = 0;
    for (int i = 0; i < rounds; ++i) {
        const double p = playerFirstFrameMs(url, window);
        const double r = ffprobeMs(url);
        // One failed measurement ends the run, because adding a -1 would distort the totals.
        if (p < 0 || r < 0) {
            fprintf(stderr, "round %d failed (player %.0f ms, ffprobe %.0f ms)\n", i, p, r);
            return 1;
        }
        player += p;
        probe += r;
    }
    ijkFfplayDecoder_uninit();
    // The ratio of the sums equals the ratio of the averages: totals of 900 and 600 ms print as
    // 180, 120 and 1.50.
    printf("first frame shown: %.0f ms, ffprobe open: %.0f ms, ratio %.2f\n", player / rounds,
           probe / rounds, player / probe);
    xcb_disconnect(conn);
    return 0;
}
