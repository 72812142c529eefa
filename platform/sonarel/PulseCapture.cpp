#include "platform/sonarel/PulseCapture.h"

#include "platform/sonarel/VirtualCapture.h"
#include "platform/utility/PerfCounter.h"

#include <pulse/pulseaudio.h>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;

// Waits on the locked loop until the context is ready or failed.
bool waitContextReady(pa_threaded_mainloop *loop, pa_context *context)
{
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(loop);
    }
}

void signalLoop(pa_context *, void *loop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
}

} // namespace

std::unique_ptr<AudioCapture> AudioCapture::create(const QString &id, bool speaker)
{
    if (id.startsWith(QLatin1String("virtual:")))
        return std::make_unique<VirtualCapture>(id);
    QString source = id;
    if (speaker)
        source = id.isEmpty() ? QStringLiteral("@DEFAULT_MONITOR@") : id + ".monitor";
    return std::make_unique<PulseCapture>(source, speaker ? "speaker" : "microphone");
}

PulseCapture::PulseCapture(QString sourceName, QString label)
    : m_source(std::move(sourceName)), m_label(std::move(label))
{
}

PulseCapture::~PulseCapture()
{
    stop();
}

bool PulseCapture::start(BlockFn onBlock)
{
    stop();
    m_onBlock = std::move(onBlock);
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Quillon");
    pa_context_set_state_callback(m_context, signalLoop, m_loop);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0
        || pa_threaded_mainloop_start(m_loop) < 0) {
        qWarning("[Sonarel] pulse connect failed device=%s", qUtf8Printable(m_label));
        stop();
        return false;
    }

    pa_threaded_mainloop_lock(m_loop);
    bool ok = waitContextReady(m_loop, m_context);
    if (ok) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, uint8_t(kChannels)};
        m_stream = pa_stream_new(m_context, "capture", &spec, nullptr);
        pa_stream_set_read_callback(m_stream, onRead, this);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(10000, &spec));
        const QByteArray source = m_source.toUtf8();
        ok = pa_stream_connect_record(m_stream, m_source.isEmpty() ? nullptr : source.constData(),
                                      &attr, PA_STREAM_ADJUST_LATENCY)
            == 0;
    }
    pa_threaded_mainloop_unlock(m_loop);
    if (!ok) {
        qWarning("[Sonarel] open failed device=%s", qUtf8Printable(m_label));
        stop();
        return false;
    }
    m_exiting = false;
    m_pacer = std::thread([this] { pace(); });
    qInfo("[Sonarel] capture started device=%s rate=%u channels=%u", qUtf8Printable(m_label),
          kRate, kChannels);
    return true;
}

void PulseCapture::stop()
{
    m_exiting = true;
    if (m_pacer.joinable())
        m_pacer.join();
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        m_buffer.clear();
    }
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    if (m_stream) {
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

void PulseCapture::onRead(pa_stream *stream, size_t, void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const uint32_t frames = uint32_t(bytes / (sizeof(float) * kChannels));
        if (frames > 0) {
            std::lock_guard<std::mutex> lock(self->m_bufferMutex);
            const size_t count = size_t(frames) * kChannels;
            if (data) {
                const auto *f = static_cast<const float *>(data);
                self->m_buffer.insert(self->m_buffer.end(), f, f + count);
            } else {
                // a hole in the stream: silence keeps the timing
                self->m_buffer.insert(self->m_buffer.end(), count, 0.0f);
            }
            // never hold more than 3 s
            const size_t limit = size_t(kRate) * 3 * kChannels;
            if (self->m_buffer.size() > limit)
                self->m_buffer.erase(self->m_buffer.begin(),
                                     self->m_buffer.begin() + long(self->m_buffer.size() - limit));
        }
        pa_stream_drop(stream);
    }
}

void PulseCapture::pace()
{
    constexpr uint32_t kBlock = kRate / 100;
    std::vector<float> block(size_t(kBlock) * kChannels);
    uint64_t next = PerfCounter::nanoSeconds();
    while (!m_exiting) {
        next += 10000000ULL;
        if (!PerfCounter::sleepToNanoSeconds(next)
            && PerfCounter::nanoSeconds() > next + 100000000ULL)
            next = PerfCounter::nanoSeconds(); // far behind (suspended): restart the schedule
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(m_bufferMutex);
            if (m_buffer.size() >= block.size()) {
                std::copy(m_buffer.begin(), m_buffer.begin() + long(block.size()), block.begin());
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(block.size()));
                have = true;
            }
        }
        if (have && !m_exiting)
            m_onBlock(block.data(), kBlock, kChannels, kRate, PerfCounter::nanoSeconds());
    }
}

namespace {

struct ListState
{
    pa_threaded_mainloop *loop;
    QList<SonarelInfo> *out;
    bool done = false;
};

void addSource(pa_context *, const pa_source_info *info, int eol, void *p)
{
    auto *st = static_cast<ListState *>(p);
    if (eol) {
        st->done = true;
        pa_threaded_mainloop_signal(st->loop, 0);
        return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    SonarelInfo entry;
    entry.isDefault = false;
    entry.name = QString::fromUtf8(info->description ? info->description : info->name);
    entry.id = QString::fromUtf8(info->name);
    st->out->append(entry);
}

void addSink(pa_context *, const pa_sink_info *info, int eol, void *p)
{
    auto *st = static_cast<ListState *>(p);
    if (eol) {
        st->done = true;
        pa_threaded_mainloop_signal(st->loop, 0);
        return;
    }
    SonarelInfo entry;
    entry.isDefault = false;
    entry.name = QString::fromUtf8(info->description ? info->description : info->name);
    entry.id = QString::fromUtf8(info->name);
    st->out->append(entry);
}

} // namespace

QList<SonarelInfo> PulseCapture::listDevices(bool speaker)
{
    QList<SonarelInfo> out;
    pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
    if (!loop)
        return out;
    pa_context *context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Quillon");
    pa_context_set_state_callback(context, signalLoop, loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0
        && pa_threaded_mainloop_start(loop) >= 0) {
        pa_threaded_mainloop_lock(loop);
        if (waitContextReady(loop, context)) {
            ListState st{loop, &out};
            pa_operation *op = speaker
                ? pa_context_get_sink_info_list(context, addSink, &st)
                : pa_context_get_source_info_list(context, addSource, &st);
            while (op && !st.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(loop);
            if (op)
                pa_operation_unref(op);
        }
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
    }
    pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
    return out;
}
