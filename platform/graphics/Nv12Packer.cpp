/*
 * Packs pictures into NV12 and hands them to a sink in the order they were submitted. submit
 * starts a read-back into the slot at m_head and leaves a fence; deliver polls or waits on the
 * fences from m_tail, and deliverSlot copies or converts the bytes into m_frame. Pictures already
 * in memory skip the ring but first drain it, so order holds across both ways. m_frame keeps the
 * last frame, which repeatLast sends again and packMemoryPart patches in place.
 */
#include "platform/graphics/Nv12Packer.h"

#include "platform/graphics/Material.h"
#include "platform/graphics/Mesh.h"
#include "platform/graphics/Pipeline.h"
#include "platform/graphics/Shader.h"
#include "platform/graphics/Texture.h"

#include <GLES3/gl3.h>
#include <libyuv.h>

#include <cstring>

namespace Graphics {

Nv12Packer::~Nv12Packer() = default;

bool Nv12Packer::submit(Texture *picture, int width, int height, uint64_t timestampMs)
{
    // NV12 has one chroma pair for each 2 x 2 block of pixels, so an odd width or height cannot be
    // packed.
    if (!picture || !picture->isCreated() || width <= 0 || height <= 0 || (width & 1) || (height & 1))
        return false;
    Slot &slot = m_slots[m_head];
    if (slot.busy)
        return false; // the caller delivers before submitting again
    // One RGBA texel carries four bytes of an NV12 row, rounded up: width 1920 takes 480 texels,
    // width 1922 takes 481.
    const int texelsW = (width + 3) / 4;
    GLint previousFbo = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFbo);
    if (m_gpu) {
        // Luma rows are followed by half as many chroma rows: height 1080 gives 1080 + 540 = 1620.
        const int targetH = height * 3 / 2;
        if (!m_target || m_targetW != texelsW || m_targetH != targetH) {
            if (!m_target)
                glGenTextures(1, &m_target);
            glBindTexture(GL_TEXTURE_2D, m_target);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texelsW, targetH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            if (!m_fbo)
                glGenFramebuffers(1, &m_fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
            m_targetW = texelsW;
            m_targetH = targetH;
        }
        static thread_local intrusive_ptr<Mesh> quad(Mesh::createFullScreenQuad());
        static thread_local Material material;
        Shader *shader = Shader::find(QStringLiteral("nv12"));
        if (!shader)
            return false;
        material.setShader(shader);
        material.setTexture("_MainTex", picture);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glViewport(0, 0, texelsW, m_targetH);
        Pipeline::draw(quad.get(), &material);
        // The material outlives this call, so the picture is taken out of it again.
        material.setTexture("_MainTex", nullptr);
    } else {
        if (!m_fbo)
            glGenFramebuffers(1, &m_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture->id(), 0);
        m_targetW = 0; // the next GPU pass re-attaches its own target
        m_targetH = 0;
    }
    const int readW = m_gpu ? texelsW : width;
    const int readH = m_gpu ? height * 3 / 2 : height;
    // At 1920x1080 the GPU path reads 480 * 4 * 1620 = 3110400 bytes, the CPU path 1920 * 4 * 1080
    // = 8294400.
    const size_t bytes = size_t(readW) * 4 * size_t(readH);
    if (!slot.pbo)
        glGenBuffers(1, &slot.pbo);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.pbo);
    if (slot.bytes != bytes) {
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
        slot.bytes = bytes;
    }
    // Rows are whole RGBA texels, so an alignment of 4 adds no padding and the size computed above
    // is exact.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound the null pointer means offset 0 in that buffer, and the call need
    // not wait for the pixels.
    glReadPixels(0, 0, readW, readH, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    // Size, path and byte order are kept with the slot, as setGpu or a new scene size may come
    // before it is delivered.
    slot.width = width;
    slot.height = height;
    slot.gpu = m_gpu;
    // a read-back skips the texture's swizzle
    slot.bgra = picture->format() == ColorBGRA;
    slot.timestamp = timestampMs;
    slot.busy = true;
    m_head = (m_head + 1) % kSlots;
    if (!m_gpu)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFbo));
    return true;
}

// Walks the ring from the oldest slot and stops at the first free or unfinished one, so frames
// never overtake each other. After three submits m_head has come round to a busy slot, and the
// oldest is then waited for even without wait.
void Nv12Packer::deliver(const Sink &sink, bool wait)
{
    for (int n = 0; n < kSlots; ++n) {
        Slot &slot = m_slots[m_tail];
        if (!slot.busy)
            return;
        // the ring must keep one slot free for the next picture
        const bool mustWait = wait || m_slots[m_head].busy;
        // The timeout is in nanoseconds: one second when it must wait, 0 for a mere poll.
        const GLenum r = glClientWaitSync(GLsync(slot.fence), GL_SYNC_FLUSH_COMMANDS_BIT,
                                          mustWait ? 1000000000ull : 0);
        if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED && !mustWait)
            return;
        deliverSlot(slot, sink);
        m_tail = (m_tail + 1) % kSlots;
    }
}

bool Nv12Packer::repeatLast(const Sink &sink, int width, int height, uint64_t timestampMs)
{
    // Draining first makes m_frame the newest packed picture, so the repeat cannot go out ahead of
    // a pending one.
    deliver(sink, true);
    if (m_frameW != width || m_frameH != height || m_frame.empty())
        return false;
    if (sink)
        sink(m_frame.data(), width, height, timestampMs);
    return true;
}

void Nv12Packer::packMemory(const uint8_t *bgra, int stride, int width, int height, uint64_t timestampMs,
                            const Sink &sink)
{
    packMemoryPart(bgra, stride, width, height, 0, 0, width, height, timestampMs, sink);
}

void Nv12Packer::packMemoryPart(const uint8_t *bgra, int stride, int width, int height, int x, int y, int w, int h,
                                uint64_t timestampMs, const Sink &sink)
{
    deliver(sink, true);
    // A part can only be patched into a frame that came from memory at this size; otherwise the
    // whole picture is converted.
    if (!m_frameFromMemory || m_frameW != width || m_frameH != height) {
        m_frame.resize(size_t(width) * size_t(height) * 3 / 2);
        x = y = 0;
        w = width;
        h = height;
    }
    // whole chroma blocks: the part's edges moved out to even pixels
    const int left = std::max(0, x) & ~1, top = std::max(0, y) & ~1;
    // A part with x = 3 and w = 4 covers columns 3 to 6; left becomes 2 and right 8, so columns 2
    // to 7 are converted.
    const int right = std::min(width, (x + w + 1) & ~1), bottom = std::min(height, (y + h + 1) & ~1);
    // An empty part converts nothing, and the kept frame goes out with the new timestamp.
    if (right > left && bottom > top) {
        uint8_t *luma = m_frame.data() + size_t(top) * size_t(width) + size_t(left);
        // The chroma plane follows width * height luma bytes and has one row for two luma rows. A
        // row holds interleaved pairs, so left is the same byte offset as in luma.
        uint8_t *chroma = m_frame.data() + size_t(width) * size_t(height) + size_t(top / 2) * size_t(width) + size_t(left);
        // BGRA bytes in memory are libyuv's ARGB
        libyuv::ARGBToNV12(bgra + size_t(top) * size_t(stride) + size_t(left) * 4, stride, luma, width, chroma, width,
                           right - left, bottom - top);
    }
    m_frameW = width;
    m_frameH = height;
    m_frameFromMemory = true;
    if (sink)
        sink(m_frame.data(), width, height, timestampMs);
}

void Nv12Packer::deliverSlot(Slot &slot, const Sink &sink)
{
    glDeleteSync(GLsync(slot.fence));
    slot.fence = nullptr;
    // Freed before the mapping, so a failed map drops this one frame and the ring moves on.
    slot.busy = false;
    const int w = slot.width, h = slot.height;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.pbo);
    const auto *src = static_cast<const uint8_t *>(
        glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(slot.bytes), GL_MAP_READ_BIT));
    if (!src) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return;
    }
    m_frame.resize(size_t(w) * size_t(h) * 3 / 2);
    m_frameFromMemory = false;
    if (slot.gpu) {
        // For width 1922 the rows read back are 1924 bytes long, so each is copied without its
        // last 2 bytes; for 1920 one copy does.
        const size_t pitch = size_t((w + 3) / 4) * 4;
        const int rows = h * 3 / 2;
        if (pitch == size_t(w)) {
            memcpy(m_frame.data(), src, m_frame.size());
        } else {
            for (int r = 0; r < rows; ++r)
                memcpy(m_frame.data() + size_t(r) * size_t(w), src + size_t(r) * pitch, size_t(w));
        }
    } else {
        // RGBA bytes in memory are libyuv's ABGR, BGRA bytes its ARGB
        if (slot.bgra)
            libyuv::ARGBToNV12(src, w * 4, m_frame.data(), w, m_frame.data() + size_t(w) * size_t(h), w, w, h);
        else
            libyuv::ABGRToNV12(src, w * 4, m_frame.data(), w, m_frame.data() + size_t(w) * size_t(h), w, w, h);
    }
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    m_frameW = w;
    m_frameH = h;
    if (sink)
        sink(m_frame.data(), w, h, slot.timestamp);
}

// Deletes GL objects, so the context must still be bound. The zero frame size makes canRepeat and
// repeatLast refuse any real size, although m_frame keeps its memory.
void Nv12Packer::release()
{
    for (Slot &slot : m_slots) {
        if (slot.fence)
            glDeleteSync(GLsync(slot.fence));
        if (slot.pbo)
            glDeleteBuffers(1, &slot.pbo);
        slot = Slot();
    }
    m_head = m_tail = 0;
    m_frameW = m_frameH = 0;
    m_frameFromMemory = false;
    if (m_fbo)
        glDeleteFramebuffers(1, &m_fbo);
    if (m_target)
        glDeleteTextures(1, &m_target);
    m_fbo = m_target = 0;
    m_targetW = m_targetH = 0;
}

} // namespace Graphics
