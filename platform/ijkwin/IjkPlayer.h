/*
 * Declares a player session whose state is shared between the caller's thread and several worker
 * threads. Packets pass through two queues, one for video and one for audio, and messages through
 * a third, each with its own mutex and condition variable. Values that stand alone are atomics;
 * values that only make sense as a set, such as the clock or the snapshot, sit beside a mutex and
 * are to be changed under it. The options and the address are plain fields, so they have to be
 * settled before the threads run.
 */
#pragma once

#include "platform/ijkwin/IjkFfplayDecoder.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVDictionary;
struct AVPacket;

// One decoder session: a read thread (open, stream info, decoders, demuxing) that
// owns a video and an audio thread, and a message thread that delivers messages to
// the registered function one at a time.
class IjkPlayer
{
public:
    IjkPlayer();
    ~IjkPlayer();
    // The object holds threads, mutexes and raw pointers; a copy would leave two owners for the
    // same dictionaries and pixels.
    IjkPlayer(const IjkPlayer &) = delete;
    IjkPlayer &operator=(const IjkPlayer &) = delete;

    int setCallback(void *user, void (*fn)(void *, int, int, int));
    int setOption(int category, const char *name, const char *value);
    int setRenderMode(int mode);
    int setScaleMode(int mode);
    int setDataSource(const char *url);
    int prepareAsync();
    void setWindow(uintptr_t window);
    void resizeView(int width, int height);
    int start();
    void stop();
    bool isPlaying() const;
    int setVolume(float volume);
    IjkMediaMeta *mediaMeta();
    float propertyFloat(int id, float defaultValue) const;
    long long propertyLong(int id, long long defaultValue) const;
    int snapshot();
    uint8_t *consumeSnapshot(int message, int width, int height);

    // FFmpeg's interrupt callback: abort, and the stall watch for buffering
    static int interruptCallback(void *opaque);

    // The totals describe the packets in the deque, so all three have to change together under the
    // mutex. The deque holds bare pointers: dropping an entry does not free its packet.
    struct PacketQueue
    {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<AVPacket *> packets;
        long long bytes = 0;
        long long durationTicks = 0;
        bool abort = false;
        void put(AVPacket *packet);
        AVPacket *take(int timeoutMs);
        void setAbort();
        void clear();
        long long cachedBytes();
        long long cachedTicks();
        size_t size();
    };

private:
    void post(int message, int param1 = 0, int param2 = 0);
    void messageLoop();
    void readLoop();
    void videoLoop(struct AVCodecContext *codec, struct AVStream *stream);
    void audioLoop(struct AVCodecContext *codec, struct AVStream *stream);
    void fail(int code);
    bool waitUntil(long long deadlineUs);
    void takeSnapshot(const struct AVFrame *frame);
    void setAudioClock(double pts, long long atUs);
    bool audioClock(long long nowUs, double *pts);
    bool waitForAudioClock(double pts);
    void updateRates(long long nowUs);

    // message delivery
    std::mutex m_callbackMutex;          // held while a message is delivered
    // The function and its user pointer are a pair, so both have to change under m_callbackMutex.
    // A std::mutex is not recursive: code running inside the function must not take it again.
    void *m_user = nullptr;
    void (*m_fn)(void *, int, int, int) = nullptr;
    std::mutex m_msgMutex;
    std::condition_variable m_msgCv;
    // Three plain numbers copied by value, so a message thrown away unread leaves nothing to free.
    struct Message { int what, p1, p2; };
    std::deque<Message> m_messages;
    bool m_msgQuit = false;
    std::thread m_msgThread;

    // configuration, before prepare
    AVDictionary *m_formatOpts = nullptr;
    AVDictionary *m_codecOpts = nullptr;
    std::string m_url;
    bool m_infbuf = false;
    bool m_framedrop = true;
    std::atomic<int> m_scaleMode{1};

    // session state
    std::thread m_readThread;
    // FFmpeg polls the interrupt callback during blocking input and gives up when it returns
    // nonzero, so a raised flag can end a read stuck on the network.
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_prepareRequested{false};
    std::atomic<bool> m_prepared{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_stopped{false};
    std::mutex m_startMutex;
    std::condition_variable m_startCv;
    // Guarded by m_startMutex: set outside it, the flag could change between a waiter's check and
    // its sleep, and the wake-up would be lost.
    bool m_started = false;
    std::atomic<bool> m_playing{false};
    std::atomic<uintptr_t> m_window{0};
    std::atomic<float> m_volume{100.f};
    std::atomic<long long> m_lastPacketUs{0};
    std::atomic<bool> m_buffering{false};
    std::atomic<bool> m_readingStarted{false};
    std::atomic<bool> m_readTimedOut{false};
    long long m_readTimeoutUs = 0;
    // A thread asleep on a queue's condition variable does not notice m_abort, which is why each
    // queue carries an abort flag of its own.
    PacketQueue m_videoQueue;
    PacketQueue m_audioQueue;
    double m_videoTickSec = 0;
    double m_audioTickSec = 0;

    std::mutex m_metaMutex;
    IjkMediaMeta m_meta{};
    std::vector<IjkStreamMeta> m_streams;
    bool m_hasMeta = false;

    // statistics
    std::atomic<long long> m_decodedFrames{0};
    std::atomic<long long> m_renderedFrames{0};
    std::atomic<long long> m_droppedFrames{0};
    std::atomic<long long> m_trafficBytes{0};
    std::atomic<long long> m_bitRate{0};
    std::atomic<float> m_decodeFps{0};
    std::atomic<float> m_renderFps{0};
    std::atomic<long long> m_tcpSpeed{0};
    std::atomic<double> m_lastVideoPts{0};
    std::atomic<double> m_lastAudioPts{0};
    std::atomic<long long> m_audioOutMs{0};

    // The audio clock: the stream time being heard (what was written minus what the
    // output still holds) at a moment of the steady clock; the video follows it.
    std::atomic<bool> m_hasAudio{false};
    std::mutex m_clockMutex;
    // Until this is set, the zeros below are not a time. The position and its moment have to be
    // read and written together: 12.0 s noted at 5,000,000 us means 12.04 s at 5,040,000 us while
    // the sound runs.
    bool m_clockSet = false;
    double m_clockPts = 0;
    long long m_clockUs = 0;
    std::mutex m_rateMutex;
    long long m_rateStartUs = 0;
    long long m_rateDecoded = 0, m_rateRendered = 0, m_rateTraffic = 0;

    // snapshot
    std::mutex m_snapMutex;
    bool m_snapRequested = false;
    uint8_t *m_snapPixels = nullptr;
    int m_snapWidth = 0;
    int m_snapHeight = 0;
};
