#pragma once

#include "platform/sonarel/AudioCapture.h"
#include "platform/sonarel/SonarelTypes.h"

#include <QByteArray>
#include <QList>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// A PulseAudio record stream on a source (a microphone, or a sink's monitor for the
// speaker), 48 kHz stereo float, about 10 ms per block. Every block carries the time
// its first frame entered the source, taken from the stream's timing when it is read.
//
// While paused the stream stays open but corked: the server sends nothing and nothing
// here runs per block, yet resuming has sound within a block or two, where a new stream
// needs about a second. A resumed stream learns its timing and its delay again, as a
// new one does: the server's timing from before the pause does not hold after it.
//
// The stream never moves on its own: a chosen device that goes away is waited for and
// taken again when it returns; a device that follows the default is re-opened on the
// new default when the server's default changes.
//
// A sound server that goes away (a crash, a restart, a switch to another server) is
// connected to again, with a back-off, for as long as the capture runs; the stream is
// opened again on the server that answers, on the chosen device or the default, as
// for a device that came back. The loss and the return are logged once each.
class PulseCapture : public AudioCapture
{
public:
    // device: a source (microphone) or a sink (speaker, its monitor is captured);
    // empty: follow the server's default source, or the default sink's monitor.
    PulseCapture(QString device, bool speaker);
    ~PulseCapture() override;

    bool start(BlockFn onBlock) override;
    void stop() override;
    void setPaused(bool paused) override;

    // Sources that are not monitors (speaker false) or sinks (speaker true).
    static QList<SonarelInfo> listDevices(bool speaker);

private:
    // What was read of the stream and not yet passed on: one read of the stream,
    // stamped with the capture time of its first frame.
    struct Span
    {
        uint64_t captureNs = 0;
        std::vector<float> samples; // interleaved
        size_t taken = 0;           // frames already passed on or dropped
    };

    static void onContextState(pa_context *context, void *self);
    // Loop thread: a new context in place of a failed one (connectContext), tried again
    // with a back-off until a server answers.
    static void onRetry(pa_mainloop_api *api, pa_time_event *event, const struct timeval *,
                        void *self);
    void connectContext(pa_context_flags_t flags);
    void serverLost();
    void retryLater();
    static void onEvent(pa_context *context, pa_subscription_event_type_t type, uint32_t index,
                        void *self);
    static void onServerInfo(pa_context *context, const pa_server_info *info, void *self);
    static void onSourceInfo(pa_context *context, const pa_source_info *info, int eol,
                             void *self);
    static void onSinkInfo(pa_context *context, const pa_sink_info *info, int eol, void *self);
    // Loop thread: asks for the lead of the sink whose monitor is recorded (onSinkInfo).
    void askSinkLead();
    static void onStreamState(pa_stream *stream, void *self);
    static void onRead(pa_stream *stream, size_t bytes, void *self);
    static void onTimingUpdate(pa_stream *stream, int success, void *self);
    // bufferedNs: how much of it waits in our buffer
    uint64_t ageOf(pa_stream *stream, size_t peeked, uint64_t *bufferedNs);
    // Loop thread: which source the capture should be on now, then (re)open on it.
    void refresh();
    void openStream(const QByteArray &source);
    void closeStream();
    // Loop locked: corks or uncorks the stream as m_paused says, and forgets what was
    // learned of it.
    void applyPaused();
    void forgetTiming();
    // Under m_bufferMutex: the sound read and what its reads taught (the delay).
    void forgetReadsLocked();
    // measuredNs: when the read's first frame was captured; bufferedNs: how much of the
    // stream waited in our buffer then
    void queueRead(const float *samples, uint32_t frames, uint64_t measuredNs,
                   uint64_t bufferedNs);
    void noteArrivalLocked(uint64_t now, uint64_t ageNs);
    void updateDelayLocked(uint64_t now);
    void pace();

    const QString m_device;
    const bool m_speaker;
    const char *const m_label;

    // Read callback and pacer share the spans. The pacer passes frames on once they
    // are m_delayNs old (smoothing sources that hand over audio in bursts) and drops
    // what is older than that by more than kBacklogNs: after a stall the sound resumes
    // in step with the picture, with a gap where the stall was.
    std::mutex m_bufferMutex;
    std::condition_variable m_wake;
    std::deque<Span> m_spans;
    uint64_t m_delayNs = 0;
    uint64_t m_loggedDelayNs = 0;
    std::deque<std::pair<uint64_t, uint64_t>> m_arrivals; // (when, how old) of the latest reads
    uint64_t m_stallUntilNs = 0;         // reads before this follow a stall
    uint64_t m_droppedFrames = 0;        // backlog dropped since the last log line
    bool m_pacerIdle = false;            // paused: the pacer sleeps until resumed
    std::thread m_pacer;
    std::atomic_bool m_exiting{false};
    BlockFn m_onBlock;

    // Loop thread only (or under the loop's lock).
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_started = false;            // start() succeeded: a lost server is reconnected
    pa_time_event *m_retry = nullptr;  // the next try to reach the server
    uint64_t m_retryMs = 0;            // the back-off of the next try
    uint64_t m_lostAtNs = 0;           // the server went away then (0: it answers)
    QByteArray m_current;   // the source m_stream records
    QByteArray m_wanted;    // the source the last refresh asked about
    QByteArray m_waitingOn; // logged as missing, so it is logged once
    bool m_paused = false;
    bool m_corked = false;      // what the stream was last told
    bool m_timingAsked = false; // the stream's timing was asked for since its first read
    bool m_timingReady = false; // and the server answered
    pa_operation *m_timingOp = nullptr; // that question, until answered
    uint32_t m_monitorOf = PA_INVALID_INDEX; // the sink whose monitor m_stream records
    uint64_t m_sinkLeadNs = 0;               // how far that sink mixes ahead of playing
    uint64_t m_nextNs = 0;  // under m_bufferMutex: capture time just past the last read
    // Under m_bufferMutex: since when, and by how little at least, every read was
    // measured later than the stamps' count put it.
    uint64_t m_lateSinceNs = 0;
    uint64_t m_lateLeastNs = UINT64_MAX;
};
