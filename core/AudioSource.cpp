/*
 * Converts captured blocks to the engine's format and appends them to the source's per-channel
 * queues, from which the mixing stages play. Conversion state, queues and capture stamps change
 * under the source's mutex. Drift corrections chosen by the mixing stages arrive in comp_delta and
 * comp_distance and are applied at the next block; gaps found here are passed on through the
 * resync flag. A requested clear returns the source to its unlearnt state.
 */
#include "core/AudioSourceInfo.h"
#include "core/CAudioIOManager.h"
#include "core/audio_resampler.h"

#include "platform/utility/PerfCounter.h"

#include <QCoreApplication>

extern "C" {
#include <libswresample/swresample.h>
}

#include <util/base.h>
#include <util/bmem.h>

#include <algorithm>
#include <cstring>

namespace {

// Larger than the jitter of a device's capture stamps, smaller than any gap worth hearing.
constexpr uint64_t kCaptureGapNs = 20000000ULL;

bool sameFormat(const AudioDataContext &a, SpeakerLayout speakers, AudioFormat format,
                uint32_t rate)
{
    return a.speakers == speakers && a.format == format && a.samples_per_sec == rate;
}

// Converts one block to the engine's format, under the record's mutex.
bool convertBlock(AudioSourceInfo *src, const AudioDataContext &engine, AudioSourceBlock *block)
{
    const bool same = sameFormat(src->resample_in, block->speakers, block->format,
                                 block->samples_per_sec)
        && sameFormat(src->resample_out, engine.speakers, engine.format, engine.samples_per_sec);
    // After a failed creation the same pair of formats is not tried again for a second, so a
    // format that cannot be converted does not log an error on every block. A changed format skips
    // the wait.
    if (same && !src->resampler && src->resampler_retry_ns
        && PerfCounter::nanoSeconds() < src->resampler_retry_ns)
        return false;
    if (!same || !src->resampler) {
        audio_resampler_destroy(src->resampler);
        src->resampler = nullptr;
        src->resampler_delay_ns = 0;
        src->resample_in = {block->speakers, block->format, block->samples_per_sec};
        src->resample_out = engine;
        src->resampler = audio_resampler_create(&engine, &src->resample_in, true);
        if (!src->resampler) {
            src->resampler_retry_ns = PerfCounter::nanoSeconds() + 1000000000ULL;
            blog(LOG_ERROR, "creation of resampler failed");
            return false;
        }
        src->resampler_retry_ns = 0;
    }

    // steerDrift leaves its correction here, at 48 kHz at most about 240 frames over about 240000.
    // It is cleared even when the call fails; setting it again at each block would restart the
    // compensation instead of letting it run over its distance.
    if (src->comp_distance != 0) {
        const int rc = swr_set_compensation(audio_resampler_context(src->resampler),
                                            src->comp_delta, int(src->comp_distance));
        if (rc < 0)
            blog(LOG_ERROR, "swr_set_compensation failed: %d", rc);
        src->comp_distance = 0;
    }

    uint8_t *out[kAudioMaxPlanes] = {};
    uint32_t frames = 0;
    uint64_t delay = 0;
    if (!audio_resampler_resample(src->resampler, out, &frames, &delay, block->data,
                                  block->frames))
        return false;
    src->resampler_delay_ns = delay;
    // Only the plane pointers are copied; the samples stay in the resampler's buffers, so the
    // caller must copy them before the mutex is released and another block is converted.
    memcpy(block->data, out, sizeof(out));
    block->frames = frames;
    // Sound held back in the resampler comes out first, so the output begins that much earlier
    // than the block's stamp. The clamp prevents unsigned wrap and keeps an unknown stamp of 0 at
    // 0.
    block->timestampNs -= std::min(block->timestampNs, delay);
    block->speakers = engine.speakers;
    block->format = engine.format;
    block->samples_per_sec = engine.samples_per_sec;
    src->resampler_delay_ns = 0;
    return true;
}

} // namespace

namespace core {

void AudioSourceReady(void *source, void *manager)
{
    if (!manager)
        return;
    static_cast<CAudioIOManager *>(manager)->AddSourceInfo(source);
}

void AudioSourceUnload(void *source, void *manager)
{
    if (!manager)
        return;
    static_cast<CAudioIOManager *>(manager)->RemoveSourceInfo(source);
}

void AudioSourceOutputData(void *source, void *manager, const AudioSourceBlock &input)
{
    if (!source || !manager)
        return;
    auto *src = static_cast<AudioSourceInfo *>(source);
    auto *engine = static_cast<CAudioIOManager *>(manager);

    AudioSourceBlock block = input;
    uint32_t blockPlanes = 1;
    // Interleaved sound has one plane, planar sound one per channel. Pointers past those are
    // cleared so that no leftover reaches the resampler; a layout without a channel count keeps
    // them all.
    if (audio_is_planar(block.format)) {
        blockPlanes = audio_channels_of(block.speakers);
        if (blockPlanes == 0)
            blockPlanes = kAudioMaxPlanes;
    }
    for (size_t p = blockPlanes; p < kAudioMaxPlanes; ++p)
        block.data[p] = nullptr;

    const AudioOutputInfo info = engine->GetOutputInfo();
    const size_t blockSize = engine->GetBlockSize();
    const size_t channels = std::min(engine->GetChannels(), kAudioMaxPlanes);
    const size_t planes = std::min(engine->GetPlanes(), kAudioMaxPlanes);
    if (!blockSize || !channels || !planes)
        return;
    const AudioDataContext engineFormat{info.speakers, info.format, info.samples_per_sec};
    const uint64_t R = info.samples_per_sec;
    const uint64_t level = audiomix::startLevel(R);

    uint64_t dropped = 0;
    bool overflow = false;
    {
        QMutexLocker lock(&src->mutex);
        // A block lost here leaves the queue and fifo_end_ts as they were, so after more than 20
        // ms of losses the next good stamped block counts as a gap below.
        if (!convertBlock(src, engineFormat, &block) || block.frames == 0)
            return;
        const size_t bytes = size_t(block.frames) * blockSize;
        src->converted.frames = block.frames;
        src->converted.timestampNs = block.timestampNs;
        src->converted.speakers = block.speakers;
        src->converted.format = block.format;
        src->converted.samples_per_sec = block.samples_per_sec;
        for (size_t p = 0; p < planes; ++p) {
            // The planes share one capacity, so it is raised only after the loop; raising it
            // inside would leave later planes with their old, smaller buffers.
            if (src->converted_capacity < bytes) {
                bfree(src->converted.data[p]);
                src->converted.data[p] = static_cast<uint8_t *>(bmalloc(bytes));
            }
            memcpy(src->converted.data[p], block.data[p], bytes);
        }
        src->converted_capacity = std::max(src->converted_capacity, bytes);

        const uint64_t queued = src->fifos[0].size / sizeof(float);
        // A queue that would pass one second is cut first. At 48 kHz, 47800 queued frames and a
        // block of 480 do so, and the front is dropped down to 480 frames plus one tick.
        // fifo_end_ts stays right because nothing leaves the end.
        if (queued + block.frames > R) {
            dropped = queued > level ? queued - level : 0;
            for (size_t c = 0; c < channels; ++c)
                circlebuf_pop_front(&src->fifos[c], nullptr,
                                    std::min<size_t>(src->fifos[c].size, dropped * sizeof(float)));
            src->overflow_drops += 1;
            overflow = true;
        }
        // A block that does not continue the queue's capture time follows sound the
        // device dropped (a stall) or a new stream: what is queued then is trimmed back
        // to the start level, so no backlog outlives the gap.
        if (src->fifo_end_ts && block.timestampNs
            && (block.timestampNs > src->fifo_end_ts + kCaptureGapNs
                || block.timestampNs + kCaptureGapNs < src->fifo_end_ts))
            src->resync = true;
        for (size_t c = 0; c < channels; ++c)
            circlebuf_push_back(&src->fifos[c], src->converted.data[c],
                                size_t(block.frames) * sizeof(float));
        // The capture time just past the last queued frame: 480 frames at 48 kHz stamped 1000 ms
        // end at 1010 ms. A 0 turns off the gap test for the next block and makes lagOf report an
        // unknown lag.
        src->fifo_end_ts = block.timestampNs
            ? block.timestampNs + uint64_t(block.frames) * 1000000000ULL / R
            : 0;
    }

    // Logged after the mutex is released and queued to the application's thread, so the caller
    // does not wait for it. Name and count are captured by value because the source may be gone by
    // then.
    if (overflow && dropped > 0) {
        if (QCoreApplication *app = QCoreApplication::instance()) {
            const QByteArray name = src->name.toUtf8();
            QMetaObject::invokeMethod(app, [name, dropped] {
                blog(LOG_WARNING, "[AudioMonitor][Source] source='%s', overflow, dropped_frames=%llu",
                     name.constData(), (unsigned long long)dropped);
            }, Qt::QueuedConnection);
        }
    }
}

void AudioSourceClearData(void *source, void *manager)
{
    if (!source || !manager)
        return;
    auto *src = static_cast<AudioSourceInfo *>(source);
    if (!src->clear_requested.load())
        return;
    {
        QMutexLocker lock(&src->mutex);
        for (circlebuf &fifo : src->fifos)
            circlebuf_free(&fifo);
        src->fifo_end_ts = 0;
        // Destroying the resampler also discards the sound it still holds, which would otherwise
        // come out ahead of the new stream. The next block creates a new one without the retry
        // wait.
        audio_resampler_destroy(src->resampler);
        src->resampler = nullptr;
        src->resample_in = {};
        src->resample_out = {};
        src->resampler_retry_ns = 0;
        src->resampler_delay_ns = 0;
        src->converted_capacity = 0;
        src->resync = true;
        src->window_ticks = 0;
        src->window_min_frames = -1;
        // With -1 steerDrift learns a new target over the next whole window. Until it sets joined
        // again, alignToMix may hold the source back with silence but drops nothing from it.
        src->fill_target = -1;
        src->joined = false;
        src->align = true;
        src->comp_delta = 0;
        src->comp_distance = 0;
    }
    src->clear_requested.exchange(false);
}

} // namespace core
