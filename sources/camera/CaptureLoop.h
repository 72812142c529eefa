#pragma once

#include "sources/camera/VideoNode.h"

#include <atomic>
#include <functional>
#include <thread>

// The capture thread of a back-end: waits for samples of one node and hands each to the
// sample function; an error goes to the error function, which ends the loop by
// returning false. stop() returns once no callback can run any more.
class CaptureLoop
{
public:
    using SampleFunc = std::function<void(const uint8_t *data, int length)>;
    using ErrorFunc = std::function<bool(int err)>;

    CaptureLoop() = default;
    ~CaptureLoop() { stop(); }
    CaptureLoop(const CaptureLoop &) = delete;
    CaptureLoop &operator=(const CaptureLoop &) = delete;

    void start(VideoNode *node, SampleFunc onSample, ErrorFunc onError);
    void stop();
    bool isRunning() const { return m_thread.joinable() && !m_ended.load(); }

private:
    std::thread m_thread;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_ended{false};
};
