/*
 * Plays one stream with up to four threads. The read thread opens the input, waits for start, then
 * feeds packets into a video and an audio queue, from which two decode threads show pictures and
 * write sound; a message thread hands events to the callback. The audio thread publishes a clock
 * that paces the video, which falls back to wall time without one. Calls go in the order set-up,
 * prepareAsync, start once prepared, then stop, which raises the shared abort flag and joins the
 * threads. A stopped player can't be prepared or started again.
 */
#include "platform/ijkwin/IjkPlayer.h"

#include "platform/ijkwin/IjkLog.h"
#include "platform/ijkwin/PulseAudioOut.h"
#include "platform/ijkwin/XcbVideoOut.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// A read that has brought nothing for this long counts as buffering.
constexpr long long kStallUs = 1000000;
// Without an unlimited buffer the read waits once this much is queued.
constexpr long long kMaxQueuedBytes = 15 * 1024 * 1024;

long long nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

struct FrameFree { void operator()(AVFrame *f) const { av_frame_free(&f); } };
struct PacketFree { void operator()(AVPacket *p) const { av_packet_free(&p); } };

} // namespace

// ---- packet queue

void IjkPlayer::PacketQueue::put(AVPacket *packet)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The queue owns what it is given. After an abort the packet is freed at once, so nothing is
    // added while the player shuts down.
    if (abort) {
        av_packet_free(&packet);
        return;
    }
    // The counters move with the deque under the same lock and count only waiting packets; take
    // subtracts the same amounts. The duration is in ticks of the stream's time base.
    bytes += packet->size;
    durationTicks += packet->duration;
    packets.push_back(packet);
    cv.notify_one();
}

AVPacket *IjkPlayer::PacketQueue::take(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                [this] { return abort || !packets.empty(); });
    // Null means a timeout or an abort, and an abort wins even when packets are waiting, so a
    // stopping decode thread leaves the rest to clear. Otherwise the caller owns the packet.
    if (abort || packets.empty())
        return nullptr;
    AVPacket *packet = packets.front();
    packets.pop_front();
    bytes -= packet->size;
    durationTicks -= packet->duration;
    return packet;
}

void IjkPlayer::PacketQueue::setAbort()
{
    std::lock_guard<std::mutex> lock(mutex);
    abort = true;
    cv.notify_all();
}

void IjkPlayer::PacketQueue::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (AVPacket *p : packets)
        av_packet_free(&p);
    packets.clear();
    bytes = durationTicks = 0;
}

long long IjkPlayer::PacketQueue::cachedBytes()
{
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
}

long long IjkPlayer::PacketQueue::cachedTicks()
{
    std::lock_guard<std::mutex> lock(mutex);
    return durationTicks;
}

size_t IjkPlayer::PacketQueue::size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return packets.size();
}

// ---- set-up

IjkPlayer::IjkPlayer()
{
    m_msgThread = std::thread([this] { messageLoop(); });
}

IjkPlayer::~IjkPlayer()
{
    // The threads must have ended before the dictionaries are freed, as readLoop copies from them.
    stop();
    av_dict_free(&m_formatOpts);
    av_dict_free(&m_codecOpts);
    free(m_snapPixels);
}

int IjkPlayer::setCallback(void *user, void (*fn)(void *, int, int, int))
{
    // taking the delivery lock waits out a message being delivered right now
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_user = user;
    m_fn = fn;
    return 0;
}

int IjkPlayer::setOption(int category, const char *name, const char *value)
{
    // Options are frozen once prepareAsync has been called: the read thread reads the dictionaries
    // without a lock.
    if (!name || !value || m_prepareRequested)
        return -1;
    switch (category) {
    case IJK_OPT_CATEGORY_FORMAT:
        return av_dict_set(&m_formatOpts, name, value, 0) < 0 ? -1 : 0;
    case IJK_OPT_CATEGORY_CODEC:
        return av_dict_set(&m_codecOpts, name, value, 0) < 0 ? -1 : 0;
    case IJK_OPT_CATEGORY_SWS:
        return 0; // one scaler set-up for every frame; nothing to tune
    case IJK_OPT_CATEGORY_PLAYER:
        if (strcmp(name, "infbuf") == 0)
            m_infbuf = atoi(value) != 0;
        else if (strcmp(name, "framedrop") == 0)
            m_framedrop = atoi(value) != 0;
        return 0;
    default:
        return -1;
    }
}

int IjkPlayer::setRenderMode(int mode) { return mode >= 0 && mode <= 2 ? 0 : -1; }

int IjkPlayer::setScaleMode(int mode)
{
    if (mode != 0 && mode != 1)
        return -1;
    m_scaleMode = mode;
    return 0;
}

int IjkPlayer::setDataSource(const char *url)
{
    if (!url || !*url || m_prepareRequested)
        return -1;
    m_url = url;
    return 0;
}

int IjkPlayer::prepareAsync()
{
    // The tests run left to right: an empty address doesn't use up the one request, and the
    // exchange lets only the first of several callers start a read thread.
    if (m_url.empty() || m_prepareRequested.exchange(true) || m_stopped)
        return -1;
    m_readThread = std::thread([this] { readLoop(); });
    return 0;
}

// videoLoop reads this before each frame it draws, so a new window takes effect on the next one; 0
// lets decoding go on without drawing.
void IjkPlayer::setWindow(uintptr_t window) { m_window = window; }

void IjkPlayer::resizeView(int, int)
{
    // the video thread reads the window's geometry for every frame it draws
}

int IjkPlayer::start()
{
    // Refused until readLoop has set up the streams. The flag then changes under the mutex
    // readLoop waits with, so the wake-up isn't lost.
    if (!m_prepared || m_failed || m_stopped)
        return -1;
    std::lock_guard<std::mutex> lock(m_startMutex);
    m_started = true;
    m_startCv.notify_all();
    return 0;
}

void IjkPlayer::stop()
{
    // A repeated call returns early only when both threads are already joined. A stop refused on
    // the message thread can thus be completed by a later call from another thread.
    if (m_stopped.exchange(true) && !m_readThread.joinable() && !m_msgThread.joinable())
        return;
    if (std::this_thread::get_id() == m_msgThread.get_id()) {
        ijk_log(IJK_LOG_FATAL, "FATAL [ijkwin] stop from the message function refused");
        return;
    }
    IjkLogThreadScope scope; // closing the input logs as the player
    // The abort flag comes first, then the sleepers are woken: the decode threads on their queues,
    // then the read thread waiting for start or for the end. A blocking FFmpeg call sees the flag
    // through interruptCallback.
    m_abort = true;
    m_videoQueue.setAbort();
    m_audioQueue.setAbort();
    {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_startCv.notify_all();
    }
    // readLoop joins the decode threads before it returns, so this one join ends all three.
    if (m_readThread.joinable())
        m_readThread.join();
    m_playing = false;
    {
        std::lock_guard<std::mutex> lock(m_msgMutex);
        m_msgQuit = true;
        m_messages.clear();
        m_msgCv.notify_all();
    }
    // the message thread ends after the message it delivers now, if any
    if (m_msgThread.joinable())
        m_msgThread.join();
}

bool IjkPlayer::isPlaying() const { return m_playing && !m_failed && !m_stopped; }

int IjkPlayer::setVolume(float volume)
{
    // NaN would pass through clamp unchanged; other values are limited, so 150 becomes 100 and -5
    // becomes 0.
    if (std::isnan(volume))
        return -1;
    m_volume = std::clamp(volume, 0.f, 100.f);
    return 0;
}

IjkMediaMeta *IjkPlayer::mediaMeta()
{
    std::lock_guard<std::mutex> lock(m_metaMutex);
    if (!m_hasMeta)
        return nullptr;
    auto *meta = static_cast<IjkMediaMeta *>(calloc(1, sizeof(IjkMediaMeta)));
    if (!meta)
        return nullptr;
    *meta = m_meta;
    meta->streamCount = int(m_streams.size());
    // One extra element keeps the request above zero bytes, where calloc may return null and look
    // like a failure.
    meta->streams = static_cast<IjkStreamMeta *>(calloc(m_streams.size() + 1,
                                                        sizeof(IjkStreamMeta)));
    if (!meta->streams) {
        free(meta);
        return nullptr;
    }
    std::copy(m_streams.begin(), m_streams.end(), meta->streams);
    return meta;
}

float IjkPlayer::propertyFloat(int id, float defaultValue) const
{
    switch (id) {
    case IJK_PROP_FLOAT_VIDEO_DECODE_FPS: return m_decodeFps;
    case IJK_PROP_FLOAT_VIDEO_OUTPUT_FPS: return m_renderFps;
    case IJK_PROP_FLOAT_DROP_FRAME_COUNT: return float(m_droppedFrames);
    // The share of decoded frames that were dropped: 3 of 120 gives 0.025.
    case IJK_PROP_FLOAT_DROP_FRAME_RATE: {
        const long long decoded = m_decodedFrames;
        return decoded > 0 ? float(double(m_droppedFrames) / double(decoded)) : 0.f;
    }
    case IJK_PROP_FLOAT_AVDIFF:
        return (m_lastAudioPts > 0 && m_lastVideoPts > 0)
                   ? float(m_lastAudioPts - m_lastVideoPts) : 0.f;
    default: return defaultValue;
    }
}

long long IjkPlayer::propertyLong(int id, long long defaultValue) const
{
    // Reading the queue sizes takes their locks, which a const method can't do without the cast.
    auto *self = const_cast<IjkPlayer *>(this);
    switch (id) {
    // Ticks times seconds per tick times 1000 gives milliseconds: 45000 ticks of 1/90000 s are 500
    // ms. The audio figure adds sound that has been written but not yet heard.
    case IJK_PROP_LONG_VIDEO_CACHED_DURATION:
        return (long long)(self->m_videoQueue.cachedTicks() * m_videoTickSec * 1000);
    case IJK_PROP_LONG_AUDIO_CACHED_DURATION:
        return (long long)(self->m_audioQueue.cachedTicks() * m_audioTickSec * 1000)
               + m_audioOutMs;
    case IJK_PROP_LONG_VIDEO_CACHED_BYTES: return self->m_videoQueue.cachedBytes();
    case IJK_PROP_LONG_AUDIO_CACHED_BYTES: return self->m_audioQueue.cachedBytes();
    case IJK_PROP_LONG_BIT_RATE: return m_bitRate;
    case IJK_PROP_LONG_TCP_SPEED: return m_tcpSpeed;
    case IJK_PROP_LONG_TRAFFIC_BYTES: return m_trafficBytes;
    default: return defaultValue;
    }
}

int IjkPlayer::snapshot()
{
    if (!m_prepared || m_stopped || m_failed)
        return -1;
    std::lock_guard<std::mutex> lock(m_snapMutex);
    if (m_snapRequested)
        return -1;
    m_snapRequested = true;
    return 0;
}

uint8_t *IjkPlayer::consumeSnapshot(int message, int width, int height)
{
    std::lock_guard<std::mutex> lock(m_snapMutex);
    // The size must match because a newer picture may have replaced the one announced, and the
    // caller reads the pixels by its own width and height.
    if (message != IJK_MSG_SNAPSHOT || !m_snapPixels || width != m_snapWidth
        || height != m_snapHeight)
        return nullptr;
    // Ownership passes to the caller; clearing the pointer keeps the destructor and the next
    // snapshot from freeing the pixels.
    uint8_t *pixels = m_snapPixels;
    m_snapPixels = nullptr;
    m_snapWidth = m_snapHeight = 0;
    return pixels;
}

// ---- messages

void IjkPlayer::post(int message, int param1, int param2)
{
    std::lock_guard<std::mutex> lock(m_msgMutex);
    if (m_msgQuit)
        return;
    m_messages.push_back({message, param1, param2});
    m_msgCv.notify_one();
}

void IjkPlayer::messageLoop()
{
    for (;;) {
        Message m{};
        {
            std::unique_lock<std::mutex> lock(m_msgMutex);
            m_msgCv.wait(lock, [this] { return m_msgQuit || !m_messages.empty(); });
            if (m_msgQuit)
                return;
            // The message is copied out and the queue's lock released before the callback runs, so
            // other threads can post meanwhile.
            m = m_messages.front();
            m_messages.pop_front();
        }
        // Held during the call, which is what lets setCallback wait for a delivery to finish. The
        // message function must therefore not call setCallback itself: this mutex isn't recursive.
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        if (m_fn)
            m_fn(m_user, m.what, m.p1, m.p2);
    }
}

void IjkPlayer::fail(int code)
{
    // Only the first failure is reported. During a stop, errors are the expected result of
    // interrupted reads and are left out.
    if (m_abort || m_failed.exchange(true))
        return;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    ijk_log(IJK_LOG_ERROR, "[ijkwin] playback failed code=%d (%s)", code, text);
    m_playing = false;
    post(IJK_MSG_ERROR, code, 0);
}

// FFmpeg calls this while it blocks on input; a return of 1 makes the blocked call give up with an
// error.
int IjkPlayer::interruptCallback(void *opaque)
{
    auto *self = static_cast<IjkPlayer *>(opaque);
    if (self->m_abort)
        return 1;
    // The silence limits apply only in the read loop. While opening, readLoop hasn't set
    // m_lastPacketUs yet, and only a stop interrupts from here.
    if (!self->m_readingStarted)
        return 0;
    const long long quiet = nowUs() - self->m_lastPacketUs;
    // With rw_timeout at 5000000, a silent source gives one buffering message after 1 s and ends
    // the read after 5 s.
    if (!self->m_buffering && quiet > kStallUs) {
        self->m_buffering = true;
        self->post(IJK_MSG_BUFFERING_START);
    }
    // a live source that stays silent this long is lost, whatever layer hides it
    // (an RTMP server keeps the connection open after its publisher left)
    if (self->m_readTimeoutUs > 0 && quiet > self->m_readTimeoutUs) {
        self->m_readTimedOut = true;
        return 1;
    }
    return 0;
}

bool IjkPlayer::waitUntil(long long deadlineUs)
{
    for (;;) {
        if (m_abort)
            return false;
        const long long left = deadlineUs - nowUs();
        if (left <= 0)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(left, 20000LL)));
    }
}

void IjkPlayer::setAudioClock(double pts, long long atUs)
{
    std::lock_guard<std::mutex> lock(m_clockMutex);
    m_clockSet = true;
    m_clockPts = pts;
    m_clockUs = atUs;
}

// The stream time heard at nowUs. It runs on from the last measurement for a
// moment only: sound that stopped coming (a stall, a dead output) stops the clock,
// and after a second without sound the video goes its own way again.
bool IjkPlayer::audioClock(long long nowUs, double *pts)
{
    std::lock_guard<std::mutex> lock(m_clockMutex);
    if (!m_clockSet)
        return false;
    // Say 12.0 s was heard at the last measurement: 150 ms later the result is 12.15, 600 ms later
    // it is held at 12.2, and past 1 s there is no clock. A negative value occurs when the audio
    // thread measures after the caller took its time, and counts as 0.
    const long long elapsed = nowUs - m_clockUs;
    if (elapsed > 1000000)
        return false;
    *pts = m_clockPts + std::min(std::max(elapsed, 0LL), 200000LL) / 1e6;
    return true;
}

// Waits until the sound has reached pts; false when it never does in time (the
// clock stopped or the frame lies far ahead) or the session ends.
bool IjkPlayer::waitForAudioClock(double pts)
{
    // videoLoop comes here with frames at most 1 s ahead, so 1.2 s is normally enough while the
    // sound runs.
    const long long giveUpUs = nowUs() + 1200000;
    for (;;) {
        if (m_abort)
            return false;
        const long long now = nowUs();
        double heard = 0;
        if (!audioClock(now, &heard) || now > giveUpUs)
            return false;
        const double ahead = pts - heard;
        if (ahead <= 0.001)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min((long long)(ahead * 1e6), 5000LL)));
    }
}

void IjkPlayer::updateRates(long long now)
{
    std::lock_guard<std::mutex> lock(m_rateMutex);
    if (m_rateStartUs == 0) {
        m_rateStartUs = now;
        return;
    }
    const long long span = now - m_rateStartUs;
    if (span < 1000000)
        return;
    // Each rate is the growth since the last span divided by its real length, as calls seldom fall
    // on a full second: 30 frames in 1.2 s are 25 per second.
    const double seconds = span / 1e6;
    m_decodeFps = float((m_decodedFrames - m_rateDecoded) / seconds);
    m_renderFps = float((m_renderedFrames - m_rateRendered) / seconds);
    m_tcpSpeed = (long long)((m_trafficBytes - m_rateTraffic) / seconds);
    m_rateDecoded = m_decodedFrames;
    m_rateRendered = m_renderedFrames;
    m_rateTraffic = m_trafficBytes;
    m_rateStartUs = now;
}

// ---- read thread

void IjkPlayer::readLoop()
{
    IjkLogThreadScope scope;
    AVFormatContext *ic = avformat_alloc_context();
    if (!ic) {
        fail(AVERROR(ENOMEM));
        return;
    }
    ic->interrupt_callback.callback = &IjkPlayer::interruptCallback;
    ic->interrupt_callback.opaque = this;
    AVDictionary *opts = nullptr;
    // A TLS input (https, rtmps) is read only from a server whose certificate chains to a
    // trusted CA and names the address's host; the caller may name the CA file.
    av_dict_set(&opts, "tls_verify", "1", 0);
    av_dict_copy(&opts, m_formatOpts, 0);
    if (const AVDictionaryEntry *e = av_dict_get(m_formatOpts, "rw_timeout", nullptr, 0))
        m_readTimeoutUs = atoll(e->value);
    int ret = avformat_open_input(&ic, m_url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    post(IJK_MSG_OPEN_INPUT, ret, 0);
    if (ret < 0) {
        fail(ret); // avformat_open_input freed the context
        return;
    }
    // From here each return closes the input. The codec pointers are declared later and so are
    // destroyed before it.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> input(
        ic, [](AVFormatContext *c) { avformat_close_input(&c); });

    ret = avformat_find_stream_info(ic, nullptr);
    if (ret < 0) {
        fail(ret);
        return;
    }
    post(IJK_MSG_FIND_STREAM_INFO);

    const int videoIndex = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Given the video stream as related, FFmpeg prefers sound from the same program, which matters
    // when an input carries several.
    const int audioIndex = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, videoIndex,
                                               nullptr, 0);
    using CodecPtr = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)>;
    auto freeCodec = [](AVCodecContext *c) { avcodec_free_context(&c); };
    CodecPtr video(nullptr, freeCodec), audio(nullptr, freeCodec);
    auto openCodec = [&](int index) -> AVCodecContext * {
        const AVStream *st = ic->streams[index];
        const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return nullptr;
        AVCodecContext *ctx = avcodec_alloc_context3(codec);
        if (!ctx)
            return nullptr;
        AVDictionary *copts = nullptr;
        av_dict_copy(&copts, m_codecOpts, 0);
        if (!av_dict_get(copts, "threads", nullptr, 0))
            av_dict_set(&copts, "threads", "auto", 0);
        // The time base goes in through the comma operator, after the parameters are copied and
        // before the codec opens, since packet times are expressed in it. Any failure gives null,
        // and playback goes on with the other stream if that one opens.
        if (avcodec_parameters_to_context(ctx, st->codecpar) < 0
            || (ctx->pkt_timebase = st->time_base, avcodec_open2(ctx, codec, &copts) < 0)) {
            av_dict_free(&copts);
            avcodec_free_context(&ctx);
            return nullptr;
        }
        av_dict_free(&copts);
        return ctx;
    };
    if (videoIndex >= 0)
        video.reset(openCodec(videoIndex));
    if (audioIndex >= 0)
        audio.reset(openCodec(audioIndex));
    if (!video && !audio) {
        fail(AVERROR_DECODER_NOT_FOUND);
        return;
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        if ((video && int(i) == videoIndex) || (audio && int(i) == audioIndex))
            continue;
        ic->streams[i]->discard = AVDISCARD_ALL;
    }

    {
        std::lock_guard<std::mutex> lock(m_metaMutex);
        snprintf(m_meta.format, sizeof m_meta.format, "%s", ic->iformat->name);
        m_meta.bitrate = int(std::min<int64_t>(ic->bit_rate, INT32_MAX));
        // FFmpeg's duration is in microseconds, so 5000000 becomes 5000 ms; an unknown one is
        // negative and gives 0.
        m_meta.durationMs = ic->duration > 0 ? ic->duration / 1000 : 0;
        m_meta.videoStream = m_meta.audioStream = -1;
        m_streams.clear();
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVCodecParameters *par = ic->streams[i]->codecpar;
            IjkStreamMeta s{};
            const char *type = par->codec_type == AVMEDIA_TYPE_VIDEO   ? "video"
                               : par->codec_type == AVMEDIA_TYPE_AUDIO ? "audio" : "other";
            snprintf(s.type, sizeof s.type, "%s", type);
            snprintf(s.codec, sizeof s.codec, "%s", avcodec_get_name(par->codec_id));
            s.width = par->width;
            s.height = par->height;
            s.fpsNum = ic->streams[i]->avg_frame_rate.num;
            s.fpsDen = ic->streams[i]->avg_frame_rate.den;
            s.sampleRate = par->sample_rate;
            s.channelLayout = par->ch_layout.nb_channels;
            if (video && int(i) == videoIndex)
                m_meta.videoStream = int(m_streams.size());
            if (audio && int(i) == audioIndex)
                m_meta.audioStream = int(m_streams.size());
            m_streams.push_back(s);
        }
        m_hasMeta = true;
    }
    m_bitRate = ic->bit_rate;
    if (video) {
        post(IJK_MSG_VIDEO_DECODER_OPEN, 0, int(video->codec_id));
        post(IJK_MSG_VIDEO_SIZE_CHANGED, video->width, video->height);
        m_videoTickSec = av_q2d(ic->streams[videoIndex]->time_base);
    }
    if (audio)
        m_audioTickSec = av_q2d(ic->streams[audioIndex]->time_base);
    ijk_log(IJK_LOG_INFO, "[ijkwin] prepared format=%s video=%d audio=%d", ic->iformat->name,
            video ? videoIndex : -1, audio ? audioIndex : -1);
    // Set before the message is posted, so a start() called in answer to it is accepted.
    m_prepared = true;
    post(IJK_MSG_PREPARED);

    {
        std::unique_lock<std::mutex> lock(m_startMutex);
        m_startCv.wait(lock, [this] { return m_started || m_abort; });
    }
    if (m_abort)
        return;

    std::thread videoThread, audioThread;
    {
        std::lock_guard<std::mutex> lock(m_clockMutex);
        m_clockSet = false;
    }
    // Must be known before the video thread runs, as it decides there whether pictures wait for
    // sound.
    m_hasAudio = bool(audio);
    // The lambdas refer to locals of this method, which is why it joins both threads before
    // returning.
    if (video)
        videoThread = std::thread([&] { videoLoop(video.get(), ic->streams[videoIndex]); });
    if (audio)
        audioThread = std::thread([&] { audioLoop(audio.get(), ic->streams[audioIndex]); });
    m_playing = true;

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // Set before the flag, or interruptCallback would measure the silence from an unset time and
    // could report a stall at once.
    m_lastPacketUs = nowUs();
    m_readingStarted = true;
    while (!m_abort) {
        // Holds back reading while over 15 MiB wait in both queues together. The packet time is
        // refreshed because this pause is the player's own, not a silent source.
        if (!m_infbuf
            && m_videoQueue.cachedBytes() + m_audioQueue.cachedBytes() > kMaxQueuedBytes) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            m_lastPacketUs = nowUs();
            continue;
        }
        ret = av_read_frame(ic, packet.get());
        if (ret == AVERROR(EAGAIN))
            continue;
        if (ret < 0) {
            if (m_abort)
                break;
            // The interrupted read can come back with an error that doesn't name the cause, or
            // even as an end of stream, so the timeout is put in before the EOF test.
            if (m_readTimedOut)
                ret = AVERROR(ETIMEDOUT);
            // Only an end of file on seekable input counts as completion; the same code from a
            // live stream goes to fail().
            const bool seekableFile = ret == AVERROR_EOF && ic->pb && (ic->pb->seekable != 0);
            if (seekableFile) {
                // a file played to its end: let the queues drain, then say so
                while (!m_abort && (m_videoQueue.size() > 0 || m_audioQueue.size() > 0))
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                m_playing = false;
                post(IJK_MSG_COMPLETED);
            } else {
                // a live stream that ends has lost its publisher or its connection
                fail(ret);
            }
            break;
        }
        m_lastPacketUs = nowUs();
        // The exchange pairs the messages: an end is posted only when a start was.
        if (m_buffering.exchange(false))
            post(IJK_MSG_BUFFERING_END);
        m_trafficBytes += packet->size;
        // The clone shares the data by reference, which frees the reading packet for the next
        // call. The queue takes over the clone.
        AVPacket *copy = av_packet_clone(packet.get());
        av_packet_unref(packet.get());
        if (!copy)
            continue;
        if (video && copy->stream_index == videoIndex)
            m_videoQueue.put(copy);
        else if (audio && copy->stream_index == audioIndex)
            m_audioQueue.put(copy);
        else
            av_packet_free(&copy);
    }
    m_readingStarted = false;
    // the decode threads end with the abort flag; the end of the stream waits for them
    if (!m_abort) {
        // After the end or a read failure the thread stays here until stop, because the decode
        // threads still use the codecs and the streams it owns.
        std::unique_lock<std::mutex> lock(m_startMutex);
        m_startCv.wait(lock, [this] { return bool(m_abort); });
    }
    m_videoQueue.setAbort();
    m_audioQueue.setAbort();
    if (videoThread.joinable())
        videoThread.join();
    if (audioThread.joinable())
        audioThread.join();
    m_videoQueue.clear();
    m_audioQueue.clear();
}

// ---- video thread

void IjkPlayer::takeSnapshot(const AVFrame *frame)
{
    {
        std::lock_guard<std::mutex> lock(m_snapMutex);
        if (!m_snapRequested)
            return;
        m_snapRequested = false;
    }
    const int w = frame->width, h = frame->height;
    SwsContext *sws = sws_getContext(w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    auto *pixels = static_cast<uint8_t *>(malloc(size_t(w) * size_t(h) * 4));
    if (!sws || !pixels) {
        sws_freeContext(sws);
        free(pixels);
        ijk_log(IJK_LOG_ERROR, "[ijkwin] snapshot failed size=%dx%d", w, h);
        return;
    }
    uint8_t *dst[4] = {pixels, nullptr, nullptr, nullptr};
    int stride[4] = {w * 4, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, h, dst, stride);
    sws_freeContext(sws);
    {
        std::lock_guard<std::mutex> lock(m_snapMutex);
        free(m_snapPixels); // a picture nobody took
        m_snapPixels = pixels;
        m_snapWidth = w;
        m_snapHeight = h;
    }
    // Posted after the picture is stored, so the receiver can fetch it at once.
    post(IJK_MSG_SNAPSHOT, w, h);
}

void IjkPlayer::videoLoop(AVCodecContext *codec, AVStream *stream)
{
    IjkLogThreadScope scope;
    XcbVideoOut out;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    const double tb = av_q2d(stream->time_base);
    bool anchored = false;
    double wallAnchor = 0, ptsAnchor = 0;
    bool firstDecoded = false, firstShown = false, windowLost = false, audioWaited = false;
    while (!m_abort) {
        // The 100 ms limit keeps the loop turning without packets, so the rates fall during a
        // stall and a stop is seen.
        std::unique_ptr<AVPacket, PacketFree> packet(m_videoQueue.take(100));
        updateRates(nowUs());
        if (!packet)
            continue;
        if (avcodec_send_packet(codec, packet.get()) < 0)
            continue;
        while (!m_abort && avcodec_receive_frame(codec, frame.get()) == 0) {
            ++m_decodedFrames;
            if (!firstDecoded) {
                firstDecoded = true;
                post(IJK_MSG_VIDEO_DECODED_START);
            }
            const int64_t ts = frame->best_effort_timestamp;
            const double pts = ts == AV_NOPTS_VALUE ? 0 : ts * tb;
            // With sound the picture follows what is heard; the sound starts a little
            // after the first pictures (its output fills first), so they wait for it.
            double heard = 0;
            bool followAudio = m_hasAudio && audioClock(nowUs(), &heard);
            // This wait of up to 1 s happens once per session; later gaps in the sound don't hold
            // the picture back this way again.
            if (m_hasAudio && !followAudio && !audioWaited) {
                audioWaited = true;
                const long long until = nowUs() + 1000000;
                while (!m_abort && !(followAudio = audioClock(nowUs(), &heard)) && nowUs() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Streams whose sound and picture times lie apart by more than a second
            // cannot be lined up: the picture then keeps its own pace.
            if (followAudio && std::fabs(pts - heard) > 1.0)
                followAudio = false;
            if (followAudio) {
                // Leaving the wall-clock pace drops its anchor, so a later return to it starts
                // afresh from the frame then at hand.
                anchored = false;
                // Over 0.1 s late, the frame is dropped, but only when more packets wait; with an
                // empty queue a late picture is still shown.
                if (pts - heard < -0.1 && m_framedrop && m_videoQueue.size() > 0) {
                    ++m_droppedFrames;
                    av_frame_unref(frame.get());
                    continue;
                }
                // A wait that fails without a stop means the clock gave out; the frame is then
                // shown right away.
                if (pts > heard && !waitForAudioClock(pts) && m_abort)
                    break;
            } else {
                const double now = nowUs() / 1e6;
                // A gap over 1 s between stream time and wall time means a jump in the timestamps
                // or a long stall. Anchoring anew shows this frame now instead of waiting for it
                // or racing to catch up.
                if (!anchored || std::fabs((pts - ptsAnchor) - (now - wallAnchor)) > 1.0) {
                    anchored = true;
                    wallAnchor = now;
                    ptsAnchor = pts;
                }
                // With the anchors at wall 100.0 and stream 5.0, a frame of 5.04 reached at 100.01
                // is due in 0.03 s.
                const double delay = wallAnchor + (pts - ptsAnchor) - now;
                if (delay < -0.1 && m_framedrop && m_videoQueue.size() > 0) {
                    ++m_droppedFrames;
                    av_frame_unref(frame.get());
                    continue;
                }
                if (delay > 0 && !waitUntil(nowUs() + (long long)(delay * 1e6)))
                    break;
            }
            m_lastVideoPts = pts;
            takeSnapshot(frame.get());
            const uintptr_t window = m_window;
            if (window && out.show(uint32_t(window), m_scaleMode, frame.get())) {
                windowLost = false;
                ++m_renderedFrames;
                if (!firstShown) {
                    firstShown = true;
                    post(IJK_MSG_VIDEO_RENDERING_START);
                }
            } else if (window && !windowLost) {
                windowLost = true;
                ijk_log(IJK_LOG_WARN, "[ijkwin][video] frame not shown: window unavailable");
            }
            av_frame_unref(frame.get());
        }
    }
}

// ---- audio thread

void IjkPlayer::audioLoop(AVCodecContext *codec, AVStream *stream)
{
    IjkLogThreadScope scope;
    PulseAudioOut out;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    SwrContext *swr = nullptr;
    std::vector<int16_t> samples;
    const double tb = av_q2d(stream->time_base);
    bool firstPlayed = false;
    // Mono stays mono, 5.1 is mixed down to stereo, and a missing count of 0 becomes 1.
    const int outChannels = std::min(2, std::max(1, codec->ch_layout.nb_channels));
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels);
    while (!m_abort) {
        std::unique_ptr<AVPacket, PacketFree> packet(m_audioQueue.take(100));
        if (!packet)
            continue;
        if (avcodec_send_packet(codec, packet.get()) < 0)
            continue;
        while (!m_abort && avcodec_receive_frame(codec, frame.get()) == 0) {
            // Set up from the first frame, because the format a decoder delivers is certain only
            // then. The rate stays; the output is interleaved 16-bit.
            if (!swr) {
                if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                        &frame->ch_layout, AVSampleFormat(frame->format),
                                        frame->sample_rate, 0, nullptr) < 0
                    || swr_init(swr) < 0) {
                    ijk_log(IJK_LOG_ERROR, "[ijkwin][audio] resampler set-up failed");
                    swr_free(&swr);
                    av_frame_unref(frame.get());
                    break;
                }
                out.open(frame->sample_rate, outChannels);
            }
            // An upper bound per channel, including samples the resampler still holds; swr_convert
            // returns the real number, also per channel.
            const int maxOut = swr_get_out_samples(swr, frame->nb_samples);
            samples.resize(size_t(std::max(0, maxOut)) * outChannels);
            uint8_t *dst = reinterpret_cast<uint8_t *>(samples.data());
            const int got = swr_convert(swr, &dst, maxOut,
                                        const_cast<const uint8_t **>(frame->extended_data),
                                        frame->nb_samples);
            const int rate = frame->sample_rate;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                m_lastAudioPts = frame->best_effort_timestamp * tb;
            else if (got > 0)
                m_lastAudioPts = m_lastAudioPts + double(got) / rate;
            const double startPts = m_lastAudioPts;
            av_frame_unref(frame.get());
            if (got <= 0)
                continue;
            const float gain = m_volume / 100.f;
            // At full volume the samples go out untouched. Below it the gain is under 1, so the
            // product fits 16 bits: 20000 at volume 50 becomes 10000.
            if (gain < 0.999f) {
                for (size_t i = 0; i < size_t(got) * outChannels; ++i)
                    samples[i] = int16_t(std::lrint(samples[i] * gain));
            }
            out.write(samples.data(), size_t(got));
            const long long latency = out.latencyUs();
            // The block has been written to its end, but the last stretch, as long as the latency,
            // isn't heard yet. A 960-sample block at 48000 Hz starting at 10.0 s ends at 10.02;
            // with 200 ms of latency, 9.82 s is being heard now.
            setAudioClock(startPts + double(got) / rate - latency / 1e6, nowUs());
            m_audioOutMs = latency / 1000;
            if (!firstPlayed) {
                firstPlayed = true;
                post(IJK_MSG_AUDIO_RENDERING_START);
            }
        }
    }
    swr_free(&swr);
    av_channel_layout_uninit(&outLayout);
}
