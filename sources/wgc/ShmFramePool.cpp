#include "sources/wgc/ShmFramePool.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

struct ShmFramePool::State
{
    struct Slot : Segment
    {
        bool held = false;
    };

    std::mutex mutex;
    std::vector<Slot> slots;
    uint64_t skipped = 0;

    // the last frame is gone and so is the pool: nothing can read the segments any more
    ~State()
    {
        for (Slot &s : slots)
            if (s.data)
                shmdt(s.data);
    }
};

ShmFramePool::ShmFramePool(xcb_connection_t *conn, int segments) : m_conn(conn), m_state(std::make_shared<State>())
{
    m_state->slots.resize(size_t(std::max(1, segments)));
}

ShmFramePool::~ShmFramePool()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // the server lets go of every segment; the mappings go with the last frame
    for (State::Slot &s : m_state->slots) {
        if (s.seg && m_conn && !xcb_connection_has_error(m_conn))
            xcb_shm_detach(m_conn, s.seg);
        s.seg = 0;
    }
    if (m_conn && !xcb_connection_has_error(m_conn))
        xcb_flush(m_conn);
}

const ShmFramePool::Segment *ShmFramePool::acquire(size_t bytes)
{
    m_failed = false;
    State::Slot *slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // one big enough first, then any free one to be made anew
        for (State::Slot &s : m_state->slots)
            if (!slot && !s.held && s.data && s.size >= bytes)
                slot = &s;
        for (State::Slot &s : m_state->slots)
            if (!slot && !s.held)
                slot = &s;
        if (!slot) {
            ++m_state->skipped;
            return nullptr;
        }
        // reserved for this grab: a frame let go meanwhile does not free it
        slot->held = true;
    }
    if (slot->data && slot->size >= bytes)
        return slot;
    // too small or never made: replaced, outside the lock (a frame let go waits for no
    // round trip); a slot nobody holds is only ever touched by the grab's thread
    if (slot->seg)
        xcb_shm_detach(m_conn, slot->seg);
    if (slot->data)
        shmdt(slot->data);
    slot->seg = 0;
    slot->data = nullptr;
    slot->size = 0;
    const int id = bytes ? shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600) : -1;
    void *p = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void *>(-1);
    if (p != reinterpret_cast<void *>(-1)) {
        const xcb_shm_seg_t seg = xcb_generate_id(m_conn);
        xcb_generic_error_t *err = xcb_request_check(m_conn, xcb_shm_attach_checked(m_conn, seg, uint32_t(id), 0));
        if (!err) {
            slot->seg = seg;
            slot->data = static_cast<uint8_t *>(p);
            slot->size = bytes;
        } else {
            free(err);
            shmdt(p);
        }
    }
    // the segment goes away with its last attachment
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    if (!slot->data) {
        m_failed = true;
        giveBack(slot);
        return nullptr;
    }
    return slot;
}

CaptureFramePtr ShmFramePool::hand(const Segment *segment, int width, int height, int stride)
{
    auto *slot = static_cast<State::Slot *>(const_cast<Segment *>(segment));
    std::shared_ptr<State> state = m_state;
    return CaptureFramePtr(new CaptureFrame{slot->data, width, height, stride}, [state, slot](const CaptureFrame *f) {
        delete f;
        std::lock_guard<std::mutex> lock(state->mutex);
        slot->held = false;
    });
}

void ShmFramePool::giveBack(const Segment *segment)
{
    auto *slot = static_cast<State::Slot *>(const_cast<Segment *>(segment));
    std::lock_guard<std::mutex> lock(m_state->mutex);
    slot->held = false;
}

uint64_t ShmFramePool::skipped() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->skipped;
}
