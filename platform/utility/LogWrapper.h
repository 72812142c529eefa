#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Named log channels, one file each. Any thread may write; a line is never torn,
// and lines written after Uninit() are dropped.
class LogWrapper
{
public:
    enum LogLevel { Debug = 1, Info = 2, Warning = 3, Fatal = 4, Critical = 5 };
    // A channel's file takes whole lines up to this size, then one line saying so.
    static constexpr size_t kDefaultMaxFileBytes = size_t(100) * 1024 * 1024;

    // {channel name, file path (wide text)}; channels not listed drop their lines
    static void Init(const std::vector<std::pair<std::string, std::wstring>> &channels);
    static void SetLogLevel(const std::string &channel, int level);
    // For every channel from now on; 0: no limit.
    static void SetMaxFileBytes(size_t bytes);
    static void WriteLogA(const std::string &channel, int level, const char *format, ...)
        __attribute__((format(printf, 3, 4)));
    static void WriteLogV(const std::string &channel, int level, const char *format, va_list args)
        __attribute__((format(printf, 3, 0)));
    static void FlushLog(const std::string &channel);
    static void Uninit();
};
