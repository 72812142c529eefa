#pragma once

#include "sources/wgc/CaptureFrame.h"
#include "sources/wgc/FenestrelGlobal.h"

#include <cstdint>
#include <memory>

// The frames of one PipeWire video node, read on PipeWire's own thread and handed on
// as 32-bit BGRX rows, copied once out of PipeWire's buffer into memory used again
// from frame to frame. A desktop that sends nothing while its screen is still sends
// no frame either: the caller keeps showing the last one.
class FENESTREL_EXPORT PipeWireCapture
{
public:
    using FrameCallback = void (*)(const CaptureFramePtr &frame, void *user);

    PipeWireCapture(FrameCallback callback, void *user);
    ~PipeWireCapture();
    PipeWireCapture(const PipeWireCapture &) = delete;
    PipeWireCapture &operator=(const PipeWireCapture &) = delete;

    // fd: a PipeWire remote (the portal's), owned by this object from now on
    bool start(int fd, uint32_t node);
    void stop();
    // the stream ended or failed after it had started: the target is gone
    bool isEnded() const;
    uint64_t frames() const;

private:
    struct Private;
    FrameCallback m_callback;
    void *m_user;
    std::unique_ptr<Private> d; // null while stopped
};
