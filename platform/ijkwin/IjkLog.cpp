/*
 * Sends the player's log lines, and FFmpeg's lines from marked threads, to one process-wide
 * callback, dropping those below a shared level. A thread-local depth, raised and lowered by scope
 * objects, decides whether an FFmpeg line belongs to the player.
 */
#include "platform/ijkwin/IjkLog.h"

#include "platform/ijkwin/IjkFfplayDecoder.h"

#include <atomic>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace {

std::atomic<int> g_level{IJK_LOG_INFO};
std::atomic<IjkLogCallback> g_callback{nullptr};
thread_local int t_scopeDepth = 0;
// FFmpeg's line-start state, kept per thread so that pieces of a line from one thread don't affect
// another's prefix.
thread_local int t_printPrefix = 1;

int ijkLevelOf(int avLevel)
{
    // FFmpeg's numbers fall as severity rises, the player's rise with it, so the tests go from the
    // most severe down.
    if (avLevel <= AV_LOG_FATAL)
        return IJK_LOG_FATAL;
    if (avLevel <= AV_LOG_ERROR)
        return IJK_LOG_ERROR;
    if (avLevel <= AV_LOG_WARNING)
        return IJK_LOG_WARN;
    if (avLevel <= AV_LOG_INFO)
        return IJK_LOG_INFO;
    if (avLevel <= AV_LOG_VERBOSE)
        return IJK_LOG_DEBUG;
    return IJK_LOG_VERBOSE;
}

void callWith(IjkLogCallback callback, int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    callback(nullptr, level, format, args);
    va_end(args);
}

} // namespace

void ijk_log_set_level(int level) { g_level = level; }

void ijk_log_set_callback(void (*callback)(void *, int, const char *, va_list))
{
    g_callback = callback;
}

void ijk_log(int level, const char *format, ...)
{
    IjkLogCallback callback = g_callback;
    if (!callback || level < g_level)
        return;
    va_list args;
    va_start(args, format);
    callback(nullptr, level, format, args);
    va_end(args);
}

bool ijk_log_route_ffmpeg(void *avcl, int avLevel, const char *format, va_list args)
{
    if (t_scopeDepth == 0)
        return false;
    const int level = ijkLevelOf(avLevel);
    IjkLogCallback callback = g_callback;
    if (!callback || level < g_level || avLevel > av_log_get_level())
        return true; // the player's line, below its level: dropped, not handed on
    char line[1024];
    av_log_format_line2(avcl, avLevel, format, args, line, sizeof line, &t_printPrefix);
    // The line end is cut off, and a line with nothing else is not sent.
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    if (n > 0)
        callWith(callback, level, "[ffmpeg] %s", line);
    return true;
}

// A count, not a flag, so an inner scope's end leaves the outer one in force.
IjkLogThreadScope::IjkLogThreadScope() { ++t_scopeDepth; }
IjkLogThreadScope::~IjkLogThreadScope() { --t_scopeDepth; }
