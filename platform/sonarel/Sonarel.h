#pragma once

#include "platform/sonarel/SonarelTypes.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class AudioCapture;
class MicEnhancer;

// One audio device of the studio: a microphone (a PulseAudio source) or the speaker
// (the default sink's monitor), or a virtual test device. Its capture is open from the
// moment it is handed the engine while capture is enabled, so that a show has sound
// from its first frame; it is paused while the output is inactive (it costs nothing
// then), and only while the output is active are its blocks fed to the audio engine,
// nothing captured before that. Mute and volume are software gain in the engine; the
// system volume is never touched.
class Sonarel
{
public:
    enum SourceType { Speaker = 1, Microphone = 2 };

    Sonarel(const AudioBasicSetting &setting, int type, bool captureEnabled,
            MicEnhancer *enhancer);
    ~Sonarel();
    Sonarel(const Sonarel &) = delete;
    Sonarel &operator=(const Sonarel &) = delete;

    // Registers the device as a source of engine (a CAudioIOManager) under name.
    void InitAudioOutputInfo(void *engine, const QString &name);
    AudioBasicSetting SettingInfo() const;
    // Reopens the capture only when the chosen device changed.
    void UpdateDeviceSetting(const SonarelInfo &info, float volume, bool mute);
    void SetMute(bool mute);
    void SetVolume(float volume);
    bool IsMuted() const;
    float GetVolume() const;
    void ActiveOutput();
    void InactiveOutput();
    void SetCaptureEnabled(bool enabled);

    // Devices of a type as PulseAudio lists them (display name and id).
    static QList<SonarelInfo> GetAvailableDevices(int type);

private:
    void applyGainLocked();
    void reconcileLocked();
    void openLocked();
    void closeLocked();
    void onBlock(const float *samples, uint32_t frames, uint32_t channels, uint32_t rate,
                 uint64_t timestampNs);

    AudioBasicSetting m_setting;
    int m_type = Microphone;
    bool m_captureEnabled = true;
    bool m_active = false;
    // capture time from which blocks reach the engine; 0 while the output is inactive
    std::atomic<uint64_t> m_deliverFromNs{0};
    MicEnhancer *m_enhancer = nullptr; // not owned
    void *m_engine = nullptr;
    void *m_source = nullptr;          // the engine's record for this device
    QString m_name;
    std::unique_ptr<AudioCapture> m_capture;
    std::vector<float> m_processed;    // capture thread only
    mutable std::recursive_mutex m_mutex;
};
