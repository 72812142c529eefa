#pragma once

#include "platform/graphics/InputSource.h"

#include <deque>
#include <mutex>
#include <utility>

namespace Graphics {

// The commands of one source, in the order posted. Shared with workers running an
// asynchronous call, so a result that comes back after the source left is dropped.
class SourceCommandQueue
{
public:
    int push(const InputSource::Command &command);
    bool pop(std::pair<int, InputSource::Command> *out);

private:
    std::mutex m_mutex;
    std::deque<std::pair<int, InputSource::Command>> m_commands;
};

} // namespace Graphics
