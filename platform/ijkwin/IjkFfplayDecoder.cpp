/*
 * Exposes the player as plain functions on a handle. Each handle owns one IjkPlayer; a call checks
 * the handle and forwards to the player, so a null handle gives -1, null, false or the caller's
 * default. The runtime is counted for the whole process: the first init brings up FFmpeg's network
 * layer and the matching last uninit takes it down. Log set-up is process-wide too and needs no
 * handle.
 */
#include "platform/ijkwin/IjkFfplayDecoder.h"

#include "platform/ijkwin/IjkLog.h"
#include "platform/ijkwin/IjkPlayer.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

// Completes the type that callers see only as a pointer, which keeps the player's layout out of
// the public header.
struct IjkFfplayDecoder
{
    IjkPlayer player;
};

namespace {
// Guards the count together with the network calls, so a second init returns only after the first
// has finished bringing the network up.
std::mutex g_initMutex;
int g_initCount = 0;
} // namespace

int ijkFfplayDecoder_init()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    if (g_initCount++ == 0) {
        avformat_network_init();
        ijk_log(IJK_LOG_INFO, "[ijkwin] runtime up avformat=%s", AV_STRINGIFY(LIBAVFORMAT_VERSION));
    }
    return 0;
}

void ijkFfplayDecoder_uninit()
{
    std::lock_guard<std::mutex> lock(g_initMutex);
    // An uninit without a matching init is ignored; otherwise the count would go to -1 and the
    // next init would skip the network set-up.
    if (g_initCount == 0)
        return;
    if (--g_initCount == 0) {
        avformat_network_deinit();
        ijk_log(IJK_LOG_INFO, "[ijkwin] runtime down");
    }
}

void ijkFfplayDecoder_setLogLevel(int level) { ijk_log_set_level(level); }

void ijkFfplayDecoder_setLogCallback(IjkLogCallback callback) { ijk_log_set_callback(callback); }

int ijkFfplayDecoder_routeFfmpegLog(void *avcl, int level, const char *format, va_list args)
{
    return ijk_log_route_ffmpeg(avcl, level, format, args) ? 1 : 0;
}

IjkFfplayDecoderHandle ijkFfplayDecoder_create()
{
    // Gives null when there is no memory for the decoder object.
    return new (std::nothrow) IjkFfplayDecoder;
}

int ijkFfplayDecoder_setDecoderCallBack(IjkFfplayDecoderHandle h, void *user,
                                        const IjkFfplayDecoderCallBack *callback)
{
    if (!h)
        return -1;
    // A null callback struct detaches the message function. Only the function pointer is taken, so
    // the struct need not outlive the call.
    return h->player.setCallback(user, callback ? callback->func_event : nullptr);
}

int ijkFfplayDecoder_setOptionStringValue(IjkFfplayDecoderHandle h, int category,
                                          const char *name, const char *value)
{
    return h ? h->player.setOption(category, name, value) : -1;
}

int ijkFfplayDecoder_setOptionLongValue(IjkFfplayDecoderHandle h, int category,
                                        const char *name, long long value)
{
    return h ? h->player.setOption(category, name, std::to_string(value).c_str()) : -1;
}

int ijkFfplayDecoder_selectRenderMode(IjkFfplayDecoderHandle h, int mode)
{
    return h ? h->player.setRenderMode(mode) : -1;
}

int ijkFfplayDecoder_setScaleMode(IjkFfplayDecoderHandle h, int mode)
{
    return h ? h->player.setScaleMode(mode) : -1;
}

int ijkFfplayDecoder_setDataSource(IjkFfplayDecoderHandle h, const char *url)
{
    return h ? h->player.setDataSource(url) : -1;
}

int ijkFfplayDecoder_prepare(IjkFfplayDecoderHandle h)
{
    return h ? h->player.prepareAsync() : -1;
}

int ijkFfplayDecoder_setWindowHwnd(IjkFfplayDecoderHandle h, uintptr_t window)
{
    if (!h)
        return -1;
    h->player.setWindow(window);
    return 0;
}

int ijkFfplayDecoder_resizeView(IjkFfplayDecoderHandle h, int width, int height)
{
    if (!h || width <= 0 || height <= 0)
        return -1;
    h->player.resizeView(width, height);
    return 0;
}

int ijkFfplayDecoder_start(IjkFfplayDecoderHandle h) { return h ? h->player.start() : -1; }

int ijkFfplayDecoder_stop(IjkFfplayDecoderHandle h)
{
    if (!h)
        return -1;
    h->player.stop();
    return 0;
}

// Deleting the handle runs the player's destructor, which stops playback and joins its threads; a
// null handle is a no-op.
void ijkFfplayDecoder_release(IjkFfplayDecoderHandle h) { delete h; }

bool ijkFfplayDecoder_isPlaying(IjkFfplayDecoderHandle h) { return h && h->player.isPlaying(); }

int ijkFfplayDecoder_setVolume(IjkFfplayDecoderHandle h, float volume)
{
    return h ? h->player.setVolume(volume) : -1;
}

IjkMediaMeta *ijkFfplayDecoder_getMediaMeta(IjkFfplayDecoderHandle h)
{
    return h ? h->player.mediaMeta() : nullptr;
}

void releaseMetadata(IjkMediaMeta *meta)
{
    if (!meta)
        return;
    // Both blocks come from calloc in mediaMeta, so they go back through free, the array before
    // the struct that points to it.
    free(meta->streams);
    free(meta);
}

float ijkFfplayDecoder_getPropertyFloat(IjkFfplayDecoderHandle h, int id, float defaultValue)
{
    return h ? h->player.propertyFloat(id, defaultValue) : defaultValue;
}

long long ijkFfplayDecoder_getPropertyLong(IjkFfplayDecoderHandle h, int id,
                                           long long defaultValue)
{
    return h ? h->player.propertyLong(id, defaultValue) : defaultValue;
}

int ijkFfplayDecoder_snapshot(IjkFfplayDecoderHandle h, int)
{
    return h ? h->player.snapshot() : -1;
}

uint8_t *ijkFfplayDecoder_consumeSnapshotPic(IjkFfplayDecoderHandle h, int message, int width,
                                             int height)
{
    return h ? h->player.consumeSnapshot(message, width, height) : nullptr;
}
