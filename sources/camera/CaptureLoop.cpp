#include "sources/camera/CaptureLoop.h"

#include <cerrno>
#include <chrono>

void CaptureLoop::start(VideoNode *node, SampleFunc onSample, ErrorFunc onError)
{
    stop();
    m_stop = false;
    m_ended = false;
    m_thread = std::thread([this, node, onSample = std::move(onSample), onError = std::move(onError)] {
        while (!m_stop.load()) {
            const int err = node->next(50, onSample);
            if (err == 0 || err == ETIMEDOUT)
                continue;
            if (!onError(err))
                break;
            // a failing device must not spin the thread
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_ended = true;
    });
}

void CaptureLoop::stop()
{
    m_stop = true;
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // never reached by the back-ends: they stop from other threads
        else
            m_thread.join();
    }
}
