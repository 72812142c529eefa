#pragma once

#include "sources/wgc/CaptureFrame.h"
#include "sources/wgc/FenestrelGlobal.h"

#include <cstdint>
#include <memory>

// The session capture of one window or one monitor: a composited window pixmap or the
// root window's area read through shared memory, paced by damage reports. Every frame
// goes to the callback as 32-bit BGRX rows (the fourth byte is padding, not alpha) on
// the session's own thread. A window's session ends when the window is destroyed; no
// frame read after that is delivered.
class FENESTREL_EXPORT Fenestrel
{
public:
    using FrameCallback = void (*)(const CaptureFramePtr &frame, void *user);

    Fenestrel(int frameIntervalMs, FrameCallback callback, void *user);
    ~Fenestrel();
    Fenestrel(const Fenestrel &) = delete;
    Fenestrel &operator=(const Fenestrel &) = delete;

    static bool isSupported();
    static bool isEnableCursorCaptureSupported();

    // 0 on success, -1 on failure; a running capture is stopped first
    int startWindow(void *window);
    int startMonitor(void *monitor);
    int stop();
    void enableCursorCapture(bool on);
    // one more frame soon even if the target shows no change: a still window sends
    // none of its own once its first frame is gone
    void requestFrame();
    bool isTargetClosed() const;
    // grabs left out because every segment of the pool was still held
    uint64_t skippedGrabs() const;

private:
    struct Private;

    int m_frameInterval;
    int m_cursor = -1;
    std::unique_ptr<Private> d;
};
