// Reconnect with back-off, endpoint change, adaptive bitrate and the push summary.
#include "core/NotifyBridge.h"
#include "core/ffmpeg_output_internal.h"
#include "core/video_output.h"

#include "platform/utility/PerfCounter.h"

#include <util/base.h>
#include <util/bmem.h>

#include <algorithm>
#include <string>

namespace {

// Keeps the push going over a poor network, from two threads. The writer thread runs the reconnect
// loop and the reset after an outage; the video-io thread adapts the bitrate ahead of each
// picture, behind video_encode_mutex. They meet in outage_seq, which is odd during an outage and
// even outside one, so the bitrate side also notices an outage that came and went between two
// looks. Queue length and bytes sent tell it when to lower the rate, and a long calm when to raise
// it; both go through apply_video_bitrate. The last two functions gather and log the push's
// totals.
const char kReconnecting[] = "网络异常，正在重连中";
const char kLost[] = "网络异常，请重新开播！";

// What the streamer is told of an attempt that failed outage_ms into the outage.
void tell_failed_attempt(ffmpeg_output *stream, uint64_t outage_ms)
{
    // is_lost picks the text and level of the log line; the notice is chosen separately below, so
    // an attempt can be logged without bothering the streamer again.
    const bool lost = stream->reconnect.is_lost(outage_ms);
    push_log_error(lost ? LOG_ERROR : LOG_WARNING, &stream->ff_data, "%s",
                   lost ? kLost : kReconnecting);
    switch (stream->reconnect.notice_after_failure(outage_ms)) {
    case push_outage_notice::lost:
        NotifyBridge::postError(NoticeLevel::Fatal, NoticeCode::NetworkLost, kLost);
        break;
    case push_outage_notice::ask_to_keep:
        NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Reconnecting, kReconnecting);
        break;
    case push_outage_notice::reconnecting:
        NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, kReconnecting);
        break;
    case push_outage_notice::none: break;
    }
}

// Swapping under the lock leaves the shared string empty, so an address handed over is taken once.
// An empty result means that none was waiting.
std::string take_pending_url(ffmpeg_output *stream)
{
    pthread_mutex_lock(&stream->write_mutex);
    std::string url;
    url.swap(stream->pending_url);
    pthread_mutex_unlock(&stream->write_mutex);
    return url;
}

} // namespace

// Tries until the output is open again and returns false only when the push is stopping. There is
// no limit on attempts: even after the loss was announced the loop goes on.
bool push_reconnect(ffmpeg_output *stream, const std::string &new_url)
{
    ffmpeg_data *data = &stream->ff_data;
    std::string endpoint = new_url;
    for (;;) {
        // Only the step from even to odd marks a new outage; further attempts leave the number
        // alone.
        if (stream->outage_seq % 2 == 0)
            stream->outage_seq += 1;
        // The count lives in the stream, not in this call. If a link opens and breaks before
        // end_of_outage_reset ran, the next call goes on with the longer waits and the same outage
        // start.
        stream->reconnect_attempt += 1;
        stream->total_reconnects += 1;
        const uint64_t now = PerfCounter::nanoSeconds();
        if (stream->reconnect_attempt == 1)
            stream->outage_start_ns = now;
        // The first attempt is made at once. Later ones wait on the stop event instead of
        // sleeping, so a stop ends the wait early.
        if (stream->reconnect_attempt >= 2) {
            stream->stop_event.wait_ms(stream->reconnect.delay_ms(stream->reconnect_attempt));
            if (stream->stopping)
                return false;
        }
        // Such formats manage their own connection and have no pb to close and open here.
        if (data->output->oformat->flags & AVFMT_NOFILE)
            return true;
        avio_closep(&data->output->pb);

        // An address handed over while the old one is dead is the one to try next.
        std::string newer = take_pending_url(stream);
        if (!newer.empty())
            endpoint.swap(newer);
        if (!endpoint.empty()) {
            // config.url points into the string kept in settings, and assigning to that string may
            // move its characters, so the pointer is taken again right after. Clearing endpoint
            // lets later attempts reuse the stored address.
            stream->settings["url"] = endpoint;
            data->config.url = stream->settings["url"].c_str();
            endpoint.clear();
        }

        data->header_written = false;
        if (open_muxer_output(data, true)) {
            size_t queued;
            pthread_mutex_lock(&stream->write_mutex);
            queued = stream->packets.size();
            // Pictures queued for the old link may refer to ones the new link never carried, so
            // the writer has to begin at a keyframe. The request further down brings one soon, not
            // just at the next regular interval.
            stream->await_keyframe = true;
            pthread_mutex_unlock(&stream->write_mutex);
            blog(LOG_INFO,
                 "[PushReconnect] attempt=%u total_attempts=%u result=success endpoint=%s "
                 "queue=%zu",
                 stream->reconnect_attempt, stream->total_reconnects.load(),
                 redact_endpoint(data->config.url).c_str(), queued);
            // The attempt count and the outage start stay as they are: an open link is not yet
            // proof of a working one, and the outage ends in end_of_outage_reset.
            stream->consecutive_write_errors = 0;
            stream->keyframe_request = true;
            return true;
        }

        const uint64_t outage = (PerfCounter::nanoSeconds() - stream->outage_start_ns) / 1000000;
        tell_failed_attempt(stream, outage);
        size_t queued;
        pthread_mutex_lock(&stream->write_mutex);
        queued = stream->packets.size();
        pthread_mutex_unlock(&stream->write_mutex);
        blog(LOG_WARNING,
             "[PushReconnect] attempt=%u total_attempts=%u result=failed outage_ms=%llu queue=%zu",
             stream->reconnect_attempt, stream->total_reconnects.load(),
             (unsigned long long)outage, queued);
        // A stop that came during the attempt ends the loop here, without counting another
        // attempt.
        if (stream->stopping)
            return false;
    }
}

void end_of_outage_reset(ffmpeg_output *stream)
{
    stream->consecutive_write_errors = 0;
    stream->reconnect_attempt = 0;
    stream->outage_start_ns = 0;
    // Adds one only when the number is odd, so calling this without an outage doesn't fake the
    // start of one.
    if (stream->outage_seq % 2 == 1)
        stream->outage_seq += 1;
    stream->reconnect.reset();
    // Written only when set: the teardown reads it while the writer may still run.
    if (stream->ff_data.last_error) {
        bfree(stream->ff_data.last_error);
        stream->ff_data.last_error = nullptr;
    }
}

// Opens the new encoder before freeing the old one, so a failure leaves the push running with the
// old. A success counts in abr_reopens, which makes receive_video attach the new parameters to
// keyframes. Needs video_encode_mutex, since video_ctx is replaced.
bool reopen_video_encoder(ffmpeg_output *stream, int kbps)
{
    ffmpeg_data *data = &stream->ff_data;
    const uint64_t t0 = PerfCounter::nanoSeconds();
    char err[AV_ERROR_MAX_STRING_SIZE] = "ok";
    AVCodecContext *ctx = make_video_encoder_context(data, kbps);
    int ret = ctx ? open_video_encoder(data, ctx) : AVERROR(ENOMEM);
    const bool ok = ret == 0;
    if (ok) {
        avcodec_free_context(&data->video_ctx);
        data->video_ctx = ctx;
        stream->abr_reopens += 1;
    } else {
        avcodec_free_context(&ctx);
        av_err_text(ret, err, sizeof(err));
    }
    blog(LOG_WARNING, "[PushABR] action=reopen to=%d result=%s ms=%llu", kbps, err,
         (unsigned long long)((PerfCounter::nanoSeconds() - t0) / 1000000));
    return ok;
}

void apply_video_bitrate(ffmpeg_output *stream, int kbps, int64_t now_ms)
{
    ffmpeg_data *data = &stream->ff_data;
    // abr_reopen_mode says how a new rate reaches the encoder: 0 sets it on the open context, 1
    // reopens the encoder for every change, 2 means that a reopen failed and none is tried again.
    // h264_amf goes to 1 at its first change.
    if (stream->abr_reopen_mode == 0 && data->vencoder_name == "h264_amf")
        stream->abr_reopen_mode = 1;
    if (stream->abr_reopen_mode == 1 && !reopen_video_encoder(stream, kbps))
        stream->abr_reopen_mode = 2;
    // Read after the possible reopen, which frees the former context.
    AVCodecContext *ctx = data->video_ctx;
    const int64_t rate = int64_t(kbps) * 1000;
    ctx->bit_rate = rate;
    // Equal upper and lower limits ask for a constant rate. The buffer holds one second and starts
    // half full: 2500 kbps gives 2500000 bits and 1250000 at the start.
    ctx->rc_max_rate = rate;
    ctx->rc_min_rate = rate;
    ctx->rc_buffer_size = int(rate);
    ctx->rc_initial_buffer_occupancy = int(rate / 2);
    stream->abr_target_kbps = kbps;
    stream->abr_last_change = now_ms;
    stream->abr_min_kbps = std::min(stream->abr_min_kbps, kbps);
    const std::string text = std::to_string(kbps);
    NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Bitrate, text.c_str());
}

void adapt_bitrate(ffmpeg_output *stream, int64_t now)
{
    // The clock is the pictures' timestamp in milliseconds, so this looks at the network about
    // once a second of video however many pictures come.
    if (!stream->abr_enabled || now - stream->abr_last_eval < 1000)
        return;
    stream->abr_last_eval = now;
    const int target = stream->abr_target_kbps;

    if (stream->abr_check_pending) {
        // The first look after a lowered rate just notes the starting point; the encoder's real
        // output is then measured over at least three seconds.
        if (stream->abr_check_start == 0) {
            stream->abr_check_start = now;
            stream->abr_check_encoded = stream->total_encoded_video_bytes;
        } else if (now - stream->abr_check_start >= 3000) {
            stream->abr_check_pending = false;
            // Bytes times 8 over milliseconds is kbps: 1125000 bytes in 3000 ms are 3000 kbps.
            const double encKbps =
                double(stream->total_encoded_video_bytes - stream->abr_check_encoded) * 8
                / double(now - stream->abr_check_start);
            if (encKbps > 1.3 * target) {
                if (!stream->abr_ineffective_warned) {
                    stream->abr_ineffective_warned = true;
                    blog(LOG_WARNING,
                         "[PushABR] action=ineffective encoder=%s target_kbps=%d enc_kbps=%.0f",
                         stream->ff_data.vencoder_name.c_str(), target, encKbps);
                }
                // Reopens if the output stayed nearer to the old rate than to the new one. Lowered
                // from a measured 4000 to a target of 2000, the middle is 3000: 3200 leads to a
                // reopen, 2800 just to the warning.
                if (stream->abr_reopen_mode == 0
                    && 2 * encKbps > target + stream->abr_enc_kbps_at_down)
                    stream->abr_reopen_mode = reopen_video_encoder(stream, target) ? 1 : 2;
            }
        }
    }

    const uint32_t seq = stream->outage_seq;
    // What was measured across an outage says nothing about the link now, so the window, the calm
    // time and a running probe are all dropped. The second half catches an outage still in
    // progress.
    if (seq != stream->abr_outage_seen || seq % 2 == 1) {
        stream->abr_outage_seen = seq;
        stream->abr_down_window_start = 0;
        stream->abr_calm_since = 0;
        stream->abr_probe_kbps = 0;
        return;
    }

    pthread_mutex_lock(&stream->write_mutex);
    const int64_t span = queue_span_locked(stream);
    const size_t queued = stream->packets.size();
    pthread_mutex_unlock(&stream->write_mutex);
    const int capKbps = stream->ff_data.config.video_bitrate;

    // Half a second of waiting packets is a sign of congestion. It ends the calm time, so the rate
    // can't rise, and opens a window to measure what the link really carries.
    if (span >= 500 && queued >= 2) {
        stream->abr_calm_since = 0;
        if (stream->abr_down_window_start == 0) {
            stream->abr_down_window_start = now;
            stream->abr_window_sent = stream->total_bytes;
            stream->abr_window_encoded = stream->total_encoded_video_bytes;
            return;
        }
        const int64_t windowMs = now - stream->abr_down_window_start;
        if (windowMs < 3000)
            return;
        const uint64_t sent = stream->total_bytes - stream->abr_window_sent;
        const double estKbps = double(sent) * 8 / double(windowMs);
        const double encKbps =
            double(stream->total_encoded_video_bytes - stream->abr_window_encoded) * 8
            / double(windowMs);
        // The next window starts here whether or not the rate is lowered, so each estimate rests
        // on fresh figures.
        stream->abr_down_window_start = now;
        stream->abr_window_sent = stream->total_bytes;
        stream->abr_window_encoded = stream->total_encoded_video_bytes;

        // Leaves 15 percent spare and takes off the sound: 750000 bytes in 3000 ms are 2000 kbps,
        // 85 percent is 1700, and with 128 kbps of sound 1572 remain for the picture.
        int to = std::max(stream->abr_floor_kbps,
                          int(estKbps * 0.85) - stream->ff_data.config.audio_bitrate);
        // A failed probe falls back at least to the rate it started from.
        if (stream->abr_probe_kbps != 0)
            to = std::min(to, stream->abr_probe_kbps);
        // Lowering needs more than two seconds of backlog. With nothing sent there is no estimate
        // to go by, and a result at or above the target would not relieve the queue.
        if (!(span > 2000 && sent > 0 && to < target))
            return;
        if (stream->abr_probe_kbps != 0) {
            // Each failed probe doubles the wait before the next, up to five minutes: 10000
            // becomes 20000, and 160000 becomes 300000.
            stream->abr_probe_wait = std::min<int64_t>(stream->abr_probe_wait * 2, 300000);
            blog(LOG_INFO, "[PushABR] action=probe_failed from=%d to=%d retry_ms=%lld", target, to,
                 (long long)stream->abr_probe_wait);
            stream->abr_probe_kbps = 0;
        }
        pthread_mutex_lock(&stream->write_mutex);
        uint64_t queuedBytes = 0;
        for (const AVPacket *p : stream->packets)
            queuedBytes += uint64_t(p->size);
        pthread_mutex_unlock(&stream->write_mutex);
        // How long the backlog takes at the measured speed: 1000000 bytes at 2000 kbps need 4000
        // ms.
        const long long drainMs = estKbps > 0 ? (long long)(double(queuedBytes) * 8 / estKbps) : 0;
        blog(LOG_WARNING,
             "[PushABR] action=down from=%d to=%d cap=%d span_ms=%lld est_kbps=%.0f enc_kbps=%.0f "
             "drain_ms=%lld",
             target, to, capKbps, (long long)span, estKbps, encKbps, drainMs);
        stream->abr_downs += 1;
        stream->abr_bad_kbps = target;
        stream->abr_enc_kbps_at_down = encKbps;
        stream->abr_check_pending = true;
        // Zero makes the check start at the next look, after the new rate has been set.
        stream->abr_check_start = 0;
        apply_video_bitrate(stream, to, now);
        // A lower rate alone won't clear a backlog of over three seconds soon enough.
        // receive_video takes up the request for this same picture and drops the older video once
        // the keyframe comes out.
        if (drainMs > 3000) {
            stream->abr_drain_pending = true;
            stream->keyframe_request = true;
        }
        return;
    }

    stream->abr_down_window_start = 0;
    if (stream->abr_calm_since == 0)
        stream->abr_calm_since = now;
    const int64_t calm = now - stream->abr_calm_since;
    const int64_t sinceChange = now - stream->abr_last_change;
    // The time since the last change counts too, so that a raised rate is tried for ten seconds
    // before the next step.
    if (calm < 10000 || sinceChange < 10000)
        return;
    // The rate that once failed has now held through the calm time, so it stops being a limit and
    // the probe wait goes back to ten seconds.
    if (stream->abr_bad_kbps != 0 && target >= stream->abr_bad_kbps) {
        blog(LOG_INFO, "[PushABR] action=probe_recovered target_kbps=%d bad_kbps=%d", target,
             stream->abr_bad_kbps);
        stream->abr_bad_kbps = 0;
        stream->abr_probe_kbps = 0;
        stream->abr_probe_wait = 10000;
    }
    if (target >= capKbps)
        return;
    int next = std::min(capKbps, int(target * 1.25));
    bool probe = false;
    // Steps are 25 percent until they come near the rate that failed. With 2600 as the bad rate
    // the border is 2470: from 2000 the next step would be 2500, so it becomes a probe to 2200,
    // made only after the longer wait, with 2000 kept to fall back on.
    if (stream->abr_bad_kbps != 0 && next >= 0.95 * stream->abr_bad_kbps) {
        if (calm < stream->abr_probe_wait || sinceChange < stream->abr_probe_wait)
            return;
        probe = true;
        stream->abr_probe_kbps = target;
        next = std::min(capKbps, int(target * 1.1));
    }
    blog(LOG_INFO, "[PushABR] action=up from=%d to=%d cap=%d probe=%d wait_ms=%lld", target, next,
         capKbps, probe ? 1 : 0, (long long)stream->abr_probe_wait);
    stream->abr_ups += 1;
    apply_video_bitrate(stream, next, now);
}

// Copies the counts while the video output still exists, so the summary can be logged after it is
// closed. Without a video output the earlier values stay.
void note_summary_video_counts(ffmpeg_output *stream)
{
    if (!stream->video)
        return;
    stream->summary_skipped = video_output_get_skipped_frames(stream->video);
    stream->summary_repeated = video_output_get_repeated_frames(stream->video);
}

void log_push_summary(ffmpeg_output *stream, uint64_t duration_ms, const char *last_error)
{
    // Everything logged below comes from stored values, so summary_frames and the two copied
    // counts have to be filled in before this call.
    stream->summary_logged = true;
    // skipped: frames the encoder fell behind on; repeated: frames the viewer saw the
    // picture before again, whatever the cause (no new picture in time, a picture made
    // again of what it showed, the skipped frames too).
    blog(LOG_INFO,
         "[PushSummary] duration_ms=%llu total_bytes=%llu video_frames=%lld skipped_frames=%u "
         "repeated_frames=%u reconnects=%u dropped_packets=%llu abr_downs=%u abr_ups=%u "
         "abr_min_kbps=%d abr_reopens=%u last_error=%s",
         (unsigned long long)duration_ms, (unsigned long long)stream->total_bytes.load(),
         (long long)stream->summary_frames, stream->summary_skipped, stream->summary_repeated,
         stream->total_reconnects.load(),
         (unsigned long long)stream->total_dropped.load(), stream->abr_downs, stream->abr_ups,
         stream->abr_min_kbps, stream->abr_reopens, last_error);
}
