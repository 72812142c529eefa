#include "platform/sonarel/PulseCapture.h"

#include "platform/sonarel/VirtualCapture.h"
#include "platform/utility/PerfCounter.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBlock = kRate / 100;
// Sound older than the usual delay by more than this is a backlog (a stall of the
// program, a slow enhancer): it is dropped, so the stream stays in step.
constexpr uint64_t kBacklogNs = 80000000ULL;
// A read that starts no later than this after where the last one ended continues it,
// so the stamps of one stream run on the sample count, not on the jitter of each read.
constexpr uint64_t kJoinNs = 4000000ULL;
// Reads that all came later than the count for this long mean the count fell behind.
constexpr uint64_t kLateWindowNs = 1000000000ULL;
constexpr uint64_t kMaxDelayNs = 3000000000ULL;
constexpr uint64_t kDelayLogNs = 5000000ULL;
constexpr uint64_t kArrivalWindowNs = 8000000000ULL;
// A source whose reads come this late hands its sound over in bursts: its stamps say
// when a frame is passed on, as the stamps of a device without timing would.
constexpr uint64_t kBurstNs = 100000000ULL;
// The pacer never sleeps longer than kIdleNs; waking kStallNs later than that means
// the program was stopped, and reads within kStallSettleNs after are its backlog.
constexpr uint64_t kIdleNs = 50000000ULL;
constexpr uint64_t kStallNs = 60000000ULL;
constexpr uint64_t kStallSettleNs = 250000000ULL;
// The longest a sound server is believed to hold sound before our stream gets it.
constexpr uint64_t kServerDelayNs = 50000000ULL;

uint64_t framesToNs(uint64_t frames)
{
    return frames * 1000000000ULL / kRate;
}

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
    return std::make_unique<PulseCapture>(id, speaker);
}

PulseCapture::PulseCapture(QString device, bool speaker)
    : m_device(std::move(device)), m_speaker(speaker),
      m_label(speaker ? "speaker" : "microphone")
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
    connectContext(PA_CONTEXT_NOFLAGS);
    if (!m_context || pa_context_get_state(m_context) == PA_CONTEXT_FAILED
        || pa_threaded_mainloop_start(m_loop) < 0) {
        qWarning("[Sonarel] pulse connect failed device=%s", m_label);
        stop();
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    const bool ok = waitContextReady(m_loop, m_context);
    pa_threaded_mainloop_unlock(m_loop);
    if (!ok) {
        qWarning("[Sonarel] open failed device=%s", m_label);
        stop();
        return false;
    }
    m_exiting = false;
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        m_pacerIdle = m_paused;
    }
    m_pacer = std::thread([this] { pace(); });
    pa_threaded_mainloop_lock(m_loop);
    m_started = true;
    // lost while the pacer started: onContextState left it to us
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        serverLost();
    pa_threaded_mainloop_unlock(m_loop);
    qInfo("[Sonarel] capture started device=%s rate=%u channels=%u", m_label, kRate, kChannels);
    return true;
}

void PulseCapture::stop()
{
    {
        // under the lock: a paused pacer checks it before it sleeps
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        m_exiting = true;
    }
    m_wake.notify_all();
    if (m_pacer.joinable())
        m_pacer.join();
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        forgetReadsLocked();
    }
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    closeStream();
    m_started = false;
    if (m_retry) {
        pa_threaded_mainloop_get_api(m_loop)->time_free(m_retry);
        m_retry = nullptr;
    }
    m_retryMs = 0;
    m_lostAtNs = 0;
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    m_wanted.clear();
    m_waitingOn.clear();
}

void PulseCapture::setPaused(bool paused)
{
    if (!m_loop) {
        m_paused = paused;
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    if (paused != m_paused) {
        m_paused = paused;
        applyPaused();
    }
    pa_threaded_mainloop_unlock(m_loop);
}

namespace {

// What the stream holds on our side.
void discardReadable(pa_stream *stream)
{
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) >= 0
           && bytes > 0)
        pa_stream_drop(stream);
}

} // namespace

void PulseCapture::applyPaused()
{
    forgetTiming();
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        forgetReadsLocked();
        m_pacerIdle = m_paused;
    }
    m_wake.notify_all();
    // A stream not yet ready is corked or uncorked once it is (onStreamState).
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY || m_corked == m_paused)
        return;
    // Sound read before the pause would pass for sound captured after it.
    discardReadable(m_stream);
    if (pa_operation *op = pa_stream_cork(m_stream, m_paused ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
    // What the server holds for us now was captured before the pause.
    if (m_paused) {
        if (pa_operation *op = pa_stream_flush(m_stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
    m_corked = m_paused;
    qInfo("[Sonarel] capture paused=%d device=%s", int(m_paused), m_label);
}

void PulseCapture::forgetReadsLocked()
{
    m_spans.clear();
    m_arrivals.clear();
    m_nextNs = 0;
    m_delayNs = 0;
    m_stallUntilNs = 0;
    m_droppedFrames = 0;
}

void PulseCapture::forgetTiming()
{
    if (m_timingOp) {
        pa_operation_cancel(m_timingOp);
        pa_operation_unref(m_timingOp);
        m_timingOp = nullptr;
    }
    m_timingAsked = false;
    m_timingReady = false;
}

void PulseCapture::connectContext(pa_context_flags_t flags)
{
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Quillon");
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, onContextState, this);
    if (pa_context_connect(m_context, nullptr, flags, nullptr) < 0 && m_started)
        retryLater();
}

// Loop thread, the context failed: the stream went with it. What was read of it
// stays with the pacer; the stream opened on the next server starts its stamps anew.
void PulseCapture::serverLost()
{
    closeStream();
    m_wanted.clear();
    m_waitingOn.clear();
    if (!m_lostAtNs) {
        m_lostAtNs = std::max<uint64_t>(PerfCounter::nanoSeconds(), 1);
        qWarning("[Sonarel] sound server lost device=%s error=%s, connecting again", m_label,
                 pa_strerror(pa_context_errno(m_context)));
    }
    retryLater();
}

// The back-off runs 100, 200, 400 ms, then twice a second: a server that returns is
// found within half a second, and one that stays away costs a failed connect (a
// local socket) twice a second.
void PulseCapture::retryLater()
{
    if (m_retry)
        return;
    m_retryMs = m_retryMs ? std::min<uint64_t>(m_retryMs * 2, 500) : 100;
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(m_retryMs) * 1000);
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    m_retry = api->time_new(api, &when, onRetry, this);
}

void PulseCapture::onRetry(pa_mainloop_api *api, pa_time_event *event, const struct timeval *,
                           void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    api->time_free(event);
    if (event != self->m_retry)
        return;
    self->m_retry = nullptr;
    // Never starts a server of its own: the one that went away may have been ended on
    // purpose, and the desktop starts the one it wants.
    self->connectContext(PA_CONTEXT_NOAUTOSPAWN);
}

void PulseCapture::onContextState(pa_context *context, void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    pa_threaded_mainloop_signal(self->m_loop, 0);
    if (context != self->m_context)
        return;
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        if (self->m_started)
            self->serverLost();
        return;
    }
    if (state != PA_CONTEXT_READY)
        return;
    self->m_retryMs = 0;
    if (self->m_lostAtNs) {
        qInfo("[Sonarel] sound server back device=%s after ms=%llu", self->m_label,
              (unsigned long long)((PerfCounter::nanoSeconds() - self->m_lostAtNs) / 1000000ULL));
        self->m_lostAtNs = 0;
    }
    pa_context_set_subscribe_callback(context, onEvent, self);
    if (pa_operation *op = pa_context_subscribe(
            context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE
                                            | (self->m_speaker ? PA_SUBSCRIPTION_MASK_SINK : 0)),
            nullptr, nullptr))
        pa_operation_unref(op);
    self->refresh();
}

// A change of the default device, or a source that came or went; for the speaker, a
// change of the sink it records (its latency).
void PulseCapture::onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t index, void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        if (kind == PA_SUBSCRIPTION_EVENT_CHANGE && index == self->m_monitorOf && self->m_stream)
            self->askSinkLead();
        return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER
        || (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE))
        static_cast<PulseCapture *>(p)->refresh();
}

void PulseCapture::refresh()
{
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return; // the context's return refreshes
    if (pa_operation *op = pa_context_get_server_info(m_context, onServerInfo, this))
        pa_operation_unref(op);
}

void PulseCapture::onServerInfo(pa_context *context, const pa_server_info *info, void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    if (!info)
        return;
    QByteArray wanted;
    if (self->m_speaker) {
        const QByteArray sink = self->m_device.isEmpty()
            ? QByteArray(info->default_sink_name ? info->default_sink_name : "")
            : self->m_device.toUtf8();
        if (!sink.isEmpty())
            wanted = sink + ".monitor";
    } else {
        wanted = self->m_device.isEmpty()
            ? QByteArray(info->default_source_name ? info->default_source_name : "")
            : self->m_device.toUtf8();
    }
    self->m_wanted = wanted;
    if (wanted.isEmpty()) {
        self->closeStream();
        return;
    }
    if (pa_operation *op = pa_context_get_source_info_by_name(context, wanted.constData(),
                                                              onSourceInfo, self))
        pa_operation_unref(op);
}

void PulseCapture::onSourceInfo(pa_context *, const pa_source_info *info, int eol, void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    if (eol > 0)
        return;
    if (eol < 0 || !info) {
        if (self->m_waitingOn != self->m_wanted)
            qWarning("[Sonarel] device missing, waiting for it device=%s source=%s", self->m_label,
                     self->m_wanted.constData());
        self->m_waitingOn = self->m_wanted;
        if (self->m_current != self->m_wanted)
            self->closeStream();
        return;
    }
    const QByteArray name(info->name);
    if (name != self->m_wanted)
        return; // the answer to an older question
    // With no microphone left the server's default source is a sink's monitor: the
    // "microphone" would be a second copy of the system sound.
    if (!self->m_speaker && self->m_device.isEmpty() && info->monitor_of_sink != PA_INVALID_INDEX) {
        if (self->m_waitingOn != name)
            qWarning("[Sonarel] default source is a monitor, not captured device=%s source=%s",
                     self->m_label, name.constData());
        self->m_waitingOn = name;
        self->closeStream();
        return;
    }
    if (self->m_stream && self->m_current == name)
        return;
    self->openStream(name);
    if (self->m_stream && self->m_speaker && info->monitor_of_sink != PA_INVALID_INDEX) {
        self->m_monitorOf = info->monitor_of_sink;
        self->askSinkLead();
    }
}

void PulseCapture::askSinkLead()
{
    if (pa_operation *op = pa_context_get_sink_info_by_index(m_context, m_monitorOf, onSinkInfo, this))
        pa_operation_unref(op);
}

// A sink's monitor hands the sound over as the sink mixes it, about the sink's latency
// before it plays; what the streamer hears with the picture is the sound as it plays.
// A lead beyond what a sound server holds is not believed.
void PulseCapture::onSinkInfo(pa_context *, const pa_sink_info *info, int eol, void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    if (eol || !info || info->index != self->m_monitorOf)
        return;
    const pa_usec_t latency = info->configured_latency ? info->configured_latency : info->latency;
    const uint64_t lead = std::min<uint64_t>(uint64_t(latency) * 1000ULL, kServerDelayNs);
    if (lead / 1000000ULL != self->m_sinkLeadNs / 1000000ULL)
        qInfo("[Sonarel] sink lead device=%s ms=%llu", self->m_label,
              (unsigned long long)(lead / 1000000ULL));
    self->m_sinkLeadNs = lead;
}

void PulseCapture::openStream(const QByteArray &source)
{
    closeStream();
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, uint8_t(kChannels)};
    m_stream = pa_stream_new(m_context, "capture", &format, nullptr);
    if (!m_stream)
        return;
    pa_stream_set_read_callback(m_stream, onRead, this);
    pa_stream_set_state_callback(m_stream, onStreamState, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(10000, &format));
    // Never moved by the server: a device the streamer did not choose is no capture of it.
    // The timing is interpolated between the server's updates; a time that ran ahead
    // (the estimate made before the first sound) is corrected at the next update
    // instead of being held until the clock catches up with it.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE
                                         | PA_STREAM_INTERPOLATE_TIMING
                                         | PA_STREAM_AUTO_TIMING_UPDATE
                                         | PA_STREAM_NOT_MONOTONIC
                                         | (m_paused ? PA_STREAM_START_CORKED : 0));
    if (pa_stream_connect_record(m_stream, source.constData(), &attr, flags) < 0) {
        qWarning("[Sonarel] record failed device=%s source=%s", m_label, source.constData());
        closeStream();
        return;
    }
    m_current = source;
    m_waitingOn.clear();
    m_corked = m_paused;
    forgetTiming();
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        m_nextNs = 0;
    }
    qInfo("[Sonarel] capture on device=%s source=%s", m_label, source.constData());
    notifyRestart();
}

void PulseCapture::closeStream()
{
    if (!m_stream)
        return;
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    forgetTiming();
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
    m_current.clear();
    m_monitorOf = PA_INVALID_INDEX;
    m_sinkLeadNs = 0;
}

// Ready: paused or resumed while it was being set up. Failed or ended: the device went
// away (the stream is not moved, so the server ends it).
void PulseCapture::onStreamState(pa_stream *stream, void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (stream != self->m_stream)
        return;
    if (state == PA_STREAM_READY && self->m_corked != self->m_paused) {
        self->applyPaused();
        return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(self->m_context)))
        return; // the server went: onContextState reconnects
    qWarning("[Sonarel] capture lost device=%s source=%s error=%s", self->m_label,
             self->m_current.constData(), pa_strerror(pa_context_errno(self->m_context)));
    self->closeStream();
    self->refresh();
}

// The timing the stream interpolates from holds only once the server answered a
// request made after the first sound came: the one made at connect interpolates from
// before the source delivered anything and puts the first reads far in the past. So
// it is after a resume: the question is asked again with the first read after it, and
// one asked before is cancelled (forgetTiming), its answer never counted.
void PulseCapture::onTimingUpdate(pa_stream *stream, int success, void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    if (stream != self->m_stream)
        return;
    if (self->m_timingOp) {
        pa_operation_unref(self->m_timingOp);
        self->m_timingOp = nullptr;
    }
    if (success)
        self->m_timingReady = true;
}

void PulseCapture::onRead(pa_stream *stream, size_t, void *p)
{
    auto *self = static_cast<PulseCapture *>(p);
    if (stream != self->m_stream)
        return;
    if (self->m_paused) {
        discardReadable(stream); // sent before the server took the pause
        return;
    }
    if (!self->m_timingAsked) {
        self->m_timingAsked = true;
        self->m_timingOp = pa_stream_update_timing_info(stream, onTimingUpdate, self);
    }
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const uint32_t frames = uint32_t(bytes / (sizeof(float) * kChannels));
        if (data && frames > 0) {
            const uint64_t now = PerfCounter::nanoSeconds();
            uint64_t buffered = 0;
            const uint64_t age = self->ageOf(stream, bytes, &buffered);
            self->queueRead(static_cast<const float *>(data), frames,
                            now - std::min(now, age) + self->m_sinkLeadNs, buffered);
        } else {
            {
                std::lock_guard<std::mutex> lock(self->m_bufferMutex);
                self->m_nextNs = 0; // a hole in the stream: what follows is stamped anew
            }
            qInfo("[Sonarel] hole in the stream device=%s ms=%llu", self->m_label,
                  (unsigned long long)(framesToNs(bytes / (sizeof(float) * kChannels)) / 1000000ULL));
        }
        pa_stream_drop(stream);
    }
}

// How long ago the first frame of the peeked read entered the source: what waits in
// our buffer (the frames came one after the other) and the time the source itself held
// it before the server could pass it on (its latency, as the server last said). The
// stream's latency is not counted: beyond these it holds the server's guess of its own
// queue, interpolated between its answers, and PipeWire's bridge reports that queue
// wrongly (a latency that drifts by tens of ms a second, through zero), which would
// walk the stamps. A read the server passed on late looks younger than it is; the
// stamps' count covers that (queueRead).
// A sink's monitor is left to what waits in our buffer: the sink mixes ahead of
// playing, and what its monitor reports is not how old the sound is. So it is until
// the timing holds, for a source latency beyond what a server holds (a source that
// makes up its own timing), and for a source that hands over in bursts, whose stamps
// say when a frame is passed on.
uint64_t PulseCapture::ageOf(pa_stream *stream, size_t peeked, uint64_t *bufferedNs)
{
    const size_t readable = std::max(pa_stream_readable_size(stream), peeked);
    const uint64_t buffered = framesToNs(readable / (sizeof(float) * kChannels));
    *bufferedNs = buffered;
    bool bursts = buffered > kBurstNs;
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        bursts = bursts || m_delayNs > kBurstNs;
    }
    const pa_timing_info *timing = m_timingReady ? pa_stream_get_timing_info(stream) : nullptr;
    if (m_speaker || bursts || !timing)
        return buffered;
    const uint64_t source = uint64_t(timing->source_usec) * 1000ULL;
    return source > kServerDelayNs ? buffered : buffered + source;
}

void PulseCapture::queueRead(const float *samples, uint32_t frames, uint64_t measuredNs,
                             uint64_t bufferedNs)
{
    const uint64_t now = PerfCounter::nanoSeconds();
    {
        std::lock_guard<std::mutex> lock(m_bufferMutex);
        // How long the pacer holds sound follows how our reads arrive, not the server's
        // timing: a latency that ran ahead for a moment (just after a stall) must not
        // turn the stream into one that hands over in bursts.
        noteArrivalLocked(now, bufferedNs);
        // Stamps of one stream run on the sample count. A source that hands over in
        // bursts writes ahead, so there the count alone holds, until a gap. For the
        // others a read's measured time is the latest its first frame can have been
        // captured (a read the server passed on late looks younger than it is): a count
        // later than that is taken back to it at once, and it is moved on only when
        // every read of a while came later than it (sound lost, or a device slower than
        // the clock). Moving it on with each late read would walk the stamps later with
        // every hiccup and with the backlog of a stall.
        uint64_t captureNs = measuredNs;
        if (m_nextNs && m_delayNs > kBurstNs) {
            if (captureNs < m_nextNs + kJoinNs)
                captureNs = m_nextNs;
        } else if (m_nextNs && captureNs + kJoinNs >= m_nextNs) {
            m_lateLeastNs = std::min(m_lateLeastNs, captureNs > m_nextNs ? captureNs - m_nextNs : 0);
            captureNs = m_nextNs;
            if (now >= m_lateSinceNs + kLateWindowNs) {
                if (m_lateLeastNs > kJoinNs)
                    captureNs += m_lateLeastNs;
                m_lateLeastNs = UINT64_MAX;
                m_lateSinceNs = now;
            }
        } else {
            m_lateLeastNs = UINT64_MAX;
            m_lateSinceNs = now;
        }
        // The stamps leave the count seldom (a gap, a count that ran late or fell
        // behind): each time is told, as it moves the sound against the picture.
        if (m_nextNs && captureNs != m_nextNs)
            qInfo("[Sonarel] stamps moved device=%s ms=%+.1f", m_label,
                  (double(captureNs) - double(m_nextNs)) / 1e6);
        m_nextNs = captureNs + framesToNs(frames);
        Span *last = m_spans.empty() ? nullptr : &m_spans.back();
        if (last && last->captureNs + framesToNs(last->samples.size() / kChannels) == captureNs
            && last->samples.size() < size_t(kRate) * kChannels) {
            last->samples.insert(last->samples.end(), samples, samples + size_t(frames) * kChannels);
        } else {
            Span span;
            span.captureNs = captureNs;
            span.samples.assign(samples, samples + size_t(frames) * kChannels);
            m_spans.push_back(std::move(span));
        }
    }
    m_wake.notify_one();
}

// The usual delay of a read is the largest of the last seconds, so a source that hands
// its sound over in bursts is passed on smoothly; reads during a stall of the program
// do not count (see pace).
void PulseCapture::noteArrivalLocked(uint64_t now, uint64_t ageNs)
{
    if (now < m_stallUntilNs)
        return;
    m_arrivals.push_back({now, ageNs});
    updateDelayLocked(now);
}

void PulseCapture::updateDelayLocked(uint64_t now)
{
    while (m_arrivals.size() > 1 && m_arrivals.front().first + kArrivalWindowNs < now)
        m_arrivals.pop_front();
    uint64_t largest = 0;
    for (const auto &a : m_arrivals)
        largest = std::max(largest, a.second);
    m_delayNs = std::min(largest, kMaxDelayNs);
    if (m_delayNs > m_loggedDelayNs + kDelayLogNs || m_delayNs + kDelayLogNs < m_loggedDelayNs) {
        m_loggedDelayNs = m_delayNs;
        qInfo("[Sonarel] delay device=%s ms=%llu", m_label,
              (unsigned long long)(m_delayNs / 1000000ULL));
    }
}

// Passes the sound on in blocks of 10 ms once each is m_delayNs old, each stamped with
// its capture time; drops a backlog instead of carrying it.
void PulseCapture::pace()
{
    std::vector<float> block(size_t(kBlock) * kChannels);
    std::unique_lock<std::mutex> lock(m_bufferMutex);
    while (!m_exiting) {
        if (m_pacerIdle) {
            m_wake.wait(lock, [this] { return m_exiting || !m_pacerIdle; });
            continue;
        }
        const uint64_t now = PerfCounter::nanoSeconds();
        // Each device is paced on its own delay only: the engine lines the devices up.
        const uint64_t delay = m_delayNs;
        const uint64_t limit = delay + kBacklogNs;
        const uint64_t oldest = now > limit ? now - limit : 0; // capture time kept from
        while (!m_spans.empty()) {
            Span &span = m_spans.front();
            const size_t frames = span.samples.size() / kChannels;
            if (span.captureNs + framesToNs(span.taken) >= oldest)
                break;
            const size_t keepFrom = std::min<size_t>(
                frames, size_t((oldest - span.captureNs) * kRate / 1000000000ULL) + 1);
            m_droppedFrames += keepFrom - span.taken;
            span.taken = keepFrom;
            if (span.taken < frames)
                break;
            m_spans.pop_front();
        }
        const uint64_t due = m_spans.empty()
            ? 0
            : m_spans.front().captureNs + framesToNs(m_spans.front().taken) + delay;
        if (m_spans.empty() || due > now) {
            const uint64_t expect = m_spans.empty() ? now + kIdleNs : std::min(due, now + kIdleNs);
            m_wake.wait_for(lock, std::chrono::nanoseconds(expect - now));
            // Woken far later than asked: the program was stopped. What was read in the
            // meantime says nothing about the device's delay, and the sound of the stall
            // is a backlog to drop, not to carry.
            const uint64_t woke = PerfCounter::nanoSeconds();
            if (woke > expect + kStallNs) {
                m_stallUntilNs = woke + kStallSettleNs;
                while (!m_arrivals.empty() && m_arrivals.back().first >= expect)
                    m_arrivals.pop_back();
                updateDelayLocked(woke);
                qInfo("[Sonarel] stalled device=%s ms=%llu", m_label,
                      (unsigned long long)((woke - expect) / 1000000ULL));
            }
            continue;
        }
        Span &span = m_spans.front();
        const uint64_t frontNs = span.captureNs + framesToNs(span.taken);
        const size_t frames = span.samples.size() / kChannels;
        const uint32_t count = uint32_t(std::min<size_t>(kBlock, frames - span.taken));
        const float *from = span.samples.data() + span.taken * kChannels;
        std::copy(from, from + size_t(count) * kChannels, block.begin());
        span.taken += count;
        if (span.taken >= frames)
            m_spans.pop_front();
        const uint64_t stamp = m_delayNs > kBurstNs ? due : frontNs;
        const uint64_t dropped = m_droppedFrames;
        m_droppedFrames = 0;
        lock.unlock();
        if (dropped)
            qInfo("[Sonarel] backlog dropped device=%s ms=%llu", m_label,
                  (unsigned long long)(framesToNs(dropped) / 1000000ULL));
        if (!m_exiting)
            m_onBlock(block.data(), count, kChannels, kRate, stamp);
        lock.lock();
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
