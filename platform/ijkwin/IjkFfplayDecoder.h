#pragma once

#include <cstdarg>
#include <cstdint>

// The preview player: a plain-function interface on a decoder handle. A decoder
// pulls one network stream, shows its video scaled to fit in the native (X11)
// window it is given and plays its audio on PulseAudio. Its messages arrive one
// at a time on the decoder's own message thread; stop, release and detaching
// the message function return only when no message is being delivered.

struct IjkFfplayDecoder;
using IjkFfplayDecoderHandle = IjkFfplayDecoder *;

// Option categories
enum { IJK_OPT_CATEGORY_FORMAT = 1, IJK_OPT_CATEGORY_CODEC = 2, IJK_OPT_CATEGORY_SWS = 3,
       IJK_OPT_CATEGORY_PLAYER = 4 };

// Messages (param1, param2)
enum {
    IJK_MSG_ERROR = 100,                  // (AVERROR code, 0)
    IJK_MSG_PREPARED = 200,
    IJK_MSG_COMPLETED = 300,              // a seekable file played to its end
    IJK_MSG_VIDEO_SIZE_CHANGED = 400,     // (width, height)
    IJK_MSG_VIDEO_RENDERING_START = 402,
    IJK_MSG_AUDIO_RENDERING_START = 403,
    IJK_MSG_OPEN_INPUT = 407,             // (open result, 0)
    IJK_MSG_FIND_STREAM_INFO = 408,
    IJK_MSG_VIDEO_DECODED_START = 412,
    IJK_MSG_BUFFERING_START = 500,
    IJK_MSG_BUFFERING_END = 501,
    IJK_MSG_VIDEO_DECODER_OPEN = 10001,   // (render type, codec id)
    IJK_MSG_SNAPSHOT = 30101,             // (width, height)
};

// Properties
enum {
    IJK_PROP_FLOAT_VIDEO_DECODE_FPS = 10001,
    IJK_PROP_FLOAT_VIDEO_OUTPUT_FPS = 10002,
    IJK_PROP_FLOAT_AVDIFF = 10005,
    IJK_PROP_FLOAT_DROP_FRAME_RATE = 10007,
    IJK_PROP_FLOAT_DROP_FRAME_COUNT = 10008,
    IJK_PROP_LONG_VIDEO_CACHED_DURATION = 20005,
    IJK_PROP_LONG_AUDIO_CACHED_DURATION = 20006,
    IJK_PROP_LONG_VIDEO_CACHED_BYTES = 20007,
    IJK_PROP_LONG_AUDIO_CACHED_BYTES = 20008,
    IJK_PROP_LONG_BIT_RATE = 20100,
    IJK_PROP_LONG_TCP_SPEED = 20200,
    IJK_PROP_LONG_TRAFFIC_BYTES = 20204,
};

// Log levels of the log callback (and of setLogLevel: lines below it are dropped)
enum { IJK_LOG_VERBOSE = 2, IJK_LOG_DEBUG = 3, IJK_LOG_INFO = 4, IJK_LOG_WARN = 5,
       IJK_LOG_ERROR = 6, IJK_LOG_FATAL = 7 };

using IjkLogCallback = void (*)(void *opaque, int level, const char *format, va_list args);

struct IjkFfplayDecoderCallBack
{
    void (*func_event)(void *user, int message, int param1, int param2);
};

struct IjkStreamMeta
{
    char type[8];          // "video", "audio" or "other"
    char codec[32];
    int width, height;
    int fpsNum, fpsDen;
    int sampleRate;
    int channelLayout;     // channel count
};

struct IjkMediaMeta
{
    char format[64];
    int bitrate;           // bits per second, 0 unknown
    long long durationMs;  // 0 for a live stream
    int videoStream;       // index into streams, -1 none
    int audioStream;
    int streamCount;
    IjkStreamMeta *streams;
};

int ijkFfplayDecoder_init();          // 0 success
void ijkFfplayDecoder_uninit();
void ijkFfplayDecoder_setLogLevel(int level);
void ijkFfplayDecoder_setLogCallback(IjkLogCallback callback);
// FFmpeg keeps one log callback per process and its owner asks this first: a line
// logged on one of the player's threads is written through the player's log
// callback and 1 is returned; any other line is left to the owner (0).
int ijkFfplayDecoder_routeFfmpegLog(void *avcl, int level, const char *format, va_list args);

IjkFfplayDecoderHandle ijkFfplayDecoder_create();
int ijkFfplayDecoder_setDecoderCallBack(IjkFfplayDecoderHandle h, void *user,
                                        const IjkFfplayDecoderCallBack *callback);
int ijkFfplayDecoder_setOptionStringValue(IjkFfplayDecoderHandle h, int category,
                                          const char *name, const char *value);
int ijkFfplayDecoder_setOptionLongValue(IjkFfplayDecoderHandle h, int category,
                                        const char *name, long long value);
// 2 is the accelerated path of the original platform; here every mode draws through
// X11 shared-memory images, and a mode other than 0, 1 or 2 is refused (-1).
int ijkFfplayDecoder_selectRenderMode(IjkFfplayDecoderHandle h, int mode);
int ijkFfplayDecoder_setScaleMode(IjkFfplayDecoderHandle h, int mode); // 0 fill, 1 fit
int ijkFfplayDecoder_setDataSource(IjkFfplayDecoderHandle h, const char *url);
int ijkFfplayDecoder_prepare(IjkFfplayDecoderHandle h);   // asynchronous, 0 accepted
int ijkFfplayDecoder_setWindowHwnd(IjkFfplayDecoderHandle h, uintptr_t window);
int ijkFfplayDecoder_resizeView(IjkFfplayDecoderHandle h, int width, int height);
int ijkFfplayDecoder_start(IjkFfplayDecoderHandle h);
int ijkFfplayDecoder_stop(IjkFfplayDecoderHandle h);
void ijkFfplayDecoder_release(IjkFfplayDecoderHandle h);
bool ijkFfplayDecoder_isPlaying(IjkFfplayDecoderHandle h);
int ijkFfplayDecoder_setVolume(IjkFfplayDecoderHandle h, float volume); // 0 to 100
IjkMediaMeta *ijkFfplayDecoder_getMediaMeta(IjkFfplayDecoderHandle h);  // null when unknown
void releaseMetadata(IjkMediaMeta *meta);
float ijkFfplayDecoder_getPropertyFloat(IjkFfplayDecoderHandle h, int id, float defaultValue);
long long ijkFfplayDecoder_getPropertyLong(IjkFfplayDecoderHandle h, int id,
                                           long long defaultValue);
// Asks for a picture of the next frame shown (or of the last one); 0 accepted.
int ijkFfplayDecoder_snapshot(IjkFfplayDecoderHandle h, int flags);
// The picture of an IJK_MSG_SNAPSHOT as width x height 32-bit pixels (B, G, R, 255),
// allocated with malloc: the caller frees it. Null when the size does not match the
// picture taken or it was already consumed.
uint8_t *ijkFfplayDecoder_consumeSnapshotPic(IjkFfplayDecoderHandle h, int message, int width,
                                             int height);
