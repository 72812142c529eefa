#pragma once

#include "platform/sonarel/AudioFormats.h"

#include <QString>

#include <cstdint>
#include <string>

// Plain records that the audio device library exchanges with the program: a device
// entry and its stored setting, and the microphone enhancer's configuration.

// One audio device as the library lists it.
struct SonarelInfo
{
    bool isDefault = true;      // follow the system's default device
    bool useDeviceTime = false;
    QString name;               // display name; empty for the default device
    QString id;                 // device id; empty for the default device
};

// The setting of one audio device; its first part is the device entry.
struct AudioBasicSetting : SonarelInfo
{
    bool mute = false;
    float volume = 1.0f;        // 0..1
};

struct MicEnhanceConfig
{
    int noise = 1;              // noise suppression level 0..3
    bool aec = true;            // echo cancellation
    int agcLevel = 5;           // gain control level 0..5
};

// Developer switches that make the enhancer misbehave on purpose, for testing it.
struct MicEnhanceDebugOptions
{
    bool allowEmulated = false;
    bool forceNoAvx2 = false;
    int faultIntervalSec = 0;
    int stallMs = 0;
    int dropFrames = 0;
    std::string dumpDir;        // UTF-8; empty: no dumps
};

// What MicEnhancer::Status reports. States: 0 not running, 1 loading, 2 in effect,
// 3 unavailable, 4 paused, 5 faulty. Reasons: 1 no AVX2, 2 emulated, 3/4 component
// failed to load, 5 CPU overloaded, 0 none.
struct MicEnhanceStatus
{
    int noiseState = 0;
    int aecState = 0;
    int agcState = 0;
    int reason = 0;
};

// One captured block handed to the audio engine, in the engine's format labels.
struct SonarelBlock
{
    const uint8_t *data[8] = {};
    uint32_t frames = 0;
    uint64_t timestamp = 0;     // monotonic ns at capture
    SpeakerLayout speakers = SpeakerLayout::Unknown;
    AudioFormat format = AudioFormat::Unknown;
    uint32_t samples_per_sec = 0;
};

// The audio engine's side of a device: the engine library fills these when it loads,
// so the device library needs no link to it. engine is the untyped engine instance.
struct SonarelEngineHooks
{
    void *(*createSource)(const QString &name) = nullptr;
    void (*destroySource)(void *source) = nullptr;
    void (*setVolume)(void *source, float volume) = nullptr;
    void (*requestClear)(void *source) = nullptr;
    void (*ready)(void *source, void *engine) = nullptr;
    void (*output)(void *source, void *engine, const SonarelBlock &block) = nullptr;
    void (*clear)(void *source, void *engine) = nullptr;
    void (*unload)(void *source, void *engine) = nullptr;
};
