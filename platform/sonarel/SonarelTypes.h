#pragma once

#include <QString>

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
