/*
 * Wraps one libswscale context behind create, scale and destroy calls. Creation translates the
 * caller's formats, colour spaces and filter into libswscale values and fixes both frame sizes, so
 * a new size or format needs a new scaler. Scaling then converts one whole frame per call into
 * buffers that the caller provides.
 */
#include "core/video_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <util/bmem.h>

struct video_scaler
{
    SwsContext *context = nullptr;
    int srcHeight = 0;
};

namespace {

// Formats without a case become AV_PIX_FMT_NONE, which video_scaler_create rejects before it makes
// a context. BGRX is read as BGRA, so its fourth byte is treated as alpha.
AVPixelFormat toAv(video_format format)
{
    switch (format) {
    case VIDEO_FORMAT_I420: return AV_PIX_FMT_YUV420P;
    case VIDEO_FORMAT_NV12: return AV_PIX_FMT_NV12;
    case VIDEO_FORMAT_YVYU: return AV_PIX_FMT_YVYU422;
    case VIDEO_FORMAT_YUY2: return AV_PIX_FMT_YUYV422;
    case VIDEO_FORMAT_UYVY: return AV_PIX_FMT_UYVY422;
    case VIDEO_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
    case VIDEO_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
    case VIDEO_FORMAT_BGRX: return AV_PIX_FMT_BGRA;
    case VIDEO_FORMAT_Y800: return AV_PIX_FMT_GRAY8;
    case VIDEO_FORMAT_I444: return AV_PIX_FMT_YUV444P;
    default: return AV_PIX_FMT_NONE;
    }
}

// This picks the YUV matrix, not the transfer curve, which is why PQ and HLG can share BT.2020.
int toSwsColorspace(video_colorspace cs)
{
    switch (cs) {
    case VIDEO_CS_601: return SWS_CS_ITU601;
    case VIDEO_CS_2100_PQ:
    case VIDEO_CS_2100_HLG: return SWS_CS_BT2020;
    default: return SWS_CS_ITU709;
    }
}

int toSwsFilter(video_scale_type type)
{
    switch (type) {
    case VIDEO_SCALE_POINT: return SWS_POINT;
    case VIDEO_SCALE_FAST_BILINEAR: return SWS_FAST_BILINEAR;
    case VIDEO_SCALE_BICUBIC: return SWS_BICUBIC;
    default: return SWS_BILINEAR;
    }
}

} // namespace

// *out is cleared first, so a failed call leaves the caller with null, which video_scaler_destroy
// accepts.
int video_scaler_create(video_scaler **out, const video_scale_info *dst,
                        const video_scale_info *src, video_scale_type type)
{
    *out = nullptr;
    const AVPixelFormat srcFormat = toAv(src->format);
    const AVPixelFormat dstFormat = toAv(dst->format);
    if (srcFormat == AV_PIX_FMT_NONE || dstFormat == AV_PIX_FMT_NONE)
        return VIDEO_SCALER_BAD_CONVERSION;

    SwsContext *context = sws_getContext(int(src->width), int(src->height), srcFormat,
                                         int(dst->width), int(dst->height), dstFormat,
                                         toSwsFilter(type), nullptr, nullptr, nullptr);
    if (!context)
        return VIDEO_SCALER_FAILED;
    const int *srcCoeffs = sws_getCoefficients(toSwsColorspace(src->colorspace));
    const int *dstCoeffs = sws_getCoefficients(toSwsColorspace(dst->colorspace));
    // The last three values are brightness, contrast and saturation in 16.16 fixed point: 0 and 1
    // << 16 (65536, meaning 1.0) leave the picture unadjusted.
    sws_setColorspaceDetails(context, srcCoeffs, src->range == VIDEO_RANGE_FULL, dstCoeffs,
                             dst->range == VIDEO_RANGE_FULL, 0, 1 << 16, 1 << 16);

    auto *scaler = new video_scaler;
    scaler->context = context;
    scaler->srcHeight = int(src->height);
    *out = scaler;
    return VIDEO_SCALER_SUCCESS;
}

void video_scaler_destroy(video_scaler *scaler)
{
    if (!scaler)
        return;
    sws_freeContext(scaler->context);
    delete scaler;
}

bool video_scaler_scale(video_scaler *scaler, uint8_t *output[], const uint32_t out_linesize[],
                        const uint8_t *const input[], const uint32_t in_linesize[])
{
    if (!scaler)
        return false;
    int inStride[MAX_AV_PLANES];
    int outStride[MAX_AV_PLANES];
    // All MAX_AV_PLANES entries are read whatever the format, so both linesize arrays must be that
    // long even for a packed format with one plane.
    for (int i = 0; i < MAX_AV_PLANES; ++i) {
        inStride[i] = int(in_linesize[i]);
        outStride[i] = int(out_linesize[i]);
    }
    // The slice starts at row 0 and spans the full source height, so no rows are carried over
    // between calls.
    const int rows = sws_scale(scaler->context, input, inStride, 0, scaler->srcHeight, output,
                               outStride);
    return rows > 0;
}
