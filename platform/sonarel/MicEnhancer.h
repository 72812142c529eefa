#pragma once

#include "platform/sonarel/SonarelTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

// Noise suppression, echo cancellation (the speaker device is the reference) and
// automatic gain for the microphone, in 10 ms chunks. Sample rates the processor
// does not take (other than 8, 16, 32, 48 kHz) pass through untouched.
class MicEnhancer
{
public:
    explicit MicEnhancer(const MicEnhanceDebugOptions &options);
    ~MicEnhancer();

    void SetConfig(const MicEnhanceConfig &config);
    // Called on any thread after each change of the status.
    void SetStatusCallback(std::function<void()> callback);
    MicEnhanceStatus Status() const;
    // UTF-8 name of the echo reference; empty when none
    std::string ReferenceDevice() const;

    // Devices: the microphone's audio, interleaved float, processed in place. Frames
    // not yet making a whole chunk are held back, so out receives what is ready; the
    // result is how many frames earlier than in's first frame the sound at out's first
    // frame was captured (held back from the last call, and the processor's own delay).
    // timestampNs: capture time of in's first frame (0 unknown); with the reference's
    // times it gives the echo canceller the real delay between the two.
    uint32_t ProcessCapture(const float *in, uint32_t frames, uint32_t channels, uint32_t rate,
                            std::vector<float> *out, uint64_t timestampNs = 0);
    // Devices: what the speaker plays, for echo cancellation, with the capture time of
    // its first frame (0 unknown).
    void AnalyzeReference(const float *in, uint32_t frames, uint32_t channels, uint32_t rate,
                          uint64_t timestampNs = 0);
    void SetReferenceDevice(const std::string &name);
    // Devices: the microphone's or the reference's stream was opened again (a device
    // that came back, a new default, a server that returned). The processor learns
    // the two afresh, its filters and the delay between them, and what waits for a
    // whole chunk on either side is dropped. Any thread.
    void Reset();

private:
    void applyConfigLocked();
    void configureLocked(webrtc::AudioProcessing *apm) const;
    uint32_t measureDelayLocked(bool reference) const;
    void updateStatusLocked();
    bool ensureProcessorLocked(uint32_t rate, uint32_t channels);
    // Hands the reference later when the canceller's own measure says the echo lies
    // beyond its reach.
    void followEchoLocked();
    // The echo is looked for afresh: no reference held back, no measure of it read.
    void forgetEchoLocked();

    MicEnhanceDebugOptions m_options;
    MicEnhanceConfig m_config;
    MicEnhanceStatus m_status;
    std::function<void()> m_callback;
    std::string m_reference;
    mutable std::mutex m_mutex;
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    bool m_loadFailed = false;
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    std::vector<float> m_pending;     // interleaved capture waiting for a whole chunk
    std::vector<float> m_refPending;  // interleaved reference waiting for a whole chunk
    uint64_t m_refEndNs = 0;          // capture time just past the reference analysed
    uint64_t m_pendingNs = 0;         // capture time of m_pending's first frame
    // How much later the processor passes sound on, without and with a reference.
    uint32_t m_delayFrames[2] = {0, 0};
    bool m_referenceFed = false;      // the processor has analysed reference sound
    bool m_awaitingMicrophone = true; // started afresh, no microphone chunk processed yet
    int m_echoShiftMs = 0;            // how much later than the capture times the echo lies
    int m_delayChecks = 0;            // reads of the canceller's measure of the echo
    int m_windowFromCheck = 0;        // the read that found the measure last renewed
    int m_lastMedian = 0;             // the measure last read: where the echo lies (ms),
    int m_lastDeviation = 0;          // how widely it is spread (ms),
    float m_lastPoor = 0;             // and the share of it out of the filter's reach
    uint32_t m_refHoldFrames = 0;     // the reference held back by that, in frames
    uint32_t m_refChannels = 0;       // channels of m_refPending
    uint64_t m_chunks = 0;
    int m_dropped = 0;
    bool m_faulted = false;
    bool m_overloaded = false;
};
