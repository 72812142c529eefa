/*
 * Mixes the queued sound of the added sources in ticks of 1024 frames on one paced thread and
 * hands the sums to the outputs connected to each mix. Open builds the context and worker,
 * OutputConnect starts the thread, and each tick runs the input callback, by default
 * DefaultAudioCallback, and then deliverMixes. outputs_mutex guards the output lists,
 * m_sourcesMutex the source list and the mix's delay, and a source's own mutex its queue and
 * figures; the list's lock is taken before a source's. Stopping waits for the loop, which takes
 * these locks, so the caller must hold none of them.
 */
#include "core/CAudioIOManager.h"

#include "core/AudioMixStages.h"
#include "core/AudioSourceInfo.h"
#include "core/CAudioIOWorker.h"
#include "core/audio_resampler.h"

#include "platform/utility/PerfCounter.h"

#include <QCoreApplication>
#include <QRecursiveMutex>
#include <QThread>

#include <util/base.h>
#include <util/bmem.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Copied by value into its mix's vector, so the resampler is a plain pointer without a destructor
// behind it: OutputDisconnect and Close destroy it by hand. A null resampler means the output
// takes the engine's own format.
struct AudioMixOutput
{
    SpeakerLayout speakers = SpeakerLayout::Unknown;
    AudioFormat format = AudioFormat::Unknown;
    uint32_t samples_per_sec = 0;
    int32_t reserved = 0;
    bool reserved_flag = false;
    audio_resampler *resampler = nullptr;
    AudioOutputCallback callback = nullptr;
    void *param = nullptr;
};

// Figures of one mix over about ten seconds, guarded by outputs_mutex. deliverMixes then starts
// them afresh but carries status over, so that it can tell a change from a lasting state.
struct AudioMixMonitor
{
    uint64_t blocks = 0;
    uint64_t frames = 0;
    uint64_t silent_blocks = 0;
    uint64_t callbacks = 0;
    uint64_t resample_failures = 0;
    float peak = 0;
    // Bits of the last finished period: 1 for nothing but silent blocks, 2 for no callback made, 4
    // for a failed resample. Silence together with a failed resample gives 5.
    int32_t status = 0;
};

struct AudioMix
{
    std::vector<AudioMixOutput> outputs;
    // Cleared and summed into anew each tick. An output without a resampler gets pointers straight
    // into it, so it must take what it needs before its callback returns.
    float buffer[kAudioMaxPlanes][kAudioTickFrames];
    AudioMixMonitor monitor;
};

// Times are in nanoseconds. No lock guards these: the mixing thread alone touches them while it
// runs, and OutputDisconnect resets them only after it has stopped.
struct EngineStats
{
    uint64_t rounds = 0;
    uint64_t late = 0;
    uint64_t max_late = 0;
    uint64_t max_cost = 0;
    uint64_t total_cost = 0;
    double level_sum_squares = 0;
    float level_peak = 0;
    uint64_t level_samples = 0;
};

// A copy of the figures, so that the GUI thread can write the line later without taking the
// engine's locks.
struct MonitorReport
{
    int32_t status;
    int32_t oldStatus;
    uint64_t mix, frames, blocks, silentBlocks;
    float peak;
    uint64_t callbacks, resampleFailures;
};

struct SourceReport
{
    QByteArray name;
    uint64_t fifoMin, fifoMax, underruns, overflowDrops;
    int64_t compFrames;
    double preSum, postSum;
    float prePeak, postPeak;
    uint64_t preSamples, postSamples;
    float faderMin, faderMax;
};

// Levels are sampled every this many frames, from an offset that moves each tick.
constexpr uint64_t kLevelStride = 32;

// The floor of 1e-6 keeps the logarithm off zero and makes silence read -120 dB; 1.0 gives 0 dB
// and 0.5 about -6 dB.
double dbfs(double v)
{
    return 20.0 * std::log10(std::max(1e-6, v));
}

// Lines of the monitors are written on the GUI thread; other threads only post them.
template <typename F>
void postToGui(F &&fn)
{
    // The application object is the call's context, so the function runs in that object's thread;
    // without one the line is dropped.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(fn), Qt::QueuedConnection);
}

// A clean period is logged only when it follows an abnormal one. Status 5 after 0 warns with
// "silent resample-failed", and a later 0 writes one recovered line.
void writeMonitorReport(const MonitorReport &r)
{
    if (r.status != 0) {
        blog(LOG_WARNING,
             "[AudioMonitor][PreEncode] status=abnormal, reasons=%s%s%s, mix=%llu, frames=%llu, "
             "blocks=%llu, silent_blocks=%llu, peak=%.6f, callbacks=%llu, resample_failures=%llu",
             (r.status & 1) ? "silent " : "", (r.status & 2) ? "callback-missing " : "",
             (r.status & 4) ? "resample-failed" : "", (unsigned long long)r.mix,
             (unsigned long long)r.frames, (unsigned long long)r.blocks,
             (unsigned long long)r.silentBlocks, double(r.peak), (unsigned long long)r.callbacks,
             (unsigned long long)r.resampleFailures);
    } else if (r.oldStatus != 0) {
        blog(LOG_INFO, "[AudioMonitor][PreEncode] status=recovered, mix=%llu, peak=%.6f",
             (unsigned long long)r.mix, double(r.peak));
    }
}

// The offset must be below the stride for the full count: 1024 frames at a stride of 32 give 32
// samples per plane, 64 for a stereo tick. The results are added to the caller's totals, so
// several planes and ticks build up one figure.
void sampleLevel(const float *plane, uint64_t offset, double *sum, float *peak,
                 uint64_t *samples)
{
    for (uint64_t i = offset; i < kAudioTickFrames; i += kLevelStride) {
        const float x = plane[i];
        *sum += double(x) * double(x);
        *peak = std::max(*peak, std::fabs(x));
        *samples += 1;
    }
}

// The caller holds the source's mutex. Pointers are nulled and the capacity zeroed together, since
// a capacity left standing would claim room in planes that are gone.
void freeSourceBuffers(AudioSourceInfo *src)
{
    for (circlebuf &fifo : src->fifos)
        circlebuf_free(&fifo);
    audio_resampler_destroy(src->resampler);
    src->resampler = nullptr;
    for (uint8_t *&plane : src->converted.data) {
        bfree(plane);
        plane = nullptr;
    }
    src->converted_capacity = 0;
}

// The caller holds the source's mutex. The minimum starts at the largest value so that the first
// fill replaces it, and pre_samples at zero makes weighSourceTick take the fader's range from the
// current volume instead of the zeros set here.
void resetSourceStatsLocked(AudioSourceInfo *src)
{
    src->fifo_min_frames = UINT64_MAX;
    src->fifo_max_frames = 0;
    src->underruns = 0;
    src->overflow_drops = 0;
    src->comp_frames = 0;
    src->pre_sum_squares = 0;
    src->pre_peak = 0;
    src->pre_samples = 0;
    src->post_sum_squares = 0;
    src->post_peak = 0;
    src->post_samples = 0;
    src->fader_min = 0;
    src->fader_max = 0;
}

void setAudioThreadPriority()
{
    // Best effort stand-in for the multimedia class "Audio": a higher scheduling
    // priority for this thread only; reported once per process.
    static std::atomic_bool logged{false};
    // Linux keeps a nice value per thread, and PRIO_PROCESS with a thread id changes that thread's
    // alone. A negative value needs privilege or a raised limit; a refusal leaves the priority as
    // it was and logs raised=0.
    const pid_t tid = pid_t(syscall(SYS_gettid));
    const bool raised = setpriority(PRIO_PROCESS, id_t(tid), -11) == 0;
    if (!logged.exchange(true))
        blog(LOG_INFO, "[AudioThread] mmcss=Audio raised=%d", int(raised));
}

} // namespace

// Made by Open and deleted by Close once the thread has ended. The worker keeps a bare pointer to
// it, so it must outlive the loop.
struct AudioOutputContext
{
    AudioOutputInfo info;
    size_t block_size = 0;
    size_t channels = 0;
    size_t planes = 0;
    QThread *thread = nullptr;
    // Held while the outputs' callbacks run; being recursive, it can be taken again on the mixing
    // thread from inside one of them.
    QRecursiveMutex outputs_mutex;
    // Read once per tick, so a stop takes effect after the current tick is done, about 21 ms at 48
    // kHz plus the time its callbacks take.
    std::atomic<int32_t> stop{0};
    bool thread_created = false;
    // set by the mixing callback: frames at the front of this tick's mix not handed on
    uint64_t skip_frames = 0;
    AudioMix mixes[kAudioMixes];
    EngineStats stats;
    CAudioIOManager *manager = nullptr;
};

CAudioIOManager::~CAudioIOManager() = default;

AudioOutputContextResult CAudioIOManager::Open(const AudioOutputInfo &info)
{
    // The rate is later a divisor in the tick's deadline, so zero is refused here, before any
    // state changes.
    if (info.format == AudioFormat::Unknown || info.samples_per_sec == 0
        || int32_t(info.speakers) <= 0)
        return AUDIO_OUTPUT_INVALIDPARAM;
    if (m_context) {
        blog(LOG_WARNING, "audio engine already open; closing it first");
        Close();
    }

    auto *ctx = new AudioOutputContext;
    ctx->manager = this;
    ctx->info = info;
    m_speakers = info.speakers;
    m_format = info.format;
    m_samplesPerSec = info.samples_per_sec;

    ctx->channels = audio_channels_of(info.speakers);
    // A block is the smallest unit within one plane. For stereo float, planar sound has 2 planes
    // with 4-byte blocks, interleaved sound 1 plane with 8-byte blocks.
    if (audio_is_planar(info.format)) {
        ctx->planes = ctx->channels;
        ctx->block_size = audio_bytes_per_sample(info.format);
    } else {
        ctx->planes = 1;
        ctx->block_size = ctx->channels * audio_bytes_per_sample(info.format);
    }
    ctx->planes = std::min(ctx->planes, kAudioMaxPlanes);
    // A callback given by the caller takes the place of the built-in mixer. The default one
    // captures this, so the manager has to live as long as the thread runs.
    if (!ctx->info.input_callback) {
        ctx->info.input_callback = [this](void *param, uint64_t start, uint64_t end,
                                          uint64_t *out_ts, uint32_t mixers,
                                          AudioOutputData *mixes) {
            return DefaultAudioCallback(param, start, end, out_ts, mixers, mixes);
        };
    }

    ctx->thread = new QThread;
    // The worker has no parent, since Qt refuses to move an object that has one. Living in the new
    // thread, it gets the started signal there, and DoWork runs on that thread rather than on the
    // caller's.
    m_worker = new CAudioIOWorker(ctx);
    m_worker->setObjectName(QStringLiteral("audio-io worker"));
    m_worker->moveToThread(ctx->thread);
    QObject::connect(ctx->thread, &QThread::started, m_worker, &CAudioIOWorker::DoWork);
    ctx->thread_created = true;
    m_context = ctx;
    return AUDIO_OUTPUT_SUCCESS;
}

// Waiting on a thread that has not started or has already finished returns at once, so this may be
// called before the first output connects, or twice.
void CAudioIOManager::stopThread()
{
    AudioOutputContext *ctx = m_context;
    if (!ctx || !ctx->thread_created)
        return;
    ctx->stop = 1;
    // Outputs are torn down right after this returns, so the loop must be gone:
    // no bounded wait here.
    ctx->thread->wait();
}

void CAudioIOManager::Close()
{
    AudioOutputContext *ctx = m_context;
    if (!ctx)
        return;
    stopThread();
    {
        QMutexLocker lock(&ctx->outputs_mutex);
        for (AudioMix &mix : ctx->mixes) {
            for (AudioMixOutput &out : mix.outputs)
                audio_resampler_destroy(out.resampler);
            mix.outputs.clear();
        }
    }
    // The loop has ended, so the worker can be deleted from this thread. It goes before the
    // context it points to, and the QThread goes after the object that lives in it.
    delete m_worker;
    m_worker = nullptr;
    delete ctx->thread;
    m_context = nullptr;
    delete ctx;
    {
        QMutexLocker listLock(&m_sourcesMutex);
        m_mixDelay = audiomix::MixDelay();
    }
    m_speakers = SpeakerLayout::Unknown;
    m_format = AudioFormat::Unknown;
    m_samplesPerSec = 0;
}

// This and the getters below read m_context without a lock and give zero or an empty info while
// the engine is closed. They must not run at the same time as Close, which deletes the context.
size_t CAudioIOManager::GetBlockSize()
{
    return m_context ? m_context->block_size : 0;
}

size_t CAudioIOManager::GetPlanes()
{
    return m_context ? m_context->planes : 0;
}

size_t CAudioIOManager::GetChannels()
{
    return m_context ? m_context->channels : 0;
}

uint32_t CAudioIOManager::GetSampleRate()
{
    return m_context ? m_context->info.samples_per_sec : 0;
}

AudioOutputInfo CAudioIOManager::GetOutputInfo()
{
    return m_context ? m_context->info : AudioOutputInfo();
}

bool CAudioIOManager::OutputConnect(size_t mixIndex, const AudioConvertInfo *conv,
                                    AudioOutputCallback const &callback, void *param)
{
    AudioOutputContext *ctx = m_context;
    if (!ctx || mixIndex >= kAudioMixes)
        return false;
    // The last stop left the flag at 1, and a thread started before it is cleared could end
    // without a single tick. start does nothing when the thread already runs.
    ctx->stop = 0;
    ctx->thread->start(QThread::InheritPriority);

    QMutexLocker lock(&ctx->outputs_mutex);
    AudioMix &mix = ctx->mixes[mixIndex];
    // An output is known by its callback and param together, which is what OutputDisconnect
    // searches for. A second equal pair is refused, as one disconnect would remove just one of
    // them.
    for (const AudioMixOutput &out : mix.outputs) {
        if (out.callback == callback && out.param == param)
            return false;
    }
    // The ten-second period begins again with the new output, and the cleared status keeps an
    // earlier fault from being reported as recovered.
    mix.monitor = AudioMixMonitor();

    AudioMixOutput out;
    out.speakers = conv ? conv->speakers : ctx->info.speakers;
    out.format = conv ? conv->format : ctx->info.format;
    out.samples_per_sec = conv ? conv->samples_per_sec : ctx->info.samples_per_sec;
    out.reserved = conv ? conv->reserved : 0;
    out.reserved_flag = conv ? conv->reserved_flag : false;
    out.callback = callback;
    out.param = param;
    // One difference is enough to need a converter: an engine at 48000 Hz and an output at 44100
    // Hz get one even with the same layout and format.
    if (out.speakers != ctx->info.speakers || out.format != ctx->info.format
        || out.samples_per_sec != ctx->info.samples_per_sec) {
        const AudioDataContext dst{out.speakers, out.format, out.samples_per_sec};
        const AudioDataContext src{ctx->info.speakers, ctx->info.format,
                                   ctx->info.samples_per_sec};
        out.resampler = audio_resampler_create(&dst, &src, false);
        // Without a converter the output would get float planes labelled with its own
        // format and misread them; refuse it instead.
        if (!out.resampler)
            return false;
    }
    mix.outputs.push_back(out);
    return true;
}

void CAudioIOManager::OutputDisconnect(size_t mixIndex, AudioOutputCallback const &callback,
                                       void *param)
{
    AudioOutputContext *ctx = m_context;
    if (!ctx || mixIndex >= kAudioMixes)
        return;
    blog(LOG_INFO, "Try OutputDisconnect");
    {
        // Output callbacks run under this lock, so none is under way on the mixing thread once it
        // is taken, and after the erase this one is not called again.
        QMutexLocker lock(&ctx->outputs_mutex);
        auto &outputs = ctx->mixes[mixIndex].outputs;
        auto it = std::find_if(outputs.begin(), outputs.end(), [&](const AudioMixOutput &o) {
            return o.callback == callback && o.param == param;
        });
        if (it != outputs.end()) {
            audio_resampler_destroy(it->resampler);
            outputs.erase(it);
        }
    }
    // The lock is released before this wait: the loop takes outputs_mutex in each tick and could
    // not reach its end while it was held here.
    stopThread();
    ctx->stats = EngineStats();
    {
        // The thread is stopped: the next connect measures the sources' delay afresh.
        QMutexLocker listLock(&m_sourcesMutex);
        m_mixDelay = audiomix::MixDelay();
    }
    resetSourceStats();
    blog(LOG_INFO, "OutputDisconnected");
}

void CAudioIOManager::resetSourceStats()
{
    // The list is locked before each source, as the mixer does; the reverse order could deadlock
    // with a running tick.
    QMutexLocker listLock(&m_sourcesMutex);
    for (AudioSourceInfo *src : m_sources) {
        QMutexLocker lock(&src->mutex);
        resetSourceStatsLocked(src);
    }
}

void CAudioIOManager::AddSourceInfo(void *source)
{
    if (!m_context || !source)
        return;
    auto *src = static_cast<AudioSourceInfo *>(source);
    // One zeroed block holds the 6 × 8 planes of 1024 floats, 196608 bytes. Plane c of mix m
    // starts at (m × 8 + c) × 1024, so mix 1, plane 2 is at float 10240. The pointers are set
    // before the source is in the list, while the mixer cannot see it yet.
    auto *block = static_cast<float *>(
        bzalloc(sizeof(float) * kAudioMixes * kAudioMaxPlanes * kAudioTickFrames));
    for (size_t m = 0; m < kAudioMixes; ++m)
        for (size_t c = 0; c < kAudioMaxPlanes; ++c)
            src->mix_planes[m][c] = block + (m * kAudioMaxPlanes + c) * kAudioTickFrames;
    QMutexLocker lock(&m_sourcesMutex);
    m_sources.append(src);
}

void CAudioIOManager::RemoveSourceInfo(void *source)
{
    if (!m_context || !source)
        return;
    auto *src = static_cast<AudioSourceInfo *>(source);
    // Taking the list's lock waits for a tick under way, so after the return the mixer no longer
    // touches the source. The source itself stays the device's to delete.
    QMutexLocker listLock(&m_sourcesMutex);
    const int index = m_sources.indexOf(src);
    if (index < 0)
        return;
    // The first pointer is the start of the single block; the others point into it and are only
    // cleared.
    bfree(src->mix_planes[0][0]);
    memset(src->mix_planes, 0, sizeof(src->mix_planes));
    {
        QMutexLocker lock(&src->mutex);
        freeSourceBuffers(src);
    }
    m_sources.removeAt(index);
}

namespace {

constexpr size_t kTickPlaneBytes = kAudioTickFrames * sizeof(float);
// Every this many seconds of ticks the mixer's and the sources' figures are logged.
constexpr uint64_t kReportSeconds = 10;

// What every stage of one tick needs to know of it.
struct TickContext
{
    uint64_t rate = 0;
    size_t channels = 0;
    bool meter = false;   // levels are measured (the first mix has an output)
    uint64_t levelOffset = 0;
    uint64_t startNs = 0; // the tick's start on the sample clock
    uint32_t mixers = 0;  // bit i: mix i has an output
};

// The sources that played in one tick and the largest lag of those not yet joined.
struct SourceLags
{
    bool played = false;
    uint64_t largestNs = 0;
};

TickContext tickContext(const AudioOutputContext *ctx, uint64_t start, uint32_t mixers)
{
    TickContext tick;
    tick.rate = ctx->info.samples_per_sec;
    // The sources' queues and planes have 8 entries, so a layout with more channels is cut to
    // that.
    tick.channels = std::min(ctx->channels, kAudioMaxPlanes);
    // Bit 0 stands for mix 0, the one mix whose level meterMix measures.
    tick.meter = ctx->info.level_meter && (mixers & 1);
    tick.levelOffset = ctx->stats.rounds % kLevelStride;
    tick.startNs = start;
    tick.mixers = mixers;
    return tick;
}

// Takes the oldest frames off each channel by the same count, which keeps the channels in step.
// The count is cut to what is queued, as a pop beyond the end is not allowed.
void dropFront(AudioSourceInfo *src, size_t channels, uint64_t frames)
{
    if (!frames)
        return;
    for (size_t c = 0; c < channels; ++c)
        circlebuf_pop_front(&src->fifos[c], nullptr,
                            std::min<size_t>(src->fifos[c].size, frames * sizeof(float)));
}

// Silence in front plays the source later: 480 frames at 48 kHz delay it by 10 ms. The last queued
// frame stays the same, so fifo_end_ts needs no change.
void padFront(AudioSourceInfo *src, size_t channels, uint64_t frames)
{
    for (size_t c = 0; c < channels; ++c)
        circlebuf_push_front_zero(&src->fifos[c], frames * sizeof(float));
}

// Relies on the planes lying in one block, as AddSourceInfo lays them out, and clears them all in
// one go.
void clearMixPlanes(AudioSourceInfo *src)
{
    memset(src->mix_planes[0][0], 0, kTickPlaneBytes * kAudioMixes * kAudioMaxPlanes);
}

void logFillTarget(const AudioSourceInfo *src)
{
    // Name and figure are copied now, under the source's lock, because the line is written later,
    // when the source may be gone.
    const QByteArray name = src->name.toUtf8();
    const long long target = src->fill_target;
    postToGui([name, target] {
        blog(LOG_INFO, "[AudioMonitor][Source] source='%s', fill_target=%lld",
             name.constData(), target);
    });
}

// Seldom (a start, a trim after a gap, a risen delay), and what sets where the
// source's sound lies against the picture.
void logAligned(const AudioSourceInfo *src, const audiomix::AlignStep &align,
                uint64_t mixDelayNs)
{
    const QByteArray name = src->name.toUtf8();
    const double lagMs = align.lagNs / 1e6, delayMs = mixDelayNs / 1e6;
    // Positive for frames of silence put in front of the queue, negative for frames dropped from
    // it.
    const long long change = align.change;
    postToGui([name, lagMs, delayMs, change] {
        blog(LOG_INFO,
             "[AudioMonitor][Source] source='%s', aligned, lag_ms=%.1f, "
             "mix_delay_ms=%.1f, change_frames=%lld",
             name.constData(), lagMs, delayMs, change);
    });
}

// Under the source's mutex: runs the source through the stages and takes this tick's
// sound into its first mix's planes; false when it does not play this tick.
bool takeSourceTick(AudioSourceInfo *src, const TickContext &tick,
                    const audiomix::MixDelay &mixDelay, SourceLags *lags)
{
    // Read from plane 0 alone, which speaks for the others only as long as each push, pop and pad
    // treats the channels alike. 9600 bytes are 2400 frames, 50 ms at 48 kHz.
    uint64_t fill = src->fifos[0].size / sizeof(float);
    const uint64_t startFrames = audiomix::startFill(src->converted.frames, tick.rate);
    src->fifo_min_frames = std::min(src->fifo_min_frames, fill);
    src->fifo_max_frames = std::max(src->fifo_max_frames, fill);

    const audiomix::WaitStep wait = audiomix::waitForStartFill(
        *src, fill, startFrames, audiomix::waitPatience(src->converted.samples_per_sec));
    dropFront(src, tick.channels, wait.dropFrames);
    if (!wait.play) {
        // Counted for each tick that is sat out, not for each gap: a second of waiting at 48 kHz
        // adds about 47.
        src->underruns += 1;
        clearMixPlanes(src);
        // Zero marks the source as not playing, and addSourcesToMixes passes over it.
        src->audio_ts = 0;
        return false;
    }

    const uint64_t trimmed = audiomix::trimOnResync(*src, fill, startFrames);
    dropFront(src, tick.channels, trimmed);
    // The stage only works out a number; the queue is moved here. fill has to follow, since the
    // drift and alignment steps compute from it.
    fill -= trimmed;

    if (audiomix::steerDrift(*src, fill, tick.rate))
        logFillTarget(src);

    // Without a known capture time the source still plays, but it is not aligned, does not count
    // as played for the mix's stamp and cannot raise the mix's delay.
    if (src->fifo_end_ts && tick.rate) {
        const audiomix::AlignStep align =
            audiomix::alignToMix(*src, fill, tick.rate, tick.startNs, mixDelay);
        if (align.change > 0)
            padFront(src, tick.channels, uint64_t(align.change));
        else if (align.change < 0)
            dropFront(src, tick.channels, uint64_t(-align.change));
        // With 2000 frames queued, a change of 480 pads to 2480 and one of -480 drops to 1520.
        fill = uint64_t(int64_t(fill) + align.change);
        if (align.aligned)
            logAligned(src, align, mixDelay.ns);
        if (!src->joined || !mixDelay.known) {
            // The padding or drop above has moved the lag, so it is worked out again from the new
            // fill; without a change the measured one still holds. Joined sources are left out
            // once the mix's delay is known.
            const uint64_t lagNs = align.change
                ? audiomix::lagOf(src->fifo_end_ts, fill, tick.rate, tick.startNs)
                : align.lagNs;
            lags->largestNs = std::max(lags->largestNs, lagNs);
        }
        lags->played = true;
    }

    // A whole tick of 1024 frames leaves each channel's queue, so the steps above must leave at
    // least that many in it.
    for (size_t c = 0; c < tick.channels; ++c)
        circlebuf_pop_front(&src->fifos[c], src->mix_planes[0][c], kTickPlaneBytes);
    src->audio_ts = tick.startNs;
    // The sound is taken even when mix 0 has no output and then wiped, so the queue keeps moving
    // at the pace of the clock instead of growing.
    if (!(tick.mixers & 1)) {
        for (size_t c = 0; c < kAudioMaxPlanes; ++c)
            memset(src->mix_planes[0][c], 0, kTickPlaneBytes);
    }
    return true;
}

// Under the source's mutex: applies its volume to the tick it took, measuring its
// level before and after when the meter runs.
void weighSourceTick(AudioSourceInfo *src, const TickContext &tick)
{
    if (tick.meter) {
        // The first metered tick after a reset sets both ends of the range and later ones widen
        // it: volumes of 0.8 and then 0.5 give 0.5 to 0.8.
        if (src->pre_samples == 0) {
            src->fader_min = src->volume;
            src->fader_max = src->volume;
        } else {
            src->fader_min = std::min(src->fader_min, src->volume);
            src->fader_max = std::max(src->fader_max, src->volume);
        }
        for (size_t c = 0; c < tick.channels; ++c)
            sampleLevel(src->mix_planes[0][c], tick.levelOffset, &src->pre_sum_squares,
                        &src->pre_peak, &src->pre_samples);
    }

    const float volume = src->volume;
    // Silence is a plain clear and full volume leaves the samples untouched; only values other
    // than these cost a multiplication for each sample.
    if (volume == 0.0f) {
        clearMixPlanes(src);
    } else if (volume != 1.0f) {
        for (size_t m = 0; m < kAudioMixes; ++m)
            for (size_t c = 0; c < tick.channels; ++c) {
                float *p = src->mix_planes[m][c];
                for (size_t i = 0; i < kAudioTickFrames; ++i)
                    p[i] *= volume;
            }
    }

    if (tick.meter) {
        for (size_t c = 0; c < tick.channels; ++c)
            sampleLevel(src->mix_planes[0][c], tick.levelOffset, &src->post_sum_squares,
                        &src->post_peak, &src->post_samples);
    }
}

// Adds each source that played in the tick into every mix, from the frame its sound
// starts at.
void addSourcesToMixes(const QList<AudioSourceInfo *> &sources, const TickContext &tick,
                       uint64_t end, AudioOutputData *mixes)
{
    for (AudioSourceInfo *src : sources) {
        // A stamp must lie from the tick's start up to but not including its end, so planes left
        // from another tick are not added again.
        if (!src->mix_planes[0][0] || src->audio_ts == 0 || src->audio_ts < tick.startNs
            || src->audio_ts >= end)
            continue;
        {
            QMutexLocker lock(&src->mutex);
            if (src->pending)
                continue;
        }
        // A source stamped at the tick's start begins at frame 0. A stamp 5 ms later at 48 kHz
        // would begin at frame 240 and add only its first 784 frames, which keeps the write inside
        // the buffer.
        const uint64_t from = audiomix::nsToFrames(src->audio_ts - tick.startNs, tick.rate);
        if (from >= kAudioTickFrames)
            continue;
        for (size_t m = 0; m < kAudioMixes; ++m)
            for (size_t c = 0; c < tick.channels; ++c) {
                float *dst = mixes[m].data[c];
                const float *plane = src->mix_planes[m][c];
                if (!dst)
                    continue;
                for (size_t i = 0; i < kAudioTickFrames - from; ++i)
                    dst[from + i] += plane[i];
            }
    }
}

void meterMix(AudioOutputContext *ctx, const TickContext &tick, AudioOutputData *mixes)
{
    for (size_t c = 0; c < tick.channels; ++c)
        if (mixes[0].data[c])
            sampleLevel(mixes[0].data[c], tick.levelOffset, &ctx->stats.level_sum_squares,
                        &ctx->stats.level_peak, &ctx->stats.level_samples);
}

void writeMixReport(const EngineStats &stats, const std::vector<SourceReport> &sources)
{
    blog(LOG_INFO,
         "[AudioMonitor][Mix] rounds=%llu, late=%llu, max_late_ms=%.2f, "
         "avg_cost_ms=%.2f, max_cost_ms=%.2f",
         (unsigned long long)stats.rounds, (unsigned long long)stats.late,
         stats.max_late / 1e6,
         stats.rounds ? stats.total_cost / 1e6 / double(stats.rounds) : 0.0,
         stats.max_cost / 1e6);
    // These are copies taken by reportIfDue, so no source is touched or locked here.
    for (const SourceReport &s : sources) {
        blog(LOG_INFO,
             "[AudioMonitor][Source] source='%s', fifo_min_frames=%llu, "
             "fifo_max_frames=%llu, underruns=%llu, overflow_drops=%llu, comp_frames=%lld",
             s.name.constData(), (unsigned long long)s.fifoMin,
             (unsigned long long)s.fifoMax, (unsigned long long)s.underruns,
             (unsigned long long)s.overflowDrops, (long long)s.compFrames);
        // Without level samples there is no mean to take, so the fader line is left out while the
        // meter is off.
        if (s.preSamples > 0) {
            blog(LOG_INFO,
                 "[AudioMonitor][Fader] source='%s', min_pct=%.1f, max_pct=%.1f, "
                 "samples=%llu, pre_rms_dbfs=%.1f, post_rms_dbfs=%.1f, "
                 "pre_peak_dbfs=%.1f, post_peak_dbfs=%.1f",
                 s.name.constData(), double(s.faderMin) * 100, double(s.faderMax) * 100,
                 (unsigned long long)s.preSamples,
                 dbfs(std::sqrt(s.preSum / double(s.preSamples))),
                 dbfs(s.postSamples ? std::sqrt(s.postSum / double(s.postSamples)) : 0),
                 dbfs(s.prePeak), dbfs(s.postPeak));
        }
    }
    if (stats.level_samples > 0) {
        blog(LOG_INFO,
             "[AudioMonitor][PreEncodeLevel] mix=0, samples=%llu, rms_dbfs=%.1f, "
             "peak_dbfs=%.1f",
             (unsigned long long)stats.level_samples,
             dbfs(std::sqrt(stats.level_sum_squares / double(stats.level_samples))),
             dbfs(stats.level_peak));
    }
}

// Every kReportSeconds of ticks: the mixer's and the sources' figures, posted to the
// GUI thread's log, then started afresh.
void reportIfDue(AudioOutputContext *ctx, const QList<AudioSourceInfo *> &sourceList)
{
    // At 48000 Hz this waits for 469 rounds, since 469 × 1024 = 480256 is the first multiple to
    // reach 480000.
    if (ctx->stats.rounds * kAudioTickFrames < ctx->info.samples_per_sec * kReportSeconds)
        return;
    auto sources = std::make_shared<std::vector<SourceReport>>();
    for (AudioSourceInfo *src : sourceList) {
        QMutexLocker lock(&src->mutex);
        sources->push_back({src->name.toUtf8(), src->fifo_min_frames, src->fifo_max_frames,
                            src->underruns, src->overflow_drops, src->comp_frames,
                            src->pre_sum_squares, src->post_sum_squares, src->pre_peak,
                            src->post_peak, src->pre_samples, src->post_samples,
                            src->fader_min, src->fader_max});
        resetSourceStatsLocked(src);
    }
    const EngineStats stats = ctx->stats;
    // DoWork counts the current tick after this returns, so it becomes the first of the new
    // period.
    ctx->stats = EngineStats();
    postToGui([sources, stats] { writeMixReport(stats, *sources); });
}

} // namespace

// Each tick: every source's queue goes through the stages (audiomix), its tick of
// sound is taken and weighed, the sources are summed into the mixes, and the mix is
// stamped with its capture time.
bool CAudioIOManager::DefaultAudioCallback(void *, uint64_t start, uint64_t end,
                                           uint64_t *out_ts, uint32_t mixers,
                                           AudioOutputData *mixes)
{
    AudioOutputContext *ctx = m_context;
    if (!ctx)
        return false;
    // Held for the whole tick, so no source can be added, removed or freed while its planes are
    // being summed.
    QMutexLocker listLock(&m_sourcesMutex);

    const TickContext tick = tickContext(ctx, start, mixers);
    SourceLags lags;
    // A source's sound is taken and weighed under one lock, so its queue, volume and figures stay
    // consistent for the tick.
    for (AudioSourceInfo *src : m_sources) {
        QMutexLocker lock(&src->mutex);
        if (!takeSourceTick(src, tick, m_mixDelay, &lags))
            continue;
        weighSourceTick(src, tick);
    }
    addSourcesToMixes(m_sources, tick, end, mixes);
    if (tick.meter)
        meterMix(ctx, tick, mixes);
    reportIfDue(ctx, m_sources);

    // Comes after the loop because it needs the largest lag of all the sources that played.
    const audiomix::MixStamp stamp =
        audiomix::stampMix(m_mixDelay, lags.played, lags.largestNs, start, end, tick.rate);
    // This tick's sound has already been taken, so the flag acts when the sources are next run
    // through the stages.
    if (stamp.realign) {
        for (AudioSourceInfo *src : m_sources) {
            QMutexLocker lock(&src->mutex);
            src->align = true;
        }
    }
    // When the tick is not handed over, out_ts and skip_frames stay as they were and the worker
    // delivers nothing, though the queues have moved on.
    if (stamp.handOver) {
        *out_ts = stamp.stampNs;
        ctx->skip_frames = stamp.skipFrames;
    }
    return stamp.handOver;
}

CAudioIOWorker::CAudioIOWorker(AudioOutputContext *context, QObject *parent)
    : QObject(parent), m_context(context)
{
}

void CAudioIOWorker::DoWork()
{
    AudioOutputContext *ctx = m_context;
    const QByteArray name = objectName().toUtf8();
    blog(LOG_INFO, "'%s' thread begin", name.constData());
    setAudioThreadPriority();

    const uint64_t R = ctx->info.samples_per_sec;
    const uint64_t start = PerfCounter::nanoSeconds();
    uint64_t prev = start;
    uint64_t n = 0;
    while (!ctx->stop) {
        n += kAudioTickFrames;
        // Each deadline comes from the total frame count, not from the last deadline plus a
        // rounded step, so rounding does not build up: the first is 21333333 ns after the start at
        // 48 kHz. The product needs 128 bits, as 64 would overflow after some four days at that
        // rate.
        const uint64_t target =
            start + uint64_t((unsigned __int128)n * 1000000000ULL / R);
        const bool slept = PerfCounter::sleepToNanoSeconds(target);
        const uint64_t now = PerfCounter::nanoSeconds();

        // Bit i is set when mix i has an output, so outputs on mixes 0 and 2 give 5. The lock is
        // let go before the mixing, which is why deliverMixes looks at each list again.
        uint32_t mixers = 0;
        {
            QMutexLocker lock(&ctx->outputs_mutex);
            for (size_t i = 0; i < kAudioMixes; ++i)
                if (!ctx->mixes[i].outputs.empty())
                    mixers |= 1u << i;
        }
        AudioOutputData data[kAudioMixes];
        for (size_t i = 0; i < kAudioMixes; ++i) {
            // The sources are added onto what the buffer holds, so the last tick's sound must go
            // first.
            memset(ctx->mixes[i].buffer, 0, sizeof(ctx->mixes[i].buffer));
            for (size_t p = 0; p < kAudioMaxPlanes; ++p)
                data[i].data[p] = p < ctx->planes ? ctx->mixes[i].buffer[p] : nullptr;
        }

        uint64_t out_ts = 0;
        // The callback sets this only on a tick it hands over; without the reset an old skip could
        // cut into a later one.
        ctx->skip_frames = 0;
        if (ctx->info.input_callback
            && ctx->info.input_callback(ctx->info.input_param, prev, target, &out_ts, mixers,
                                        data))
            deliverMixes(ctx, data, out_ts);

        EngineStats &st = ctx->stats;
        st.rounds += 1;
        if (!slept)
            st.late += 1;
        st.max_late = std::max(st.max_late, now > target ? now - target : 0);
        // Measured from the wake-up to the end of delivery, so slow output callbacks count as cost
        // too.
        const uint64_t cost = PerfCounter::nanoSeconds() - now;
        st.max_cost = std::max(st.max_cost, cost);
        st.total_cost += cost;
        // The next tick starts where this one was due to end, not at the present time, so the
        // intervals join without gap or overlap even after a late wake-up.
        prev = target;
    }
    // DoWork was called from the thread's event loop, which goes on after it returns. Without quit
    // the thread would stay alive and stopThread would wait forever.
    thread()->quit();
    blog(LOG_INFO, "'%s' thread end", name.constData());
}

void CAudioIOWorker::deliverMixes(AudioOutputContext *ctx, AudioOutputData *data,
                                  uint64_t out_ts)
{
    const uint64_t R = ctx->info.samples_per_sec;
    for (size_t i = 0; i < kAudioMixes; ++i) {
        MonitorReport report{};
        bool haveReport = false;
        {
            // Held through this mix's callbacks, so an output cannot be removed or its resampler
            // destroyed while in use; it is free again between mixes.
            QMutexLocker lock(&ctx->outputs_mutex);
            AudioMix &mix = ctx->mixes[i];
            if (mix.outputs.empty())
                continue;
            AudioMixMonitor &mon = mix.monitor;
            float peak = 0;
            // Looks at every 32nd sample from an offset that moves with each block, so a peak
            // between the sampled places can go unseen in one block.
            for (size_t p = 0; p < ctx->planes; ++p)
                for (size_t k = mon.blocks % 32; k < kAudioTickFrames; k += 32)
                    peak = std::max(peak, std::fabs(mix.buffer[p][k]));
            mon.blocks += 1;
            mon.frames += kAudioTickFrames;
            mon.peak = std::max(mon.peak, peak);
            // 1e-5 is -100 dB: sound fainter than that counts as silence.
            if (peak <= 1e-5f)
                mon.silent_blocks += 1;

            for (size_t k = mix.outputs.size(); k-- > 0;) {
                AudioMixOutput &out = mix.outputs[k];
                OriginAudioData block;
                // Skipping 24 frames moves each plane on by 24 floats and leaves 1000 frames. The
                // cap at 1024 keeps the pointer inside the plane and the frame count from wrapping
                // below zero.
                const uint64_t skip = std::min<uint64_t>(ctx->skip_frames, kAudioTickFrames);
                for (size_t p = 0; p < kAudioMaxPlanes; ++p)
                    block.data[p] = data[i].data[p]
                        ? reinterpret_cast<uint8_t *>(data[i].data[p] + skip)
                        : nullptr;
                block.frames = uint32_t(kAudioTickFrames - skip);
                uint64_t stampNs = out_ts;
                block.speakers = out.speakers;
                block.format = out.format;
                block.samples_per_sec = out.samples_per_sec;
                if (!out.callback) {
                    mon.resample_failures += 1;
                    blog(LOG_DEBUG, "input callback is null, skip output audio mix");
                    continue;
                }
                if (out.resampler) {
                    uint8_t *converted[kAudioMaxPlanes] = {};
                    uint32_t frames = 0;
                    uint64_t delay = 0;
                    if (!audio_resampler_resample(out.resampler, converted, &frames, &delay,
                                                  block.data, block.frames)) {
                        mon.resample_failures += 1;
                        // Only this output misses the block; the others of the mix still get
                        // theirs.
                        continue;
                    }
                    memcpy(block.data, converted, sizeof(converted));
                    block.frames = frames;
                    // What comes out of the resampler was captured earlier by its delay, so the
                    // stamp moves back with it. The copy is per output, as each has its own delay,
                    // and the minimum stops it at zero instead of wrapping.
                    stampNs -= std::min(stampNs, delay);
                }
                // Whole milliseconds, cut and not rounded: 1999999 ns becomes 1.
                block.timestamp = stampNs / 1000000;
                out.callback(out.param, i, &block);
                mon.callbacks += 1;
            }

            if (R * 10 != 0 && mon.frames >= R * 10) {
                int32_t status = 0;
                // One block with sound in the period is enough to clear this bit.
                if (mon.blocks > 0 && mon.silent_blocks == mon.blocks)
                    status |= 1;
                if (mon.callbacks == 0)
                    status |= 2;
                if (mon.resample_failures > 0)
                    status |= 4;
                // Only a change is reported, so a mix that stays silent for an hour warns once.
                if (status != mon.status) {
                    report = {status, mon.status, i, mon.frames, mon.blocks, mon.silent_blocks,
                              mon.peak, mon.callbacks, mon.resample_failures};
                    haveReport = true;
                    mon.status = status;
                }
                const int32_t keep = mon.status;
                mon = AudioMixMonitor();
                mon.status = keep;
            }
        }
        // Posted after the lock is released, so queueing the line does not hold up a connect or
        // disconnect.
        if (haveReport)
            postToGui([report] { writeMonitorReport(report); });
    }
}
