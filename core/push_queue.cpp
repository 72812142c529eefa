// The packet queue between the encoders and the network, and the write thread.
#include "core/ffmpeg_output_internal.h"

#include "platform/utility/PerfCounter.h"

#include <util/base.h>
#include <util/platform.h>
#include <util/threading.h>

#include <cerrno>

namespace {

// Holds a copy of the fields to be logged, because queue_packet logs after it has released the
// lock, when the packet itself may already be freed.
struct PacketNote
{
    int stream = 0;
    long long dts = 0;
    long long pts = 0;
};

PacketNote note_of(const AVPacket *p)
{
    return {p->stream_index, (long long)p->dts, (long long)p->pts};
}

// Audio packets usually carry the key flag as well, so the stream index has to match too. Without
// a video stream nothing counts as a keyframe.
bool is_video_key(const ffmpeg_output *stream, const AVPacket *p)
{
    const AVStream *video = stream->ff_data.video;
    return video && p->stream_index == video->index && (p->flags & AV_PKT_FLAG_KEY);
}

} // namespace

// The caller holds write_mutex. queue_packet keeps the queue sorted by dts, so back minus front is
// the whole span and can't be negative; the log lines print it as milliseconds.
int64_t queue_span_locked(const ffmpeg_output *stream)
{
    const auto &q = stream->packets;
    if (q.size() < 2)
        return 0;
    return q.back()->dts - q.front()->dts;
}

// Called with write_mutex held, on each queued packet. One call cuts at most one stretch from the
// front, so the span may still be over 10000 afterwards and the next call cuts again. Returns how
// many packets were freed.
size_t enforce_queue_cap(ffmpeg_output *stream)
{
    auto &q = stream->packets;
    const int64_t span = queue_span_locked(stream);
    if (q.size() < 2 || span <= 10000)
        return 0;
    // Two keyframes are enough to know: the second is where the queue can start again after a cut.
    // With keyframes at 0 and 50, packets 0 to 49 go and 50 becomes the front, so no picture is
    // left without the keyframe it builds on.
    size_t keys[2];
    int found = 0;
    for (size_t i = 0; i < q.size() && found < 2; ++i)
        if (is_video_key(stream, q[i]))
            keys[found++] = i;
    size_t drop = 0;
    if (found == 2) {
        drop = keys[1];
    } else {
        // With fewer than two keyframes a cut costs more, so the queue may grow to 20000 first.
        if (span <= 20000)
            return 0;
        // A single keyframe further back becomes the new front. If it is the front already, or
        // there is none, the older half goes: 9 packets lose 4. The pictures left may then lack
        // their keyframe, hence the request for a new one.
        drop = (found == 1 && keys[0] != 0) ? keys[0] : q.size() / 2;
        stream->dropped_no_keyframe = true;
        stream->keyframe_request = true;
    }
    if (drop == 0)
        return 0;
    // The queue owns its packets, so each is freed before its pointer is erased.
    for (size_t i = 0; i < drop; ++i)
        av_packet_free(&q[i]);
    q.erase(q.begin(), q.begin() + long(drop));
    stream->total_dropped += drop;
    return drop;
}

// Takes ownership: the caller's pointer is null on return, and the packet may already have been
// dropped by the cap.
void queue_packet(ffmpeg_output *stream, AVPacket **packet)
{
    AVPacket *pkt = *packet;
    *packet = nullptr;
    bool entered = false, exited = false;
    PacketNote newNote{}, head{}, tail{};
    int64_t spanBefore = 0;
    uint64_t droppedSinceEntry = 0;

    pthread_mutex_lock(&stream->write_mutex);
    auto &q = stream->packets;
    // Searches from the back, since packets arrive nearly in order. Equal dts stay in arrival
    // order: 20 put into 10, 20, 30 lands behind the first 20.
    size_t pos = q.size();
    while (pos > 0 && q[pos - 1]->dts > pkt->dts)
        --pos;
    q.insert(q.begin() + long(pos), pkt);
    if (q.size() > stream->queue_highwater)
        stream->queue_highwater = uint32_t(q.size());

    // Measured with the new packet in but before the cap cuts, so the log shows the span that led
    // to the drop.
    spanBefore = queue_span_locked(stream);
    // Entering takes more than 20000, leaving takes five seconds in a row at 10000 or less, so a
    // span wavering between the two limits doesn't fill the log. The notes are copied here because
    // the cap below may free these packets.
    if (!stream->span_entered && spanBefore > 20000) {
        stream->span_entered = true;
        stream->dropped_at_span_entry = stream->total_dropped;
        stream->span_below_since = 0;
        entered = true;
        newNote = note_of(pkt);
        head = note_of(q.front());
        tail = note_of(q.back());
    } else if (stream->span_entered && spanBefore > 10000) {
        stream->span_below_since = 0;
    } else if (stream->span_entered) {
        const uint64_t now = PerfCounter::nanoSeconds();
        // Zero means the quiet time hasn't begun; any span above 10000 sets it back to zero and
        // the five seconds start over.
        if (stream->span_below_since == 0) {
            stream->span_below_since = now;
        } else if (now - stream->span_below_since >= 5000000000ULL) {
            stream->span_entered = false;
            exited = true;
            droppedSinceEntry = stream->total_dropped - stream->dropped_at_span_entry;
        }
    }
    const size_t dropped = enforce_queue_cap(stream);
    const long long spanAfter = (long long)queue_span_locked(stream);
    const size_t length = q.size();
    const unsigned long long totalDropped = stream->total_dropped;
    // Read and cleared under the same lock as the cut, so the flag describes this call's drop and
    // isn't reported again by the next one.
    const bool noKeyframe = stream->dropped_no_keyframe;
    stream->dropped_no_keyframe = false;
    pthread_mutex_unlock(&stream->write_mutex);

    if (entered)
        blog(LOG_WARNING,
             "[PushSpan] action=enter span_ms=%lld new=%d/%lld/%lld head=%d/%lld/%lld "
             "tail=%d/%lld/%lld (stream/dts/pts)",
             (long long)spanBefore, newNote.stream, newNote.dts, newNote.pts, head.stream,
             head.dts, head.pts, tail.stream, tail.dts, tail.pts);
    if (exited)
        blog(LOG_WARNING, "[PushSpan] action=exit span_ms=%lld queue=%zu dropped=%llu",
             (long long)spanBefore, length, (unsigned long long)droppedSinceEntry);
    if (dropped > 0)
        blog(noKeyframe ? LOG_ERROR : LOG_WARNING,
             "[PushDrop] reason=%s span_ms=%lld dropped=%zu queue=%zu total_dropped=%llu",
             noKeyframe ? "queue_cap_no_keyframe" : "queue_cap", spanAfter, dropped, length,
             totalDropped);
    // One post per queued packet, also when the cap dropped some. The writer can therefore wake
    // more often than there are packets and must check the queue itself.
    sem_post(&stream->write_sem);
}

// Sends at most one packet. Returns 0 when it was written or there was nothing to send, 1 while
// the queue is held for a keyframe, and FFmpeg's negative code when the write failed.
int process_packet(ffmpeg_output *stream)
{
    pthread_mutex_lock(&stream->write_mutex);
    auto &q = stream->packets;
    size_t cut = 0;
    bool held = false;
    if (stream->await_keyframe) {
        // A new connection starts on a keyframe; what the queue holds before it (the
        // old pictures' tail and their sound) would only decode to garbage or a hole.
        size_t key = 0;
        while (key < q.size() && !is_video_key(stream, q[key]))
            ++key;
        if (key == q.size()) {
            held = true; // the requested keyframe is still being encoded
        } else {
            // With the keyframe at index 12, packets 0 to 11 are freed and counted as dropped, and
            // the keyframe goes out in this same call.
            for (size_t i = 0; i < key; ++i)
                av_packet_free(&q[i]);
            q.erase(q.begin(), q.begin() + long(key));
            stream->total_dropped += key;
            stream->await_keyframe = false;
            cut = key;
        }
    }
    AVPacket *pkt = nullptr;
    if (!held && !q.empty()) {
        pkt = q.front();
        q.erase(q.begin());
    }
    const size_t length = q.size();
    const unsigned long long totalDropped = stream->total_dropped;
    // The packet has left the queue and belongs to this call, so the slow network write runs
    // without the lock and encoders can go on queueing.
    pthread_mutex_unlock(&stream->write_mutex);
    if (cut > 0)
        blog(LOG_WARNING,
             "[PushDrop] reason=reconnect_keyframe dropped=%zu queue=%zu total_dropped=%llu",
             cut, length, totalDropped);
    if (held)
        return 1;
    if (!pkt)
        return 0;
    if (stream->stopping) {
        av_packet_free(&pkt);
        return 0;
    }

    ffmpeg_data *data = &stream->ff_data;
    // Each stream has its own last dts; an index beyond the array shares the last slot instead of
    // writing past the end.
    const size_t slots = sizeof(data->last_written_dts) / sizeof(data->last_written_dts[0]);
    int64_t &lastDts = data->last_written_dts[std::min<size_t>(size_t(std::max(0, pkt->stream_index)),
                                                               slots - 1)];
    if (pkt->dts < 0 || pkt->dts <= lastDts) {
        // The muxer wants rising dts within a stream. After 100, a packet with dts 98 and pts 103
        // is moved by 3 to 101 and 106; moving both keeps the gap between decoding and display.
        const int64_t shift = lastDts + 1 - pkt->dts;
        pkt->dts += shift;
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts += shift;
    }
    lastDts = pkt->dts;

    const int size = pkt->size;
    const bool video = data->video && pkt->stream_index == data->video->index;
    // The queue is in dts order already. The muxer's own interleaving would keep a
    // packet back, and across a reconnect that stale packet would open the new session.
    const int ret = av_write_frame(data->output, pkt);
    // av_write_frame leaves the packet with the caller, so it is freed on success and on failure;
    // the size was read beforehand for the counters.
    av_packet_free(&pkt);

    const uint64_t now = PerfCounter::nanoSeconds();
    if (stream->net_window_start == 0)
        stream->net_window_start = now;
    if (ret == 0) {
        stream->total_bytes += uint64_t(size);
        stream->net_bytes += uint64_t(size);
        if (video)
            stream->net_video_packets += 1;
        else
            stream->net_audio_packets += 1;
    } else {
        stream->net_write_errors += 1;
    }
    // Checked after a write attempt, so a window closes with the first attempt past 30 seconds and
    // the rates divide by its real length: 7,500,000 bytes in 30 s give 2000 kbps. The net_
    // counters restart, the totals run on.
    if (now - stream->net_window_start >= 30000000000ULL) {
        const double secs = double(now - stream->net_window_start) / 1e9;
        blog(LOG_INFO,
             "[PushQuality][Network] bitrate_kbps=%.1f video_fps=%.2f audio_pps=%.2f "
             "write_errors=%u total_bytes=%llu reconnects=%u dropped_packets=%llu",
             double(stream->net_bytes) * 8 / 1000 / secs, double(stream->net_video_packets) / secs,
             double(stream->net_audio_packets) / secs, stream->net_write_errors,
             (unsigned long long)stream->total_bytes.load(), stream->total_reconnects.load(),
             (unsigned long long)stream->total_dropped.load());
        stream->net_window_start = now;
        stream->net_bytes = 0;
        stream->net_video_packets = 0;
        stream->net_audio_packets = 0;
        stream->net_write_errors = 0;
    }
    return ret;
}

void *packet_writer_thread(void *param)
{
    auto *stream = static_cast<ffmpeg_output *>(param);
    os_set_thread_name("push-output: write thread");
    blog(LOG_INFO, "FFmpeg write thread started");
    const int fps = stream->ff_data.config.frame_rate;
    // The backlog kept before anything is sent, about a fifth of a second of video frames: 6
    // packets at 30 fps, 5 if the rate is unknown. It leaves time for a late packet with a lower
    // dts to be sorted in.
    const size_t T = fps > 0 ? size_t(fps / 5) : 5;
    char err[AV_ERROR_MAX_STRING_SIZE];

    for (;;) {
        if (sem_wait(&stream->write_sem) != 0) {
            if (errno == EINTR)
                continue;
            pthread_mutex_lock(&stream->write_mutex);
            const size_t n = stream->packets.size();
            pthread_mutex_unlock(&stream->write_mutex);
            if (n <= T)
                break;
        }
        if (stream->stop_event.test())
            break;

        pthread_mutex_lock(&stream->write_mutex);
        std::string url;
        // Swapping under the lock takes the address and clears it in one step, so one request
        // leads to one reconnect.
        url.swap(stream->pending_url);
        const size_t queued = stream->packets.size();
        pthread_mutex_unlock(&stream->write_mutex);

        if (!url.empty()) {
            if (!push_reconnect(stream, url))
                break;
            continue;
        }
        // This wake-up is used up but its packet stays queued; at 30 fps the sixth packet is the
        // first to trigger a write, and five remain.
        if (queued < T)
            continue;

        const int r = process_packet(stream);
        if (r == 0) {
            end_of_outage_reset(stream);
            continue;
        }
        if (r > 0)
            continue;
        blog(LOG_WARNING, "process_packet: Error writing packet: code=%d,%s", r,
             av_err_text(r, err, sizeof(err)));
        bool reconnect = false;
        // These codes mean the connection itself is gone, so it reconnects at once. Other errors
        // may pass and are given until the third.
        if (r == AVERROR_EOF || r == AVERROR(EPIPE) || r == AVERROR(ECONNRESET)
            || r == AVERROR(ENOTCONN)) {
            stream->consecutive_write_errors = 0;
            reconnect = true;
        } else if (++stream->consecutive_write_errors >= 3) {
            stream->consecutive_write_errors = 0;
            reconnect = true;
        }
        if (reconnect && !push_reconnect(stream, std::string()))
            break;
    }
    stream->active = false;
    blog(LOG_INFO, "FFmpeg write thread stopped");
    return nullptr;
}
