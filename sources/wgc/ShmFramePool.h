#pragma once

#include "sources/wgc/CaptureFrame.h"
#include "sources/wgc/FenestrelGlobal.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// The shared-memory segments one capture grabs into, attached to its X connection. A
// grab takes a segment no frame holds and hands the picture on in it as a frame, so
// no picture is copied on its way to the renderer; the frame's last holder gives the
// segment back. With every segment held the grab is skipped, and counted.
class FENESTREL_EXPORT ShmFramePool
{
public:
    // the segments a capture needs: the newest frame kept, one being read, one grabbed into
    static constexpr int kSegments = 3;

    struct Segment
    {
        xcb_shm_seg_t seg = 0;
        uint8_t *data = nullptr;
        size_t size = 0;
    };

    explicit ShmFramePool(xcb_connection_t *conn, int segments = kSegments);
    // Segments still held by frames stay mapped until their last holder lets go
    ~ShmFramePool();
    ShmFramePool(const ShmFramePool &) = delete;
    ShmFramePool &operator=(const ShmFramePool &) = delete;

    // A segment of at least `bytes` that no frame holds, attached to the connection and
    // reserved for the caller's grab; null when every segment is held (the grab is
    // counted as skipped) or shared memory failed
    const Segment *acquire(size_t bytes);
    // The picture grabbed into an acquired segment, handed on
    CaptureFramePtr hand(const Segment *segment, int width, int height, int stride);
    // An acquired segment whose grab failed goes back unused
    void giveBack(const Segment *segment);

    bool failed() const { return m_failed; }
    uint64_t skipped() const;

private:
    struct State;

    xcb_connection_t *m_conn;
    std::shared_ptr<State> m_state;
    bool m_failed = false;
};
