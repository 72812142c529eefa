/*
 * Carries rendered pictures and audio into an ffmpeg push. start() checks the address, creates the
 * output, connects the audio, opens the video output and fills the frame gate last; from then on
 * the render callback copies pictures through the gate into the video output's cache, to which the
 * push is connected. stop() empties the gate before it takes the rest apart. The gate is shared by
 * this object and the render callback, and its mutex keeps a copy from overlapping with start or
 * stop.
 */
#include "mainwindow/live/PushPipeline.h"

#include "account/LiveInfoManager.h"
#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "core/CAudioIOManager.h"
#include "core/ffmpeg_output.h"
#include "core/video_output.h"
#include "platform/graphics/RenderThread.h"
#include "platform/os/osinfo/GpuVendor.h"
#include "platform/utility/Util.h"

#include <QUrl>

#include <cstring>
#include <mutex>

// What the render callback may touch, used only under the mutex. The two pointers are set together
// and cleared together; null means that there is no push and the frame is dropped.
struct PushPipeline::FrameGate
{
    std::mutex mutex;
    void *push = nullptr;
    video_output *video = nullptr;
    video_frame_clock clock;
};

namespace {

QByteArray redacted(const QString &address)
{
    return Util::redactEndpoint(address).toUtf8();
}

} // namespace

PushPipeline::PushPipeline(QObject *parent)
    : QObject(parent), m_gate(std::make_shared<FrameGate>())
{
}

PushPipeline::~PushPipeline() = default;

bool PushPipeline::isPushAddress(const QString &address)
{
    // Only the scheme is judged, after trimming and without regard to case. An empty address has
    // no scheme and is refused.
    const QString scheme = QUrl(address.trimmed()).scheme().toLower();
    return scheme == QLatin1String("rtmp") || scheme == QLatin1String("rtmps");
}

bool PushPipeline::start(Graphics::RenderThread *render)
{
    const QString url = LiveInfoManager::GetInstance().pushUrl;
    if (!isPushAddress(url)) {
        qCritical("[LivePush] push address refused endpoint=%s", redacted(url).constData());
        return false;
    }
    // The callback holds the gate itself, so a frame in flight never reaches a
    // window or a push that is gone.
    const std::shared_ptr<FrameGate> gate = m_gate;
    if (render)
        // Whether a picture repeats the one before is told by the video output from its
        // bytes, not by the renderer's flag: the push may have dropped the one before.
        render->setFrameCallback([gate](void *data, int width, int height, quint64 timestamp, bool) {
            onRenderFrame(*gate, data, width, height, timestamp);
        });

    m_push = ffmpeg_output_create();
    if (!m_push) {
        qCritical("ffmpeg_output_create failed");
        return false;
    }
    // Stereo, 16-bit samples at 44100 Hz come to 44100 * 2 * 2 = 176400 bytes a second. stop() has
    // to pass the same function and handle to take this connection away again.
    AudioConvertInfo conversion;
    conversion.speakers = SpeakerLayout::Stereo;
    conversion.format = AudioFormat::S16;
    conversion.samples_per_sec = 44100;
    Singleton<CAudioIOManager>::GetInstance().OutputConnect(0, &conversion, receive_audio, m_push);

    // The scene's size is taken once, here. onRenderFrame drops pictures of any other size, so a
    // scene that changes size needs a new start.
    const Graphics::Vector2 size = render ? render->sceneSize() : Graphics::Vector2();
    const int width = int(size.x);
    const int height = int(size.y);
    const int fps = AppConfig::fps();
    video_output_info info{};
    info.name = nullptr;
    info.format = VIDEO_FORMAT_NV12;
    // The cast needs a value of 0 or more: -1 would become 4294967295. Numerator 30 over
    // denominator 1 gives slots of about 33.3 ms.
    info.fps_num = uint32_t(qMax(fps, 0));
    info.fps_den = 1;
    info.width = uint32_t(qMax(width, 0));
    info.height = uint32_t(qMax(height, 0));
    info.cache_size = 16;
    info.colorspace = VIDEO_CS_DEFAULT;
    info.range = VIDEO_RANGE_DEFAULT;
    m_video = nullptr;
    const int opened = video_output_open(&m_video, &info);
    if (opened != 0 || !m_video) {
        qCritical("[LivePush] video_output_open failed result=%d size=%dx%d fps=%d", opened, width, height, fps);
        m_video = nullptr;
        return false;
    }
    ffmpeg_output_set_video_output(m_push, m_video);
    video_output_connect(m_video, nullptr, receive_video, m_push);
    fillSettings(m_push, width, height);
    {
        // Filled in one locked step once the video output is connected and the settings are in
        // place: the render callback sees either nothing or both pointers with a fresh clock.
        // Pictures arriving before the output is active are still dropped.
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->push = m_push;
        gate->video = m_video;
        gate->clock = video_frame_clock();
    }
    ffmpeg_output_start(m_push);

    // The mark reportBitrate measures against; with m_degraded reset, the first report below it
    // emits the signal.
    m_configuredBitrate = AppConfig::bitrate();
    m_degraded = false;
    return true;
}

// Cuts the sources off before the push itself ends: first the render callback and the gate, then
// audio and video, and only then ffmpeg_output_stop, because the callbacks are connected with the
// handle that it is given.
void PushPipeline::stop(Graphics::RenderThread *render)
{
    if (render)
        render->setFrameCallback(Graphics::RenderThread::FrameCallback());
    // A copy that is running finishes before the lock is ours; later ones find nothing.
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        // The counters are logged only when the gate had been filled, so a push that failed to
        // start leaves no such line.
        if (m_gate->video) {
            const video_frame_clock &c = m_gate->clock;
            qInfo("[LivePush] frame clock pictures=%u repeated=%u dropped=%u", c.pictures,
                  c.repeated, c.dropped);
        }
        m_gate->push = nullptr;
        m_gate->video = nullptr;
    }
    void *handle = m_push;
    video_output *video = m_video;
    if (handle)
        Singleton<CAudioIOManager>::GetInstance().OutputDisconnect(0, receive_audio, handle);
    video_output_disconnect(video, receive_video, handle);
    m_video = nullptr;
    if (handle)
        ffmpeg_output_stop(handle);
    m_push = nullptr;
}

void PushPipeline::changeUrl(const QString &url)
{
    // Without a push the address is not kept here; the next start() reads the room's own.
    if (m_push)
        ffmpeg_output_push_url_change(m_push, url.toUtf8().constData());
}

void PushPipeline::reportBitrate(int kbps)
{
    // Signals the change, not each report. With 4000 configured, the reports 4000, 3500, 3000,
    // 4000 emit true at 3500 and false at the last 4000.
    const bool degraded = kbps < m_configuredBitrate;
    if (degraded == m_degraded)
        return;
    m_degraded = degraded;
    emit qualityChanged(degraded);
}

void PushPipeline::onRenderFrame(FrameGate &gate, void *data, int width, int height, quint64 timestamp)
{
    // Held through the whole copy, which is what makes stop() wait for a running one.
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (!gate.video || !gate.push || !ffmpeg_output_active(gate.push))
        return;
    // NV12 needs whole chroma rows and columns.
    if (!data || width <= 0 || height <= 0 || (width & 1) || (height & 1))
        return;
    // The cache frames were made for the size given at start, so a picture of another size would
    // not fit their rows and planes.
    const video_output_info *info = video_output_get_info(gate.video);
    if (!info || info->width != uint32_t(width) || info->height != uint32_t(height))
        return;
    // The push sees one picture per slot of its own frame clock, whatever the pace of
    // the render loop: the encoder's timestamps then never run back or repeat.
    uint64_t slotTimestamp = 0;
    int count = 0;
    // A picture that gets no slot is dropped: 60 pictures a second against 30 slots leave about
    // half of them without one. Otherwise count goes on to the video output together with the
    // slot's timestamp.
    if (!video_frame_clock_place(&gate.clock, info, timestamp, &slotTimestamp, &count))
        return;
    video_frame frame{};
    // Once this succeeds the frame has to be unlocked again, so nothing between here and the
    // unlock may return early.
    if (!video_output_lock_frame(gate.video, &frame, count, slotTimestamp))
        return;
    // The source rows are tightly packed; the cache frame's rows may be wider.
    const auto *luma = static_cast<const uint8_t *>(data);
    // NV12 keeps the chroma plane right behind the luma plane. At 1920x1080 it begins at byte
    // 2073600 and has 540 rows; U and V alternate within a row, so a row is again 1920 bytes, not
    // 960.
    const uint8_t *chroma = luma + size_t(width) * size_t(height);
    // The shorter of the two row lengths is copied, so neither side is overrun. With a linesize of
    // 2048 and a width of 1920, row 1 is read at byte 1920 and written at byte 2048.
    const size_t lumaRow = qMin<size_t>(size_t(width), frame.linesize[0]);
    const size_t chromaRow = qMin<size_t>(size_t(width), frame.linesize[1]);
    if (frame.data[0])
        for (int r = 0; r < height; ++r)
            memcpy(frame.data[0] + size_t(r) * frame.linesize[0], luma + size_t(r) * size_t(width), lumaRow);
    if (frame.data[1])
        for (int r = 0; r < height / 2; ++r)
            memcpy(frame.data[1] + size_t(r) * frame.linesize[1], chroma + size_t(r) * size_t(width), chromaRow);
    video_output_unlock_frame(gate.video);
}

void PushPipeline::fillSettings(void *handle, int width, int height)
{
    // The adapters are asked once and the result is kept for later starts; only GpuVendorNone
    // leads to another search.
    if (m_gpuVendor == GpuVendorNone) {
        int result = GpuVendorNone;
        bool taken = false;
        // Nvidia wins on any of the four adapters. Otherwise the first answer stands, unless it is
        // GpuVendorOther and a later one is Intel or AMD: Intel then AMD gives Intel, Other then
        // AMD gives AMD, Intel then Nvidia gives Nvidia.
        for (unsigned adapter = 0; adapter < 4; ++adapter) {
            const int vendor = GetGpuVendor(adapter);
            if (vendor == GpuVendorNvidia) {
                result = GpuVendorNvidia;
                break;
            }
            if (!taken) {
                result = vendor;
                taken = true;
            } else if (result == GpuVendorOther && (vendor == GpuVendorIntel || vendor == GpuVendorAmd)) {
                result = vendor;
            }
        }
        m_gpuVendor = result;
    }
    AppConfig *config = AppConfig::instance();
    // The Media Foundation encoder stays in use when software encoding is forced, when the vendor
    // has no branch below, and for AMD unless Video/amfEncoder is switched on.
    QString encoder = QStringLiteral("h264_mf");
    if (!config->value(QStringLiteral("Video/forceSoftwareEncoder"), false).toBool()) {
        if (m_gpuVendor == GpuVendorNvidia)
            encoder = QStringLiteral("h264_nvenc");
        else if (m_gpuVendor == GpuVendorIntel)
            encoder = QStringLiteral("h264_qsv");
        else if (m_gpuVendor == GpuVendorAmd && config->value(QStringLiteral("Video/amfEncoder"), false).toBool())
            encoder = QStringLiteral("h264_amf");
    }

    auto set = [handle](const char *key, const QString &value) {
        ffmpeg_output_set_setting(handle, key, value.toUtf8().constData());
    };
    set("width", QString::number(width));
    set("height", QString::number(height));
    set("video_settings", config->value(QStringLiteral("Video/videoSetting"), QString()).toString());
    set("audio_settings", config->value(QStringLiteral("Audio/audioSetting"), QString()).toString());
    set("video_bitrate", QString::number(AppConfig::bitrate()));
    set("frame_rate", QString::number(AppConfig::fps()));
    set("adaptive_bitrate",
        config->value(QStringLiteral("Video/adaptiveBitrate"), true).toBool() ? QStringLiteral("1") : QStringLiteral("0"));
    set("format", QStringLiteral("NV12"));
    set("url", LiveInfoManager::GetInstance().pushUrl);
    set("video_encoder", encoder);
    // Developer switches may run the reconnect schedule and the outage notices short;
    // without them the push keeps its own.
    const struct
    {
        const char *devKey;
        const char *setting;
    } timings[] = {{"App/pushReconnectFirstPauseMs", "reconnect_first_pause_ms"},
                   {"App/pushReconnectLongestPauseMs", "reconnect_longest_pause_ms"},
                   {"App/pushOutageAskMs", "outage_ask_ms"},
                   {"App/pushOutageLostMs", "outage_lost_ms"}};
    for (const auto &t : timings) {
        // A switch that is not set yields an invalid QVariant and is skipped; one set to 0 is
        // valid and is passed on.
        const QVariant v = DevConfig::instance()->value(QLatin1String(t.devKey));
        if (v.isValid())
            set(t.setting, v.toString());
    }
    qInfo("[PushEncoderSelection] gpu_vendor=%d encoder=%s size=%dx%d fps=%d bitrate_kbps=%d", m_gpuVendor,
          encoder.toUtf8().constData(), width, height, AppConfig::fps(), AppConfig::bitrate());
}
