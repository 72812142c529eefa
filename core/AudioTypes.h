#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Records shared by the audio engine, the resampler and the outputs. Speaker codes:
// 1..6 and 8 channels (5 is the 4.1 layout), anything else 0. Sample format codes:
// 1 u8, 2 s16, 3 s32, 4 float interleaved; 5..8 the same planar; anything else none.

constexpr size_t kAudioMaxPlanes = 8;
constexpr size_t kAudioMixes = 6;
constexpr size_t kAudioTickFrames = 1024;

struct AudioOutputData
{
    float *data[kAudioMaxPlanes];
};

using AudioInputCallback = std::function<bool(void *param, uint64_t start_ns, uint64_t end_ns,
                                              uint64_t *out_ts, uint32_t mixers,
                                              AudioOutputData *mixes)>;

struct AudioOutputInfo
{
    int32_t speakers = 0;
    int32_t format = 0;
    uint32_t samples_per_sec = 0;
    AudioInputCallback input_callback;
    void *input_param = nullptr;
    bool level_meter = false;
};

struct AudioConvertInfo
{
    int32_t speakers = 0;
    int32_t format = 0;
    uint32_t samples_per_sec = 0;
    int32_t reserved = 0;
    bool reserved_flag = false;
};

struct OriginAudioData
{
    uint8_t *data[kAudioMaxPlanes] = {};
    uint32_t frames = 0;
    uint64_t timestamp = 0; // ns from a source, ms towards an output
    int32_t speakers = 0;
    int32_t format = 0;
    uint32_t samples_per_sec = 0;
};

struct AudioDataContext
{
    int32_t speakers = 0;
    int32_t format = 0;
    uint32_t samples_per_sec = 0;
};

enum AudioOutputContextResult { AUDIO_OUTPUT_SUCCESS = 0, AUDIO_OUTPUT_INVALIDPARAM = -1 };

typedef void (*AudioOutputCallback)(void *param, size_t mix, OriginAudioData *data);

// Channels of a speaker code; 0 for an unknown code.
uint32_t audio_channels_of(int32_t speakers);
// Bytes per sample of a format code; 0 for an invalid code.
uint32_t audio_bytes_per_sample(int32_t format);
bool audio_is_planar(int32_t format);
