#pragma once

#include <cstdarg>

// The core's log handler: every blog() line of the core goes to the "LiveLog"
// channel. Installed when the library loads.
void live_log_handler(int level, const char *format, va_list args, void *param);
// Maps a libobs level (400 debug, 300 info, 200 warning, 100 error) to the writer's.
int live_log_level(int obsLevel);

// FFmpeg keeps one log callback per process; the core installs its own when the library
// loads and nothing replaces it, a push output neither. A router set here (the preview
// player's) is asked first and returns non-zero for the lines it has taken; the rest
// are the push's lines and go redacted to "LiveLog".
using ffmpeg_log_router = int (*)(void *avcl, int level, const char *format, va_list args);
void core_log_set_ffmpeg_router(ffmpeg_log_router router);
