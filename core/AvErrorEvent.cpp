/*
 * Builds, copies and frees an event that owns its message: construction from text, copying and
 * assignment each duplicate the string, so two events do not share a pointer and each destructor
 * frees its own.
 */
#include "core/AvErrorEvent.h"

#include <cstdlib>
#include <cstring>

namespace {

char *dupText(const char *text)
{
    return text ? strdup(text) : nullptr;
}

// Registered with the library so queued connections can carry the event by value.
const int kMetaTypeId = qRegisterMetaType<AvErrorEvent>("AvErrorEvent");

} // namespace

AvErrorEvent::AvErrorEvent()
    : QEvent(QEvent::Type(kType))
{
}

AvErrorEvent::AvErrorEvent(NoticeLevel level_, NoticeCode code_, const char *message_)
    : QEvent(QEvent::Type(kType)), level(level_), code(code_), message(dupText(message_))
{
}

AvErrorEvent::AvErrorEvent(const AvErrorEvent &other)
    : QEvent(QEvent::Type(kType)), level(other.level), code(other.code),
      message(dupText(other.message)), reason(other.reason)
{
}

AvErrorEvent &AvErrorEvent::operator=(const AvErrorEvent &other)
{
    if (this == &other)
        return *this;
    level = other.level;
    code = other.code;
    reason = other.reason;
    // Duplicated before the old text is freed; a null message in other gives null here, which free
    // accepts later.
    char *copy = dupText(other.message);
    free(message);
    message = copy;
    return *this;
}

AvErrorEvent::~AvErrorEvent()
{
    free(message);
    (void)kMetaTypeId;
}
