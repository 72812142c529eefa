// The push output's handle, settings, start and teardown.
#include "core/NotifyBridge.h"
#include "core/ffmpeg_output_internal.h"
#include "core/video_output.h"

#include "platform/utility/PerfCounter.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <util/base.h>
#include <util/bmem.h>

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

void push_event::signal()
{
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
    cond.notify_all();
}

bool push_event::test()
{
    std::lock_guard<std::mutex> lock(mutex);
    const bool was = signalled;
    signalled = false;
    return was;
}

bool push_event::wait_ms(uint64_t ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled; });
    const bool was = signalled;
    signalled = false;
    return was;
}

namespace {

// Largest bitrate (kbps) whose bits per second still fit the encoders' int fields.
constexpr int kMaxKbps = 1000000;

const char *setting(ffmpeg_output *stream, const char *key)
{
    auto it = stream->settings.find(key);
    return it == stream->settings.end() ? nullptr : it->second.c_str();
}

// A leading decimal number (blanks and a sign allowed, the rest ignored); fallback
// when the key is absent or holds no number in the 32-bit range.
int setting_int(ffmpeg_output *stream, const char *key, int fallback)
{
    const char *v = setting(stream, key);
    if (!v)
        return fallback;
    errno = 0;
    char *end = nullptr;
    const long long n = strtoll(v, &end, 10);
    if (end == v || errno == ERANGE || n < INT_MIN || n > INT_MAX)
        return fallback;
    return int(n);
}

bool push_connect(ffmpeg_output *stream)
{
    push_output_config config;
    const char *url = setting(stream, "url");
    config.url = url ? url : "";
    const char *fmtName = setting(stream, "format_name");
    config.format_name = fmtName ? fmtName : "flv";
    config.video_bitrate = setting_int(stream, "video_bitrate", 1280);
    if (config.video_bitrate == 0)
        config.video_bitrate = 1600;
    config.audio_bitrate = setting_int(stream, "audio_bitrate", 128);
    if (config.audio_bitrate == 0)
        config.audio_bitrate = 128;
    // Bits per second must fit the encoders' fields: kbps × 1000 in an int.
    config.video_bitrate = std::clamp(config.video_bitrate, 1, kMaxKbps);
    config.audio_bitrate = std::clamp(config.audio_bitrate, 1, kMaxKbps);
    config.frame_rate = std::clamp(setting_int(stream, "frame_rate", 25), 1, 120);
    config.gop_size = setting_int(stream, "gop_size", config.frame_rate * 2);
    const char *venc = setting(stream, "video_encoder");
    config.video_encoder = venc ? venc : "h264_mf";
    const char *aenc = setting(stream, "audio_encoder");
    config.audio_encoder = aenc ? aenc : "libfdk_aac";
    config.video_settings = setting(stream, "video_settings");
    config.audio_settings = setting(stream, "audio_settings");
    config.scale_width = setting_int(stream, "scale_width", 0);
    config.scale_height = setting_int(stream, "scale_height", 0);
    config.width = setting_int(stream, "width", 1920);
    config.height = setting_int(stream, "height", 1080);

    const char *format = setting(stream, "format");
    if (!format || strcmp(format, "NV12") == 0) {
        config.format = AV_PIX_FMT_NV12;
    } else if (strcmp(format, "YV12") == 0) {
        config.format = AV_PIX_FMT_YUV420P;
    } else if (strcmp(format, "UYVY") == 0) {
        config.format = AV_PIX_FMT_UYVY422;
    } else if (strcmp(format, "RGBA") == 0) {
        config.format = AV_PIX_FMT_RGBA;
    } else {
        blog(LOG_DEBUG, "invalid pixel format used for FFmpeg output");
        return false;
    }

    config.audio_tracks = 1;
    config.audio_mix_mask = 1;
    config.color_range = AVCOL_RANGE_MPEG;
    config.color_primaries = AVCOL_PRI_BT709;
    config.color_trc = AVCOL_TRC_BT709;
    config.colorspace = AVCOL_SPC_BT709;
    if (config.scale_width == 0)
        config.scale_width = config.width;
    if (config.scale_height == 0)
        config.scale_height = config.height;

    // Tests run the reconnect schedule and the outage notices short.
    push_reconnect_timings timings;
    auto ms = [stream](const char *key, uint64_t fallback) {
        return uint64_t(std::max(0, setting_int(stream, key, int(fallback))));
    };
    timings.first_pause_ms = ms("reconnect_first_pause_ms", timings.first_pause_ms);
    timings.longest_pause_ms = ms("reconnect_longest_pause_ms", timings.longest_pause_ms);
    timings.ask_after_ms = ms("outage_ask_ms", timings.ask_after_ms);
    timings.lost_after_ms = ms("outage_lost_ms", timings.lost_after_ms);
    stream->reconnect = push_reconnect_policy(timings);

    const char *abr = setting(stream, "adaptive_bitrate");
    stream->abr_enabled = !abr || strcmp(abr, "1") == 0;
    stream->abr_target_kbps = config.video_bitrate;
    stream->abr_min_kbps = config.video_bitrate;
    stream->abr_probe_wait = 10000;
    stream->abr_floor_kbps = std::min(
        config.video_bitrate,
        std::max(300, int((int64_t(config.scale_width) * config.scale_height) / 4000)));

    const char *pixName = av_get_pix_fmt_name(config.format);
    blog(LOG_INFO,
         "[PushConfig] endpoint=%s encoder_requested=%s size=%dx%d scale=%dx%d fps=%d gop=%d "
         "video_kbps=%d audio_kbps=%d pixel_format=%s abr=%d abr_floor_kbps=%d",
         redact_endpoint(config.url).c_str(), venc ? venc : "(NULL)", config.width,
         config.height, config.scale_width, config.scale_height, config.frame_rate,
         config.gop_size, config.video_bitrate, config.audio_bitrate,
         pixName ? pixName : "(NULL)", int(stream->abr_enabled), stream->abr_floor_kbps);

    // The encoder is fed the video output's frames as they are: a different size
    // would read past the source planes.
    if (stream->video) {
        const video_output_info *vi = video_output_get_info(stream->video);
        if (vi && (int(vi->width) != config.width || int(vi->height) != config.height)) {
            push_log_error(LOG_ERROR, &stream->ff_data,
                           "Failed to open video codec: source %dx%d differs from video output "
                           "%ux%u",
                           config.width, config.height, vi->width, vi->height);
            NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "无法打开视频编码器");
            return false;
        }
    }

    if (!ffmpeg_data_init(&stream->ff_data, &config))
        return false;

    stream->initialized = true;
    stream->start_time_ns = PerfCounter::nanoSeconds();
    stream->encoders_ready = true;

    if (pthread_create(&stream->write_thread, nullptr, packet_writer_thread, stream) != 0) {
        push_log_error(LOG_ERROR, &stream->ff_data,
                       "ffmpeg_output_start: failed to create write thread.");
        ffmpeg_deactivate(stream, false);
        return false;
    }
    stream->write_thread_created = true;
    stream->active = true;
    return true;
}

// Stops the encoders being fed, then waits for a callback in flight.
void close_encoder_gate(ffmpeg_output *stream)
{
    stream->encoders_ready = false;
    std::lock_guard<std::mutex> v(stream->video_encode_mutex);
    std::lock_guard<std::mutex> a(stream->audio_encode_mutex);
}

void *start_thread(void *param)
{
    auto *stream = static_cast<ffmpeg_output *>(param);
    blog(LOG_INFO, "begin start_thread");
    if (!push_connect(stream)) {
        const int reason = stream->ff_data.start_failure;
        if (!stream->initialized && !stream->summary_logged) {
            // A failed start still ends with a summary, so the failure is on record.
            close_encoder_gate(stream);
            const char *err = stream->ff_data.last_error;
            std::string copy = err ? err : "none";
            ffmpeg_data_release(&stream->ff_data);
            note_summary_video_counts(stream);
            log_push_summary(stream, 0, copy.c_str());
        }
        if (!stream->stopping) {
            blog(LOG_ERROR, "[PushStart] result=failed reason=%d", reason);
            NotifyBridge::postStartFailure("推流启动失败，请重新开播！", reason);
        }
    }
    return nullptr;
}

void *teardown_thread(void *param)
{
    ffmpeg_output_destroy(param);
    return nullptr;
}

} // namespace

void ffmpeg_deactivate(ffmpeg_output *stream, bool close_video)
{
    note_summary_video_counts(stream);
    if (close_video && stream->video) {
        video_output_close(stream->video);
        stream->video = nullptr;
    }
    if (!stream->initialized)
        return;
    const uint64_t duration_ms =
        stream->start_time_ns ? (PerfCounter::nanoSeconds() - stream->start_time_ns) / 1000000
                              : 0;
    stream->initialized = false;
    if (stream->write_thread_created) {
        stream->stop_event.signal();
        sem_post(&stream->write_sem);
        pthread_join(stream->write_thread, nullptr);
        stream->write_thread_created = false;
        stream->active = false;
        blog(LOG_INFO, "ffmpeg_deactivate:pthread join, write thread stopped");
    }
    // Read only once the writer is gone: it replaces and frees the last error while it
    // reconnects.
    const std::string last_error =
        stream->ff_data.last_error ? stream->ff_data.last_error : "none";
    // The gate closes first: a callback in flight could otherwise queue a packet into
    // the queue just emptied, and nothing would free it.
    close_encoder_gate(stream);
    pthread_mutex_lock(&stream->write_mutex);
    for (AVPacket *p : stream->packets)
        av_packet_free(&p);
    std::vector<AVPacket *>().swap(stream->packets);
    pthread_mutex_unlock(&stream->write_mutex);

    stream->summary_frames = stream->ff_data.total_frames;
    ffmpeg_data_release(&stream->ff_data);
    log_push_summary(stream, duration_ms, last_error.c_str());
}

void *ffmpeg_output_create()
{
    blog(LOG_INFO, "ffmpeg_output_create commit_mb=%llu", (unsigned long long)push_commit_mb());
    // FFmpeg's callback stays the core log's (core_log.h): it hands the push's lines to
    // av_log_to_blog and the preview player's to the player's own log.
    av_log_set_level(AV_LOG_WARNING);

    auto *stream = new ffmpeg_output;
    if (pthread_mutex_init(&stream->write_mutex, nullptr) != 0) {
        delete stream;
        return nullptr;
    }
    if (sem_init(&stream->write_sem, 0, 0) != 0) {
        pthread_mutex_destroy(&stream->write_mutex);
        delete stream;
        return nullptr;
    }
    return stream;
}

void ffmpeg_output_set_video_output(void *handle, video_output *output)
{
    if (handle)
        static_cast<ffmpeg_output *>(handle)->video = output;
}

void ffmpeg_output_set_setting(void *handle, const char *key, const char *value)
{
    if (!handle || !key || !value)
        return;
    static_cast<ffmpeg_output *>(handle)->settings[key] = value;
}

bool ffmpeg_output_start(void *handle)
{
    auto *stream = static_cast<ffmpeg_output *>(handle);
    if (!stream || stream->start_thread_created)
        return false;
    stream->stopping = false;
    stream->total_bytes = 0;
    if (pthread_create(&stream->start_thread, nullptr, start_thread, stream) != 0)
        return false;
    stream->start_thread_created = true;
    return true;
}

bool ffmpeg_output_active(const void *handle)
{
    return handle && static_cast<const ffmpeg_output *>(handle)->active;
}

void ffmpeg_output_stop(void *handle)
{
    blog(LOG_INFO, "ffmpeg_output_stop");
    auto *stream = static_cast<ffmpeg_output *>(handle);
    if (!stream || stream->stopping.exchange(true))
        return;
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attr, teardown_thread, stream) != 0) {
        // No thread: tear down here rather than leak the handle and its threads.
        blog(LOG_WARNING, "ffmpeg_output_stop: teardown thread not created, tearing down inline");
        ffmpeg_output_destroy(stream);
    }
    pthread_attr_destroy(&attr);
}

void *ffmpeg_output_destroy(void *handle)
{
    auto *stream = static_cast<ffmpeg_output *>(handle);
    if (!stream)
        return nullptr;
    stream->stopping = true;
    if (stream->start_thread_created)
        pthread_join(stream->start_thread, nullptr);
    ffmpeg_deactivate(stream, true);
    stream->settings.clear();
    pthread_mutex_destroy(&stream->write_mutex);
    sem_destroy(&stream->write_sem);
    delete stream;
    // The encoder's frames, the packets and the video cache went back to the allocator,
    // which keeps them for the next allocation of their size; between shows nothing asks
    // for them, so they go back to the system (every arena's free pages, not only the top).
    malloc_trim(0);
    blog(LOG_INFO, "ffmpeg_output_destroy over commit_mb=%llu",
         (unsigned long long)push_commit_mb());
    return nullptr;
}

void ffmpeg_output_push_url_change(void *handle, const char *url)
{
    blog(LOG_INFO, "ffmpeg_output_push_url_change");
    auto *stream = static_cast<ffmpeg_output *>(handle);
    if (!stream || !url || !*url || !stream->active)
        return;
    pthread_mutex_lock(&stream->write_mutex);
    stream->pending_url = url;
    pthread_mutex_unlock(&stream->write_mutex);
    sem_post(&stream->write_sem);
}
