#pragma once

#include <cstddef>
#include <cstdint>

// The video output: a producer locks a slot of a small cache, fills it and publishes
// it; the output's own thread hands each published frame to every consumer, with an
// optional conversion and frame-rate divisor per consumer. A full cache drops the
// producer's picture and repeats the newest one instead, so consumers keep a steady
// frame count.

// Pixel formats, numbered as libobs numbers them.
enum video_format {
    VIDEO_FORMAT_NONE = 0,
    VIDEO_FORMAT_I420 = 1,
    VIDEO_FORMAT_NV12 = 2,
    VIDEO_FORMAT_YVYU = 3,
    VIDEO_FORMAT_YUY2 = 4,
    VIDEO_FORMAT_UYVY = 5,
    VIDEO_FORMAT_RGBA = 6,
    VIDEO_FORMAT_BGRA = 7,
    VIDEO_FORMAT_BGRX = 8,
    VIDEO_FORMAT_Y800 = 9,
    VIDEO_FORMAT_I444 = 10,
};

enum video_colorspace {
    VIDEO_CS_DEFAULT = 0,
    VIDEO_CS_601 = 1,
    VIDEO_CS_709 = 2,
    VIDEO_CS_SRGB = 3,
    VIDEO_CS_2100_PQ = 4,
    VIDEO_CS_2100_HLG = 5,
};

enum video_range_type {
    VIDEO_RANGE_DEFAULT = 0,
    VIDEO_RANGE_PARTIAL = 1,
    VIDEO_RANGE_FULL = 2,
};

#define MAX_AV_PLANES 8

struct video_output_info
{
    const char *name;
    enum video_format format;
    uint32_t fps_num;
    uint32_t fps_den;
    uint32_t width;
    uint32_t height;
    size_t cache_size;
    enum video_colorspace colorspace;
    enum video_range_type range;
};

struct video_frame
{
    uint8_t *data[MAX_AV_PLANES];
    uint32_t linesize[MAX_AV_PLANES];
};

struct video_data
{
    uint8_t *data[MAX_AV_PLANES];
    uint32_t linesize[MAX_AV_PLANES];
    uint64_t timestamp; // ms
};

struct video_scale_info
{
    enum video_format format;
    uint32_t width;
    uint32_t height;
    enum video_range_type range;
    enum video_colorspace colorspace;
};

struct video_output;
typedef void (*video_output_callback)(void *param, struct video_data *frame);

int video_output_open(video_output **out, video_output_info *info);
void video_output_close(video_output *video);

bool video_output_connect(video_output *video, const video_scale_info *conversion,
                          void (*callback)(void *param, video_data *frame), void *param);
bool video_output_connect2(video_output *video, const video_scale_info *conversion,
                           uint32_t frame_rate_divisor,
                           void (*callback)(void *param, video_data *frame), void *param);
void video_output_disconnect(video_output *video,
                             void (*callback)(void *param, video_data *frame), void *param);
bool video_output_disconnect2(video_output *video,
                              void (*callback)(void *param, video_data *frame), void *param);

bool video_output_active(const video_output *video);
const video_output_info *video_output_get_info(const video_output *video);
bool video_output_lock_frame(video_output *video, video_frame *frame, int count,
                             uint64_t timestamp);
// Publishes the locked frame. Its planes are compared with the picture published before
// it: the same bytes count as a repeat, whatever made them.
void video_output_unlock_frame(video_output *video);
uint64_t video_output_get_frame_time(const video_output *video);
void video_output_stop(video_output *video);
bool video_output_stopped(video_output *video);

enum video_format video_output_get_format(const video_output *video);
uint32_t video_output_get_width(const video_output *video);
uint32_t video_output_get_height(const video_output *video);
double video_output_get_frame_rate(const video_output *video);
uint32_t video_output_get_skipped_frames(const video_output *video);
// Frames that went out showing the picture before them again: pictures whose bytes are
// those of the picture published before them, and every copy of a picture for a slot
// the producer left empty or a picture dropped on a full cache (so the skipped frames
// are among them).
uint32_t video_output_get_repeated_frames(const video_output *video);
uint32_t video_output_get_total_frames(const video_output *video);
uint32_t video_output_take_cache_highwater(video_output *video);

// Puts the producer's pictures on the output's fixed frame clock: picture slot n
// begins at first + n * fps_den / fps_num seconds, first being the first picture's
// timestamp. A picture whose slot is taken already is dropped; one that comes after
// empty slots fills them with repeats, so no two pictures share a slot and the
// consumers keep a steady frame count. Used by the one producer thread.
struct video_frame_clock
{
    uint64_t first = 0;    // ms
    int64_t last_slot = -1;
    uint32_t pictures = 0; // placed
    uint32_t repeated = 0; // slots filled with a repeat
    uint32_t dropped = 0;  // pictures refused, plus slots left empty after a long stall
};

// False when the picture is dropped; else the timestamp and count to lock the frame
// with (the count covers the slots the producer missed).
bool video_frame_clock_place(video_frame_clock *clock, const video_output_info *info,
                             uint64_t timestamp, uint64_t *slot_timestamp, int *count);

// Frame planes for a format and size, in one aligned allocation owned by data[0].
// False for a format this core cannot lay out, or an NV12/I420 size that is odd.
bool video_frame_init(video_frame *frame, video_format format, uint32_t width,
                      uint32_t height);
void video_frame_free(video_frame *frame);
