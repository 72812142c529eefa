/*
 * Plays a stream through the ijk decoder library into a native X11 window and keeps the button
 * overlay in step with it. startPlayback creates and prepares a decoder; the library then reports
 * on its own thread to onDecoderMessage, which queues the effects back to the window's thread,
 * where onPrepared starts the decoder and the first rendering message switches the overlay. Each
 * start gets a new session id, and queued work compares it so that leftovers of an ended playback
 * do nothing. Separate mutexes guard session state, the start callback and the snapshot request;
 * callbacks run with none of them held.
 */
#include "mainwindow/UIPlayerWindow.h"

#include "config/AppConfig.h"
#include "core/core_log.h"
#include "mainwindow/UIPlayerControls.h"
#include "platform/ijkwin/IjkFfplayDecoder.h"
#include "platform/utility/LogWrapper.h"
#include "platform/utility/TlsTrust.h"

#include <QImage>
#include <QMoveEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QUrl>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

// The user pointer the library hands back with its messages. It ties a message to the playback
// that caused it and must stay alive until the callback is detached, which is why releaseDecoder
// resets it last.
struct UIPlayerWindow::Session
{
    UIPlayerWindow *owner;
    quint64 id;
    IjkFfplayDecoder *decoder;
};

namespace {

// Incremented before use, so the first session is 1. It is shared by all player windows, which
// keeps ids from repeating between them.
std::atomic<quint64> g_sessionCounter{0};

// Guards the two values below. The library is initialised once per process and shared by the
// player windows: the first reference starts it and the last one returned shuts it down.
std::mutex g_runtimeMutex;
int g_runtimeCount = 0;
bool g_runtimeInitialised = false;

// The 0 tells the compiler to check the format string alone, since a va_list cannot be matched
// against it.
void playerLogV(int level, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
void playerLogV(int level, const char *format, va_list args)
{
    LogWrapper::WriteLogV("PlayerLog", level, format, args);
}

void ijkLogCallback(void *, int level, const char *format, va_list args)
{
    if (!format)
        return;
    // Levels 2 and 3 become 1, 4 becomes 2 and 5 becomes 3. Anything else, below or above, keeps
    // 4.
    int mapped = 4;
    if (level == 2 || level == 3)
        mapped = 1;
    else if (level == 4)
        mapped = 2;
    else if (level == 5)
        mapped = 3;
    playerLogV(mapped, format, args);
}

void onDecoderEvent(void *user, int message, int param1, int param2)
{
    auto *session = static_cast<UIPlayerWindow::Session *>(user);
    session->owner->onDecoderMessage(session, message, param1, param2);
}

// X11 has no IsWindow: a window that answers a geometry request is alive.
bool nativeWindowSize(WId window, QSize *size)
{
    xcb_connection_t *conn = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
    if (!conn)
        return QWidget::find(window) != nullptr; // no X server (offscreen): our own widgets
    // A destroyed window gives a null reply; the null error argument makes xcb discard the error.
    // A reply is allocated by xcb and must be freed by the caller.
    xcb_get_geometry_reply_t *geo =
        xcb_get_geometry_reply(conn, xcb_get_geometry(conn, xcb_window_t(window)), nullptr);
    if (!geo)
        return false;
    if (size)
        *size = QSize(geo->width, geo->height);
    free(geo);
    return true;
}

const char *yesNone(const char *text) { return text && *text ? text : "none"; }

} // namespace

void playerLog(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    playerLogV(level, format, args);
    va_end(args);
}

// Shortens an address for the log. It is rebuilt from scheme, host, port and path alone, so user
// names, passwords and queries drop out. A path /live/room1 is logged as /live/<redacted>, and
// /room1 as /<redacted>, so a single segment is hidden too. Text without a scheme, such as a file
// path, becomes a fixed marker.
QString redactEndpoint(const QString &address)
{
    const QUrl url(address.trimmed());
    if (!url.isValid() || url.scheme().isEmpty())
        return QStringLiteral("<invalid-or-local>");
    QString out = url.scheme() + QStringLiteral("://") + url.host();
    if (url.port() > 0)
        out += QLatin1Char(':') + QString::number(url.port());
    const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() >= 2)
        out += QLatin1Char('/') + parts.first() + QStringLiteral("/<redacted>");
    else if (parts.size() == 1)
        out += QStringLiteral("/<redacted>");
    return out;
}

// Each true result needs one releaseIjkRuntime. When initialisation fails the count stays 0, so
// the next call tries again.
bool acquireIjkRuntime()
{
    std::lock_guard<std::mutex> lock(g_runtimeMutex);
    if (g_runtimeCount > 0) {
        ++g_runtimeCount;
        return g_runtimeInitialised;
    }
    if (ijkFfplayDecoder_init() != 0)
        return false;
    ijkFfplayDecoder_setLogLevel(5);
    ijkFfplayDecoder_setLogCallback(ijkLogCallback);
    // FFmpeg's one log callback belongs to the core; it hands the player's lines back
    core_log_set_ffmpeg_router(ijkFfplayDecoder_routeFfmpegLog);
    g_runtimeInitialised = true;
    g_runtimeCount = 1;
    return true;
}

void releaseIjkRuntime()
{
    std::lock_guard<std::mutex> lock(g_runtimeMutex);
    if (g_runtimeCount <= 0)
        return;
    if (--g_runtimeCount == 0 && g_runtimeInitialised) {
        // The route into the library is removed before the library is shut down, so the core no
        // longer forwards FFmpeg lines to it.
        core_log_set_ffmpeg_router(nullptr);
        ijkFfplayDecoder_uninit();
        g_runtimeInitialised = false;
    }
}

int ijkRuntimeReferenceCount()
{
    std::lock_guard<std::mutex> lock(g_runtimeMutex);
    return g_runtimeCount;
}

// ---- construction

UIPlayerWindow::UIPlayerWindow(QWidget *parent) : QWidget(parent)
{
    // Together with a null paintEngine this keeps Qt from drawing over the video. WA_NativeWindow
    // gives the widget an X window of its own to hand to the decoder, and
    // WA_DontCreateNativeAncestors keeps its parents from becoming native as well.
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);
    setFocusPolicy(Qt::StrongFocus);

    // A child widget gets no move event when its top-level window moves, yet the overlay lives in
    // screen coordinates. The filter installed here lets eventFilter move it along.
    m_topLevel = parent ? parent->window() : window();
    if (m_topLevel && m_topLevel != this)
        m_topLevel->installEventFilter(this);

    m_controls = new UIPlayerControls(this);

    m_qualityTimer = new QTimer(this);
    m_qualityTimer->setInterval(30000);
    connect(m_qualityTimer, &QTimer::timeout, this, [this] {
        // The flag is copied in a scope of its own because logQuality locks m_sessionMutex again,
        // and a std::mutex locked twice by one thread deadlocks.
        bool active;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            active = m_sessionActive;
        }
        if (active && m_decoder)
            logQuality(m_decoder, "periodic");
    });

    m_volume = float(AppConfig::instance()
                         ->value(QStringLiteral("Audio/thirdPartyPreviewVolume"), 100).toInt());
    // Set before volumeChanged is connected below, so loading the stored volume does not write it
    // straight back to the configuration.
    m_controls->volumeSlider()->setValue(int(m_volume));

    connect(m_controls, &UIPlayerControls::refreshClicked, this,
            &UIPlayerWindow::refreshRequested, Qt::DirectConnection);
    connect(m_controls, &UIPlayerControls::volumeChanged, this,
            &UIPlayerWindow::onVolumeChanged, Qt::DirectConnection);

    // the native window's own background paints it black (nothing else may paint it)
    if (xcb_connection_t *conn = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr) {
        const uint32_t black = 0;
        xcb_change_window_attributes(conn, xcb_window_t(winId()), XCB_CW_BACK_PIXEL, &black);
        // xcb buffers requests, so without the flush the new background could wait for some later
        // traffic. The winId() call above also creates the native window if it does not exist yet.
        xcb_flush(conn);
    }
}

UIPlayerWindow::~UIPlayerWindow()
{
    // Playback goes first: it detaches the callback that points at this object and releases the
    // decoder, which must happen before the runtime reference, possibly the last one, is returned.
    stopPlayback();
    if (m_runtimeHeld) {
        releaseIjkRuntime();
        m_runtimeHeld = false;
    }
}

// Stores the volume and applies it to a running decoder at once. Without a decoder the value waits
// in m_volume until onPrepared applies it.
void UIPlayerWindow::onVolumeChanged(int value)
{
    m_volume = float(qBound(0, value, 100));
    AppConfig::setThirdPartyPreviewVolume(m_volume);
    if (m_decoder)
        ijkFfplayDecoder_setVolume(m_decoder, m_volume);
}

bool UIPlayerWindow::isPlaying() const { return m_decoder && ijkFfplayDecoder_isPlaying(m_decoder); }

// Takes no lock itself: callers hold m_sessionMutex, because startPlayback restarts the timer
// under it. Before the first session the result is -1.
qint64 UIPlayerWindow::elapsedMs()
{
    return m_sessionTimer.isValid() ? m_sessionTimer.elapsed() : -1;
}

// ---- starting and stopping

bool UIPlayerWindow::startPlayback(const QString &url, StartCallback callback)
{
    return startPlayback(url, winId(), std::move(callback));
}

// The type of the second argument picks the overload: bool comes here, a WId goes to the one
// below. The flag is set just for this call, so the stop inside the start leaves the overlay as it
// is, while later stops show the waiting view again. The window used last is reused if there was
// one.
bool UIPlayerWindow::startPlayback(const QString &url, bool keepControls, StartCallback callback)
{
    m_keepControls = keepControls;
    const bool ok = startPlayback(url, m_nativeWindow ? m_nativeWindow : winId(),
                                  std::move(callback));
    m_keepControls = false;
    return ok;
}

// True means that the request was accepted, not that anything plays: the outcome reaches the
// callback later. An empty address, a dead window or a missing runtime is refused before the old
// playback is touched, and in that case the callback runs directly, before this returns. Other
// outcomes arrive through the event loop.
bool UIPlayerWindow::startPlayback(const QString &url, WId window, StartCallback callback)
{
    const QString text = url.trimmed();
    if (!window)
        window = winId();
    bool refused = text.isEmpty() || !window || !nativeWindowSize(window, nullptr);
    if (!refused && !m_runtimeHeld) {
        // the reference is ours from here on and goes back when the window goes
        m_runtimeHeld = acquireIjkRuntime();
        refused = !m_runtimeHeld;
    }
    if (refused) {
        if (callback)
            callback(false, -1);
        return false;
    }

    // a start still waiting for its outcome is replaced: its caller hears of it
    StartCallback replaced;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        // Taken out before stopPlayback, which discards the stored callback. The call itself is
        // queued, so the earlier caller cannot re-enter this start halfway through.
        if (m_startResultPending && m_startCallback)
            replaced = std::move(m_startCallback);
        m_startCallback = nullptr;
        m_startResultPending = false;
    }
    if (replaced) {
        QMetaObject::invokeMethod(this, [replaced] { replaced(false, -1); },
                                  Qt::QueuedConnection);
    }
    stopPlayback();

    const quint64 session = ++g_sessionCounter;
    {
        // Registered before the decoder exists, because the library's thread may report a result
        // as soon as preparing begins. reportStartResult matches the id stored here.
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_startCallback = std::move(callback);
        m_startResultPending = bool(m_startCallback);
        m_callbackSession = session;
    }
    m_url = text;
    m_nativeWindow = window;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_sessionId = session;
        m_bufferingCount = 0;
        m_bufferingTotalMs = 0;
        m_buffering = false;
        // Marked active before the decoder is created: logSummary ignores inactive sessions, so a
        // failure further down still gets its summary line.
        m_sessionActive = true;
        m_sessionTimer.start();
    }
    m_hasRenderedFrame = false;
    m_lastError = 0;
    playerLog(LogWrapper::Info, "[PlaybackLifecycle] session=%llu event=start endpoint=%s hwnd_valid=1",
              session, qUtf8Printable(redactEndpoint(text)));

    // The order matters. The summary reads figures from the decoder, so it precedes the release,
    // and releaseDecoder(false) keeps the start callback so that reportStartResult can still
    // deliver -1 to it.
    auto fail = [&] {
        logSummary("start_failed");
        releaseDecoder(false);
        reportStartResult(session, false, -1);
        return false;
    };

    m_decoder = ijkFfplayDecoder_create();
    if (!m_decoder) {
        playerLog(LogWrapper::Fatal, "[PlaybackLifecycle] session=%llu event=create_decoder_failed",
                  session);
        return fail();
    }
    m_session.reset(new Session{this, session, m_decoder});
    IjkFfplayDecoderCallBack events{onDecoderEvent};
    if (ijkFfplayDecoder_setDecoderCallBack(m_decoder, m_session.get(), &events) != 0) {
        playerLog(LogWrapper::Fatal, "[PlaybackLifecycle] session=%llu event=set_callback_failed",
                  session);
        return fail();
    }
    ijkFfplayDecoder_setOptionStringValue(m_decoder, IJK_OPT_CATEGORY_FORMAT, "protocol_whitelist",
                                          "file,http,https,tcp,tls,rtmp,rtsp,udp,crypto,data");
    // FFmpeg counts rw_timeout in microseconds, so this is 5 seconds.
    ijkFfplayDecoder_setOptionLongValue(m_decoder, IJK_OPT_CATEGORY_FORMAT, "rw_timeout", 5000000);
    const std::string caFile = TlsTrust::caFileForFfmpeg();
    if (!caFile.empty())
        ijkFfplayDecoder_setOptionStringValue(m_decoder, IJK_OPT_CATEGORY_FORMAT, "ca_file", caFile.c_str());
    // As in ffplay, infbuf lifts the limit on the input buffer and framedrop skips video frames
    // that are late.
    ijkFfplayDecoder_setOptionLongValue(m_decoder, IJK_OPT_CATEGORY_PLAYER, "infbuf", 1);
    ijkFfplayDecoder_setOptionLongValue(m_decoder, IJK_OPT_CATEGORY_PLAYER, "framedrop", 1);
    const int renderResult = ijkFfplayDecoder_selectRenderMode(m_decoder, 2);
    ijkFfplayDecoder_setScaleMode(m_decoder, 1);
    // A refused render mode is logged and the start goes on; it does not count as a failed start.
    if (renderResult != 0) {
        playerLog(LogWrapper::Warning,
                  "[PlaybackConfig] session=%llu render_mode=d3d11 result=%d scale_mode=fit",
                  session, renderResult);
    }
    const QByteArray utf8 = text.toUtf8();
    int code = ijkFfplayDecoder_setDataSource(m_decoder, utf8.constData());
    if (code != 0) {
        playerLog(LogWrapper::Fatal,
                  "[PlaybackLifecycle] session=%llu event=set_data_source_failed code=%d", session,
                  code);
        return fail();
    }
    // Only the request is checked here. When the stream is ready the library sends
    // IJK_MSG_PREPARED, and onPrepared then starts the decoder.
    code = ijkFfplayDecoder_prepare(m_decoder);
    if (code != 0) {
        playerLog(LogWrapper::Fatal,
                  "[PlaybackLifecycle] session=%llu event=prepare_request_failed code=%d", session,
                  code);
        return fail();
    }
    ijkFfplayDecoder_setWindowHwnd(m_decoder, uintptr_t(window));
    resizeDecoderView(size());
    return true;
}

// May be called with nothing playing: the summary and the release each check for themselves. The
// summary has to come first, as it needs the decoder. A start still waiting for its outcome is
// dropped without its callback being called.
void UIPlayerWindow::stopPlayback()
{
    logSummary("stop");
    releaseDecoder(true);
    m_hasRenderedFrame = false;
    if (!m_keepControls)
        m_controls->showWaitingView();
}

// Must run outside the library's message thread and without the session mutex held. Detaching
// waits for a message in delivery, and that message may itself be waiting for the mutex.
// dropCallback is false just when a failed start still has a result to report.
void UIPlayerWindow::releaseDecoder(bool dropCallback)
{
    m_qualityTimer->stop();
    if (m_decoder) {
        IjkFfplayDecoder *decoder = m_decoder;
        // detaching waits out a message being delivered; none follows it
        ijkFfplayDecoder_setDecoderCallBack(decoder, nullptr, nullptr);
        m_decoder = nullptr;
        clearSnapshotRequest();
        ijkFfplayDecoder_stop(decoder);
        ijkFfplayDecoder_release(decoder);
    }
    m_session.reset();
    if (dropCallback) {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_startResultPending = false;
        m_startCallback = nullptr;
    }
}

// The first result of a session wins. Video and audio rendering both report success and an error
// reports failure, but clearing the pending flag under the lock lets one through. The callback is
// queued to the window's thread and runs unlocked, so it may start another playback.
void UIPlayerWindow::reportStartResult(quint64 session, bool ok, int code)
{
    StartCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        if (!m_startResultPending || !m_startCallback || m_callbackSession != session)
            return;
        m_startResultPending = false;
        callback = std::move(m_startCallback);
        m_startCallback = nullptr;
    }
    QMetaObject::invokeMethod(this, [callback, ok, code] { callback(ok, code); },
                              Qt::QueuedConnection);
}

// Runs on the window's thread, some time after the message. Both the session id and the decoder
// are compared, since a stop or a new start may have come in between.
void UIPlayerWindow::onPrepared(quint64 session, IjkFfplayDecoder *decoder)
{
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        if (!m_sessionActive || m_sessionId != session)
            return;
    }
    if (!m_decoder || m_decoder != decoder)
        return;
    // Applied before the start, so that the first sound already has the chosen volume.
    if (ijkFfplayDecoder_setVolume(m_decoder, m_volume) != 0)
        playerLog(LogWrapper::Warning, "[Preview] apply volume before playback start failed: volume=%f",
                  double(m_volume));
    const int code = ijkFfplayDecoder_start(m_decoder);
    if (code != 0) {
        playerLog(LogWrapper::Fatal, "[PlaybackLifecycle] session=%llu event=start_decoder_failed code=%d",
                  session, code);
        return;
    }
    // The periodic quality line, one per 30 seconds, begins once the decoder has started.
    m_qualityTimer->start();
}

// ---- messages (the library's message thread)

void UIPlayerWindow::onDecoderMessage(Session *session, int message, int param1, int param2)
{
    const quint64 id = session->id;
    IjkFfplayDecoder *decoder = session->decoder;
    QPointer<UIPlayerWindow> guard(this);
    // every queued effect belongs to its session: one that has ended does nothing
    auto current = [guard, id]() -> UIPlayerWindow * {
        if (!guard)
            return nullptr;
        std::lock_guard<std::mutex> lock(guard->m_sessionMutex);
        return guard->m_sessionActive && guard->m_sessionId == id ? guard.data() : nullptr;
    };
    qint64 elapsed;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        elapsed = elapsedMs();
    }

    switch (message) {
    case IJK_MSG_ERROR:
    case 413:
    case 40000:
        // Cleared again by prepared and rendering messages, so the summary shows an error just
        // when none of those followed it.
        m_lastError = param1;
        playerLog(LogWrapper::Fatal,
                  "[PlaybackError] session=%llu message=%d code=%d detail=%d elapsed_ms=%lld", id,
                  message, param1, param2, elapsed);
        logQuality(decoder, "error");
        // Does nothing if the start was already reported; playbackError then carries the news
        // alone.
        reportStartResult(id, false, param1);
        QMetaObject::invokeMethod(this, [current] {
            UIPlayerWindow *self = current();
            if (!self)
                return;
            emit self->playbackError();
            // Asked again because a slot of playbackError may have stopped, restarted or deleted
            // the window. Without the second check a new playback begun there would be stopped at
            // once.
            if ((self = current())) {
                self->stopPlayback();
                self->update();
            }
        }, Qt::QueuedConnection);
        break;
    case IJK_MSG_PREPARED: {
        m_lastError = 0;
        playerLog(LogWrapper::Info, "[PlaybackLifecycle] session=%llu event=prepared elapsed_ms=%lld",
                  id, elapsed);
        if (IjkMediaMeta *meta = ijkFfplayDecoder_getMediaMeta(decoder)) {
            // Takes the place of a stream with a negative index, so an audio-only source logs
            // codec=none and size=0x0 for video instead of reading outside the array.
            const IjkStreamMeta none{};
            const IjkStreamMeta &v = meta->videoStream >= 0 ? meta->streams[meta->videoStream] : none;
            const IjkStreamMeta &a = meta->audioStream >= 0 ? meta->streams[meta->audioStream] : none;
            playerLog(LogWrapper::Info,
                      "[PlaybackConfig] session=%llu format=%s bitrate=%d duration_ms=%lld "
                      "video_stream=%d codec=%s size=%dx%d fps=%d/%d audio_stream=%d codec=%s "
                      "sample_rate=%d channel_layout=%d",
                      id, yesNone(meta->format), meta->bitrate, meta->durationMs,
                      meta->videoStream, yesNone(v.codec), v.width, v.height, v.fpsNum, v.fpsDen,
                      meta->audioStream, yesNone(a.codec), a.sampleRate, a.channelLayout);
            // v and a refer into meta, so it is released after the log line.
            releaseMetadata(meta);
        } else {
            playerLog(LogWrapper::Warning, "[PlaybackConfig] session=%llu metadata_unavailable", id);
        }
        // Uses the plain guard, as onPrepared checks the session itself.
        QMetaObject::invokeMethod(this, [guard, id, decoder] {
            if (guard)
                guard->onPrepared(id, decoder);
        }, Qt::QueuedConnection);
        break;
    }
    case IJK_MSG_VIDEO_SIZE_CHANGED:
        playerLog(LogWrapper::Info, "[PlaybackConfig] session=%llu video_size=%dx%d", id, param1,
                  param2);
        break;
    case IJK_MSG_VIDEO_RENDERING_START: {
        // exchange returns the old value, so first is true once per session: startPlayback resets
        // the flag, and a repeated message emits no second videoFrameRendered.
        const bool first = !m_hasRenderedFrame.exchange(true);
        m_lastError = 0;
        playerLog(LogWrapper::Info,
                  "[PlaybackLifecycle] session=%llu event=video_rendering_start first=%d elapsed_ms=%lld",
                  id, int(first), elapsed);
        reportStartResult(id, true, 0);
        QMetaObject::invokeMethod(this, [current, first] {
            UIPlayerWindow *self = current();
            if (!self)
                return;
            if (first)
                emit self->videoFrameRendered();
            if ((self = current()))
                self->m_controls->showPlayingView();
        }, Qt::QueuedConnection);
        break;
    }
    case IJK_MSG_AUDIO_RENDERING_START:
        m_lastError = 0;
        playerLog(LogWrapper::Info,
                  "[PlaybackLifecycle] session=%llu event=audio_rendering_start elapsed_ms=%lld", id,
                  elapsed);
        // Sound alone is enough for success, so a source without video also leaves the waiting
        // view.
        reportStartResult(id, true, 0);
        QMetaObject::invokeMethod(this, [current] {
            if (UIPlayerWindow *self = current())
                self->m_controls->showPlayingView();
        }, Qt::QueuedConnection);
        break;
    case IJK_MSG_OPEN_INPUT:
        playerLog(LogWrapper::Info,
                  "[PlaybackLifecycle] session=%llu event=open_input elapsed_ms=%lld code=%d", id,
                  elapsed, param1);
        break;
    case IJK_MSG_FIND_STREAM_INFO:
        playerLog(LogWrapper::Info,
                  "[PlaybackLifecycle] session=%llu event=find_stream_info elapsed_ms=%lld", id,
                  elapsed);
        break;
    case IJK_MSG_VIDEO_DECODED_START:
        playerLog(LogWrapper::Info,
                  "[PlaybackLifecycle] session=%llu event=first_video_decoded elapsed_ms=%lld", id,
                  elapsed);
        break;
    case IJK_MSG_BUFFERING_START: {
        bool started = false;
        int count;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            // A second start without an end between them is not counted and does not restart the
            // timer, so one stall stays one entry.
            if (!m_buffering) {
                ++m_bufferingCount;
                m_bufferingTimer.start();
                m_buffering = true;
                started = true;
            }
            count = m_bufferingCount;
        }
        (void)started;
        playerLog(LogWrapper::Warning,
                  "[PlaybackBuffering] session=%llu event=start count=%d elapsed_ms=%lld", id, count,
                  elapsed);
        logQuality(decoder, "buffering_start");
        break;
    }
    case IJK_MSG_BUFFERING_END: {
        qint64 duration, total;
        int count;
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            // An end without a start gives -1, which is logged but not added. Stalls of 300 and
            // 500 ms give count=2 and total_ms=800.
            duration = m_buffering && m_bufferingTimer.isValid() ? m_bufferingTimer.elapsed() : -1;
            if (duration >= 0)
                m_bufferingTotalMs += duration;
            m_buffering = false;
            total = m_bufferingTotalMs;
            count = m_bufferingCount;
        }
        playerLog(LogWrapper::Info,
                  "[PlaybackBuffering] session=%llu event=end duration_ms=%lld total_ms=%lld count=%d",
                  id, duration, total, count);
        logQuality(decoder, "buffering_end");
        break;
    }
    case IJK_MSG_VIDEO_DECODER_OPEN:
        playerLog(LogWrapper::Info, "[PlaybackConfig] session=%llu decoder_render_type=%d codec_id=%d",
                  id, param1, param2);
        break;
    case IJK_MSG_SNAPSHOT: {
        // the buffer is ours once taken: it is freed with the queued call, also when the
        // window is gone before the call runs
        std::shared_ptr<unsigned char> pixels(
            decoder ? ijkFfplayDecoder_consumeSnapshotPic(decoder, message, param1, param2)
                    : nullptr,
            [](unsigned char *p) { free(p); });
        QMetaObject::invokeMethod(this, [guard, id, pixels, param1, param2] {
            if (guard)
                guard->saveSnapshotPicture(id, pixels, param1, param2);
        }, Qt::QueuedConnection);
        break;
    }
    default:
        break;
    }
}

// ---- logs

void UIPlayerWindow::logQuality(IjkFfplayDecoder *decoder, const char *event)
{
    if (!decoder)
        return;
    qint64 elapsed;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        elapsed = elapsedMs();
    }
    auto f = [decoder](int id) { return double(ijkFfplayDecoder_getPropertyFloat(decoder, id, 0.f)); };
    auto l = [decoder](int id) { return ijkFfplayDecoder_getPropertyLong(decoder, id, 0); };
    playerLog(LogWrapper::Info,
              "[PlaybackQuality] session=%llu event=%s elapsed_ms=%lld decode_fps=%.2f "
              "render_fps=%.2f drop_count=%.0f drop_rate=%.4f av_diff=%.3f video_cache_ms=%lld "
              "audio_cache_ms=%lld video_cache_bytes=%lld audio_cache_bytes=%lld tcp_Bps=%lld "
              "stream_bitrate=%lld traffic_bytes=%lld",
              quint64(m_sessionId), event, elapsed, f(10001), f(10002), f(10008), f(10007),
              f(10005), l(20005), l(20006), l(20007), l(20008), l(20200), l(20100), l(20204));
}

// Closes a session and writes its summary once: the active flag is tested at the start and cleared
// at the end, so a stop after a failed start adds nothing.
void UIPlayerWindow::logSummary(const char *reason)
{
    quint64 id;
    qint64 duration, total;
    int count;
    bool activeAtEnd;
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        if (!m_sessionActive)
            return;
        // Read before the flag is cleared below. A stall still open is added to the total: with
        // 800 ms so far and a stop 200 ms into the next stall, the line says 1000 and
        // buffering_active_at_end=1.
        activeAtEnd = m_buffering;
        if (m_buffering && m_bufferingTimer.isValid())
            m_bufferingTotalMs += m_bufferingTimer.elapsed();
        m_buffering = false;
        id = m_sessionId;
        duration = elapsedMs();
        total = m_bufferingTotalMs;
        count = m_bufferingCount;
    }
    m_qualityTimer->stop();
    logQuality(m_decoder, "final");
    playerLog(LogWrapper::Info,
              "[PlaybackSummary] session=%llu reason=%s duration_ms=%lld rendered=%d "
              "buffering_count=%d buffering_total_ms=%lld buffering_active_at_end=%d last_error=%d",
              id, reason, duration, int(m_hasRenderedFrame.load()), count, total, int(activeAtEnd),
              m_lastError.load());
    // Locked a second time because logQuality needed the mutex in between. From here on, queued
    // effects of this session find it inactive and do nothing.
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    m_sessionActive = false;
}

// ---- snapshot

bool UIPlayerWindow::snapshot(const QString &path, std::function<void(bool)> callback)
{
    const QString file = path.trimmed();
    if (file.isEmpty() || !m_decoder)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_snapshotMutex);
        if (m_snapshotPending)
            return false;
        // Stored before the library is asked, because the picture comes in on another thread and
        // could otherwise find no pending request.
        m_snapshotPath = file;
        m_snapshotCallback = std::move(callback);
        m_snapshotPending = true;
    }
    if (ijkFfplayDecoder_snapshot(m_decoder, 0) == 0)
        return true;
    clearSnapshotRequest();
    return false;
}

void UIPlayerWindow::saveSnapshotPicture(quint64 session, std::shared_ptr<unsigned char> pixels,
                                         int width, int height)
{
    QString path;
    std::function<void(bool)> callback;
    {
        std::lock_guard<std::mutex> lock(m_snapshotMutex);
        // A picture from an earlier session, or one whose request was cleared, is dropped without
        // touching the stored request.
        if (!m_snapshotPending || session != m_sessionId)
            return; // the pixels go with the last reference
        path = m_snapshotPath;
        // Taken out under the lock and called after it is released, so the callback may ask for
        // the next snapshot.
        callback = std::move(m_snapshotCallback);
        m_snapshotPath.clear();
        m_snapshotCallback = nullptr;
        m_snapshotPending = false;
    }
    bool saved = false;
    if (pixels && width > 0 && height > 0) {
        // QImage does not copy this buffer, so pixels must outlive picture. Rows are 4 bytes per
        // pixel, 7680 bytes at a width of 1920. The file is written as JPEG whatever ending the
        // path has.
        const QImage picture(pixels.get(), width, height, width * 4, QImage::Format_RGB32);
        saved = picture.save(path, "JPG");
    } else {
        playerLog(LogWrapper::Warning, "[Preview] snapshot picture unavailable: size=%dx%d", width,
                  height);
    }
    pixels.reset();
    if (callback)
        callback(saved);
}

void UIPlayerWindow::clearSnapshotRequest()
{
    std::lock_guard<std::mutex> lock(m_snapshotMutex);
    m_snapshotPath.clear();
    m_snapshotCallback = nullptr;
    m_snapshotPending = false;
}

// ---- geometry and events

void UIPlayerWindow::resizeDecoderView(QSize size)
{
    if (!m_decoder || !m_nativeWindow)
        return;
    QSize client;
    // Mainly a check that the target window still exists; the size found is used for the log line
    // alone.
    if (!nativeWindowSize(m_nativeWindow, &client))
        return;
    if (size.width() < 0 || size.height() < 0)
        size = this->size();
    if (size.width() <= 0 || size.height() <= 0)
        return;
    // Limits the log to changes. The decoder itself is told each time, because a new one needs the
    // size even when it equals the last one logged.
    if (size != m_lastViewSize) {
        playerLog(LogWrapper::Info,
                  "[Preview] resize decoder view: widget=%dx%d, hwndClient=%dx%d, sent=%dx%d",
                  width(), height(), client.width(), client.height(), size.width(), size.height());
        m_lastViewSize = size;
    }
    ijkFfplayDecoder_resizeView(m_decoder, size.width(), size.height());
}

void UIPlayerWindow::layoutOverlay()
{
    // The overlay is a top-level window, so the widget's corner is converted to screen
    // coordinates.
    m_controls->setGeometry(QRect(mapToGlobal(QPoint(0, 0)), size()));
    resizeDecoderView(size());
}

void UIPlayerWindow::setControlsVisible(bool visible)
{
    if (visible == m_controlsVisible)
        return;
    m_controlsVisible = visible;
    // The wish is remembered even while this window is hidden; showEvent acts on it later.
    if (!visible || !isVisible()) {
        m_controls->hide();
        return;
    }
    m_controls->show();
    m_controls->raise();
    m_controls->setGeometry(QRect(mapToGlobal(QPoint(0, 0)), size()));
}

bool UIPlayerWindow::eventFilter(QObject *object, QEvent *event)
{
    // Just observes: the event still goes on to the top-level window. A move leaves the size
    // alone, so moving the overlay is enough.
    if (object == m_topLevel && event->type() == QEvent::Move)
        m_controls->move(mapToGlobal(QPoint(0, 0)));
    return QWidget::eventFilter(object, event);
}

QPaintEngine *UIPlayerWindow::paintEngine() const
{
    return nullptr; // the player library owns the native window's pixels
}

void UIPlayerWindow::paintEvent(QPaintEvent *event)
{
    // black: the window's background pixel, so clearing it paints it
    xcb_connection_t *conn = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
    if (!conn)
        return;
    const QRect r = event->rect();
    // The 0 asks the server for no Expose events in return, which would lead to another paint.
    xcb_clear_area(conn, 0, xcb_window_t(winId()), int16_t(r.x()), int16_t(r.y()),
                   uint16_t(r.width()), uint16_t(r.height()));
    xcb_flush(conn);
}

void UIPlayerWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    m_controls->setGeometry(QRect(mapToGlobal(QPoint(0, 0)), size()));
}

void UIPlayerWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    resizeDecoderView(event->size());
    QPointer<UIPlayerWindow> guard(this);
    // The decoder gets its size at once, while the overlay waits for the event loop, when the
    // layout in progress is done and the position on screen can be read.
    QTimer::singleShot(0, this, [guard] {
        if (guard)
            guard->layoutOverlay();
    });
}

void UIPlayerWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_controlsVisible) {
        m_controls->show();
        // Shown with its window, the overlay is mapped before that window and would
        // stay under it: it is lifted once the window is up.
        QTimer::singleShot(0, m_controls, [controls = m_controls] {
            if (controls->isVisible())
                controls->raise();
        });
    } else {
        m_controls->hide();
    }
}

void UIPlayerWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // As a window of its own the overlay needs hiding explicitly. m_controlsVisible is left alone,
    // so the next showEvent brings it back if it was wanted.
    m_controls->hide();
}
