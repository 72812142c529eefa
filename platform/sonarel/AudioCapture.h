#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// One running capture of a device. Blocks arrive on the capture's own thread as
// interleaved 32-bit float.
class AudioCapture
{
public:
    using BlockFn = std::function<void(const float *samples, uint32_t frames, uint32_t channels,
                                       uint32_t rate, uint64_t timestampNs)>;
    virtual ~AudioCapture() = default;
    // false: the device cannot be opened; the caller logs and runs without it
    virtual bool start(BlockFn onBlock) = 0;
    // idempotent; no block is delivered after it returns
    virtual void stop() = 0;
    // A paused capture keeps its device open but takes no sound from it, so resuming
    // has sound at once; what it delivers after resuming was captured after that.
    // Allowed before start; a capture that cannot pause reads on and the caller
    // discards what it does not want.
    virtual void setPaused(bool) {}

    // Called, on the capture's own threads, each time it starts a new stream on a
    // device: the first, one on a device that came back or a new default, one on a
    // server that returned. What was learnt of the sound before does not hold for it.
    using RestartFn = std::function<void()>;
    void setRestartFn(RestartFn fn) { m_onRestart = std::move(fn); }

    // "virtual:..." ids make a virtual device; the rest open PulseAudio.
    // speaker: the id names a sink and its monitor is captured; an empty id follows
    // the default source, or the default sink's monitor.
    static std::unique_ptr<AudioCapture> create(const QString &id, bool speaker);

protected:
    void notifyRestart()
    {
        if (m_onRestart)
            m_onRestart();
    }

private:
    RestartFn m_onRestart;
};
