#pragma once

#include "platform/sonarel/AudioCapture.h"
#include "platform/sonarel/SonarelTypes.h"

#include <QList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

// A PulseAudio record stream on a source (a microphone, or a sink's monitor for the
// speaker), 48 kHz stereo float, about 10 ms per block.
class PulseCapture : public AudioCapture
{
public:
    PulseCapture(QString sourceName, QString label);
    ~PulseCapture() override;

    bool start(BlockFn onBlock) override;
    void stop() override;

    // Sources that are not monitors (speaker false) or sinks (speaker true).
    static QList<SonarelInfo> listDevices(bool speaker);

private:
    static void onRead(pa_stream *stream, size_t bytes, void *self);
    void pace();

    // Some sources hand over their audio in bursts of up to seconds; the pacer passes
    // it on in 10 ms blocks on the monotonic clock, so the engine's queue stays small.
    std::mutex m_bufferMutex;
    std::deque<float> m_buffer;
    std::thread m_pacer;
    std::atomic_bool m_exiting{false};

    QString m_source;
    QString m_label;
    BlockFn m_onBlock;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
};
