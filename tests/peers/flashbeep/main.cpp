// flashbeep: an X11 window titled "quillon-flashbeep" that is black, and white for
// 200 ms once a second; a 1 kHz beep of 100 ms starts in one sink and a 3 kHz beep in
// another at the instant the window turns white, alternating between the two sinks
// from one flash to the next.
//
//   flashbeep <first sink> <second sink> <width> <height>
//
// Both sinks are fed all the time (silence between beeps) through streams of low
// latency; a flash waits for its beep to reach the sink: the write time plus the
// least latency the stream reported over the last seconds. It prints "ready" once the
// window is up and runs until killed.
// A sound server that goes away is waited for: the window flashes on by the clock
// meanwhile, and the beeps go on once both sinks can be opened again.
#include <pulse/simple.h>
#include <pulse/error.h>
#include <xcb/xcb.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChunk = kRate / 200; // 5 ms
constexpr uint64_t kPeriodNs = 1000000000ULL;
constexpr uint64_t kFlashNs = 200000000ULL;
constexpr uint32_t kBeepFrames = kRate / 10;

uint64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ULL + uint64_t(ts.tv_nsec);
}

// again: a sink of a server that came back. Its stream waits for its first 20 ms
// (prebuf) and after an underrun: one that plays at once from an empty buffer, made on
// a new sink before anything reads its monitor, can fall behind the sink's first large
// block and stay behind it, its writes all in the past, silent for good.
pa_simple *openSink(const char *sink, bool again = false)
{
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(20000, &format));
    attr.prebuf = again ? uint32_t(-1) : 0;
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple *s = pa_simple_new(nullptr, "flashbeep", PA_STREAM_PLAYBACK, sink, "beep", &format,
                                 nullptr, &attr, &error);
    if (!s && !again)
        fprintf(stderr, "flashbeep: sink %s: %s\n", sink, pa_strerror(error));
    return s;
}

void closeSinks(pa_simple *sinks[2])
{
    for (int s = 0; s < 2; ++s) {
        if (sinks[s])
            pa_simple_free(sinks[s]);
        sinks[s] = nullptr;
    }
}

// The latency of a sink's stream as it held over the last seconds: the least that the
// stream reported. Its readings run several ms high, and for seconds on end on
// PipeWire's bridge just after a stream opens, while the sound itself keeps its pace
// (the writes block on the sink's clock); a flash timed by such a reading shows a frame
// late in a capture whose frame it falls near the edge of.
class HeldLatency
{
public:
    uint64_t note(uint64_t now, uint64_t latencyNs)
    {
        while (!m_seen.empty() && m_seen.front().first + kWindowNs < now)
            m_seen.pop_front();
        m_seen.push_back({now, latencyNs});
        uint64_t least = latencyNs;
        for (const auto &s : m_seen)
            least = std::min(least, s.second);
        return least;
    }
    void forget() { m_seen.clear(); }

private:
    static constexpr uint64_t kWindowNs = 5000000000ULL;
    std::deque<std::pair<uint64_t, uint64_t>> m_seen;
};

void sleepUntil(uint64_t ns)
{
    for (uint64_t now = nowNs(); now < ns; now = nowNs()) {
        const uint64_t left = ns - now;
        timespec ts{time_t(left / 1000000000ULL), long(left % 1000000000ULL)};
        nanosleep(&ts, nullptr);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: flashbeep <sink> <sink> <width> <height>\n");
        return 2;
    }
    pa_simple *sinks[2] = {openSink(argv[1]), openSink(argv[2])};
    if (!sinks[0] || !sinks[1])
        return 1;
    const uint16_t width = uint16_t(atoi(argv[3]));
    const uint16_t height = uint16_t(atoi(argv[4]));

    xcb_connection_t *conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn))
        return 1;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const xcb_window_t window = xcb_generate_id(conn);
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char *title = "quillon-flashbeep";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(strlen(title)), title);
    xcb_map_window(conn, window);
    const xcb_gcontext_t gc = xcb_generate_id(conn);
    xcb_create_gc(conn, gc, window, XCB_GC_FOREGROUND, &screen->white_pixel);
    const xcb_gcontext_t dark = xcb_generate_id(conn);
    xcb_create_gc(conn, dark, window, XCB_GC_FOREGROUND, &screen->black_pixel);
    xcb_flush(conn);
    const xcb_rectangle_t all{0, 0, width, height};
    auto paint = [&](bool white) {
        xcb_poly_fill_rectangle(conn, window, white ? gc : dark, 1, &all);
        xcb_flush(conn);
    };
    paint(false);
    printf("ready\n");
    fflush(stdout);

    std::vector<float> chunk(kChunk);
    uint64_t written = 0;          // frames written to each sink
    uint64_t nextBeep = kRate / 2; // frame at which the next beep starts
    int beepSink = 0;
    uint32_t beepLeft = 0;
    uint64_t flashAt = 0, darkAt = 0;
    bool white = false;
    uint64_t downAt = 0, downFrames = 0, retryAt = 0; // the sound server went away then
    HeldLatency held[2];
    uint64_t heldNs[2] = {0, 0};
    for (;;) {
        int beeping = -1;
        for (uint32_t i = 0; i < kChunk; ++i) {
            float v = 0.0f;
            if (written + i == nextBeep) {
                beepLeft = kBeepFrames;
                beeping = beepSink;
            }
            if (beepLeft > 0) {
                const double f = beepSink == 0 ? 1000.0 : 3000.0;
                const uint32_t n = kBeepFrames - beepLeft;
                v = 0.5f * float(std::sin(2.0 * M_PI * f * n / kRate));
                --beepLeft;
                if (beepLeft == 0) {
                    beepSink ^= 1;
                    nextBeep += kRate; // one second from the last onset
                }
            }
            chunk[i] = v;
        }
        const int sinkNow = beepLeft > 0 || beeping >= 0 ? (beeping >= 0 ? beeping : beepSink) : -1;
        for (int s = 0; s < 2 && !downAt; ++s) {
            static std::vector<float> silence(kChunk, 0.0f);
            const std::vector<float> &data = s == sinkNow ? chunk : silence;
            int error = 0;
            if (pa_simple_write(sinks[s], data.data(), data.size() * sizeof(float), &error) < 0) {
                fprintf(stderr, "flashbeep: sound server lost: %s\n", pa_strerror(error));
                closeSinks(sinks);
                downAt = nowNs();
                downFrames = written;
            }
        }
        if (downAt) {
            sleepUntil(downAt + (written + kChunk - downFrames) * 1000000000ULL / kRate);
            if (nowNs() >= retryAt) {
                sinks[0] = openSink(argv[1], true);
                sinks[1] = openSink(argv[2], true);
                if (sinks[0] && sinks[1]) {
                    fprintf(stderr, "flashbeep: sinks back\n");
                    downAt = 0;
                    held[0].forget();
                    held[1].forget();
                } else {
                    closeSinks(sinks);
                    retryAt = nowNs() + 100000000ULL;
                }
            }
            if (downAt && beeping >= 0)
                flashAt = nowNs(); // a flash without its beep
            beeping = -1;
        }
        for (int s = 0; s < 2 && !downAt; ++s) {
            int error = 0;
            const pa_usec_t latency = pa_simple_get_latency(sinks[s], &error);
            heldNs[s] = held[s].note(nowNs(), uint64_t(latency) * 1000ULL);
        }
        if (beeping >= 0) {
            // The onset starts the chunk just written, which plays once what the
            // stream held before it has played.
            flashAt = nowNs() + heldNs[beeping] - uint64_t(kChunk) * 1000000000ULL / kRate;
        }
        written += kChunk;
        const uint64_t now = nowNs();
        if (flashAt && now + 2500000ULL >= flashAt) {
            while (nowNs() < flashAt) {
            }
            paint(true);
            white = true;
            darkAt = flashAt + kFlashNs;
            flashAt = 0;
        } else if (white && now >= darkAt) {
            paint(false);
            white = false;
        }
        while (xcb_generic_event_t *e = xcb_poll_for_event(conn)) {
            if ((e->response_type & 0x7f) == XCB_EXPOSE)
                paint(white);
            free(e);
        }
    }
}
