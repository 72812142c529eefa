#pragma once

#include <cstddef>
#include <cstdint>

struct pa_simple;

// Plays interleaved signed 16-bit samples on PulseAudio's default sink. When no
// server answers, the samples are paced and dropped (a null sink), so playback and
// its clock go on the same way; meanwhile the server is asked again with a back-off
// (a crash, a restart or a switch of the sound server), and the sound goes on
// there once one answers. The loss and the return are logged once each.
class PulseAudioOut
{
public:
    PulseAudioOut() = default;
    ~PulseAudioOut();
    PulseAudioOut(const PulseAudioOut &) = delete;
    PulseAudioOut &operator=(const PulseAudioOut &) = delete;

    void open(int sampleRate, int channels);
    bool isOpen() const { return m_open; }
    // blocks about as long as the samples play
    void write(const int16_t *samples, size_t frames);
    // what has been written but not yet heard
    long long latencyMs() const { return latencyUs() / 1000; }
    long long latencyUs() const;

private:
    bool connect();
    // null sink: tries the server again once the back-off has passed
    void retry(long long nowUs);

    pa_simple *m_pa = nullptr;
    long long m_retryAtUs = 0;
    long long m_retryStepUs = 0;
    bool m_lost = false; // logged as lost, not yet as back
    bool m_open = false;
    int m_rate = 0;
    int m_channels = 0;
    long long m_nullDeadlineUs = 0;
};
