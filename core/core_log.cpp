#include "core/core_log.h"

#include "core/ffmpeg_output_internal.h"

#include "platform/utility/LogWrapper.h"

#include <util/base.h>

#include <atomic>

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

// FFmpeg's one process-wide callback. The router (the preview player's) takes its own
// lines; every other line is the push's and goes the push's way, redacted, to blog().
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
    av_log_to_blog(avcl, level, format, args);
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
