#pragma once

// State shared by the push output's files. Not part of the library's interface.

#include "core/ffmpeg_output.h"
#include "core/push_reconnect_policy.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <util/circlebuf.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>
#include <semaphore.h>

constexpr int kMaxAudioTracks = 6;

struct push_output_config
{
    const char *url = nullptr;
    const char *format_name = nullptr;
    int frame_rate = 0;
    int gop_size = 0;
    int video_bitrate = 0;
    int audio_bitrate = 0;
    const char *video_encoder = nullptr;
    const char *audio_encoder = nullptr;
    const char *video_settings = nullptr;
    const char *audio_settings = nullptr;
    int audio_tracks = 0;
    int audio_mix_mask = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVColorRange color_range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries color_primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic color_trc = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
    int scale_width = 0;
    int scale_height = 0;
    int width = 0;
    int height = 0;
};

struct audio_track
{
    AVStream *stream = nullptr;
    AVCodecContext *ctx = nullptr;
};

struct ffmpeg_data
{
    AVStream *video = nullptr;
    AVCodecContext *video_ctx = nullptr;
    audio_track *audio_infos = nullptr;
    const AVCodec *acodec = nullptr;
    const AVCodec *vcodec = nullptr;
    AVFormatContext *output = nullptr;
    SwsContext *swscale = nullptr;

    int64_t total_frames = 0;
    AVFrame *vframe = nullptr;
    AVPacket *vpacket = nullptr;
    int frame_size = 0;

    std::atomic<uint64_t> start_timestamp{0};
    // Per stream: a stream's dts must only rise, but audio may reach the writer after
    // later video was written, and pushing it past that video would put it out of sync.
    // -1 before a stream's first packet. Two packets of one stream never share a dts:
    // in the container's millisecond time base two frames close together would, and
    // a reader takes that as a broken stream.
    int64_t last_written_dts[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

    int audio_format = 0; // engine sample format code of the encoder input
    size_t audio_planes = 0;
    size_t audio_size = 0; // bytes per sample frame per plane
    int num_audio_streams = 0;
    int audio_mix_mask = 0;

    circlebuf excess_frames[kMaxAudioTracks][kAudioMaxPlanes] = {};
    uint8_t *samples[kMaxAudioTracks][kAudioMaxPlanes] = {};
    AVFrame *aframe[kMaxAudioTracks] = {};
    std::vector<uint8_t> convert_buffer[kAudioMaxPlanes]; // engine block in encoder format

    push_output_config config;
    std::string vencoder_name; // encoder name in use ("h264_mf" or a fallback)
    bool header_written = false;
    char *last_error = nullptr;
    int start_failure = 0; // AvErrorEvent::Reason of the first open that failed
};

// An auto-resetting event: wait or test consumes the signal.
struct push_event
{
    std::mutex mutex;
    std::condition_variable cond;
    bool signalled = false;

    void signal();
    bool test();                 // consumes the signal when set
    bool wait_ms(uint64_t ms);   // true when signalled within ms
};

// The push state, grouped by the thread that owns each field. The caller's thread
// starts and stops; the start thread connects; the video-io and audio-io threads
// encode (behind video_encode_mutex and audio_encode_mutex); the writer thread writes
// and reconnects; the teardown runs after the writer stopped and the gate closed.
struct ffmpeg_output
{
    // caller's thread: set before the start, read only while the push runs
    video_output *video = nullptr;
    std::map<std::string, std::string> settings;
    bool start_thread_created = false;
    pthread_t start_thread{};

    // start thread: set while it connects, before the writer and the encoders begin;
    // the teardown reads them once both stopped
    bool initialized = false;
    uint64_t start_time_ns = 0;
    bool write_thread_created = false;
    pthread_t write_thread{};

    // encoders and muxer: the video-io and audio-io threads each behind their encode
    // mutex, the writer thread for the muxer (see ffmpeg_data)
    ffmpeg_data ff_data;

    // any thread
    std::atomic<uint64_t> total_bytes{0};
    std::atomic_bool stopping{false};
    std::atomic_bool active{false};
    sem_t write_sem;
    push_event stop_event;
    std::atomic_bool keyframe_request{false};
    std::atomic<uint32_t> outage_seq{0};
    std::atomic<uint32_t> total_reconnects{0};
    std::atomic<uint64_t> total_dropped{0};
    std::atomic<int32_t> abr_target_kbps{0};

    // Encoders are fed only while ready; release clears it and then takes both
    // locks, so a callback in flight finishes before anything is freed.
    std::atomic_bool encoders_ready{false};
    std::mutex video_encode_mutex;
    std::mutex audio_encode_mutex;

    // under write_mutex: the queue between the encoders and the writer, its figures
    pthread_mutex_t write_mutex;
    std::vector<AVPacket *> packets;
    std::string pending_url;
    bool await_keyframe = false; // after a reconnect, write from a keyframe
    uint32_t queue_highwater = 0;
    bool dropped_no_keyframe = false;
    bool span_entered = false;
    uint64_t span_below_since = 0;
    uint64_t dropped_at_span_entry = 0;

    // writer thread: reconnect
    uint32_t consecutive_write_errors = 0;
    uint32_t reconnect_attempt = 0;
    uint64_t outage_start_ns = 0;
    push_reconnect_policy reconnect; // its timings come from the settings at the start

    // writer thread: network report window
    uint64_t net_window_start = 0;
    uint64_t net_bytes = 0;
    uint64_t net_video_packets = 0;
    uint64_t net_audio_packets = 0;
    uint32_t net_write_errors = 0;

    // video-io thread: encoder errors and report window
    int32_t consecutive_encode_errors = 0;
    uint64_t enc_window_start = 0;
    uint64_t enc_sum_ns = 0;
    uint64_t enc_max_ns = 0;
    uint64_t enc_frames = 0;
    uint64_t enc_packets = 0;
    uint64_t enc_bytes = 0;
    uint32_t enc_error_frames = 0;
    uint32_t prev_skipped = 0;

    // video-io thread: adaptive bitrate (the start thread sets the first values; the
    // teardown's summary reads the counts)
    bool abr_enabled = false;
    int32_t abr_floor_kbps = 0;
    int32_t abr_min_kbps = 0;
    uint32_t abr_downs = 0;
    uint32_t abr_ups = 0;
    int64_t abr_last_eval = 0;
    uint32_t abr_outage_seen = 0;
    uint64_t total_encoded_video_bytes = 0;
    int64_t abr_down_window_start = 0;
    uint64_t abr_window_sent = 0;
    uint64_t abr_window_encoded = 0;
    int64_t abr_calm_since = 0;
    int64_t abr_last_change = 0;
    int32_t abr_bad_kbps = 0;
    int64_t abr_probe_wait = 0;
    int32_t abr_probe_kbps = 0;
    bool abr_drain_pending = false;
    bool abr_check_pending = false;
    int64_t abr_check_start = 0;
    uint64_t abr_check_encoded = 0;
    double abr_enc_kbps_at_down = 0;
    bool abr_ineffective_warned = false;
    int32_t abr_reopen_mode = 0;
    uint32_t abr_reopens = 0;

    // teardown (or a failed start): the push summary
    bool summary_logged = false;
    int64_t summary_frames = 0; // video frames of the push, kept past the release
    // frames the video output skipped (encoding lag) and sent again showing the same
    // picture, read before the video output may be closed
    uint32_t summary_skipped = 0;
    uint32_t summary_repeated = 0;
};

// encoders and muxer
bool ffmpeg_data_init(ffmpeg_data *data, const push_output_config *config);
void ffmpeg_data_release(ffmpeg_data *data);
bool open_muxer_output(ffmpeg_data *data, bool reconnecting);
AVCodecContext *make_video_encoder_context(ffmpeg_data *data, int kbps);
int open_video_encoder(ffmpeg_data *data, AVCodecContext *ctx);
void push_log_error(int level, ffmpeg_data *data, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void av_log_to_blog(void *context, int level, const char *format, va_list args);
bool is_rtmp_address(const char *url);
// Why an open of url failed (AvErrorEvent::Reason), from its result and the lines the
// network protocols logged on this thread while it ran.
int link_failure_reason(int averror);
bool encoder_option_allowed(const char *name, const char *value);
const char *av_err_text(int err, char *buf, size_t size);
uint64_t push_commit_mb();

// queue and write thread
void queue_packet(ffmpeg_output *stream, AVPacket **packet);
size_t enforce_queue_cap(ffmpeg_output *stream);
void *packet_writer_thread(void *param);
int process_packet(ffmpeg_output *stream);
int64_t queue_span_locked(const ffmpeg_output *stream);

// reconnect and adaptive bitrate
bool push_reconnect(ffmpeg_output *stream, const std::string &new_url);
void end_of_outage_reset(ffmpeg_output *stream);
void adapt_bitrate(ffmpeg_output *stream, int64_t now_ms);
void apply_video_bitrate(ffmpeg_output *stream, int kbps, int64_t now_ms);
bool reopen_video_encoder(ffmpeg_output *stream, int kbps);
void note_summary_video_counts(ffmpeg_output *stream);
void log_push_summary(ffmpeg_output *stream, uint64_t duration_ms, const char *last_error);

// lifecycle helper used by the write-thread failure path
void ffmpeg_deactivate(ffmpeg_output *stream, bool close_video);
