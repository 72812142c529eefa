#pragma once

#include <cstdint>

// How the audio devices, the engine, its converters and its outputs label a block of
// sound: the sample format and the speaker layout. The numbers are what stored
// settings and the engine's records carry, so they stay as they are.

enum class AudioFormat : int32_t {
    Unknown = 0,
    U8 = 1,
    S16 = 2,
    S32 = 3,
    Float = 4, // interleaved up to here
    U8Planar = 5,
    S16Planar = 6,
    S32Planar = 7,
    FloatPlanar = 8,
};

// One code per channel count, but for 5: four channels and a low-frequency one (4.1).
enum class SpeakerLayout : int32_t {
    Unknown = 0,
    Mono = 1,
    Stereo = 2,
    TwoPointOne = 3,
    Quad = 4,
    FourPointOne = 5,
    FivePointOne = 6,
    SevenPointOne = 8,
};

inline bool audio_is_planar(AudioFormat format)
{
    return format >= AudioFormat::U8Planar && format <= AudioFormat::FloatPlanar;
}

// The same samples, interleaved (a planar format's interleaved twin).
inline AudioFormat audio_interleaved(AudioFormat format)
{
    return audio_is_planar(format) ? AudioFormat(int32_t(format) - 4) : format;
}

// Bytes per sample of a format; 0 for an invalid one.
inline uint32_t audio_bytes_per_sample(AudioFormat format)
{
    switch (audio_interleaved(format)) {
    case AudioFormat::U8: return 1;
    case AudioFormat::S16: return 2;
    case AudioFormat::S32: case AudioFormat::Float: return 4;
    default: return 0;
    }
}

// Channels of a layout; 0 for an unknown one.
inline uint32_t audio_channels_of(SpeakerLayout speakers)
{
    switch (speakers) {
    case SpeakerLayout::Mono: case SpeakerLayout::Stereo: case SpeakerLayout::TwoPointOne:
    case SpeakerLayout::Quad: case SpeakerLayout::FourPointOne:
    case SpeakerLayout::FivePointOne: case SpeakerLayout::SevenPointOne:
        return uint32_t(speakers);
    default: return 0;
    }
}

// The layout of a channel count (five channels are 4.1); Unknown for counts that have
// none.
inline SpeakerLayout audio_layout_of(uint32_t channels)
{
    const auto layout = SpeakerLayout(int32_t(channels));
    return audio_channels_of(layout) ? layout : SpeakerLayout::Unknown;
}
