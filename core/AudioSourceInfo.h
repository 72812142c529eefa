#pragma once

#include "core/AudioTypes.h"

#include <QMutex>
#include <QString>

#include <util/circlebuf.h>

#include <atomic>

struct audio_resampler;

// The record one audio device shares with the engine. The device allocates it
// zeroed, sets name and keeps volume and clear_requested current; the rest is the
// engine's. mix_planes is guarded by the engine's source-list mutex, everything else
// but name and clear_requested by mutex.
struct AudioSourceInfo
{
    QString name;
    AudioSourceBlock converted;
    size_t converted_capacity = 0;
    uint64_t audio_ts = 0;
    uint64_t fifo_end_ts = 0; // capture time just past the last queued frame, 0 unknown
    float volume = 1.0f;
    bool pending = false;
    int32_t pending_ticks = 0;
    circlebuf fifos[kAudioMaxPlanes] = {};
    QMutex mutex;

    uint64_t fifo_min_frames = UINT64_MAX;
    uint64_t fifo_max_frames = 0;
    uint64_t underruns = 0;
    uint64_t overflow_drops = 0;
    int64_t comp_frames = 0;
    double pre_sum_squares = 0;
    float pre_peak = 0;
    uint64_t pre_samples = 0;
    double post_sum_squares = 0;
    float post_peak = 0;
    uint64_t post_samples = 0;
    float fader_min = 0;
    float fader_max = 0;

    bool resync = false;
    uint64_t window_ticks = 0;
    int64_t window_min_frames = -1;
    // The lowest fill of the first whole window after the source was last brought to
    // the mix's delay: the fill its sound is in step with, which the drift correction
    // keeps (-1 = not yet).
    int64_t fill_target = -1;
    // A target was learnt since the source was added or cleared: it has joined the
    // mix, whose delay it no longer raises.
    bool joined = false;
    // The source's queue is to be brought to the mix's delay: it started, it was
    // trimmed back after a gap, or the mix's delay rose. Between such moments the drift
    // correction alone keeps it there.
    bool align = true;
    int32_t comp_delta = 0;
    uint32_t comp_distance = 0;

    float *mix_planes[kAudioMixes][kAudioMaxPlanes] = {};
    std::atomic_bool clear_requested{false};

    audio_resampler *resampler = nullptr;
    AudioDataContext resample_in;
    AudioDataContext resample_out;
    uint64_t resampler_retry_ns = 0;
    uint64_t resampler_delay_ns = 0;
};

namespace core {

// Called by the audio device library; manager is the CAudioIOManager it was handed.
void AudioSourceReady(void *source, void *manager);
void AudioSourceOutputData(void *source, void *manager, const AudioSourceBlock &block);
void AudioSourceClearData(void *source, void *manager);
void AudioSourceUnload(void *source, void *manager);

} // namespace core
