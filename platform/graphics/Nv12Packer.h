#pragma once

#include "platform/graphics/GraphicsTypes.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Graphics {

class Texture;

// Turns composed RGBA pictures into tightly packed NV12, read back asynchronously
// through a ring of pixel buffers (render thread). The GPU path packs with the nv12
// shader and reads 1.5 bytes a pixel; the CPU path reads RGBA and converts with libyuv.
class Nv12Packer
{
public:
    using Sink = std::function<void(const uint8_t *, int, int, uint64_t)>;

    Nv12Packer() = default;
    ~Nv12Packer();

    void setGpu(bool gpu) { m_gpu = gpu; }
    // Starts packing one picture; W and H must be even and non-zero
    bool submit(Texture *picture, int width, int height, uint64_t timestampMs);
    // Packs a picture in memory (BGRA rows) at once, after every pending frame
    void packMemory(const uint8_t *bgra, int stride, int width, int height, uint64_t timestampMs, const Sink &sink);
    // The same for a picture of which only the part x, y, w, h changed since the last
    // one packed from memory: only that part is converted again
    void packMemoryPart(const uint8_t *bgra, int stride, int width, int height, int x, int y, int w, int h,
                        uint64_t timestampMs, const Sink &sink);
    // Hands finished frames to sink in order; with wait, every pending frame
    void deliver(const Sink &sink, bool wait);
    // For a picture that has not changed: hands every pending frame to sink, then the
    // last one again with the new timestamp. False when no frame of this size was
    // packed yet.
    bool repeatLast(const Sink &sink, int width, int height, uint64_t timestampMs);
    // Whether repeatLast would hand a frame of this size on
    bool canRepeat(int width, int height) const
    {
        return m_frameW == width && m_frameH == height && !m_frame.empty();
    }
    void release();

private:
    struct Slot
    {
        unsigned pbo = 0;
        void *fence = nullptr;
        size_t bytes = 0;
        int width = 0;
        int height = 0;
        bool gpu = true;
        bool bgra = false; // read back as stored: BGRA bytes
        uint64_t timestamp = 0;
        bool busy = false;
    };
    static const int kSlots = 3;

    void deliverSlot(Slot &slot, const Sink &sink);

    Slot m_slots[kSlots];
    int m_head = 0;        // next slot to fill
    int m_tail = 0;        // oldest busy slot
    bool m_gpu = true;
    unsigned m_fbo = 0;
    unsigned m_target = 0;
    int m_targetW = 0;
    int m_targetH = 0;
    std::vector<uint8_t> m_frame;
    int m_frameW = 0;
    int m_frameH = 0;
    bool m_frameFromMemory = false; // m_frame holds the picture packMemory converted last
};

} // namespace Graphics
