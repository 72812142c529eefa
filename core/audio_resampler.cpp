/*
 * Converts audio blocks between two formats, rates and speaker layouts through one libswresample
 * context per resampler. audio_resampler_create checks both descriptions and fixes the formats;
 * audio_resampler_resample then sizes the output for the samples still held in the context plus
 * the new ones, converts into a buffer that it keeps, and hands out pointers to it. The context
 * carries samples from one block to the next, so the blocks of a stream must go through the same
 * resampler in order. Nothing here locks, so calls on one resampler must not overlap.
 */
#include "core/audio_resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <util/base.h>
#include <util/bmem.h>

#include <cstring>

struct audio_resampler
{
    SwrContext *context;
    uint32_t input_freq;
    uint32_t input_channels;
    uint32_t input_planes;
    AVSampleFormat input_format;
    // One allocation holds all the planes, so freeing element 0 frees them all.
    uint8_t *output_buffer[kAudioMaxPlanes];
    AVSampleFormat output_format;
    // Capacity of output_buffer in frames per channel, not bytes.
    int output_size;
    uint32_t output_channels;
    uint32_t output_freq;
    uint32_t output_planes;
    AVChannelLayout input_layout;
    AVChannelLayout output_layout;
};

namespace {

// A format without a case here is treated as packed S16.
AVSampleFormat toAv(AudioFormat format)
{
    switch (format) {
    case AudioFormat::U8: return AV_SAMPLE_FMT_U8;
    case AudioFormat::S16: return AV_SAMPLE_FMT_S16;
    case AudioFormat::S32: return AV_SAMPLE_FMT_S32;
    case AudioFormat::Float: return AV_SAMPLE_FMT_FLT;
    case AudioFormat::U8Planar: return AV_SAMPLE_FMT_U8P;
    case AudioFormat::S16Planar: return AV_SAMPLE_FMT_S16P;
    case AudioFormat::S32Planar: return AV_SAMPLE_FMT_S32P;
    case AudioFormat::FloatPlanar: return AV_SAMPLE_FMT_FLTP;
    default: return AV_SAMPLE_FMT_S16;
    }
}

// The library's default layout for five channels is 5.0, which has no LFE, so 4.1 is given by an
// explicit mask.
void layoutFor(SpeakerLayout speakers, uint32_t channels, AVChannelLayout *layout)
{
    if (speakers == SpeakerLayout::FourPointOne)
        av_channel_layout_from_mask(layout, 0x10F);
    else
        av_channel_layout_default(layout, int(channels));
}

// The row is the output channel count and the column the output channel; 1 copies the mono input
// at full level and 0 mutes. Five outputs use row 5, {1, 1, 1, 0, 1}, so the fourth stays silent.
const double kMonoUpmix[9][8] = {
    {}, {}, {1, 1}, {1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 0, 1}, {1, 1, 1, 1, 1, 1},
    {1, 1, 1, 0, 1, 1, 1}, {1, 1, 1, 0, 1, 1, 1, 1},
};

// Also takes a resampler that create has only half built: bzalloc zeroed it, and the calls here
// accept null pointers and empty layouts.
void freeResampler(audio_resampler *rs)
{
    swr_free(&rs->context);
    if (rs->output_buffer[0])
        av_freep(&rs->output_buffer[0]);
    av_channel_layout_uninit(&rs->input_layout);
    av_channel_layout_uninit(&rs->output_layout);
    bfree(rs);
}

} // namespace

audio_resampler *audio_resampler_create(const AudioDataContext *dst, const AudioDataContext *src,
                                        bool force_resample)
{
    if (!dst || !src) {
        blog(LOG_ERROR, "audio_resampler_create failed: invalid resample info");
        return nullptr;
    }
    const uint32_t inChannels = audio_channels_of(src->speakers);
    const uint32_t outChannels = audio_channels_of(dst->speakers);
    if (!src->samples_per_sec || !dst->samples_per_sec || !inChannels || !outChannels) {
        blog(LOG_ERROR, "audio_resampler_create failed: invalid format, rate or speakers");
        return nullptr;
    }

    auto *rs = static_cast<audio_resampler *>(bzalloc(sizeof(audio_resampler)));
    rs->input_freq = src->samples_per_sec;
    rs->input_channels = inChannels;
    rs->input_format = toAv(src->format);
    rs->input_planes = av_sample_fmt_is_planar(rs->input_format) ? inChannels : 1;
    rs->output_format = toAv(dst->format);
    rs->output_channels = outChannels;
    rs->output_freq = dst->samples_per_sec;
    rs->output_planes = av_sample_fmt_is_planar(rs->output_format) ? outChannels : 1;
    layoutFor(src->speakers, inChannels, &rs->input_layout);
    layoutFor(dst->speakers, outChannels, &rs->output_layout);

    if (swr_alloc_set_opts2(&rs->context, &rs->output_layout, rs->output_format,
                            int(rs->output_freq), &rs->input_layout, rs->input_format,
                            int(rs->input_freq), 0, nullptr)
            < 0
        || !rs->context) {
        blog(LOG_ERROR, "swr_alloc_set_opts failed");
        freeResampler(rs);
        return nullptr;
    }

    // The matrix and the flag below must be set before swr_init. If either fails, it is logged and
    // the resampler is still built. With a single input, stride 1 makes entry n the gain of output
    // n.
    if (inChannels == 1 && outChannels > 1) {
        if (swr_set_matrix(rs->context, kMonoUpmix[outChannels], 1) < 0)
            blog(LOG_DEBUG, "swr_set_matrix failed for mono upmix\n");
    }
    if (force_resample && av_opt_set_int(rs->context, "flags", 1, 0) < 0)
        blog(LOG_WARNING, "av_opt_set_int failed to force resampling for compensation");

    const int rc = swr_init(rs->context);
    if (rc != 0) {
        blog(LOG_ERROR, "avresample_open failed: error code %d", rc);
        freeResampler(rs);
        return nullptr;
    }
    return rs;
}

void audio_resampler_destroy(audio_resampler *rs)
{
    if (rs)
        freeResampler(rs);
}

SwrContext *audio_resampler_context(audio_resampler *rs)
{
    return rs ? rs->context : nullptr;
}

bool audio_resampler_resample(audio_resampler *rs, uint8_t *output[], uint32_t *out_frames,
                              uint64_t *ts_offset, const uint8_t *const input[],
                              uint32_t in_frames)
{
    // Cleared before the checks, so a failed call or one without output leaves zero counts behind.
    if (out_frames)
        *out_frames = 0;
    if (ts_offset)
        *ts_offset = 0;
    if (!rs || !output || !out_frames || !ts_offset || !input)
        return false;
    if (in_frames == 0)
        return true;

    for (uint32_t i = 0; i < rs->input_planes; ++i) {
        if (!input[i]) {
            blog(LOG_ERROR, "audio_resampler_resample failed: missing input plane %u", i);
            return false;
        }
    }

    // The delay is counted in input samples, so it adds directly to in_frames. With no delay, 1024
    // frames from 44100 to 48000 Hz give 1114.6, rounded up to 1115. ts_offset is read before the
    // conversion, so it covers what earlier blocks left behind.
    const int64_t delay = swr_get_delay(rs->context, rs->input_freq);
    const int estimated = int(av_rescale_rnd(delay + int64_t(in_frames), rs->output_freq,
                                             rs->input_freq, AV_ROUND_UP));
    *ts_offset = uint64_t(swr_get_delay(rs->context, 1000000000));
    if (estimated < 1)
        return true;

    // The buffer grows and does not shrink. The new one is allocated before the old is freed, so a
    // failed allocation leaves the old buffer and its size in place.
    if (estimated > rs->output_size) {
        uint8_t *fresh[kAudioMaxPlanes] = {};
        const int rc = av_samples_alloc(fresh, nullptr, int(rs->output_channels), estimated,
                                        rs->output_format, 0);
        if (rc < 0) {
            blog(LOG_ERROR, "av_samples_alloc failed: %d", rc);
            return false;
        }
        if (rs->output_buffer[0])
            av_freep(&rs->output_buffer[0]);
        memcpy(rs->output_buffer, fresh, sizeof(fresh));
        rs->output_size = estimated;
    }

    for (uint32_t i = 0; i < rs->output_planes; ++i) {
        if (!rs->output_buffer[i]) {
            blog(LOG_ERROR, "audio_resampler_resample failed: missing output plane %u", i);
            return false;
        }
    }

    // The full capacity is offered, and the count returned may be lower than the estimate because
    // the context holds samples back.
    const int produced = swr_convert(rs->context, rs->output_buffer, rs->output_size,
                                     const_cast<const uint8_t **>(input), int(in_frames));
    if (produced < 0) {
        blog(LOG_ERROR, "swr_convert failed: %d", produced);
        return false;
    }
    // The caller's array needs kAudioMaxPlanes entries; those beyond the format's planes become
    // null.
    for (uint32_t i = 0; i < kAudioMaxPlanes; ++i)
        output[i] = rs->output_buffer[i];
    *out_frames = uint32_t(produced);
    return true;
}
