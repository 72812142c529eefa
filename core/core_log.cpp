#include "core/core_log.h"

#include "platform/utility/LogWrapper.h"

#include <util/base.h>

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

// libobs keeps one current handler per process; the core takes it from the start.
struct InstallHandler
{
    InstallHandler() { base_set_log_handler(live_log_handler, nullptr); }
} g_install;

} // namespace
