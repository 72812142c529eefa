// Start and stop a decoder many times against a live RTMP stream: once stop has
// returned, no message may arrive. The thread sanitizer's set (scripts/test --sanitize)
// runs it too.
#include "platform/ijkwin/IjkFfplayDecoder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

extern char **environ;

namespace {

// Counters for one session, atomic because the decoder may call onEvent from another thread while
// the test thread reads them.
struct Probe
{
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<int> messages{0};
};

// Counts every message, and counts it as late too once the test has set stopped.
void onEvent(void *user, int, int, int)
{
    auto *probe = static_cast<Probe *>(user);
    ++probe->messages;
    if (probe->stopped)
        ++probe->late;
}

TEST(DecoderCycles, NoMessageAfterStop)
{
    const char *rtmp = getenv("QUILLON_RTMP_URL");
    ASSERT_NE(rtmp, nullptr);
    const std::string url = std::string(rtmp) + "/cycles";
    // The list ends in a null pointer, as posix_spawnp requires, and url must stay alive until the
    // spawn. A key frame every 15 frames, half a second at 30 fps, lets a decoder that joins
    // midway begin soon.
    const char *argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi",
                          "-i", "testsrc2=size=320x180:rate=30", "-f", "lavfi", "-i",
                          "sine=frequency=440", "-c:v", "libx264", "-preset", "veryfast",
                          "-tune", "zerolatency", "-x264-params", "threads=1", "-g", "15",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "flv", url.c_str(), nullptr};
    pid_t publisher = 0;
    ASSERT_EQ(posix_spawnp(&publisher, "ffmpeg", nullptr, nullptr, const_cast<char **>(argv),
                           environ), 0);
    const std::string record = std::string(getenv("QUILLON_RTMP_RECORD_DIR")) + "/cycles.flv";
    // Waits up to 15 s (150 times 100 ms) for the recording to pass 20000 bytes, a sign that the
    // stream is flowing before the first decoder opens it.
    for (int i = 0; i < 150; ++i) {
        struct stat st{};
        if (stat(record.c_str(), &st) == 0 && st.st_size > 20000)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    ASSERT_EQ(ijkFfplayDecoder_init(), 0);
    // The fixed seed gives the same sequence of waits in each run.
    std::mt19937 random(7);
    int late = 0, cyclesWithMessages = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        // A fresh probe per cycle keeps the counts apart. It must outlive the handle, which holds
        // its address until release.
        Probe probe;
        IjkFfplayDecoderHandle h = ijkFfplayDecoder_create();
        ASSERT_NE(h, nullptr);
        IjkFfplayDecoderCallBack events{onEvent};
        ASSERT_EQ(ijkFfplayDecoder_setDecoderCallBack(h, &probe, &events), 0);
        ijkFfplayDecoder_setOptionLongValue(h, IJK_OPT_CATEGORY_FORMAT, "rw_timeout", 5000000);
        ASSERT_EQ(ijkFfplayDecoder_setDataSource(h, url.c_str()), 0);
        ASSERT_EQ(ijkFfplayDecoder_prepare(h), 0);
        // stop anywhere: while opening, prepared, or playing. Every tenth cycle first
        // waits for the session's first message, so that stops of running sessions are
        // covered however slowly a busy machine opens them.
        const bool waitForFirst = cycle % 10 == 5;
        const int waitMs = int(random() % 400);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool startAsked = false;
        // Runs for the random 0 to 399 ms. In cycles 5, 15, 25 and so on it continues past that
        // until a message arrives or 20 s are over.
        while (std::chrono::steady_clock::now() < until
               || (waitForFirst && probe.messages == 0
                   && std::chrono::steady_clock::now() < giveUp)) {
            // Start is asked again about every 5 ms until it returns 0, and then no more.
            if (!startAsked && ijkFfplayDecoder_start(h) == 0)
                startAsked = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ijkFfplayDecoder_stop(h);
        // Set only after stop has returned; set earlier, messages sent while stop is still working
        // would count as late.
        probe.stopped = true;
        // Every tenth cycle listens 50 ms for stragglers and the others 1 ms, which keeps 200
        // cycles short.
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 10 == 0 ? 50 : 1));
        ijkFfplayDecoder_release(h);
        EXPECT_TRUE(!waitForFirst || probe.messages > 0) << "cycle " << cycle << " never ran";
        cyclesWithMessages += probe.messages > 0;
        // Read after release, so a message sent during release counts as well.
        late += probe.late;
    }
    ijkFfplayDecoder_uninit();
    // The generated streams have no end, so the publisher has to be killed; waitpid then reaps it.
    kill(publisher, SIGKILL);
    waitpid(publisher, nullptr, 0);
    EXPECT_EQ(late, 0);
    std::printf("[cycles] %d of 200 sessions sent messages before their stop\n",
                cyclesWithMessages);
}

} // namespace
