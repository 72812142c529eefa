#pragma once

// What the side-by-side benchmarks share: a child pinned to cores whose CPU (its own
// and its waited-for children's) is taken from wait4, and the reading of its output.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct ChildResult
{
    double cpu = 0;   // user + system seconds of the child and its waited-for children
    std::string out;  // its standard output
};

// Runs argv pinned to cores through taskset (which becomes the program itself)
inline ChildResult runPinned(const std::string &cores, const std::vector<std::string> &argv)
{
    std::vector<std::string> all{"taskset", "-c", cores};
    all.insert(all.end(), argv.begin(), argv.end());
    std::vector<char *> args;
    for (std::string &a : all)
        args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, "taskset", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ChildResult result;
    if (r != 0) {
        close(fds[0]);
        return result;
    }
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        result.out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    result.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    return result;
}

inline long valueOf(const std::string &out, const char *key)
{
    const size_t at = out.find(key);
    return at == std::string::npos ? -1 : atol(out.c_str() + at + strlen(key));
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace
