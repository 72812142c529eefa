#pragma once

#include <cstdarg>

// The core's log handler: every blog() line of the core goes to the "LiveLog"
// channel. Installed when the library loads.
void live_log_handler(int level, const char *format, va_list args, void *param);
// Maps a libobs level (400 debug, 300 info, 200 warning, 100 error) to the writer's.
int live_log_level(int obsLevel);
