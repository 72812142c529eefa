#include "core/CAudioIOManager.h"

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

struct AudioMixOutput
{
    int32_t speakers = 0;
    int32_t format = 0;
    uint32_t samples_per_sec = 0;
    int32_t reserved = 0;
    bool reserved_flag = false;
    audio_resampler *resampler = nullptr;
    AudioOutputCallback callback = nullptr;
    void *param = nullptr;
};

struct AudioMixMonitor
{
    uint64_t blocks = 0;
    uint64_t frames = 0;
    uint64_t silent_blocks = 0;
    uint64_t callbacks = 0;
    uint64_t resample_failures = 0;
    float peak = 0;
    int32_t status = 0;
};

struct AudioMix
{
    std::vector<AudioMixOutput> outputs;
    float buffer[kAudioMaxPlanes][kAudioTickFrames];
    AudioMixMonitor monitor;
};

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

double dbfs(double v)
{
    return 20.0 * std::log10(std::max(1e-6, v));
}

// Lines of the monitors are written on the GUI thread; other threads only post them.
template <typename F>
void postToGui(F &&fn)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(fn), Qt::QueuedConnection);
}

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

void sampleLevel(const float *plane, uint64_t offset, double *sum, float *peak,
                 uint64_t *samples)
{
    for (uint64_t i = offset; i < kAudioTickFrames; i += 32) {
        const float x = plane[i];
        *sum += double(x) * double(x);
        *peak = std::max(*peak, std::fabs(x));
        *samples += 1;
    }
}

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

void resetWindow(AudioSourceInfo *src)
{
    src->window_ticks = 0;
    src->window_min_frames = -1;
    src->comp_delta = 0;
    src->comp_distance = 0;
}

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
    const pid_t tid = pid_t(syscall(SYS_gettid));
    const bool raised = setpriority(PRIO_PROCESS, id_t(tid), -11) == 0;
    if (!logged.exchange(true))
        blog(LOG_INFO, "[AudioThread] mmcss=Audio raised=%d", int(raised));
}

} // namespace

struct AudioOutputContext
{
    AudioOutputInfo info;
    size_t block_size = 0;
    size_t channels = 0;
    size_t planes = 0;
    QThread *thread = nullptr;
    QRecursiveMutex outputs_mutex;
    std::atomic<int32_t> stop{0};
    bool thread_created = false;
    AudioMix mixes[kAudioMixes];
    EngineStats stats;
    CAudioIOManager *manager = nullptr;
};

CAudioIOManager::~CAudioIOManager() = default;

AudioOutputContextResult CAudioIOManager::Open(const AudioOutputInfo &info)
{
    if (info.format == 0 || info.samples_per_sec == 0 || info.speakers <= 0)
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
    if (audio_is_planar(info.format)) {
        ctx->planes = ctx->channels;
        ctx->block_size = audio_bytes_per_sample(info.format);
    } else {
        ctx->planes = 1;
        ctx->block_size = ctx->channels * audio_bytes_per_sample(info.format);
    }
    ctx->planes = std::min(ctx->planes, kAudioMaxPlanes);
    if (!ctx->info.input_callback) {
        ctx->info.input_callback = [this](void *param, uint64_t start, uint64_t end,
                                          uint64_t *out_ts, uint32_t mixers,
                                          AudioOutputData *mixes) {
            return DefaultAudioCallback(param, start, end, out_ts, mixers, mixes);
        };
    }

    ctx->thread = new QThread;
    m_worker = new CAudioIOWorker(ctx);
    m_worker->setObjectName(QStringLiteral("audio-io worker"));
    m_worker->moveToThread(ctx->thread);
    QObject::connect(ctx->thread, &QThread::started, m_worker, &CAudioIOWorker::DoWork);
    ctx->thread_created = true;
    m_context = ctx;
    return AUDIO_OUTPUT_SUCCESS;
}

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
    delete m_worker;
    m_worker = nullptr;
    delete ctx->thread;
    m_context = nullptr;
    delete ctx;
    {
        QMutexLocker listLock(&m_sourcesMutex);
        m_outputDelayNs = 0;
        m_outputDelayKnown = false;
        m_outputWaitTicks = 0;
    }
    m_speakers = 0;
    m_format = 0;
    m_samplesPerSec = 0;
}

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
    ctx->stop = 0;
    ctx->thread->start(QThread::InheritPriority);

    QMutexLocker lock(&ctx->outputs_mutex);
    AudioMix &mix = ctx->mixes[mixIndex];
    for (const AudioMixOutput &out : mix.outputs) {
        if (out.callback == callback && out.param == param)
            return false;
    }
    mix.monitor = AudioMixMonitor();

    AudioMixOutput out;
    out.speakers = conv ? conv->speakers : ctx->info.speakers;
    out.format = conv ? conv->format : ctx->info.format;
    out.samples_per_sec = conv ? conv->samples_per_sec : ctx->info.samples_per_sec;
    out.reserved = conv ? conv->reserved : 0;
    out.reserved_flag = conv ? conv->reserved_flag : false;
    out.callback = callback;
    out.param = param;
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
    stopThread();
    ctx->stats = EngineStats();
    {
        // The thread is stopped: the next connect measures the sources' delay afresh.
        QMutexLocker listLock(&m_sourcesMutex);
        m_outputDelayNs = 0;
        m_outputDelayKnown = false;
        m_outputWaitTicks = 0;
    }
    resetSourceStats();
    blog(LOG_INFO, "OutputDisconnected");
}

void CAudioIOManager::resetSourceStats()
{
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
    QMutexLocker listLock(&m_sourcesMutex);
    const int index = m_sources.indexOf(src);
    if (index < 0)
        return;
    bfree(src->mix_planes[0][0]);
    memset(src->mix_planes, 0, sizeof(src->mix_planes));
    {
        QMutexLocker lock(&src->mutex);
        freeSourceBuffers(src);
    }
    m_sources.removeAt(index);
}

bool CAudioIOManager::DefaultAudioCallback(void *, uint64_t start, uint64_t end,
                                           uint64_t *out_ts, uint32_t mixers,
                                           AudioOutputData *mixes)
{
    AudioOutputContext *ctx = m_context;
    if (!ctx)
        return false;
    QMutexLocker listLock(&m_sourcesMutex);

    const uint64_t R = ctx->info.samples_per_sec;
    const size_t channels = std::min(ctx->channels, kAudioMaxPlanes);
    const bool meter = ctx->info.level_meter && (mixers & 1);
    const uint64_t offset = ctx->stats.rounds % 32;
    const uint64_t T = R * 10 / 1000 + kAudioTickFrames;
    const size_t planeBytes = kAudioTickFrames * sizeof(float);
    uint64_t lag = 0;
    bool played = false;
    // Sources whose sound is this close in age are mixed as they are.
    constexpr uint64_t kAlignNs = 2000000ULL;

    for (AudioSourceInfo *src : m_sources) {
        QMutexLocker lock(&src->mutex);
        uint64_t F = src->fifos[0].size / sizeof(float);
        const uint64_t U = src->converted.frames + T;
        const int32_t L = int32_t(std::min<uint64_t>(src->converted.samples_per_sec / 1024, 93));
        src->fifo_min_frames = std::min(src->fifo_min_frames, F);
        src->fifo_max_frames = std::max(src->fifo_max_frames, F);

        if (!src->pending && (F < kAudioTickFrames || src->resync)) {
            src->pending = true;
            src->window_ticks = 0;
            src->window_min_frames = -1;
        }
        bool play = !src->pending;
        if (src->pending) {
            if (F >= U) {
                src->pending = false;
                src->pending_ticks = 0;
                play = true;
            } else if (F == 0) {
                src->pending_ticks = 0;
            } else {
                src->pending_ticks += 1;
                if (src->pending_ticks > L) {
                    for (size_t c = 0; c < channels; ++c)
                        circlebuf_pop_front(&src->fifos[c], nullptr,
                                            std::min<size_t>(src->fifos[c].size,
                                                             F * sizeof(float)));
                    src->resync = true;
                    resetWindow(src);
                    src->pending_ticks = 0;
                } else if (F >= kAudioTickFrames && src->pending_ticks >= 4) {
                    src->pending = false;
                    src->pending_ticks = 0;
                    play = true;
                }
            }
        }

        if (!play) {
            src->underruns += 1;
            memset(src->mix_planes[0][0], 0, planeBytes * kAudioMixes * kAudioMaxPlanes);
            src->audio_ts = 0;
            continue;
        }

        if (src->resync) {
            if (F > U) {
                for (size_t c = 0; c < channels; ++c)
                    circlebuf_pop_front(&src->fifos[c], nullptr, (F - U) * sizeof(float));
                F = U;
            }
            src->resync = false;
            src->align = true;
        }

        // Slow clock drift: measure the lowest fill over a 5 s window and steer it
        // back to the target through the source's converter. The target is the fill
        // the source settled at once it was last brought to the mix's delay: the
        // sound's delay is the fill, so steering a source on the system's clock to any
        // other fill would only move its sound against the picture, by as much as the
        // two fills differ. It is kept over a run dry and its refill, whose different
        // fill it steers back from.
        src->window_min_frames = src->window_min_frames < 0
            ? int64_t(F)
            : std::min(src->window_min_frames, int64_t(F));
        src->window_ticks += 1;
        if (src->window_ticks * kAudioTickFrames >= R * 5 && src->fill_target < 0) {
            src->fill_target = std::max<int64_t>(src->window_min_frames, 0);
            src->joined = true;
            const QByteArray name = src->name.toUtf8();
            const long long target = src->fill_target;
            postToGui([name, target] {
                blog(LOG_INFO, "[AudioMonitor][Source] source='%s', fill_target=%lld",
                     name.constData(), target);
            });
            src->window_ticks = 0;
            src->window_min_frames = -1;
        } else if (src->window_ticks * kAudioTickFrames >= R * 5) {
            const int64_t e = src->window_min_frames - src->fill_target;
            const int64_t threshold = int64_t(R * 5 / 1000);
            if (e > threshold || e < -threshold) {
                src->comp_distance = uint32_t(src->window_ticks * kAudioTickFrames);
                const int64_t m = src->comp_distance / 1000;
                src->comp_delta = int32_t(std::clamp<int64_t>(-e, -m, m));
                src->comp_frames += src->comp_delta;
            }
            src->window_ticks = 0;
            src->window_min_frames = -1;
        }

        // What is mixed now was captured F frames before the end of the queue. The mix
        // carries one stamp, its delay: the oldest such lag among the sources as they
        // join. Every source is brought to that delay when it starts, after its queue
        // was trimmed back and when the delay rose, so each one's sound goes out at its
        // own capture time, not at another device's (early or late by as much as their
        // queues differ): one younger is held back by the difference, with silence
        // ahead of it, never beyond half a second of queue; one older (its stamps put
        // right after a gap) drops the difference. In between, the drift correction
        // keeps it where it was brought.
        if (src->fifo_end_ts && R) {
            // how long before this tick what the queue holds first was captured (0 unknown)
            const auto lagOf = [&] {
                const uint64_t front = src->fifo_end_ts - std::min<uint64_t>(
                    src->fifo_end_ts, F * 1000000000ULL / R);
                return front && front < start ? start - front : 0;
            };
            const uint64_t own = lagOf();
            int64_t change = 0; // frames put ahead of the queue (< 0: dropped from it)
            const bool aligned = own && m_outputDelayKnown && src->align;
            if (aligned) {
                src->align = false;
                if (own + kAlignNs < m_outputDelayNs) {
                    const uint64_t hold = (m_outputDelayNs - own) * R / 1000000000ULL;
                    if (F + hold < R / 2) {
                        for (size_t c = 0; c < channels; ++c)
                            circlebuf_push_front_zero(&src->fifos[c], hold * sizeof(float));
                        change = int64_t(hold);
                    }
                } else if (src->joined && own > m_outputDelayNs + kAlignNs) {
                    const uint64_t excess = (own - m_outputDelayNs) * R / 1000000000ULL;
                    const uint64_t drop = std::min<uint64_t>(
                        excess, F > kAudioTickFrames ? F - kAudioTickFrames : 0);
                    for (size_t c = 0; c < channels; ++c)
                        circlebuf_pop_front(&src->fifos[c], nullptr, drop * sizeof(float));
                    change = -int64_t(drop);
                    // Just after a stall the queue may not yet hold what is to go (the
                    // rest of the backlog still on its way): the rest goes at the next
                    // tick, or the source would stay late by it for good. A queue with
                    // nothing to spare ends it there.
                    if (drop > 0 && drop < excess)
                        src->align = true;
                }
            }
            if (aligned) {
                // Seldom (a start, a trim after a gap, a risen delay), and what sets
                // where the source's sound lies against the picture.
                const QByteArray name = src->name.toUtf8();
                const double ownMs = own / 1e6, delayMs = m_outputDelayNs / 1e6;
                postToGui([name, ownMs, delayMs, change] {
                    blog(LOG_INFO,
                         "[AudioMonitor][Source] source='%s', aligned, lag_ms=%.1f, "
                         "mix_delay_ms=%.1f, change_frames=%lld",
                         name.constData(), ownMs, delayMs, (long long)change);
                });
            }
            F = uint64_t(int64_t(F) + change);
            // Brought to the mix's delay, the source is in step at the fill it has now,
            // whether or not its queue had to change: its device may hold it longer or
            // shorter than when the old fill was learnt (a stall, a new stream), and
            // steering back to that would move its sound against the picture. The fill
            // to steer back to is learnt again.
            if (aligned) {
                src->fill_target = -1;
                resetWindow(src);
            }
            if (!src->joined || !m_outputDelayKnown)
                lag = std::max(lag, change ? lagOf() : own);
            played = true;
        }
        for (size_t c = 0; c < channels; ++c)
            circlebuf_pop_front(&src->fifos[c], src->mix_planes[0][c], planeBytes);
        src->audio_ts = start;
        if (!(mixers & 1)) {
            for (size_t c = 0; c < kAudioMaxPlanes; ++c)
                memset(src->mix_planes[0][c], 0, planeBytes);
        }

        if (meter) {
            if (src->pre_samples == 0) {
                src->fader_min = src->volume;
                src->fader_max = src->volume;
            } else {
                src->fader_min = std::min(src->fader_min, src->volume);
                src->fader_max = std::max(src->fader_max, src->volume);
            }
            for (size_t c = 0; c < channels; ++c)
                sampleLevel(src->mix_planes[0][c], offset, &src->pre_sum_squares,
                            &src->pre_peak, &src->pre_samples);
        }

        const float volume = src->volume;
        if (volume == 0.0f) {
            memset(src->mix_planes[0][0], 0, planeBytes * kAudioMixes * kAudioMaxPlanes);
        } else if (volume != 1.0f) {
            for (size_t m = 0; m < kAudioMixes; ++m)
                for (size_t c = 0; c < channels; ++c) {
                    float *p = src->mix_planes[m][c];
                    for (size_t i = 0; i < kAudioTickFrames; ++i)
                        p[i] *= volume;
                }
        }

        if (meter) {
            for (size_t c = 0; c < channels; ++c)
                sampleLevel(src->mix_planes[0][c], offset, &src->post_sum_squares,
                            &src->post_peak, &src->post_samples);
        }
    }

    for (AudioSourceInfo *src : m_sources) {
        if (!src->mix_planes[0][0] || src->audio_ts == 0 || src->audio_ts < start
            || src->audio_ts >= end)
            continue;
        {
            QMutexLocker lock(&src->mutex);
            if (src->pending)
                continue;
        }
        const uint64_t s = R * (src->audio_ts - start) / 1000000000ULL;
        if (s >= kAudioTickFrames)
            continue;
        for (size_t m = 0; m < kAudioMixes; ++m)
            for (size_t c = 0; c < channels; ++c) {
                float *dst = mixes[m].data[c];
                const float *from = src->mix_planes[m][c];
                if (!dst)
                    continue;
                for (size_t i = 0; i < kAudioTickFrames - s; ++i)
                    dst[s + i] += from[i];
            }
    }

    if (meter) {
        for (size_t c = 0; c < channels; ++c)
            if (mixes[0].data[c])
                sampleLevel(mixes[0].data[c], offset, &ctx->stats.level_sum_squares,
                            &ctx->stats.level_peak, &ctx->stats.level_samples);
    }

    if (ctx->stats.rounds * kAudioTickFrames >= R * 10) {
        auto sources = std::make_shared<std::vector<SourceReport>>();
        for (AudioSourceInfo *src : m_sources) {
            QMutexLocker lock(&src->mutex);
            sources->push_back({src->name.toUtf8(), src->fifo_min_frames, src->fifo_max_frames,
                                src->underruns, src->overflow_drops, src->comp_frames,
                                src->pre_sum_squares, src->post_sum_squares, src->pre_peak,
                                src->post_peak, src->pre_samples, src->post_samples,
                                src->fader_min, src->fader_max});
            resetSourceStatsLocked(src);
        }
        const EngineStats stats = ctx->stats;
        ctx->stats = EngineStats();
        postToGui([sources, stats] {
            blog(LOG_INFO,
                 "[AudioMonitor][Mix] rounds=%llu, late=%llu, max_late_ms=%.2f, "
                 "avg_cost_ms=%.2f, max_cost_ms=%.2f",
                 (unsigned long long)stats.rounds, (unsigned long long)stats.late,
                 stats.max_late / 1e6,
                 stats.rounds ? stats.total_cost / 1e6 / double(stats.rounds) : 0.0,
                 stats.max_cost / 1e6);
            for (const SourceReport &s : *sources) {
                blog(LOG_INFO,
                     "[AudioMonitor][Source] source='%s', fifo_min_frames=%llu, "
                     "fifo_max_frames=%llu, underruns=%llu, overflow_drops=%llu, comp_frames=%lld",
                     s.name.constData(), (unsigned long long)s.fifoMin,
                     (unsigned long long)s.fifoMax, (unsigned long long)s.underruns,
                     (unsigned long long)s.overflowDrops, (long long)s.compFrames);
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
        });
    }

    // Stamp the mix with the time its sound was captured, not the tick it is mixed
    // in: the sources play from a buffered fill, so the tick is later than the
    // sound by that fill. Kept while nothing plays so the stamps stay continuous.
    // Until the first source plays (at most about a second after the thread starts)
    // nothing is handed over, so the stamps never step back when the delay becomes
    // known.
    if (played) {
        if (m_outputDelayKnown && lag > m_outputDelayNs + kAlignNs) {
            for (AudioSourceInfo *src : m_sources) {
                QMutexLocker lock(&src->mutex);
                src->align = true;
            }
        }
        m_outputDelayNs = m_outputDelayKnown ? std::max(m_outputDelayNs, lag) : lag;
        m_outputDelayKnown = true;
    } else if (!m_outputDelayKnown && m_outputWaitTicks < R / kAudioTickFrames) {
        m_outputWaitTicks += 1;
        return false;
    }
    *out_ts = start - std::min(start, m_outputDelayNs);
    return true;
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
        const uint64_t target =
            start + uint64_t((unsigned __int128)n * 1000000000ULL / R);
        const bool slept = PerfCounter::sleepToNanoSeconds(target);
        const uint64_t now = PerfCounter::nanoSeconds();

        uint32_t mixers = 0;
        {
            QMutexLocker lock(&ctx->outputs_mutex);
            for (size_t i = 0; i < kAudioMixes; ++i)
                if (!ctx->mixes[i].outputs.empty())
                    mixers |= 1u << i;
        }
        AudioOutputData data[kAudioMixes];
        for (size_t i = 0; i < kAudioMixes; ++i) {
            memset(ctx->mixes[i].buffer, 0, sizeof(ctx->mixes[i].buffer));
            for (size_t p = 0; p < kAudioMaxPlanes; ++p)
                data[i].data[p] = p < ctx->planes ? ctx->mixes[i].buffer[p] : nullptr;
        }

        uint64_t out_ts = 0;
        if (ctx->info.input_callback
            && ctx->info.input_callback(ctx->info.input_param, prev, target, &out_ts, mixers,
                                        data))
            deliverMixes(ctx, data, out_ts);

        EngineStats &st = ctx->stats;
        st.rounds += 1;
        if (!slept)
            st.late += 1;
        st.max_late = std::max(st.max_late, now > target ? now - target : 0);
        const uint64_t cost = PerfCounter::nanoSeconds() - now;
        st.max_cost = std::max(st.max_cost, cost);
        st.total_cost += cost;
        prev = target;
    }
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
            QMutexLocker lock(&ctx->outputs_mutex);
            AudioMix &mix = ctx->mixes[i];
            if (mix.outputs.empty())
                continue;
            AudioMixMonitor &mon = mix.monitor;
            float peak = 0;
            for (size_t p = 0; p < ctx->planes; ++p)
                for (size_t k = mon.blocks % 32; k < kAudioTickFrames; k += 32)
                    peak = std::max(peak, std::fabs(mix.buffer[p][k]));
            mon.blocks += 1;
            mon.frames += kAudioTickFrames;
            mon.peak = std::max(mon.peak, peak);
            if (peak <= 1e-5f)
                mon.silent_blocks += 1;

            for (size_t k = mix.outputs.size(); k-- > 0;) {
                AudioMixOutput &out = mix.outputs[k];
                OriginAudioData block;
                for (size_t p = 0; p < kAudioMaxPlanes; ++p)
                    block.data[p] = reinterpret_cast<uint8_t *>(data[i].data[p]);
                block.frames = kAudioTickFrames;
                block.timestamp = out_ts;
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
                                                  block.data, kAudioTickFrames)) {
                        mon.resample_failures += 1;
                        continue;
                    }
                    memcpy(block.data, converted, sizeof(converted));
                    block.frames = frames;
                    block.timestamp -= std::min(block.timestamp, delay);
                }
                block.timestamp /= 1000000;
                out.callback(out.param, i, &block);
                mon.callbacks += 1;
            }

            if (R * 10 != 0 && mon.frames >= R * 10) {
                int32_t status = 0;
                if (mon.blocks > 0 && mon.silent_blocks == mon.blocks)
                    status |= 1;
                if (mon.callbacks == 0)
                    status |= 2;
                if (mon.resample_failures > 0)
                    status |= 4;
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
        if (haveReport)
            postToGui([report] { writeMonitorReport(report); });
    }
}
