#pragma once

#include "platform/sonarel/AudioCapture.h"

#include <atomic>
#include <thread>
#include <vector>

// A test device: "virtual:sine:<Hz>" or "virtual:wav:<path>", optionally followed by
// "?rate=<Hz>&block=<frames>&ppm=<skew>&channels=<n>&amp=<0..1>&align=1". It paces its
// blocks on the monotonic clock, running ppm parts per million fast (or slow when
// negative); with align=1 its first frame is captured at a whole second of that clock,
// so sound placed in a file is captured at known times.
class VirtualCapture : public AudioCapture
{
public:
    explicit VirtualCapture(const QString &id);
    ~VirtualCapture() override;

    bool start(BlockFn onBlock) override;
    void stop() override;

private:
    bool parse();
    bool loadWav(const QString &path);
    void run();

    QString m_id;
    QString m_kind;
    double m_frequency = 440.0;
    QString m_path;
    uint32_t m_rate = 48000;
    uint32_t m_block = 480;
    uint32_t m_channels = 2;
    double m_ppm = 0.0;
    float m_amp = 0.25f;
    bool m_align = false;
    std::vector<float> m_wav; // interleaved, m_channels
    BlockFn m_onBlock;
    std::thread m_thread;
    std::atomic_bool m_exiting{false};
};
