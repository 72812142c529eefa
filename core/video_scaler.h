/*
 * Declares an opaque scaler handle and the calls around it. A caller creates a scaler for one pair
 * of frame descriptions, feeds it frames and destroys it; the negative codes tell an unsupported
 * format from a failed setup.
 */
#pragma once

#include "core/video_output.h"

// Format and size conversion of video frames over libswscale.
struct video_scaler;

enum video_scale_type {
    VIDEO_SCALE_DEFAULT,
    VIDEO_SCALE_POINT,
    VIDEO_SCALE_FAST_BILINEAR,
    VIDEO_SCALE_BILINEAR,
    VIDEO_SCALE_BICUBIC,
};

#define VIDEO_SCALER_SUCCESS 0
#define VIDEO_SCALER_BAD_CONVERSION -1
#define VIDEO_SCALER_FAILED -2

int video_scaler_create(video_scaler **scaler, const video_scale_info *dst,
                        const video_scale_info *src, video_scale_type type);
void video_scaler_destroy(video_scaler *scaler);
bool video_scaler_scale(video_scaler *scaler, uint8_t *output[], const uint32_t out_linesize[],
                        const uint8_t *const input[], const uint32_t in_linesize[]);
