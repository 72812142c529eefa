// Lines per second into one LogWrapper channel from 8 threads, against the plain way:
// fprintf under one mutex into a stdio-buffered file, the same line layout.
#include "platform/utility/LogWrapper.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 100000;
constexpr int kRounds = 3;

// The clock runs from before the first thread is created until the last is joined, so thread
// start-up counts equally for both writers. With 8 threads of 100,000 lines, a run of 2 s gives
// 400,000 lines/s.
double linesPerSecond(const std::function<void(int, int)> &writeLine)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it; writeLine can be a reference because
        // every thread is joined before this function returns.
        threads.emplace_back([t, &writeLine] {
            for (int i = 0; i < kLinesPerThread; ++i)
                writeLine(t, i);
        });
    }
    for (std::thread &th : threads)
        th.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return kThreads * double(kLinesPerThread) / seconds;
}

// Serialises the writes to g_baselineFile. The pointer itself is changed only in main, while no
// writer threads are running.
std::mutex g_baselineMutex;
FILE *g_baselineFile = nullptr;

void baselineLine(int t, int i)
{
    // Time and thread id are fetched before the lock is taken, so threads queue only for the
    // fprintf.
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local {};
    localtime_r(&ts.tv_sec, &local);
    const long tid = long(syscall(SYS_gettid));
    std::lock_guard<std::mutex> lock(g_baselineMutex);
    std::fprintf(g_baselineFile,
                 "%04d-%02d-%02d %02d:%02d:%02d.%03d [I] [%ld] [Bench] thread=%d line=%d value=%s\n",
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                 local.tm_min, local.tm_sec, int(ts.tv_nsec / 1000000), tid, t, i,
                 "some representative payload of a log line");
}

void wrapperLine(int t, int i)
{
    // The channel name must match the one given to LogWrapper::Init in main. The message arguments
    // equal those of baselineLine, so both sides carry the same payload.
    LogWrapper::WriteLogA("ZyOrvenna", LogWrapper::Info, "[Bench] thread=%d line=%d value=%s", t,
                          i, "some representative payload of a log line");
}

} // namespace

int main()
{
    // A writable array, since mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/bench_logwrapper-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string baselinePath = std::string(folder) + "/baseline.log";
    const std::string wrapperPath = std::string(folder) + "/wrapper.log";

    double bestBaseline = 0, bestWrapper = 0;
    // Keeping the best round reduces the effect of other load on the machine. fclose and Uninit
    // fall outside the timed span, so the figures show how fast callers can hand over lines.
    for (int round = 0; round < kRounds; ++round) {
        g_baselineFile = std::fopen(baselinePath.c_str(), "w");
        bestBaseline = std::max(bestBaseline, linesPerSecond(baselineLine));
        std::fclose(g_baselineFile);

        // The wrapper's file is removed before each Init, as fopen with "w" empties the baseline
        // file, so both start each round without old lines.
        std::remove(wrapperPath.c_str());
        LogWrapper::Init({{"ZyOrvenna", QString::fromStdString(wrapperPath).toStdWString()}});
        bestWrapper = std::max(bestWrapper, linesPerSecond(wrapperLine));
        LogWrapper::Uninit();
    }
    std::remove(baselinePath.c_str());
    std::remove(wrapperPath.c_str());
    // rmdir removes only an empty directory, so both logs have to be deleted first.
    rmdir(folder);

    std::printf("threads=%d lines=%d best of %d rounds\n", kThreads, kThreads * kLinesPerThread,
                kRounds);
    std::printf("baseline fprintf+mutex: %.0f lines/s\n", bestBaseline);
    std::printf("LogWrapper:             %.0f lines/s\n", bestWrapper);
    std::printf("ratio LogWrapper/baseline: %.2f\n", bestWrapper / bestBaseline);
    return 0;
}
