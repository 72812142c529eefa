// Encoders, muxer and connection of the push output, the endpoint redaction and the
// routing of FFmpeg's own log lines.
#include "core/AvErrorEvent.h"
#include "core/NotifyBridge.h"
#include "core/ffmpeg_compat.h"
#include "core/ffmpeg_output_internal.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "platform/utility/TlsTrust.h"

#include <util/base.h>
#include <util/bmem.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The platform encoder names this build plays with FFmpeg's own encoders.
const char *kVideoStandIns[][2] = {{"h264_mf", "libx264"}, {"hevc_mf", "libx265"}};
// The right-hand name is used when FFmpeg does not know the left-hand one, so a build with
// libfdk_aac uses it and one without it gets aac.
const char *kAudioStandIns[][2] = {{"libfdk_aac", "aac"}};

// The name itself is tried first and the table after it: h264_mf gives libx264 on a build that
// lacks h264_mf, and null if libx264 is missing too. n counts table rows, and name must not be
// null.
const AVCodec *find_encoder(const char *name, const char *const (*table)[2], size_t n)
{
    if (const AVCodec *c = avcodec_find_encoder_by_name(name))
        return c;
    for (size_t i = 0; i < n; ++i)
        if (strcmp(table[i][0], name) == 0)
            return avcodec_find_encoder_by_name(table[i][1]);
    return nullptr;
}

const AVCodec *find_video_encoder(const char *name)
{
    return find_encoder(name, kVideoStandIns, sizeof(kVideoStandIns) / sizeof(kVideoStandIns[0]));
}

const AVCodec *find_audio_encoder(const char *name)
{
    return find_encoder(name, kAudioStandIns, sizeof(kAudioStandIns) / sizeof(kAudioStandIns[0]));
}

bool is_stand_in(const std::string &name)
{
    return name == "h264_mf" || name == "hevc_mf";
}

// Options a settings token may set. Anything that names a file (stats, dumps,
// pass logs, quantiser files) is left out on purpose.
const char *kAllowedOptions[] = {
    "b", "maxrate", "minrate", "bufsize", "rc_init_occupancy", "g", "keyint_min", "bf",
    "refs", "threads", "thread_type", "profile", "level", "preset", "tune", "crf", "qp",
    "qmin", "qmax", "sc_threshold", "rc-lookahead", "aq-mode", "aq-strength", "forced-idr",
    "forced_idr", "nal-hrd", "x264-params", "x264opts", "coder", "slices", "weightp",
    "usage", "rc", "quality", "rate_control", "scenario", "hw_encoding", "low_delay_brc",
    "no-scenecut", "zerolatency", "delay", "cq", "spatial-aq", "temporal-aq", "async_depth",
    "look_ahead", "aac_coder", "cutoff", "frame_size", "global_quality", "flags",
};

// Sub-options of x264-params / x264opts that may be set.
const char *kAllowedX264[] = {
    "keyint", "min-keyint", "scenecut", "bframes", "b-adapt", "ref", "rc-lookahead",
    "vbv-maxrate", "vbv-bufsize", "vbv-init", "nal-hrd", "aq-mode", "aq-strength",
    "threads", "sliced-threads", "sync-lookahead", "force-cfr", "filler", "bitrate",
    "crf", "qp", "qpmin", "qpmax", "subme", "me", "merange", "trellis", "deblock",
    "no-mbtree", "mbtree", "weightp", "partitions", "8x8dct", "cabac", "no-cabac",
    "open-gop", "intra-refresh", "slices", "level", "profile", "preset", "tune",
    "psy-rd", "no-psy", "fast-pskip", "no-fast-pskip", "rc-lookahead", "colorprim",
    "transfer", "colormatrix", "range", "keyint-min",
};

// n is the number of elements, not bytes. The whole name must match, including case.
bool in_list(const char *name, const char *const *list, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (strcmp(list[i], name) == 0)
            return true;
    return false;
}

// Applies the name=value tokens of a settings text. True when every token was taken.
bool apply_settings_tokens(AVCodecContext *ctx, const AVCodec *codec, const char *text)
{
    if (!text || !*text)
        return true;
    bool ok = true;
    // strtok_r and the cut at '=' write into the text, so the work is done on a copy and the
    // caller's settings stay whole.
    char *copy = bstrdup(text);
    char *save = nullptr;
    for (char *tok = strtok_r(copy, " \t", &save); tok; tok = strtok_r(nullptr, " \t", &save)) {
        char *eq = strchr(tok, '=');
        // A word without '=' is skipped and does not count as a failure: "bf=0 fast g=50" still
        // returns true if the encoder takes bf and g.
        if (!eq)
            continue;
        *eq = '\0';
        const char *name = tok;
        const char *value = eq + 1;
        // A refused token does not end the loop. Later tokens are still applied, and the false
        // result just tells the caller that something was dropped.
        if (!encoder_option_allowed(name, value)) {
            blog(LOG_WARNING, "[PushEncoder] option not allowed: %s", name);
            ok = false;
            continue;
        }
        // AV_OPT_SEARCH_CHILDREN lets one call reach both the context's general options, such as
        // g, and the encoder's private ones, such as preset. For an encoder without a private
        // class, the tokens count as failed.
        if (!codec->priv_class
            || av_opt_set(ctx, name, value, AV_OPT_SEARCH_CHILDREN) < 0) {
            blog(LOG_WARNING, "Failed to set %s=%s", name, value);
            ok = false;
        }
    }
    bfree(copy);
    return ok;
}

// Works from the chroma shifts of the format. 4:2:0 has 1 and 1 and gives left, or top-left under
// BT.2020; 4:2:2 has 1 and 0 and gives left; 4:4:4 has 0 and 0 and gives centre. Encoder context
// and frame both take their value from here with the same inputs, so they agree.
AVChromaLocation chroma_location(AVPixelFormat fmt, AVColorSpace space)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    if (!desc)
        return AVCHROMA_LOC_UNSPECIFIED;
    const int h = desc->log2_chroma_w;
    const int v = desc->log2_chroma_h;
    if (v == 1)
        return h == 1 ? (space == AVCOL_SPC_BT2020_NCL ? AVCHROMA_LOC_TOPLEFT
                                                      : AVCHROMA_LOC_LEFT)
                      : AVCHROMA_LOC_UNSPECIFIED;
    if (v == 0) {
        if (h == 0)
            return AVCHROMA_LOC_CENTER;
        if (h == 1)
            return AVCHROMA_LOC_LEFT;
    }
    return AVCHROMA_LOC_UNSPECIFIED;
}

// With a name, id just decides whether the video or the audio table is searched; with an empty
// name, FFmpeg's default encoder for id is taken. The new stream belongs to data->output and is
// freed with it, so callers do not free it when a later step fails.
bool add_encoder_stream(ffmpeg_data *data, AVStream **stream, const AVCodec **codec,
                        AVCodecID id, const char *name)
{
    *codec = name && *name ? (id == data->output->oformat->video_codec ? find_video_encoder(name)
                                                                       : find_audio_encoder(name))
                           : avcodec_find_encoder(id);
    if (!*codec) {
        push_log_error(LOG_ERROR, data, "Couldn't find encoder '%s'", avcodec_get_name(id));
        NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "找不到编码器");
        return false;
    }
    *stream = avformat_new_stream(data->output, nullptr);
    if (!*stream) {
        push_log_error(LOG_ERROR, data, "Couldn't create stream for encoder '%s'",
                       avcodec_get_name(id));
        return false;
    }
    (*stream)->id = int(data->output->nb_streams) - 1;
    return true;
}

// Opens the encoder, then builds the frame and packet that go with it. After a failure both are
// null again, so setup_video_stream can call this a second time with another encoder. The context
// is left for the caller to free.
bool prepare_video_encoder(ffmpeg_data *data)
{
    char err[AV_ERROR_MAX_STRING_SIZE];
    const int rc = open_video_encoder(data, data->video_ctx);
    if (rc < 0) {
        push_log_error(LOG_ERROR, data, "Failed to open video codec: %s",
                       av_err_text(rc, err, sizeof(err)));
        return false;
    }
    data->vframe = av_frame_alloc();
    data->vpacket = av_packet_alloc();
    if (!data->vframe || !data->vpacket) {
        push_log_error(LOG_ERROR, data, "Failed to allocate video frame");
        av_frame_free(&data->vframe);
        av_packet_free(&data->vpacket);
        return false;
    }
    AVCodecContext *ctx = data->video_ctx;
    // av_frame_get_buffer works out the planes from format, width and height, so these come first.
    // The format is the encoder's, which can differ from the configured one; setup_video_stream
    // then makes a scaler.
    data->vframe->format = ctx->pix_fmt;
    data->vframe->width = ctx->width;
    data->vframe->height = ctx->height;
    data->vframe->color_range = data->config.color_range;
    data->vframe->color_primaries = data->config.color_primaries;
    data->vframe->color_trc = data->config.color_trc;
    data->vframe->colorspace = data->config.colorspace;
    data->vframe->chroma_location = chroma_location(ctx->pix_fmt, data->config.colorspace);
    const int ret = av_frame_get_buffer(data->vframe, 32);
    if (ret < 0) {
        push_log_error(LOG_ERROR, data, "Failed to allocate vframe: %s",
                       av_err_text(ret, err, sizeof(err)));
        NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "视频帧内存分配失败");
        av_frame_free(&data->vframe);
        av_packet_free(&data->vpacket);
        return false;
    }
    // Must follow the opening of the encoder, which fills in extradata; the muxer builds its
    // header from codecpar.
    avcodec_parameters_from_context(data->video->codecpar, ctx);
    return true;
}

// Falls back to h264_mf at two points: before the stream exists, if the configured name cannot be
// found, and after it, if the encoder is found but will not open. When h264_mf itself fails to
// open there is no further attempt.
bool setup_video_stream(ffmpeg_data *data)
{
    const char *name = data->config.video_encoder;
    data->vencoder_name = name && *name ? name : "";
    // An empty name passes this test and stays empty, which makes add_encoder_stream take the
    // default encoder for the container's video codec.
    if (name && *name && strcmp(name, "h264_mf") != 0 && !find_video_encoder(name)) {
        blog(LOG_WARNING, "ffmpeg: video encoder '%s' not found, falling back to '%s'", name,
             "h264_mf");
        data->vencoder_name = "h264_mf";
    }
    if (!add_encoder_stream(data, &data->video, &data->vcodec, data->output->oformat->video_codec,
                            data->vencoder_name.c_str()))
        return false;
    data->video_ctx = make_video_encoder_context(data, data->config.video_bitrate);
    if (!data->video_ctx)
        return false;
    // Not repeated after a fallback, because make_video_encoder_context gives the second context
    // the same time base and frame rate. The muxer may still replace the stream's time base when
    // it writes the header.
    data->video->time_base = data->video_ctx->time_base;
    data->video->avg_frame_rate = data->video_ctx->framerate;

    if (!prepare_video_encoder(data)) {
        if (data->vencoder_name == "h264_mf") {
            NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "无法打开视频编码器");
            return false;
        }
        blog(LOG_WARNING, "ffmpeg: failed to open video encoder '%s', falling back to '%s'",
             data->vencoder_name.c_str(), "h264_mf");
        // The stream made above is kept and only its encoder is exchanged, so the output does not
        // gain a second video stream. The failed context has to be freed before the pointer is
        // overwritten.
        avcodec_free_context(&data->video_ctx);
        data->vcodec = find_video_encoder("h264_mf");
        data->vencoder_name = "h264_mf";
        if (!data->vcodec) {
            blog(LOG_ERROR, "ffmpeg: fallback encoder '%s' not found", "h264_mf");
            NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "无法打开视频编码器");
            return false;
        }
        data->video_ctx = make_video_encoder_context(data, data->config.video_bitrate);
        if (!data->video_ctx || !prepare_video_encoder(data)) {
            NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "无法打开视频编码器");
            return false;
        }
    }

    const push_output_config &c = data->config;
    // A 1920x1080 source sent at 1280x720 needs the scaler, and so does a source format that the
    // encoder does not list. When size and format both match, swscale stays null.
    if (data->video_ctx->pix_fmt != c.format || c.scale_width != c.width
        || c.scale_height != c.height) {
        data->swscale = sws_getContext(c.width, c.height, c.format, c.scale_width, c.scale_height,
                                       data->video_ctx->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                       nullptr);
        if (!data->swscale) {
            blog(LOG_ERROR, "Could not initialize swscale");
            return false;
        }
    }
    return true;
}

// Describes two-channel audio: size is the number of bytes one frame takes in one plane.
struct SampleLayout
{
    int code;
    size_t planes;
    size_t size;
};

// Packed S16 has one plane with 2 channels x 2 bytes = 4 bytes per frame, while planar float has
// two planes with 4 bytes each. S16 and formats not listed share the default row.
SampleLayout layout_of(AVSampleFormat fmt)
{
    switch (fmt) {
    case AV_SAMPLE_FMT_U8: return {1, 1, 2};
    case AV_SAMPLE_FMT_S32: return {3, 1, 8};
    case AV_SAMPLE_FMT_FLT: return {4, 1, 8};
    case AV_SAMPLE_FMT_U8P: return {5, 2, 1};
    case AV_SAMPLE_FMT_S16P: return {6, 2, 2};
    case AV_SAMPLE_FMT_S32P: return {7, 2, 4};
    case AV_SAMPLE_FMT_FLTP: return {8, 2, 4};
    default: return {2, 1, 4};
    }
}

// Expects the context in audio_infos[idx] and the encoder in data->acodec. What a failure leaves
// allocated stays in data for ffmpeg_data_release.
bool open_audio_encoder(ffmpeg_data *data, int idx)
{
    AVCodecContext *ctx = data->audio_infos[idx].ctx;
    char err[AV_ERROR_MAX_STRING_SIZE];
    // The result is ignored, so a bad token costs a warning and not the track. The tokens must be
    // applied before avcodec_open2.
    apply_settings_tokens(ctx, data->acodec, data->config.audio_settings);

    data->aframe[idx] = av_frame_alloc();
    if (!data->aframe[idx]) {
        push_log_error(LOG_ERROR, data, "Failed to allocate audio frame");
        return false;
    }
    AVFrame *f = data->aframe[idx];
    f->format = ctx->sample_fmt;
    av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout);
    f->sample_rate = ctx->sample_rate;

    ctx->strict_std_compliance = -2;
    const int ret = avcodec_open2(ctx, data->acodec, nullptr);
    if (ret < 0) {
        push_log_error(LOG_ERROR, data, "Failed to open audio codec: %s",
                       av_err_text(ret, err, sizeof(err)));
        NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "无法打开音频编码器");
        av_frame_free(&data->aframe[idx]);
        return false;
    }
    // Encoders that accept blocks of any length report 0, and 1024 is used for them. One value
    // serves all tracks because they share the same encoder and settings.
    data->frame_size = ctx->frame_size ? ctx->frame_size : 1024;
    // Alignment 1 leaves no padding: 1024 frames of planar float take 2 x 4096 bytes. The planes
    // lie in one allocation that samples[idx][0] owns, so that is the pointer to free.
    const int r = av_samples_alloc(data->samples[idx], nullptr, 2, data->frame_size,
                                   ctx->sample_fmt, 1);
    if (r < 0) {
        push_log_error(LOG_ERROR, data, "Failed to create audio buffer: %s",
                       av_err_text(r, err, sizeof(err)));
        return false;
    }
    avcodec_parameters_from_context(data->audio_infos[idx].stream->codecpar, ctx);
    return true;
}

// Each call writes acodec, audio_format, audio_planes and audio_size again. That works because the
// tracks share one encoder, rate and layout; tracks that differed would need these fields per
// track.
bool setup_audio_stream(ffmpeg_data *data, int idx)
{
    AVStream *stream = nullptr;
    if (!add_encoder_stream(data, &stream, &data->acodec, data->output->oformat->audio_codec,
                            data->config.audio_encoder))
        return false;
    AVCodecContext *ctx = avcodec_alloc_context3(data->acodec);
    if (!ctx)
        return false;
    // The configured rate is in kbit/s: 128 becomes 128000. The time base below makes timestamps
    // count microseconds.
    ctx->bit_rate = int64_t(data->config.audio_bitrate) * 1000;
    ctx->time_base = {1, 1000000};
    ctx->sample_rate = 44100;
    ffcompat::set_default_layout(&ctx->ch_layout, 2);
    const AVSampleFormat *fmts = ffcompat::supported_sample_fmts(data->acodec);
    // The encoder's first listed format is taken, with planar float when it lists none. The three
    // audio_ fields below record the choice, so they must follow it if it changes.
    ctx->sample_fmt = fmts && fmts[0] != AV_SAMPLE_FMT_NONE ? fmts[0] : AV_SAMPLE_FMT_FLTP;
    stream->time_base = ctx->time_base;
    const SampleLayout l = layout_of(ctx->sample_fmt);
    data->audio_format = l.code;
    data->audio_planes = l.planes;
    data->audio_size = l.size;
    if (data->output->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Stored before the encoder is opened, so that ffmpeg_data_release can find and free the
    // context if opening fails.
    data->audio_infos[idx].stream = stream;
    data->audio_infos[idx].ctx = ctx;
    return open_audio_encoder(data, idx);
}

// FFmpeg removes the options it has taken from a dictionary, so the entries left over are those
// nobody used. They are reported and not treated as an error, and the caller still has to free
// dict.
void log_untaken(const char *what, AVDictionary *dict)
{
    if (!dict || av_dict_count(dict) == 0)
        return;
    std::string list;
    const AVDictionaryEntry *e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry in turn, which makes this a walk
    // over the whole dictionary.
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
        list += "\n\t";
        list += e->key;
        list += "=";
        list += e->value;
    }
    blog(LOG_WARNING, "%s settings: %s", what, list.c_str());
}

// Compares the headers used at build time with the libraries loaded now. The major version sits
// above the low 16 bits, and struct layouts may change with it, so this has to pass before any
// context is built. avformat and avcodec must also share the same major.
bool version_check(ffmpeg_data *data)
{
    const unsigned codec = avcodec_version() >> 16;
    const unsigned format = avformat_version() >> 16;
    const unsigned util = avutil_version() >> 16;
    if (codec == LIBAVCODEC_VERSION_MAJOR && format == codec
        && format == LIBAVFORMAT_VERSION_MAJOR && util == LIBAVUTIL_VERSION_MAJOR)
        return true;
    push_log_error(LOG_ERROR, data,
                   "FFmpeg ABI mismatch: build expects avcodec=%u avformat=%u avutil=%u, but "
                   "runtime is avcodec=%u avformat=%u avutil=%u",
                   unsigned(LIBAVCODEC_VERSION_MAJOR), unsigned(LIBAVFORMAT_VERSION_MAJOR),
                   unsigned(LIBAVUTIL_VERSION_MAJOR), codec, format, util);
    NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "FFmpeg版本不匹配，请使用与程序编译版本一致的DLL");
    return false;
}

// What the network protocols said of the open running on this thread: FFmpeg reports a
// refused certificate or an unresolved name as a plain I/O error, and says why only
// in its log.
thread_local int t_link_note = AvErrorEvent::Unknown;

// context must be null or point to a struct that starts with an AVClass pointer, as av_log
// requires. If several lines match during one open, the last one decides.
void note_link_line(void *context, int level, const char *line)
{
    // FFmpeg's levels grow with detail, so this skips warnings and everything more verbose.
    if (level > AV_LOG_ERROR || !context)
        return;
    // A protocol's lines come from its URLContext, which names the protocol.
    const AVClass *cls = *static_cast<const AVClass *const *>(context);
    const char *name = cls && cls->item_name ? cls->item_name(context) : nullptr;
    if (!name)
        name = "";
    // The same word counts just from the right protocol: "certificate" from tls, "resolve" from
    // tcp. The third test compares four letters, so it also takes names that go on after rtmp,
    // such as rtmps.
    if (strcmp(name, "tls") == 0 && strcasestr(line, "certificate"))
        t_link_note = AvErrorEvent::UntrustedCertificate;
    else if (strcmp(name, "tcp") == 0 && strstr(line, "resolve"))
        t_link_note = AvErrorEvent::UnknownHost;
    else if (strncmp(name, "rtmp", 4) == 0 && strstr(line, "Server error"))
        t_link_note = AvErrorEvent::PublishRefused;
}

// The lengths include "://", so a longer scheme that merely starts the same does not match. A null
// address gives false.
bool is_tls_address(const char *url)
{
    return url && (strncasecmp(url, "rtmps://", 8) == 0 || strncasecmp(url, "https://", 8) == 0
                   || strncasecmp(url, "tls://", 6) == 0);
}

// Replaces every "scheme://..." run in a line by its redacted form.
std::string redact_text(const char *line)
{
    std::string in(line);
    std::string out;
    size_t pos = 0;
    // Each pass copies the plain text before an address, adds the redacted address and goes on
    // behind it. pos moves past the "://" it found, so the loop ends.
    for (;;) {
        const size_t mark = in.find("://", pos);
        if (mark == std::string::npos) {
            out.append(in, pos, std::string::npos);
            return out;
        }
        // Walks back over the characters a scheme may contain, but not past pos, so text that has
        // already been copied is not taken again.
        size_t begin = mark;
        while (begin > pos && (isalnum((unsigned char)in[begin - 1]) || in[begin - 1] == '+'
                               || in[begin - 1] == '-' || in[begin - 1] == '.'))
            --begin;
        // The address ends at white space, a quote, ')' or ','. That character is not part of it
        // and is copied as plain text by the next pass.
        size_t end = mark + 3;
        while (end < in.size() && !isspace((unsigned char)in[end]) && in[end] != '\''
               && in[end] != '"' && in[end] != ')' && in[end] != ',')
            ++end;
        out.append(in, pos, begin - pos);
        out += redact_endpoint(in.substr(begin, end - begin).c_str());
        pos = end;
    }
}

} // namespace

// Must run on the thread where avio_open2 failed, and before another open there resets the note. A
// cause found in the log wins over the error code, which is consulted just when the log named
// none.
int link_failure_reason(int averror)
{
    if (t_link_note != AvErrorEvent::Unknown)
        return t_link_note;
    if (averror == AVERROR(ECONNREFUSED))
        return AvErrorEvent::ConnectionRefused;
    if (averror == AVERROR(ETIMEDOUT))
        return AvErrorEvent::TimedOut;
    return AvErrorEvent::Unknown;
}

// Returns buf so that the call can stand directly in a log argument list; the text lives as long
// as the caller's buffer.
const char *av_err_text(int err, char *buf, size_t size)
{
    av_strerror(err, buf, size);
    return buf;
}

bool is_rtmp_address(const char *url)
{
    // rtmps:// is RTMP over TLS and takes the same protocol and muxer options.
    return url && (strncasecmp(url, "rtmp://", 7) == 0 || strncasecmp(url, "rtmps://", 8) == 0);
}

// Decides for apply_settings_tokens whether a token may reach the encoder. Most options are judged
// by name alone; the value is looked into for x264-params and x264opts, since those carry further
// options inside it.
bool encoder_option_allowed(const char *name, const char *value)
{
    if (!in_list(name, kAllowedOptions, sizeof(kAllowedOptions) / sizeof(kAllowedOptions[0])))
        return false;
    if (strcmp(name, "x264-params") != 0 && strcmp(name, "x264opts") != 0)
        return true;
    // name=value pairs separated by ':'; every name must be on the list.
    std::string list(value ? value : "");
    size_t pos = 0;
    // For "keyint=50:scenecut=0" the first item ends at 9 and gives the key keyint; pos becomes
    // 10, the second item ends at 20, and pos 21 is past the size, which ends the loop. The test
    // is <= because a trailing ':' leaves pos equal to the size, where substr still returns an
    // empty item.
    while (pos <= list.size()) {
        size_t end = list.find(':', pos);
        if (end == std::string::npos)
            end = list.size();
        const std::string item = list.substr(pos, end - pos);
        const std::string key = item.substr(0, item.find('='));
        // Empty items, as in "a=1::b=2", are let through, while one key that is not listed refuses
        // the whole value.
        if (!key.empty()
            && !in_list(key.c_str(), kAllowedX264, sizeof(kAllowedX264) / sizeof(kAllowedX264[0])))
            return false;
        pos = end + 1;
    }
    return true;
}

// Reads the process's data size from Linux's proc file system, in whole MiB: 204900 kB gives 200.
// The result is 0 when the file cannot be opened or has no such line, so 0 means unknown.
uint64_t push_commit_mb()
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    unsigned long long kb = 0;
    while (fgets(line, sizeof(line), f))
        if (sscanf(line, "VmData: %llu kB", &kb) == 1)
            break;
    fclose(f);
    return kb / 1024;
}

// Keeps the scheme, the host with its port and at most the first part of the path; user
// information, the rest of the path, query and fragment are dropped. Text without "://" is
// replaced as a whole. Log lines that name the push address depend on this.
std::string redact_endpoint(const char *address)
{
    if (!address || !*address)
        return "<empty>";
    const std::string a(address);
    const size_t sep = a.find("://");
    if (sep == std::string::npos || a.size() < 3)
        return "<local-or-invalid>";
    const size_t authStart = sep + 3;
    size_t authEnd = a.find_first_of("/?#", authStart);
    if (authEnd == std::string::npos)
        authEnd = a.size();
    std::string authority = a.substr(authStart, authEnd - authStart);
    // The last '@' counts, because a password may contain one itself.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    std::string out = a.substr(0, sep) + "://" + authority;
    // When '?' or '#' follows the host directly there is no path, and the result ends with the
    // host.
    if (authEnd < a.size() && a[authEnd] == '/') {
        size_t pathEnd = a.find_first_of("?#", authEnd);
        if (pathEnd == std::string::npos)
            pathEnd = a.size();
        const std::string path = a.substr(authEnd, pathEnd - authEnd);
        // The search starts behind the leading slash. For /app/key it finds 4, so /app is kept and
        // the result ends in /app/<redacted>. A path with one part, such as /key, has no second
        // slash and is hidden whole.
        const size_t second = path.find('/', 1);
        if (second != std::string::npos)
            out += path.substr(0, second);
        out += "/<redacted>";
    }
    return out;
}

// The new text is formatted before the old one is freed, so an argument may point into last_error.
// Text beyond 4095 bytes is cut. The copy belongs to data until the next error or
// ffmpeg_data_release.
void push_log_error(int level, ffmpeg_data *data, const char *format, ...)
{
    char buf[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    bfree(data->last_error);
    data->last_error = bstrdup(buf);
    blog(level, "%s", buf);
}

void av_log_to_blog(void *context, int level, const char *format, va_list args)
{
    // Error lines pass even when the log level would hide them, because note_link_line draws the
    // failure reason from them. The second level check, after that call, then keeps them out of
    // the log.
    if (level > av_log_get_level() && level > AV_LOG_ERROR)
        return;
    char line[4096];
    vsnprintf(line, sizeof(line), format, args);
    note_link_line(context, level, line);
    if (level > av_log_get_level())
        return;
    // Trailing line breaks are cut, and a line with nothing else in it is dropped.
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    if (n == 0)
        return;
    // A lower number is more serious, so FFmpeg's panic and fatal lines also arrive as LOG_ERROR.
    // Anything more detailed than info becomes LOG_DEBUG.
    const int obsLevel = level <= AV_LOG_ERROR ? LOG_ERROR
        : level <= AV_LOG_WARNING             ? LOG_WARNING
        : level <= AV_LOG_INFO                ? LOG_INFO
                                              : LOG_DEBUG;
    // Lines of the network protocols name the whole push address.
    blog(obsLevel, "%s", redact_text(line).c_str());
}

// Needs vcodec, config and output set in data. The context comes back unopened and belongs to the
// caller; null means that it could not be allocated.
AVCodecContext *make_video_encoder_context(ffmpeg_data *data, int kbps)
{
    AVCodecContext *ctx = avcodec_alloc_context3(data->vcodec);
    if (!ctx)
        return nullptr;
    const push_output_config &c = data->config;
    // Equal minimum, maximum and average ask for a constant rate. At 4000 kbit/s the rate is
    // 4000000 bits per second, the buffer holds one second of that, and it starts half full with
    // 2000000 bits. The buffer fields are int, which holds rates up to 2147483 kbit/s.
    const int64_t rate = int64_t(kbps) * 1000;
    ctx->bit_rate = rate;
    ctx->rc_max_rate = rate;
    ctx->rc_min_rate = rate;
    ctx->rc_buffer_size = int(rate);
    ctx->rc_initial_buffer_occupancy = int(rate / 2);
    ctx->width = c.scale_width;
    ctx->height = c.scale_height;
    ctx->time_base = {1, 1000000};
    ctx->framerate = {c.frame_rate, 1};
    // Equal maximum and minimum ask for keyframes at a fixed distance: 60 frames at 30 fps is one
    // every 2 seconds.
    ctx->gop_size = c.gop_size;
    ctx->keyint_min = c.gop_size;
    // Without B-frames the packets leave the encoder in display order and no frame waits for a
    // later one.
    ctx->max_b_frames = 0;
    ctx->color_range = c.color_range;
    ctx->color_primaries = c.color_primaries;
    ctx->color_trc = c.color_trc;
    ctx->colorspace = c.colorspace;
    ctx->thread_count = 0;
    ctx->profile = data->vcodec->id == AV_CODEC_ID_HEVC ? FF_PROFILE_HEVC_MAIN
                                                        : FF_PROFILE_H264_MAIN;
    // From the encoder's list the format closest to the source is taken. The third argument says
    // whether alpha matters, which is so for BGRA here. An encoder without a list gets the source
    // format unchanged.
    const AVPixelFormat *fmts = ffcompat::supported_pix_fmts(data->vcodec);
    if (fmts) {
        int loss = 0;
        ctx->pix_fmt = avcodec_find_best_pix_fmt_of_list(fmts, c.format, c.format == AV_PIX_FMT_BGRA,
                                                         &loss);
    } else {
        ctx->pix_fmt = c.format;
    }
    ctx->chroma_sample_location = chroma_location(ctx->pix_fmt, c.colorspace);
    // Containers with this flag want the codec headers once, in extradata, instead of in front of
    // the keyframes. open_video_encoder checks that they are really there.
    if (data->output->oformat->flags & AVFMT_GLOBALHEADER)
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return ctx;
}

// Returns 0 or a negative FFmpeg error, and the context stays the caller's in both cases. The
// private options follow vencoder_name; a name outside the branches is opened with the settings
// tokens alone.
int open_video_encoder(ffmpeg_data *data, AVCodecContext *ctx)
{
    const std::string &name = data->vencoder_name;
    AVDictionary *opts = nullptr;
    if (name == "h264_qsv" || name == "hevc_qsv") {
        av_dict_set(&opts, "preset", "veryfast", 0);
        av_dict_set(&opts, "low_delay_brc", "1", 0);
        av_dict_set(&opts, "profile", "main", 0);
        av_dict_set(&opts, "forced_idr", "1", 0);
    } else if (is_stand_in(name)) {
        // libx264 plays the platform encoder: its live-streaming settings.
        av_dict_set(&opts, "preset", "veryfast", 0);
        av_dict_set(&opts, "tune", "zerolatency", 0);
        av_dict_set(&opts, "forced-idr", "1", 0);
    } else if (name == "h264_nvenc" || name == "hevc_nvenc") {
        av_dict_set(&opts, "preset", "p4", 0);
        av_dict_set(&opts, "tune", "ll", 0);
        av_dict_set(&opts, "rc", "cbr", 0);
        av_dict_set(&opts, "profile", "main", 0);
        av_dict_set(&opts, "forced-idr", "1", 0);
        av_dict_set(&opts, "no-scenecut", "1", 0);
    } else if (name == "h264_amf") {
        av_dict_set(&opts, "usage", "lowlatency", 0);
        av_dict_set(&opts, "rc", "cbr", 0);
        av_dict_set(&opts, "profile", "main", 0);
    }

    // The tokens are set on the context now, while opts is applied inside avcodec_open2. For an
    // option present in both, such as preset with h264_qsv, the value in opts therefore wins.
    if (!apply_settings_tokens(ctx, data->vcodec, data->config.video_settings)
        && strcmp(data->vcodec->name, "libx264") == 0)
        blog(LOG_WARNING,
             "If you're trying to set x264 parameters, use x264-params=name=value:name=value");

    const int ret = avcodec_open2(ctx, data->vcodec, &opts);
    if (ret >= 0) {
        // Without extradata the muxer has no codec headers to write, so an encoder that opened
        // this way is reported as failed. setup_video_stream can then turn to its fallback.
        if ((ctx->flags & AV_CODEC_FLAG_GLOBAL_HEADER) && ctx->extradata_size == 0) {
            blog(LOG_WARNING, "[PushEncoder] %s opened without extradata", data->vcodec->name);
            av_dict_free(&opts);
            return AVERROR_EXTERNAL;
        }
        blog(LOG_INFO, "Opened video codec: %s", data->vcodec->name);
        const AVDictionaryEntry *e = nullptr;
        // avcodec_open2 leaves the options it did not take in opts; they are logged, and the
        // encoder still counts as open.
        while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX)))
            blog(LOG_WARNING, "[%s] unsupported option: %s = %s\n", data->vcodec->name, e->key,
                 e->value);
    }
    av_dict_free(&opts);
    return ret < 0 ? ret : 0;
}

// Opens the connection and then writes the header, both for the first start and for a reconnect.
// While reconnecting, failures are logged as warnings and leave last_error, start_failure and the
// user's notices alone.
bool open_muxer_output(ffmpeg_data *data, bool reconnecting)
{
    AVFormatContext *out = data->output;
    const bool rtmp = is_rtmp_address(data->config.url);
    const std::string where = redact_endpoint(data->config.url);
    char err[AV_ERROR_MAX_STRING_SIZE];
    AVDictionary *dict = nullptr;
    // A muxer with AVFMT_NOFILE does its own input and output, so there is no pb to open for it.
    // rw_timeout counts microseconds, so a stalled read or write gives up after 3 seconds.
    if (!(out->oformat->flags & AVFMT_NOFILE)) {
        av_dict_set(&dict, "tcp_nodelay", "0", 0);
        av_dict_set(&dict, "rw_timeout", "3000000", 0);
        av_dict_set(&dict, "send_buffer_size", "262144", 0);
        if (rtmp) {
            av_dict_set(&dict, "rtmp_buffer", "300", 0);
            av_dict_set(&dict, "rtmp_live", "live", 0);
        }
        // The server's chain is checked against the trusted CAs and its name against the
        // address before a byte of the stream (its key first) is sent.
        if (is_tls_address(data->config.url)) {
            av_dict_set(&dict, "tls_verify", "1", 0);
            const std::string caFile = TlsTrust::caFileForFfmpeg();
            if (!caFile.empty())
                av_dict_set(&dict, "ca_file", caFile.c_str(), 0);
        }
        // Cleared before each open, or link_failure_reason would report the cause of an earlier
        // one on this thread.
        t_link_note = AvErrorEvent::Unknown;
        const int ret = avio_open2(&out->pb, data->config.url, AVIO_FLAG_WRITE, nullptr, &dict);
        if (ret < 0) {
            // The first reason recorded is kept and later failures do not replace it.
            if (!reconnecting && !data->start_failure)
                data->start_failure = link_failure_reason(ret);
            if (reconnecting) {
                blog(LOG_WARNING, "Couldn't open '%s', %s", where.c_str(),
                     av_err_text(ret, err, sizeof(err)));
            } else {
                push_log_error(LOG_ERROR, data, "Couldn't open '%s', %s", where.c_str(),
                               av_err_text(ret, err, sizeof(err)));
                NotifyBridge::postError(NoticeLevel::Notice, NoticeCode::Passing, "网络异常");
            }
            av_dict_free(&dict);
            return false;
        }
        log_untaken("avio_open2", dict);
    }
    // The muxer is set up by the first header only: a reconnect writes a new header with
    // the muxer's options of the first one still in effect, so it hands over none and
    // has none to report (the protocol's leftovers were listed just above).
    if (reconnecting)
        av_dict_free(&dict);
    else if (rtmp)
        av_dict_set(&dict, "flvflags", "aac_seq_header_detect", 0);
    // The streams' codec parameters and time bases must be complete by now, and the connection
    // open. dict comes back holding the options that were not taken.
    const int ret = avformat_write_header(out, &dict);
    if (ret < 0) {
        if (reconnecting)
            blog(LOG_WARNING, "Error opening '%s': %s", where.c_str(),
                 av_err_text(ret, err, sizeof(err)));
        else
            push_log_error(LOG_ERROR, data, "Error opening '%s': %s", where.c_str(),
                           av_err_text(ret, err, sizeof(err)));
        av_dict_free(&dict);
        return false;
    }
    log_untaken("avformat_write_header", dict);
    av_dict_free(&dict);
    // Tells ffmpeg_data_release that a trailer is due; FFmpeg does not allow one without a header.
    data->header_written = true;
    return true;
}

// Builds the whole output in dependency order: container, video stream, audio tracks, then
// connection and header, which need the streams complete. A failure is not torn down here, so
// last_error and start_failure can still be read; ffmpeg_data_release or the next init frees what
// was built.
bool ffmpeg_data_init(ffmpeg_data *data, const push_output_config *config)
{
    // Runs before config is read and resets data->config, so config must not point at that member.
    // It also has to precede version_check, since it would wipe the error text stored there.
    ffmpeg_data_release(data);
    if (!version_check(data))
        return false;
    data->config = *config;
    // This count indexes samples, aframe and excess_frames, so audio_tracks must not exceed their
    // track slots.
    data->num_audio_streams = config->audio_tracks;
    data->audio_mix_mask = config->audio_mix_mask;
    if (!config->url || !*config->url)
        return false;

    avformat_network_init();
    const bool rtmp = is_rtmp_address(config->url);
    // RTMP carries FLV, so format_name has no effect for such addresses.
    const char *name = rtmp ? "flv" : config->format_name;
    const AVOutputFormat *fmt = av_guess_format(name, config->url, nullptr);
    bool ok = false;
    // A loop that runs once: break leaves from any step to the shared exit below.
    do {
        if (!fmt) {
            push_log_error(LOG_ERROR, data,
                           "Couldn't find matching output format with parameters: name=%s, "
                           "url=%s, mime=%s",
                           name ? name : "(NULL)", redact_endpoint(config->url).c_str(), "(NULL)");
            break;
        }
        avformat_alloc_output_context2(&data->output, fmt, nullptr, config->url);
        if (!data->output) {
            push_log_error(LOG_ERROR, data, "Couldn't create avformat context");
            break;
        }
        if (fmt->video_codec != AV_CODEC_ID_NONE && !setup_video_stream(data))
            break;
        if (fmt->audio_codec != AV_CODEC_ID_NONE && data->num_audio_streams > 0) {
            data->audio_infos = new audio_track[data->num_audio_streams];
            bool audioOk = true;
            for (int i = 0; i < data->num_audio_streams && audioOk; ++i)
                audioOk = setup_audio_stream(data, i);
            if (!audioOk)
                break;
        }
        if (!open_muxer_output(data, false))
            break;
        // The dump goes to FFmpeg's log with a null address, so the push address is not printed.
        av_dump_format(data->output, 0, nullptr, 1);
        ok = true;
    } while (false);
    if (!ok && fmt)
        blog(LOG_WARNING, "ffmpeg_data_init failed");
    else if (!ok)
        blog(LOG_WARNING, "ffmpeg_data_init failed");
    return ok;
}

namespace {

// Ends an encoder's stream and takes what it still holds. By the time the encoders are
// released nothing more is written, so the packets are dropped; without this the
// encoders close with frames still in their queues.
void drain_encoder(AVCodecContext *ctx)
{
    // Sending to a context that was allocated but not opened is an error, and a failed start can
    // leave one behind.
    if (!ctx || !avcodec_is_open(ctx))
        return;
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return;
    // A null frame starts the drain. Receiving then goes on until the encoder returns a negative
    // code, which at the end of the stream is AVERROR_EOF.
    int ret = avcodec_send_frame(ctx, nullptr);
    while (ret >= 0) {
        ret = avcodec_receive_packet(ctx, pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
}

} // namespace

// Frees everything data owns and resets it for another ffmpeg_data_init; a second call finds nulls
// and zero counts. The order matters: encoders are drained while open, the trailer is written
// while the streams and the connection exist, and the stream count is cleared after the loops that
// use it. Text taken from last_error must be copied before this call.
void ffmpeg_data_release(ffmpeg_data *data)
{
    drain_encoder(data->video_ctx);
    if (data->audio_infos)
        for (int i = 0; i < data->num_audio_streams; ++i)
            drain_encoder(data->audio_infos[i].ctx);
    // Needs the connection still open, so it comes well before avio_closep below.
    if (data->header_written && data->output)
        av_write_trailer(data->output);
    if (data->video) {
        avcodec_free_context(&data->video_ctx);
        av_packet_free(&data->vpacket);
        av_frame_free(&data->vframe);
    }
    // Does nothing when the block above has already run, because avcodec_free_context sets the
    // pointer to null.
    avcodec_free_context(&data->video_ctx);
    if (data->swscale)
        sws_freeContext(data->swscale);
    if (data->audio_infos) {
        for (int i = 0; i < data->num_audio_streams; ++i) {
            for (size_t p = 0; p < kAudioMaxPlanes; ++p)
                circlebuf_free(&data->excess_frames[i][p]);
            // Element 0 owns the memory of all planes of the track; the other pointers lie inside
            // the same allocation.
            if (data->samples[i][0])
                av_freep(&data->samples[i][0]);
            avcodec_free_context(&data->audio_infos[i].ctx);
            av_frame_free(&data->aframe[i]);
        }
        delete[] data->audio_infos;
    }
    if (data->output) {
        // Closes what open_muxer_output opened and must come before the format context that holds
        // pb is freed.
        if (!(data->output->oformat->flags & AVFMT_NOFILE))
            avio_closep(&data->output->pb);
        avformat_free_context(data->output);
    }
    bfree(data->last_error);

    data->video = nullptr;
    data->audio_infos = nullptr;
    data->acodec = nullptr;
    data->vcodec = nullptr;
    data->output = nullptr;
    data->swscale = nullptr;
    data->total_frames = 0;
    data->frame_size = 0;
    data->start_timestamp = 0;
    // -1 lies below any valid first timestamp of 0 or more, so it marks a track that has written
    // nothing yet.
    for (int64_t &dts : data->last_written_dts)
        dts = -1;
    data->audio_format = 0;
    data->audio_planes = 0;
    data->audio_size = 0;
    data->num_audio_streams = 0;
    data->audio_mix_mask = 0;
    // The buffers were freed above; this drops the stale pointers and sizes they may still hold.
    for (auto &track : data->excess_frames)
        for (auto &buf : track)
            buf = circlebuf{};
    for (auto &track : data->samples)
        for (auto &s : track)
            s = nullptr;
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    for (auto &b : data->convert_buffer)
        std::vector<uint8_t>().swap(b);
    data->config = push_output_config{};
    data->vencoder_name.clear();
    data->header_written = false;
    data->last_error = nullptr;
}
