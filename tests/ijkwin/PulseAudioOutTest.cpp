// The preview player's sound output on a sound server that crashes and is started
// again: the output plays on the new server within 3 s of its return, and says so once.
#include "platform/ijkwin/IjkLog.h"
#include "platform/ijkwin/PulseAudioOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;

void keepLog(void *, int, const char *format, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.emplace_back(line);
    fprintf(stderr, "%s\n", line);
}

int logged(const std::string &fragment)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    int n = 0;
    for (const std::string &l : g_log)
        n += l.find(fragment) != std::string::npos ? 1 : 0;
    return n;
}

std::string shell(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The harness's sound server (tests/peers/sound_server.py): a signal, then its state.
bool soundServer(int signal, const std::string &state)
{
    const char *pid = getenv("QUILLON_SOUND_SERVER_PID");
    const char *path = getenv("QUILLON_SOUND_SERVER_STATE");
    if (!pid || !path || kill(pid_t(atol(pid)), signal) != 0)
        return false;
    for (int i = 0; i < 600; ++i) {
        std::ifstream f(path);
        std::string now;
        if (f >> now && now == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// How loud the null sink plays, from 300 ms of its monitor (RMS of 16-bit samples).
double sinkLevel()
{
    const std::string raw = shell("timeout 0.6 parec --device=quillon_null.monitor --format=s16le"
                                  " --rate=48000 --channels=1 --latency-msec=20 2>/dev/null");
    const size_t count = raw.size() / 2;
    if (count < 4800)
        return 0;
    const auto *s = reinterpret_cast<const int16_t *>(raw.data());
    double sum = 0;
    for (size_t i = count / 2; i < count; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(count - count / 2));
}

} // namespace

TEST(PulseAudioOut, PlaysOnTheServerThatReturnsAfterACrash)
{
    ASSERT_NE(getenv("PULSE_SERVER"), nullptr);
    ijk_log_set_callback(keepLog);
    std::atomic_bool stop{false};
    std::thread player([&stop] {
        PulseAudioOut out;
        out.open(48000, 2);
        std::vector<int16_t> tone(480 * 2);
        uint64_t n = 0;
        while (!stop) {
            for (size_t i = 0; i < 480; ++i, ++n)
                tone[2 * i] = tone[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 1000.0 * double(n) / 48000));
            out.write(tone.data(), 480);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GT(sinkLevel(), 1000.0);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(soundServer(SIGUSR1, "down"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_TRUE(soundServer(SIGUSR2, "up"));
        // the output's stream is on the new server within 3 s of its return, and is heard
        // (pulseaudio's null sink plays its first block of up to 2 s before it follows)
        const auto back = std::chrono::steady_clock::now();
        const auto since = [&back] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - back).count();
        };
        while (shell("pactl list short sink-inputs 2>/dev/null").empty() && since() < 6000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double opened = since();
        bool heard = false;
        while (!heard && since() < 8000)
            heard = sinkLevel() > 1000.0;
        printf("[restart] round %d: the preview's stream is back %.0f ms after the server's return,"
               " heard after %.0f ms\n", round, opened, since());
        EXPECT_LT(opened, 3000.0);
        EXPECT_TRUE(heard);
        EXPECT_EQ(logged("write failed"), round);
        EXPECT_EQ(logged("sound server back"), round);
    }
    stop = true;
    player.join();
    EXPECT_EQ(logged("no sound server"), 0);
}
