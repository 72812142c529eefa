/*
 * Keeps one GL fence behind a mutex, so one thread can place it after its commands while another
 * waits on it, replaces it or drops it.
 */
#include "platform/graphics/FenceSync.h"

#include <GLES3/gl3.h>

namespace Graphics {

FenceSync::~FenceSync() { clear(); }

void FenceSync::create()
{
    GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush(); // another context waits on it
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sync)
        glDeleteSync(GLsync(m_sync));
    m_sync = sync;
}

bool FenceSync::wait(unsigned long long timeoutNs)
{
    // The lock is held during the wait, so create() and clear() on other threads block until it
    // returns.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sync)
        return false;
    const GLenum r = glClientWaitSync(GLsync(m_sync), GL_SYNC_FLUSH_COMMANDS_BIT, timeoutNs);
    return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

void FenceSync::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sync)
        glDeleteSync(GLsync(m_sync));
    m_sync = nullptr;
}

bool FenceSync::isEmpty() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sync == nullptr;
}

} // namespace Graphics
