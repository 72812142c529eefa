#pragma once

#include "platform/sonarel/AudioFormats.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Records shared by the audio engine, the resampler and the outputs.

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
    SpeakerLayout speakers = SpeakerLayout::Unknown;
    AudioFormat format = AudioFormat::Unknown;
    uint32_t samples_per_sec = 0;
    AudioInputCallback input_callback;
    void *input_param = nullptr;
    bool level_meter = false;
};

struct AudioConvertInfo
{
    SpeakerLayout speakers = SpeakerLayout::Unknown;
    AudioFormat format = AudioFormat::Unknown;
    uint32_t samples_per_sec = 0;
    int32_t reserved = 0;
    bool reserved_flag = false;
};

// One block a source hands the engine.
struct AudioSourceBlock
{
    uint8_t *data[kAudioMaxPlanes] = {};
    uint32_t frames = 0;
    uint64_t timestampNs = 0; // capture time of the first frame, monotonic ns (0 unknown)
    SpeakerLayout speakers = SpeakerLayout::Unknown;
    AudioFormat format = AudioFormat::Unknown;
    uint32_t samples_per_sec = 0;
};

// One block the engine hands an output.
struct OriginAudioData
{
    uint8_t *data[kAudioMaxPlanes] = {};
    uint32_t frames = 0;
    uint64_t timestamp = 0; // capture time of the first frame, monotonic ms
    SpeakerLayout speakers = SpeakerLayout::Unknown;
    AudioFormat format = AudioFormat::Unknown;
    uint32_t samples_per_sec = 0;
};

struct AudioDataContext
{
    SpeakerLayout speakers = SpeakerLayout::Unknown;
    AudioFormat format = AudioFormat::Unknown;
    uint32_t samples_per_sec = 0;
};

enum AudioOutputContextResult { AUDIO_OUTPUT_SUCCESS = 0, AUDIO_OUTPUT_INVALIDPARAM = -1 };

typedef void (*AudioOutputCallback)(void *param, size_t mix, OriginAudioData *data);

