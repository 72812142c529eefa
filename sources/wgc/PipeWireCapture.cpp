#include "sources/wgc/PipeWireCapture.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <QtGlobal>

#include <atomic>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

std::once_flag g_init;

// The frames' memory, used again once their last holder let go: a fresh picture's worth
// of memory every frame would have the kernel clear megabytes of new pages each time.
struct FramePool : std::enable_shared_from_this<FramePool>
{
    std::mutex mutex;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> free;

    // A frame of width x height BGRX rows; its memory comes back here when released.
    std::shared_ptr<CaptureFrame> take(int width, int height)
    {
        const size_t bytes = size_t(width) * 4 * size_t(height);
        std::unique_ptr<std::vector<uint8_t>> memory;
        {
            std::lock_guard<std::mutex> lock(mutex);
            while (!free.empty() && !memory) {
                memory = std::move(free.back());
                free.pop_back();
                if (memory->size() != bytes)
                    memory.reset(); // of another size: the picture changed size
            }
        }
        if (!memory)
            memory = std::make_unique<std::vector<uint8_t>>(bytes);
        auto *frame = new CaptureFrame{memory->data(), width, height, width * 4};
        std::weak_ptr<FramePool> pool = shared_from_this();
        std::vector<uint8_t> *raw = memory.release();
        return std::shared_ptr<CaptureFrame>(frame, [pool, raw](CaptureFrame *f) {
            delete f;
            std::unique_ptr<std::vector<uint8_t>> back(raw);
            if (std::shared_ptr<FramePool> p = pool.lock()) {
                std::lock_guard<std::mutex> lock(p->mutex);
                if (p->free.size() < 4)
                    p->free.push_back(std::move(back));
            }
        });
    }
};

// The program's own mapping of one buffer's shared memory: a frame that holds it keeps
// the pages readable after PipeWire took the buffer back (a new format, the node gone).
struct Mapping
{
    void *base = MAP_FAILED;
    size_t length = 0;
    const uint8_t *data = nullptr;
    bool removed = false; // PipeWire took the buffer back (its loop's lock)
    ~Mapping()
    {
        if (base != MAP_FAILED)
            munmap(base, length);
    }
};

// What a held frame needs to give its buffer back; the stream is cleared when it goes.
struct Life
{
    std::mutex mutex;
    pw_thread_loop *loop = nullptr;
    pw_stream *stream = nullptr;
};

Mapping *mappingOf(const pw_buffer *b)
{
    return b->user_data ? static_cast<std::shared_ptr<Mapping> *>(b->user_data)->get() : nullptr;
}

} // namespace

struct PipeWireCapture::Private
{
    FrameCallback callback = nullptr;
    void *user = nullptr;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook streamListener{};
    pw_registry *registry = nullptr;
    spa_hook registryListener{};
    uint32_t node = 0;
    spa_video_info_raw format{};
    bool swapRedBlue = false;
    bool streaming = false;
    std::atomic_bool ended{false};
    std::atomic<uint64_t> frames{0};
    // false once the capture stopped: buffers go straight back, nothing is handed on
    bool delivering = true;
    std::shared_ptr<FramePool> pool = std::make_shared<FramePool>();
    std::shared_ptr<Life> life = std::make_shared<Life>();

    ~Private();
    void teardown();

    static void onStateChanged(void *p, pw_stream_state, pw_stream_state state, const char *error);
    static void onParamChanged(void *p, uint32_t id, const spa_pod *param);
    static void onProcess(void *p);
    static void onGlobalRemoved(void *p, uint32_t id);
    static void onAddBuffer(void *p, pw_buffer *buffer);
    static void onRemoveBuffer(void *p, pw_buffer *buffer);
    bool deliver(pw_buffer *held);
};

void PipeWireCapture::Private::onStateChanged(void *p, pw_stream_state, pw_stream_state state,
                                              const char *error)
{
    auto *self = static_cast<Private *>(p);
    if (state == PW_STREAM_STATE_STREAMING) {
        if (!self->streaming)
            qInfo("[ScreenCast] streaming %dx%d", int(self->format.size.width),
                  int(self->format.size.height));
        self->streaming = true;
    } else if ((state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
               && !self->ended.exchange(true)) {
        qWarning("[ScreenCast] stream ended state=%s error=%s", pw_stream_state_as_string(state),
                 error ? error : "");
    }
}

// The node that sends the frames went away (the desktop ended the cast): a stream
// linked to a node that is gone only stops, it does not end by itself.
void PipeWireCapture::Private::onGlobalRemoved(void *p, uint32_t id)
{
    auto *self = static_cast<Private *>(p);
    if (id == self->node && !self->ended.exchange(true))
        qWarning("[ScreenCast] stream ended node=%u removed", id);
}

void PipeWireCapture::Private::onParamChanged(void *p, uint32_t id, const spa_pod *param)
{
    auto *self = static_cast<Private *>(p);
    if (!param || id != SPA_PARAM_Format)
        return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0
        || mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return;
    if (spa_format_video_raw_parse(param, &self->format) < 0)
        return;
    self->swapRedBlue = self->format.format == SPA_VIDEO_FORMAT_RGBx
        || self->format.format == SPA_VIDEO_FORMAT_RGBA;

    // Memory the program can read: shared memory or a pointer. No GPU path is asked for.
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(6, 4, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    pw_stream_update_params(self->stream, params, 1);
}

void PipeWireCapture::Private::onProcess(void *p)
{
    auto *self = static_cast<Private *>(p);
    pw_buffer *newest = nullptr;
    // Only the newest picture matters; older ones waiting go straight back.
    while (pw_buffer *b = pw_stream_dequeue_buffer(self->stream)) {
        if (newest)
            pw_stream_queue_buffer(self->stream, newest);
        newest = b;
    }
    if (newest && !self->deliver(newest))
        pw_stream_queue_buffer(self->stream, newest);
}

// Shared memory is mapped by the program itself, so that a frame can be handed on
// where PipeWire put it and still be read after PipeWire took its buffer back.
void PipeWireCapture::Private::onAddBuffer(void *, pw_buffer *b)
{
    spa_data &data = b->buffer->datas[0];
    if (b->buffer->n_datas < 1 || data.type != SPA_DATA_MemFd || data.fd < 0)
        return;
    auto mapping = std::make_shared<Mapping>();
    mapping->length = size_t(data.mapoffset) + size_t(data.maxsize);
    mapping->base = mmap(nullptr, mapping->length, PROT_READ, MAP_SHARED, int(data.fd), 0);
    if (mapping->base == MAP_FAILED)
        return;
    mapping->data = static_cast<const uint8_t *>(mapping->base) + data.mapoffset;
    data.data = const_cast<uint8_t *>(mapping->data);
    b->user_data = new std::shared_ptr<Mapping>(std::move(mapping));
}

void PipeWireCapture::Private::onRemoveBuffer(void *, pw_buffer *b)
{
    auto *held = static_cast<std::shared_ptr<Mapping> *>(b->user_data);
    if (!held)
        return;
    (*held)->removed = true;
    b->buffer->datas[0].data = nullptr;
    b->user_data = nullptr;
    delete held; // a frame still holding the mapping keeps it
}

// true: the buffer went on in a frame, and comes back to the stream with its release
bool PipeWireCapture::Private::deliver(pw_buffer *held)
{
    const spa_buffer *buffer = held->buffer;
    if (!delivering || !buffer || buffer->n_datas < 1)
        return false;
    const spa_data &data = buffer->datas[0];
    if (!data.data || !data.chunk || data.chunk->size == 0)
        return false; // an empty buffer: the screen did not change (cursor only)
    if (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)
        return false;
    const int width = int(format.size.width);
    const int height = int(format.size.height);
    const int srcStride = data.chunk->stride > 0 ? data.chunk->stride : width * 4;
    if (width <= 0 || height <= 0 || srcStride < width * 4
        || size_t(data.chunk->offset) + size_t(srcStride) * size_t(height) > data.maxsize)
        return false;
    const auto *src = static_cast<const uint8_t *>(data.data) + data.chunk->offset;
    std::shared_ptr<Mapping> mapping;
    if (held->user_data)
        mapping = *static_cast<std::shared_ptr<Mapping> *>(held->user_data);
    if (mapping && !swapRedBlue) {
        // BGRX as the renderer takes it (the fourth byte is padding), in memory of our
        // own mapping: handed on without a copy; the buffer goes back to the stream
        // when the frame's last holder lets go.
        auto *frame = new CaptureFrame{src, width, height, srcStride};
        std::shared_ptr<Life> keep = life;
        frames += 1;
        callback(std::shared_ptr<const CaptureFrame>(frame, [keep, mapping, held](const CaptureFrame *f) {
                     delete f;
                     std::lock_guard<std::mutex> lock(keep->mutex);
                     if (!keep->stream)
                         return; // the stream is gone, and its buffers with it
                     // the loop's lock is the thread's own when a frame is let go
                     // inside a hand-over
                     pw_thread_loop_lock(keep->loop);
                     if (!mapping->removed)
                         pw_stream_queue_buffer(keep->stream, held);
                     pw_thread_loop_unlock(keep->loop);
                 }),
                 user);
        return true;
    }
    // Anything else is copied out, into memory the frame owns: PipeWire's own mapping
    // goes with the buffer whenever PipeWire takes it back.
    std::shared_ptr<CaptureFrame> frame = pool->take(width, height);
    auto *out = const_cast<uint8_t *>(frame->data);
    for (int y = 0; y < height; ++y) {
        const uint8_t *from = src + size_t(y) * size_t(srcStride);
        auto *to = reinterpret_cast<uint32_t *>(out + size_t(y) * size_t(frame->stride));
        std::memcpy(to, from, size_t(width) * 4);
        if (!swapRedBlue)
            continue; // BGRX as the renderer takes it; the fourth byte is padding
        for (int x = 0; x < width; ++x) {
            const uint32_t v = to[x];
            to[x] = (v & 0xff00ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
        }
    }
    frames += 1;
    callback(frame, user);
    return false;
}

PipeWireCapture::PipeWireCapture(FrameCallback callback, void *user)
    : m_callback(callback), m_user(user)
{
}

PipeWireCapture::~PipeWireCapture()
{
    stop();
}

PipeWireCapture::Private::~Private()
{
    teardown();
}

void PipeWireCapture::Private::teardown()
{
    {
        // frames still held give nothing back from now on
        std::lock_guard<std::mutex> lock(life->mutex);
        life->stream = nullptr;
        life->loop = nullptr;
    }
    if (loop)
        pw_thread_loop_stop(loop);
    if (stream) {
        pw_stream_disconnect(stream); // each buffer's mapping is let go (onRemoveBuffer)
        spa_hook_remove(&streamListener);
        pw_stream_destroy(stream);
        stream = nullptr;
    }
    if (registry) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
        registry = nullptr;
    }
    if (core) {
        pw_core_disconnect(core);
        core = nullptr;
    }
    if (context) {
        pw_context_destroy(context);
        context = nullptr;
    }
    if (loop) {
        pw_thread_loop_destroy(loop);
        loop = nullptr;
    }
}

bool PipeWireCapture::start(int fd, uint32_t node)
{
    stop();
    std::call_once(g_init, [] { pw_init(nullptr, nullptr); });
    d = std::make_unique<Private>();
    d->callback = m_callback;
    d->user = m_user;
    d->loop = pw_thread_loop_new("ScreenCast", nullptr);
    if (!d->loop) {
        close(fd);
        return false;
    }
    d->context = pw_context_new(pw_thread_loop_get_loop(d->loop), nullptr, 0);
    if (!d->context || pw_thread_loop_start(d->loop) < 0) {
        close(fd);
        stop();
        return false;
    }
    pw_thread_loop_lock(d->loop);
    d->core = pw_context_connect_fd(d->context, fd, nullptr, 0); // takes the fd
    if (!d->core) {
        pw_thread_loop_unlock(d->loop);
        qWarning("[ScreenCast] cannot reach PipeWire node=%u", node);
        stop();
        return false;
    }
    d->node = node;
    d->registry = pw_core_get_registry(d->core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = &Private::onGlobalRemoved;
        return e;
    }();
    if (d->registry)
        pw_registry_add_listener(d->registry, &d->registryListener, &registryEvents, d.get());
    d->stream = pw_stream_new(d->core, "Quillon capture",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &Private::onStateChanged;
        e.param_changed = &Private::onParamChanged;
        e.process = &Private::onProcess;
        e.add_buffer = &Private::onAddBuffer;
        e.remove_buffer = &Private::onRemoveBuffer;
        return e;
    }();
    pw_stream_add_listener(d->stream, &d->streamListener, &events, d.get());
    {
        std::lock_guard<std::mutex> lock(d->life->mutex);
        d->life->loop = d->loop;
        d->life->stream = d->stream;
    }

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_rectangle minSize = SPA_RECTANGLE(1, 1), defSize = SPA_RECTANGLE(1280, 720),
                        maxSize = SPA_RECTANGLE(8192, 8192);
    const spa_fraction minRate = SPA_FRACTION(0, 1), defRate = SPA_FRACTION(30, 1),
                       maxRate = SPA_FRACTION(1000, 1);
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    const int connected = pw_stream_connect(
        d->stream, PW_DIRECTION_INPUT, node,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT), params, 1);
    pw_thread_loop_unlock(d->loop);
    if (connected < 0) {
        qWarning("[ScreenCast] cannot connect to node=%u", node);
        stop();
        return false;
    }
    qInfo("[ScreenCast] capture on node=%u", node);
    return true;
}

void PipeWireCapture::stop()
{
    if (!d)
        return;
    if (d->loop) {
        // under the loop's lock: no hand-over is under way, and none comes after it
        pw_thread_loop_lock(d->loop);
        d->delivering = false;
        pw_thread_loop_unlock(d->loop);
    }
    d.reset();
}

bool PipeWireCapture::isEnded() const
{
    return d && d->ended.load();
}

uint64_t PipeWireCapture::frames() const
{
    return d ? d->frames.load() : 0;
}
