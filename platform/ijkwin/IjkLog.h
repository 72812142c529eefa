#pragma once

#include <cstdarg>

// The player's own log: one level and one callback for the whole process.
void ijk_log_set_level(int level);
void ijk_log_set_callback(void (*callback)(void *, int, const char *, va_list));
void ijk_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// FFmpeg's lines from a thread inside a scope go to the player's log.
bool ijk_log_route_ffmpeg(void *avcl, int avLevel, const char *format, va_list args);

// Marks the current thread as one of the player's for the scope's lifetime.
class IjkLogThreadScope
{
public:
    IjkLogThreadScope();
    ~IjkLogThreadScope();
    IjkLogThreadScope(const IjkLogThreadScope &) = delete;
    IjkLogThreadScope &operator=(const IjkLogThreadScope &) = delete;
};
