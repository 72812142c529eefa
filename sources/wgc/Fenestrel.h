#pragma once

#include <QtGlobal>

#include <memory>

#if defined(FENESTREL_LIBRARY)
#define FENESTREL_EXPORT Q_DECL_EXPORT
#else
#define FENESTREL_EXPORT Q_DECL_IMPORT
#endif

// The session capture of one window or one monitor: a composited window pixmap or the
// root window's area read through shared memory, paced by damage reports. Every frame
// goes to the callback as 32-bit BGRX rows (the fourth byte is padding, not alpha) on
// the session's own thread. A window's session ends when the window is destroyed; no
// frame read after that is delivered.
class FENESTREL_EXPORT Fenestrel
{
public:
    using FrameCallback = void (*)(unsigned char *data, int width, int height, int rowPitch, void *user);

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
    bool isTargetClosed() const;

private:
    struct Private;

    int m_frameInterval;
    int m_cursor = -1;
    std::unique_ptr<Private> d;
};
