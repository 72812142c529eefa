#pragma once

// The few calls whose newer forms this FFmpeg (5.1) lacks, in one place.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace ffcompat {

// Pixel formats the encoder lists, AV_PIX_FMT_NONE-terminated, or null.
inline const AVPixelFormat *supported_pix_fmts(const AVCodec *codec)
{
    return codec ? codec->pix_fmts : nullptr;
}

// Sample formats the encoder lists, AV_SAMPLE_FMT_NONE-terminated, or null.
inline const AVSampleFormat *supported_sample_fmts(const AVCodec *codec)
{
    return codec ? codec->sample_fmts : nullptr;
}

inline void set_default_layout(AVChannelLayout *layout, int channels)
{
    av_channel_layout_uninit(layout);
    av_channel_layout_default(layout, channels);
}

inline int channels_of(const AVCodecContext *ctx)
{
    return ctx->ch_layout.nb_channels;
}

} // namespace ffcompat
