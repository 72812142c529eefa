// The push output's two receiving callbacks: pictures from the video output's thread,
// sound from the audio engine's thread, each encoded and handed to the packet queue.
#include "core/NotifyBridge.h"
#include "core/ffmpeg_compat.h"
#include "core/ffmpeg_output_internal.h"
#include "core/video_output.h"

#include "platform/utility/PerfCounter.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <util/base.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Turns raw pictures and sound blocks into encoded packets in their stream's time base and passes
// them on through queue_packet. The first picture fixes start_timestamp; both streams count their
// pts from it plus the priming delay, so neither path may change that sum alone. Both callbacks
// test encoders_ready, take their own encode mutex and test again, because a release may have
// begun while they waited. The video path also runs the adaptive bitrate before encoding, serves
// keyframe requests, and empties queued video when a drain's keyframe comes out. Sound is
// converted, then collected per track until a full encoder frame is there.
int64_t rescale_ms(uint64_t ms, AVRational to)
{
    // Rounds to the nearest tick, since whole milliseconds seldom hit one exactly: in a time base
    // of 1/30, 33 ms is 0.99 and becomes 1, where rounding down would give 0 and repeat the pts of
    // the picture before.
    return av_rescale_q_rnd(int64_t(ms), AVRational{1, 1000}, to,
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// The audio encoder's first packet stands before its input by the priming samples.
// Both streams start that much later, so that packet is not pushed to zero, which
// would delay all the sound after it.
uint64_t priming_ms(const ffmpeg_data *data)
{
    // Without sound there is no priming to make room for, so the pictures start at zero.
    if (data->num_audio_streams <= 0 || !data->audio_infos || !data->audio_infos[0].ctx)
        return 0;
    // Track 0 stands for all tracks; the delay has to be one value for every stream or they would
    // drift apart.
    const AVCodecContext *a = data->audio_infos[0].ctx;
    if (a->initial_padding <= 0 || a->sample_rate <= 0)
        return 0;
    // Rounds up: 1024 samples at 44100 Hz are 23.2 ms and give 24. With 23 ms, or 1014 samples,
    // the first packet would still lie before zero.
    return (uint64_t(a->initial_padding) * 1000 + uint64_t(a->sample_rate) - 1)
        / uint64_t(a->sample_rate);
}

void rescale_packet(AVPacket *pkt, AVRational from, AVRational to)
{
    // PASS_MINMAX lets the extreme int64 values through unscaled. AV_NOPTS_VALUE is one of them,
    // so a packet without a pts or dts still reads as having none after the conversion.
    const auto rnd = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    pkt->pts = av_rescale_q_rnd(pkt->pts, from, to, rnd);
    pkt->dts = av_rescale_q_rnd(pkt->dts, from, to, rnd);
    pkt->duration = av_rescale_q(pkt->duration, from, to);
}

// Adds one picture to the running window and, once 30 seconds have passed, logs the window and
// starts the next. Failed pictures are counted too, so input_fps can stay level while output_fps
// drops.
void log_encoder_quality(ffmpeg_output *stream, uint64_t encode_ns, int packets, int bytes,
                         bool error)
{
    const uint64_t now = PerfCounter::nanoSeconds();
    if (stream->enc_window_start == 0)
        stream->enc_window_start = now;
    stream->enc_frames += 1;
    stream->enc_sum_ns += encode_ns;
    stream->enc_max_ns = std::max(stream->enc_max_ns, encode_ns);
    stream->enc_packets += uint64_t(packets);
    stream->enc_bytes += uint64_t(bytes);
    if (error)
        stream->enc_error_frames += 1;
    if (now - stream->enc_window_start < 30000000000ULL)
        return;

    // The encoders and the writer share the queue, so its figures are read under the lock. The
    // high-water mark restarts at the present length, not zero, because the packets still waiting
    // belong to the next window as well.
    pthread_mutex_lock(&stream->write_mutex);
    const size_t queue = stream->packets.size();
    const uint32_t highwater = stream->queue_highwater;
    stream->queue_highwater = uint32_t(queue);
    pthread_mutex_unlock(&stream->write_mutex);

    // The video output counts skipped frames from its start; the difference to the last report
    // gives this window's share.
    const uint32_t skippedTotal = stream->video ? video_output_get_skipped_frames(stream->video) : 0;
    const uint32_t skipped = skippedTotal - stream->prev_skipped;
    stream->prev_skipped = skippedTotal;
    const uint32_t cacheHigh = stream->video ? video_output_take_cache_highwater(stream->video) : 0;
    const double secs = double(now - stream->enc_window_start) / 1e9;
    blog(LOG_INFO,
         "[PushQuality][Encoder] input_fps=%.2f output_fps=%.2f encoded_kbps=%.1f target_kbps=%d "
         "encode_avg_ms=%.2f encode_max_ms=%.2f errors=%u queue=%zu queue_highwater=%u "
         "skipped_frames=%u skipped_total=%u cache_highwater=%u commit_mb=%llu",
         double(stream->enc_frames) / secs, double(stream->enc_packets) / secs,
         double(stream->enc_bytes) * 8 / 1000 / secs, int(stream->abr_target_kbps),
         stream->enc_frames ? double(stream->enc_sum_ns) / 1e6 / double(stream->enc_frames) : 0.0,
         double(stream->enc_max_ns) / 1e6, stream->enc_error_frames, queue, highwater, skipped,
         skippedTotal, cacheHigh, (unsigned long long)push_commit_mb());
    stream->enc_sum_ns = 0;
    stream->enc_max_ns = 0;
    stream->enc_frames = 0;
    stream->enc_packets = 0;
    stream->enc_bytes = 0;
    stream->enc_error_frames = 0;
    stream->enc_window_start = now;
}

// Drops every queued video packet ahead of a keyframe that starts over.
void flush_queued_video(ffmpeg_output *stream)
{
    // With no video stream the index is -1, which matches no packet, so nothing is removed.
    const int index = stream->ff_data.video ? stream->ff_data.video->index : -1;
    pthread_mutex_lock(&stream->write_mutex);
    size_t removed = 0;
    auto &q = stream->packets;
    // The predicate frees a packet as it rejects it. Slots behind the kept ones may then hold
    // stale pointers until the erase, so both steps stay under one lock. Sound packets keep their
    // places and order.
    auto keep = std::remove_if(q.begin(), q.end(), [&](AVPacket *p) {
        if (p->stream_index != index)
            return false;
        av_packet_free(&p);
        ++removed;
        return true;
    });
    q.erase(keep, q.end());
    stream->total_dropped += removed;
    const size_t left = q.size();
    const long long span = (long long)queue_span_locked(stream);
    pthread_mutex_unlock(&stream->write_mutex);
    blog(LOG_WARNING, "[PushABR] action=flush dropped=%zu queue=%zu span_ms=%lld", removed, left,
         span);
}

// Reads one sample as a float around -1 to 1. Formats 1 to 4 are interleaved and 5 to 8 are their
// planar twins, so 6 is read like 2, but from the channel's own plane. Interleaved stereo finds
// channel 1 of frame 3 at index 3 * 2 + 1 = 7. A null plane reads as silence.
float read_sample(const OriginAudioData *block, int format, uint32_t channels, uint32_t ch,
                  uint32_t i)
{
    const bool planar = format >= 5;
    const int base = planar ? format - 4 : format;
    const uint8_t *src = planar ? block->data[ch] : block->data[0];
    const size_t idx = planar ? i : size_t(i) * channels + ch;
    if (!src)
        return 0.f;
    switch (base) {
    case 1: return (float(src[idx]) - 128.f) / 128.f;
    case 2: return float(reinterpret_cast<const int16_t *>(src)[idx]) / 32768.f;
    case 3: return float(double(reinterpret_cast<const int32_t *>(src)[idx]) / 2147483648.0);
    default: return reinterpret_cast<const float *>(src)[idx];
    }
}

void write_sample(uint8_t *dst, int base, size_t idx, float v)
{
    // Float input may go beyond full scale; 1.2 * 32767 is 39320, which does not fit in 16 bits
    // and would wrap into a loud click.
    v = std::clamp(v, -1.f, 1.f);
    switch (base) {
    // Unsigned samples rest at 128, so -1, 0 and 1 become 1, 128 and 255.
    case 1: dst[idx] = uint8_t(std::lrint(v * 127.f) + 128); break;
    case 2: reinterpret_cast<int16_t *>(dst)[idx] = int16_t(std::lrint(v * 32767.f)); break;
    // Computed in double because a float can't hold 2147483647: it rounds to 2147483648, one past
    // the largest int32.
    case 3: reinterpret_cast<int32_t *>(dst)[idx] = int32_t(std::lrint(double(v) * 2147483647.0)); break;
    default: reinterpret_cast<float *>(dst)[idx] = v; break;
    }
}

// The engine hands over its own sample format (16-bit interleaved for the push);
// the encoder takes its own (planar float for FFmpeg's AAC): convert, stereo in and out.
bool convert_block(ffmpeg_data *data, const OriginAudioData *block, uint8_t **planes)
{
    const int inFormat = int(block->format);
    // At least one channel, so that inChannels - 1 below can't wrap around.
    const uint32_t inChannels = std::max<uint32_t>(1, audio_channels_of(block->speakers));
    if (inFormat < 1 || inFormat > 8)
        return false;
    const int out = data->audio_format;
    const bool outPlanar = out >= 5;
    const int outBase = outPlanar ? out - 4 : out;
    const size_t frames = block->frames;
    for (size_t p = 0; p < data->audio_planes; ++p) {
        // The planes point into buffers that the next block reuses, so the caller has to copy the
        // sound out before it converts again.
        data->convert_buffer[p].resize(frames * data->audio_size);
        planes[p] = data->convert_buffer[p].data();
    }
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t ch = 0; ch < 2; ++ch) {
            // A mono block gives its one channel to both sides; of a block with more than two
            // channels the first two are used.
            const float v = read_sample(block, inFormat, inChannels, std::min(ch, inChannels - 1), i);
            if (outPlanar)
                write_sample(planes[ch], outBase, i, v);
            else
                write_sample(planes[0], outBase, size_t(i) * 2 + ch, v);
        }
    }
    return true;
}

// Encodes the one full frame waiting in samples[idx]. The caller holds audio_encode_mutex, which
// also guards the reused AVFrame.
void encode_audio(ffmpeg_output *stream, int idx, AVCodecContext *ctx, size_t block_size,
                  uint64_t timestamp)
{
    ffmpeg_data *data = &stream->ff_data;
    AVFrame *frame = data->aframe[idx];
    char err[AV_ERROR_MAX_STRING_SIZE];
    frame->nb_samples = data->frame_size;
    frame->pts = rescale_ms(timestamp - data->start_timestamp + priming_ms(data), ctx->time_base);
    // The fill call takes one buffer holding all planes one after another, so samples[idx][0] must
    // be the start of a single block. Planar stereo float with 1024 samples needs 4 * 1024 * 2 =
    // 8192 bytes.
    const int total = int(block_size) * data->frame_size * int(data->audio_planes);
    int ret = avcodec_fill_audio_frame(frame, ffcompat::channels_of(ctx), ctx->sample_fmt,
                                       data->samples[idx][0], total, 1);
    if (ret < 0) {
        blog(LOG_WARNING, "encode_audio: avcodec_fill_audio_frame failed: %s",
             av_err_text(ret, err, sizeof(err)));
        return;
    }
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return;
    ret = avcodec_send_frame(ctx, frame);
    if (ret == 0)
        ret = avcodec_receive_packet(ctx, packet);
    // EAGAIN after a frame was taken means that the encoder wants more input before it gives a
    // packet, as at its start, so it is no error.
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        blog(LOG_WARNING, "encode_audio: Error encoding audio: %s",
             av_err_text(ret, err, sizeof(err)));
    if (ret == 0 && packet->size > 0) {
        AVStream *st = data->audio_infos[idx].stream;
        rescale_packet(packet, ctx->time_base, st->time_base);
        packet->stream_index = st->index;
        queue_packet(stream, &packet);
    }
    av_packet_free(&packet);
}

} // namespace

void receive_video(void *handle, video_data *frame)
{
    auto *stream = static_cast<ffmpeg_output *>(handle);
    // Turns calls away cheaply before the lock; the test that counts is the one repeated behind
    // it.
    if (!stream || !frame || !stream->encoders_ready)
        return;
    std::lock_guard<std::mutex> gate(stream->video_encode_mutex);
    ffmpeg_data *data = &stream->ff_data;
    if (!stream->encoders_ready || !data->video)
        return;

    // Must come before ctx is read: it may reopen the encoder and free the old context, and a
    // pointer taken earlier would then dangle.
    adapt_bitrate(stream, int64_t(frame->timestamp));
    if (data->start_timestamp == 0)
        data->start_timestamp = frame->timestamp;

    AVCodecContext *ctx = data->video_ctx;
    char err[AV_ERROR_MAX_STRING_SIZE];
    // The encoder may still hold a reference to the picture sent last. This gives vframe a buffer
    // of its own in that case, so writing the new picture can't alter one still being encoded.
    int ret = av_frame_make_writable(data->vframe);
    if (ret < 0) {
        blog(LOG_WARNING, "receive_video: Error obtaining writable AVFrame: %s",
             av_err_text(ret, err, sizeof(err)));
        return;
    }
    AVFrame *vf = data->vframe;
    if (data->swscale) {
        const uint8_t *src[MAX_AV_PLANES];
        int srcLines[MAX_AV_PLANES];
        for (int i = 0; i < MAX_AV_PLANES; ++i) {
            src[i] = frame->data[i];
            srcLines[i] = int(frame->linesize[i]);
        }
        sws_scale(data->swscale, src, srcLines, 0, data->config.height, vf->data, vf->linesize);
    } else {
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(ctx->pix_fmt);
        for (int p = 0; p < MAX_AV_PLANES && p < AV_NUM_DATA_POINTERS; ++p) {
            if (!frame->data[p] || !vf->data[p])
                break;
            // Planes after the first have fewer rows in subsampled formats: 1080 rows of 4:2:0
            // have 1080 >> 1 = 540 rows of chroma.
            const int rows = p == 0 ? ctx->height : (ctx->height >> desc->log2_chroma_h);
            // The two sides may pad their rows differently, hence a copy row by row with the
            // shorter length, which stays inside both.
            const size_t bytes = std::min<size_t>(frame->linesize[p], size_t(vf->linesize[p]));
            for (int y = 0; y < rows; ++y)
                memcpy(vf->data[p] + size_t(y) * vf->linesize[p],
                       frame->data[p] + size_t(y) * frame->linesize[p], bytes);
        }
    }
    vf->pts = rescale_ms(frame->timestamp - data->start_timestamp + priming_ms(data),
                         ctx->time_base);
    const bool keyRequest = stream->keyframe_request.exchange(false);
    // The frame is reused, so the type is set back to NONE when no keyframe is asked for;
    // otherwise one request would make all later pictures keyframes.
    vf->pict_type = keyRequest ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

    const uint64_t t0 = PerfCounter::nanoSeconds();
    bool accepted = false;
    int packets = 0;
    int bytes = 0;
    // Sends the picture once and takes out packets until the encoder has none left. If the encoder
    // is full (EAGAIN on sending), a packet is received first and the same picture is offered
    // again.
    for (;;) {
        if (!accepted) {
            ret = avcodec_send_frame(ctx, vf);
            if (ret == 0)
                accepted = true;
            else if (ret != AVERROR(EAGAIN))
                break;
        }
        ret = avcodec_receive_packet(ctx, data->vpacket);
        if (ret < 0)
            break;
        if (data->vpacket->size <= 0) {
            av_packet_unref(data->vpacket);
            continue;
        }
        AVPacket *pkt = av_packet_alloc();
        if (!pkt) {
            av_packet_unref(data->vpacket);
            break;
        }
        // Moves the data out of the shared vpacket, which is then empty for the next receive, into
        // a packet that can live on in the queue.
        av_packet_move_ref(pkt, data->vpacket);
        rescale_packet(pkt, ctx->time_base, data->video->time_base);
        pkt->stream_index = data->video->index;
        const bool key = pkt->flags & AV_PKT_FLAG_KEY;
        // The stream header was written with the first encoder's parameters. Once an encoder has
        // been reopened, keyframes carry the present extradata, so that the muxer and the viewer
        // can follow the change.
        if (stream->abr_reopens > 0 && key && ctx->extradata_size > 0) {
            uint8_t *side = av_packet_new_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA,
                                                    size_t(ctx->extradata_size));
            if (side)
                memcpy(side, ctx->extradata, size_t(ctx->extradata_size));
        }
        packets += 1;
        bytes += pkt->size;
        stream->total_encoded_video_bytes += uint64_t(pkt->size);
        // A drain waits for its keyframe, since later pictures refer back to dropped ones
        // otherwise. The flush comes before the keyframe is queued, or it would be dropped too.
        if (stream->abr_drain_pending && key) {
            stream->abr_drain_pending = false;
            flush_queued_video(stream);
        }
        queue_packet(stream, &pkt);
        av_packet_free(&pkt);
    }
    const uint64_t encodeNs = PerfCounter::nanoSeconds() - t0;

    // EAGAIN is the normal end here: the picture was taken and the output is drained.
    if (accepted && (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)) {
        stream->consecutive_encode_errors = 0;
        data->total_frames += 1;
        log_encoder_quality(stream, encodeNs, packets, bytes, false);
        return;
    }
    // The picture that should have become the keyframe was not taken, so the request is handed on
    // to the next one.
    if (!accepted && keyRequest)
        stream->keyframe_request = true;
    blog(LOG_WARNING, "receive_video: Error encoding video: %s", av_err_text(ret, err, sizeof(err)));
    stream->consecutive_encode_errors += 1;
    // Tested for equality so that a run of failures is told once: at 30 fps on the 90th in a row
    // and not on the 91st. A success sets the count back to zero.
    if (stream->consecutive_encode_errors == 3 * data->config.frame_rate) {
        blog(LOG_ERROR, "[PushEncoder] failing for %us: %s", 3u, err);
        NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::EncodeFault, "视频编码异常，观众可能看不到画面");
    }
    log_encoder_quality(stream, encodeNs, packets, bytes, true);
}

void receive_audio(void *handle, size_t mix, OriginAudioData *block)
{
    auto *stream = static_cast<ffmpeg_output *>(handle);
    if (!stream || !block || !stream->encoders_ready)
        return;
    std::lock_guard<std::mutex> gate(stream->audio_encode_mutex);
    ffmpeg_data *data = &stream->ff_data;
    if (!stream->encoders_ready || !data->audio_infos || mix >= kAudioMixes)
        return;
    if (!(data->audio_mix_mask & (1 << mix)))
        return;
    // The track is the number of enabled mixes below this one: with mask 5 (mixes 0 and 2), mix 2
    // goes to track 1.
    int track = 0;
    for (size_t i = 0; i < mix; ++i)
        if (data->audio_mix_mask & (1 << i))
            ++track;
    if (track >= data->num_audio_streams)
        return;

    const uint64_t start = data->start_timestamp;
    if (start != 0) {
        // Besides being too early to hear, such a block would make the unsigned difference to the
        // start wrap around in encode_audio.
        if (block->timestamp < start)
            return;
    } else if (data->video) {
        return; // sound starts with the first picture
    }

    uint8_t *planes[MAX_AV_PLANES] = {};
    if (!convert_block(data, block, planes))
        return;
    // Blocks and encoder frames differ in length, so the rest is kept for the next call. With
    // blocks of 441 and frames of 1024, the third block brings 1323: one frame goes out and 299
    // samples stay.
    for (size_t p = 0; p < data->audio_planes; ++p)
        circlebuf_push_back(&data->excess_frames[track][p], planes[p],
                            size_t(block->frames) * data->audio_size);

    AVCodecContext *ctx = data->audio_infos[track].ctx;
    const size_t frameBytes = size_t(data->frame_size) * data->audio_size;
    // Looking at plane 0 is enough, as all planes of a track are filled and emptied by equal
    // amounts.
    while (data->excess_frames[track][0].size >= frameBytes) {
        for (size_t p = 0; p < data->audio_planes; ++p)
            circlebuf_pop_front(&data->excess_frames[track][p], data->samples[track][p],
                                frameBytes);
        encode_audio(stream, track, ctx, data->audio_size, block->timestamp);
    }
}
