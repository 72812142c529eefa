#include "core/core_log.h"

#include "platform/utility/LogWrapper.h"

#include <util/base.h>

#include <atomic>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

int live_log_level(int obsLevel)
{
    switch (obsLevel) {
    case LOG_DEBUG: return LogWrapper::Debug;
    case LOG_INFO: return LogWrapper::Info;
    case LOG_WARNING: return LogWrapper::Warning;
    default: return LogWrapper::Fatal;
    }
}

void live_log_handler(int level, const char *format, va_list args, void *)
{
    LogWrapper::WriteLogV("LiveLog", live_log_level(level), format, args);
}

namespace {

std::atomic<ffmpeg_log_router> g_ffmpegRouter{nullptr};
thread_local int t_ffmpegPrintPrefix = 1;

int ffmpeg_log_level(int avLevel)
{
    if (avLevel <= AV_LOG_ERROR)
        return LogWrapper::Fatal;
    if (avLevel <= AV_LOG_WARNING)
        return LogWrapper::Warning;
    if (avLevel <= AV_LOG_INFO)
        return LogWrapper::Info;
    return LogWrapper::Debug;
}

void ffmpeg_log_handler(void *avcl, int level, const char *format, va_list args)
{
    if (!format)
        return;
    if (ffmpeg_log_router router = g_ffmpegRouter.load()) {
        va_list copy;
        va_copy(copy, args);
        const int taken = router(avcl, level, format, copy);
        va_end(copy);
        if (taken)
            return;
    }
    if (level > av_log_get_level())
        return;
    char line[1024];
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &t_ffmpegPrintPrefix);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    if (n > 0)
        LogWrapper::WriteLogA("LiveLog", ffmpeg_log_level(level), "[FFmpeg] %s", line);
}

// libobs keeps one current handler per process; the core takes it from the start.
struct InstallHandler
{
    InstallHandler()
    {
        base_set_log_handler(live_log_handler, nullptr);
        av_log_set_callback(ffmpeg_log_handler);
    }
} g_install;

} // namespace

void core_log_set_ffmpeg_router(ffmpeg_log_router router)
{
    g_ffmpegRouter = router;
}
