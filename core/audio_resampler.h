#pragma once

#include "core/AudioTypes.h"

// Converts blocks between two of the engine's formats over libswresample.
struct audio_resampler;

// Note the order: destination first. Forced resampling lets drift compensation act
// even when the rates are equal.
audio_resampler *audio_resampler_create(const AudioDataContext *dst, const AudioDataContext *src,
                                        bool force_resample);
void audio_resampler_destroy(audio_resampler *rs);
// output planes stay owned by the resampler until its next call; ts_offset is its delay (ns)
bool audio_resampler_resample(audio_resampler *rs, uint8_t *output[], uint32_t *out_frames,
                              uint64_t *ts_offset, const uint8_t *const input[],
                              uint32_t in_frames);
// The libswresample context, for drift compensation.
struct SwrContext *audio_resampler_context(audio_resampler *rs);
