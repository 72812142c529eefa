#pragma once

#include <cstdarg>

// The core's log handler: every blog() line of the core goes to the "LiveLog"
// channel. Installed when the library loads.
void live_log_handler(int level, const char *format, va_list args, void *param);
// Maps a libobs level (400 debug, 300 info, 200 warning, 100 error) to the writer's.
int live_log_level(int obsLevel);

// FFmpeg keeps one log callback per process; the core installs it with its own
// handler and writes FFmpeg's lines to "LiveLog". A router set here (the preview
// player's) is asked first and returns non-zero for the lines it has taken.
using ffmpeg_log_router = int (*)(void *avcl, int level, const char *format, va_list args);
void core_log_set_ffmpeg_router(ffmpeg_log_router router);
