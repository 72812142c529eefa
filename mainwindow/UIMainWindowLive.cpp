// Going live in normal mode: the request chain, the push pipeline, the heartbeat,
// the streaming core's notices and stopping.
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"
#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "core/CAudioIOManager.h"
#include "core/NotifyBridge.h"
#include "core/ffmpeg_output.h"
#include "core/video_output.h"
#include "diagnostics/LogUploadManager.h"
#include "diagnostics/Pingback.h"
#include "mainwindow/StudioContext.h"
#include "platform/graphics/RenderThread.h"
#include "platform/sonarel/Sonarel.h"
#include "platform/utility/GpuVendor.h"
#include "platform/utility/Util.h"
#include "scene/SceneConfig.h"
#include "scene/UIInputSourceListWidget.h"
#include "ui/dialogs/LiveFlowPrompts.h"
#include "ui/dialogs/UILiveDetail.h"
#include "ui/dialogs/UILivingMessage.h"
#include "ui/dialogs/UIOrderedLiveTip.h"
#include "ui/kit/AutoHeightEdit.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/UIMessageBox.h"
#include "web/UIWebMessage.h"

#include <QApplication>
#include <QJsonObject>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <mutex>

struct UIMainWindow::PushFrameGate
{
    std::mutex mutex;
    void *push = nullptr;
    video_output *video = nullptr;
    video_frame_clock clock;
};

namespace {

constexpr int kDefaultHeartbeatMs = 60000;
constexpr int kCloseLiveTimeoutMs = 10000;
constexpr int kStatusOk = 200;

// What the heartbeat and the push-address renewal send; -1: the heartbeat is off.
QString heartbeatStreamName;
int heartbeatStreamPlan = -1;

int heartbeatIntervalMs()
{
    const int ms = DevConfig::instance()->value(QStringLiteral("App/liveHeartbeatMs"), kDefaultHeartbeatMs).toInt();
    return ms > 0 ? ms : kDefaultHeartbeatMs;
}

ServerApi::AuthParam authOf(StudioContext *studio)
{
    return studio && studio->userInfoManager ? studio->userInfoManager->authParam() : ServerApi::AuthParam();
}

// The core opens whatever it is handed; only the stream protocols it is meant for
// are handed over.
bool isPushAddress(const QString &address)
{
    const QString scheme = QUrl(address.trimmed()).scheme().toLower();
    return scheme == QLatin1String("rtmp") || scheme == QLatin1String("rtmps");
}

QByteArray redacted(const QString &address)
{
    return Util::redactEndpoint(address).toUtf8();
}

void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

int leadingNumber(const QString &text)
{
    int value = 0;
    for (const QChar c : text) {
        if (!c.isDigit())
            break;
        value = value * 10 + c.digitValue();
        if (value > 100000000)
            break;
    }
    return value;
}

} // namespace

// ---- the live button and the open chain

void UIMainWindow::setupLiveControl()
{
    frameGate = std::make_shared<PushFrameGate>();
    connect(ui->opencloseLive, &QPushButton::clicked, this, &UIMainWindow::onLiveButtonClicked);
}

QWidget *UIMainWindow::liveDialogParent()
{
    QWidget *modal = QApplication::activeModalWidget();
    return modal ? modal : this;
}

void UIMainWindow::onLiveButtonClicked()
{
    if (studio && studio->state->living()) {
        if (confirmEndLive(this, liveHot) == 1) {
            qInfo("on user close live");
            doCloseLive();
        }
        return;
    }
    doOpenLive(AppConfig::streamMode() == 0);
}

void UIMainWindow::doOpenLive(bool normalMode)
{
    ++liveSequence;
    ui->opencloseLive->setText(QStringLiteral("开播准备中..."));
    ui->opencloseLive->setEnabled(false);
    QPointer<UIMainWindow> self(this);
    const LiveChainCallback finish = [self, normalMode](LiveRequestChainStatus status) {
        if (self)
            self->finishOpenLive(status, normalMode);
    };
    if (normalMode) {
        startLiveRequestChain(true, finish);
        return;
    }
    checkThirdPartyLive([self, finish](bool ok) {
        if (!self)
            return;
        if (ok)
            self->startLiveRequestChain(true, finish);
        else
            self->resetLiveButton(true);
    });
}

void UIMainWindow::startLiveRequestChain(bool open, const LiveChainCallback &callback)
{
    QPointer<UIMainWindow> self(this);
    if (!open) {
        const QString streamName = LiveInfoManager::GetInstance().streamName;
        ServerApi::LiveApi::CloseLiveShow(
            streamName, authOf(studio),
            [self, streamName, callback](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
                if (self)
                    self->onCloseLiveShowReply(reply, streamName, callback);
            },
            kCloseLiveTimeoutMs);
        return;
    }
    if (!checkCanStartLive()) {
        if (callback)
            callback(LiveChainFailed);
        return;
    }
    ServerApi::LiveApi::GetScheduleLiveList(ServerApi::ScheduleType::Video, authOf(studio),
                                            [self, callback](const std::shared_ptr<ServerApi::BaseResponse> &) {
                                                if (self)
                                                    self->onScheduleListReply(callback);
                                            });
}

bool UIMainWindow::checkCanStartLive()
{
    if (!ui->chkLicense->isChecked()) {
        showToast(QStringLiteral("请同意《Miravo直播服务协议》"));
        return false;
    }
    if (AppConfig::streamMode() == 0) {
        if (ui->inputSources->count() > 0)
            return true;
        showToast(QStringLiteral("请添加画面源"));
        return false;
    }
    const QString url = currentThirdPartyPlaybackUrl();
    if (AppConfig::thirdPartyStreamMode() == 1) {
        int bitrate = 0;
        return isValidPullUrl(url, true) && checkPullBitrate(bitrate);
    }
    if (!url.isEmpty())
        return true;
    showToast(QStringLiteral("请检查第三方直播流"));
    return false;
}

void UIMainWindow::onScheduleListReply(const LiveChainCallback &callback)
{
    auto answer = [&callback](LiveRequestChainStatus status) {
        if (callback)
            callback(status);
    };
    LiveInfoManager &room = LiveInfoManager::GetInstance();
    qint64 linkedId = 0;
    if (room.scheduleId != 0) {
        UIOrderedLiveTip tip(liveDialogParent(), room.title, room.planTime);
        const int result = tip.exec();
        if (result == 1) {
            linkedId = room.scheduleId;
        } else if (result == 0) {
            if (confirmNormalLiveDespiteSchedule(liveDialogParent()) == 0) {
                answer(LiveChainFailed);
                return;
            }
        } else {
            answer(LiveChainFailed);
            return;
        }
    }

    const int streamMode = AppConfig::streamMode();
    const int thirdMode = AppConfig::thirdPartyStreamMode();
    ServerApi::LiveShowModel model;
    model.portrait = studio && studio->sceneConfig && studio->sceneConfig->isPortrait();
    if (streamMode == 0)
        model.bitrate = AppConfig::bitrate();
    else if (streamMode == 1 && thirdMode == 1)
        model.bitrate = ui->pullBitrate->text().trimmed().toInt();
    if (linkedId != 0) {
        model.rnModified = false;
        model.roomName = room.title;
        model.cover = room.scheduleCover;
        model.scheduleId = linkedId;
    } else {
        model.rnModified = titleModified;
        model.roomName = liveTitle;
        model.cover = coverUrl;
        model.scheduleId = 0;
    }

    QPointer<UIMainWindow> self(this);
    const bool rnModified = model.rnModified;
    auto done = [self, linkedId, rnModified, callback](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
        if (self)
            self->onOpenLiveShowReply(reply, linkedId, rnModified, callback);
    };
    const ServerApi::AuthParam auth = authOf(studio);
    if (streamMode == 0)
        ServerApi::LiveApi::OpenLiveShow(model, auth, done);
    else if (thirdMode == 1)
        ServerApi::LiveApi::OpenThirdPullLive(model, ui->pullUrl->toPlainText().trimmed(), auth, done);
    else
        ServerApi::LiveApi::OpenThirdPushLive(model, room.sn, auth, done);
}

void UIMainWindow::onOpenLiveShowReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, qint64 linkedId,
                                       bool rnModified, const LiveChainCallback &callback)
{
    auto answer = [&callback](LiveRequestChainStatus status) {
        if (callback)
            callback(status);
    };
    if (!reply) {
        answer(LiveChainFailed);
        return;
    }
    LiveInfoManager &room = LiveInfoManager::GetInstance();
    switch (reply->status) {
    case kStatusOk:
        if (linkedId != 0) {
            liveTitle = room.title;
            ui->title->setText(liveTitle);
            coverUrl = room.scheduleCover;
            coverType = CoverScheduled;
            if (!coverUrl.isEmpty())
                downloadLiveCover(coverUrl, CoverScheduled, ui->cover->size());
        }
        if (Pingback *pingback = Pingback::instance())
            pingback->send(QStringLiteral("live_launch_success"), 1, buildLaunchPingback(linkedId != 0, rnModified));
        if (AppConfig::streamMode() == 0)
            setLiveHeartbeatTimer(true);
        answer(LiveChainSuccess);
        return;
    case 101:
        showToast(QStringLiteral("请前往手机端MiravoAPP完成直播实名认证"));
        answer(LiveChainFailed);
        return;
    case 111:
        if (confirmRestoreDefaultTitle(liveDialogParent()) == 1) {
            qInfo("title denied try restore title and restart live");
            restoreDefaultTitle();
            answer(LiveChainRetry);
        } else {
            answer(LiveChainFailed);
        }
        return;
    default:
        showToast(reply->message);
        answer(LiveChainFailed);
        return;
    }
}

QJsonObject UIMainWindow::buildLaunchPingback(bool linked, bool rnModified)
{
    const LiveInfoManager &room = LiveInfoManager::GetInstance();
    const QSize size = AppConfig::instance()->value(QStringLiteral("Video/frameSize"), QSize(1920, 1080)).toSize();
    QString resolution = QStringLiteral("1080p");
    if (size == QSize(1280, 720) || size == QSize(720, 1280))
        resolution = QStringLiteral("720p");
    else if (size == QSize(960, 540) || size == QSize(540, 960))
        resolution = QStringLiteral("540p");
    const bool portrait = studio && studio->sceneConfig && studio->sceneConfig->isPortrait();
    QJsonObject memo;
    memo.insert(QStringLiteral("liveName"), linked || rnModified ? QStringLiteral("1") : QStringLiteral("0"));
    memo.insert(QStringLiteral("liveCover"), coverUrl.isEmpty() ? QStringLiteral("1") : QStringLiteral("0"));
    memo.insert(QStringLiteral("type"), linked ? QStringLiteral("1") : QStringLiteral("0"));
    memo.insert(QStringLiteral("switch"), portrait ? QStringLiteral("0") : QStringLiteral("1"));
    memo.insert(QStringLiteral("streamName"), room.streamName);
    memo.insert(QStringLiteral("userId"), room.roomId);
    memo.insert(QStringLiteral("resolution"), resolution);
    memo.insert(QStringLiteral("bitrate"), QString::number(AppConfig::bitrate()));
    memo.insert(QStringLiteral("framerate"), QString::number(AppConfig::fps()));
    return memo;
}

void UIMainWindow::finishOpenLive(LiveRequestChainStatus status, bool normalMode)
{
    if (status == LiveChainFailed) {
        qInfo("on open live failed only close push");
        if (normalMode)
            stopPush();
        resetLiveButton(true);
        return;
    }
    if (status == LiveChainRetry) {
        qInfo("on open live failed only close push and try again");
        if (normalMode)
            stopPush();
        resetLiveButton(true);
        doOpenLive(normalMode);
        return;
    }

    if (normalMode && !startPush()) {
        abandonOpenedLive("push not started");
        return;
    }
    keepAwakeWhileLive(true);
    if (normalMode)
        setAudioOutputsActive(true);
    studio->state->setLiving(true);
    setLiveUiState(true);

    QPointer<UIMainWindow> self(this);
    if (AppConfig::streamMode() == 1) {
        const bool started = refreshThirdPartyPlayback(RefreshAutomatic, [self](bool success) {
            qInfo("[Preview] refresh before extract cover callback: success=%s", success ? "true" : "false");
            if (!success) {
                qWarning("[Preview] ThirdParty live extract cover skipped: refresh playback failed");
                return;
            }
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->extractNormalLiveCover(self->coverUrl);
            });
        });
        qInfo("[Preview] refresh before extract cover start result=%s", started ? "true" : "false");
    } else {
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->extractNormalLiveCover(self->coverUrl);
        });
    }
}

void UIMainWindow::abandonOpenedLive(const char *reason)
{
    // The show is open on the service but nothing would reach the viewers: close it
    // again at once instead of running a live that pushes nothing.
    qCritical("[LivePush] start failed reason=%s, closing the opened show", reason);
    stopPush();
    if (heartbeatTimer)
        heartbeatTimer->stop();
    setLiveHeartbeatTimer(false);
    const QString streamName = LiveInfoManager::GetInstance().streamName;
    ServerApi::LiveApi::CloseLiveShow(
        streamName, authOf(studio),
        [](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
            qInfo("[LivePush] close after a failed push start status=%d", reply ? reply->status : -1);
        },
        kCloseLiveTimeoutMs);
    showToast(QStringLiteral("推流启动失败，请重新开播！"));
    resetLiveButton(true);
}

void UIMainWindow::resetLiveButton(bool enable)
{
    if (enable) {
        ui->opencloseLive->setText(studio && studio->state->living() ? QStringLiteral("结束直播")
                                                                     : QStringLiteral("开始直播"));
        ui->opencloseLive->setEnabled(true);
    } else {
        ui->opencloseLive->setText(QStringLiteral("开播准备中..."));
        ui->opencloseLive->setEnabled(false);
    }
}

void UIMainWindow::setLiveUiState(bool live)
{
    ui->portraitSwitch->setVisible(!live);
    if (live) {
        // One connection of each per show, however often the live look is applied.
        if (!avNotifyConnection)
            avNotifyConnection = connect(&NotifyBridge::instance(), &NotifyBridge::msgOccurred, this,
                                         &UIMainWindow::onAVMsgNotify);
        if (!hotLikeConnection)
            hotLikeConnection = connect(&LiveInfoManager::GetInstance(), &LiveInfoManager::onHotOrLikeChange, this,
                                        &UIMainWindow::onHotOrLikeChanged);
        if (!webStopConnection)
            webStopConnection = connect(ui->messages, &UIWebMessage::onHNStopLive, this, &UIMainWindow::doCloseLive);
        if (!webChatConnection)
            webChatConnection = connect(ui->messages, &UIWebMessage::onHNChatMsg, this,
                                        [this](LivingMessageType type, QString reason) {
                                            onWebChatMessage(int(type), reason);
                                        });
        ui->messages->startLive();
        ui->cover->setEnabled(false);
        ui->chkLicense->hide();
        ui->lblAgree->hide();
        ui->lblLicense->hide();
        if (uploadCoverLabel)
            uploadCoverLabel->hide();
        ui->modifyTitle->hide();
        ui->opencloseLive->setText(QStringLiteral("结束直播"));
        ui->opencloseLive->setEnabled(true);
        ui->opencloseLive->setProperty("type", QStringLiteral("push"));
        ui->opencloseLive->setProperty("class", QStringLiteral("DialogSlave"));
        repolish(ui->opencloseLive);
        ui->statisticsStackWidget->setCurrentIndex(1);
        onHotOrLikeChanged(0, 0);
    } else {
        if (uploadCoverLabel)
            uploadCoverLabel->show();
        ui->modifyTitle->show();
        ui->cover->setEnabled(true);
        ui->chkLicense->show();
        ui->lblAgree->show();
        ui->lblLicense->show();
        restoreDefaultTitle();
        ui->opencloseLive->setText(QStringLiteral("开始直播"));
        ui->opencloseLive->setEnabled(true);
        ui->opencloseLive->setProperty("type", QStringLiteral("push"));
        ui->opencloseLive->setProperty("class", QStringLiteral("DialogMain"));
        repolish(ui->opencloseLive);
        ui->statisticsStackWidget->setCurrentIndex(0);
    }

    if (AppConfig::streamMode() == 1) {
        if (!live)
            discardPullCandidate();
        ui->opencloseLive->setText(live ? QStringLiteral("结束直播") : QStringLiteral("开始直播"));
        ui->opencloseLive->setEnabled(true);
        ui->opencloseLive->setProperty("type", QStringLiteral("push"));
        ui->opencloseLive->setProperty("class", live ? QStringLiteral("DialogSlave") : QStringLiteral("DialogMain"));
        repolish(ui->opencloseLive);
        ui->pullUrl->setReadOnly(live);
        ui->pullBitrate->setEnabled(!live);
        ui->startModifyPull->setVisible(live);
    }
}

void UIMainWindow::onHotOrLikeChanged(qint64 hot, qint64 likes)
{
    liveHot = hot;
    ui->lblHot->setText(QStringLiteral("%1热度").arg(hot));
    ui->lblLike->setText(QStringLiteral("%1点赞").arg(likes));
}

void UIMainWindow::disconnectLiveSignals()
{
    for (QMetaObject::Connection *c : {&avNotifyConnection, &hotLikeConnection, &webStopConnection, &webChatConnection}) {
        if (*c)
            disconnect(*c);
        *c = QMetaObject::Connection();
    }
}

// ---- the push pipeline

bool UIMainWindow::startPush()
{
    Graphics::RenderThread *render = studio ? studio->renderThread : nullptr;
    const QString url = LiveInfoManager::GetInstance().pushUrl;
    if (!isPushAddress(url)) {
        qCritical("[LivePush] push address refused endpoint=%s", redacted(url).constData());
        return false;
    }
    if (!frameGate)
        frameGate = std::make_shared<PushFrameGate>();
    // The callback holds the gate itself, so a frame in flight never reaches a
    // window or a push that is gone.
    const std::shared_ptr<PushFrameGate> gate = frameGate;
    if (render)
        render->setFrameCallback([gate](void *data, int width, int height, quint64 timestamp, bool repeat) {
            onRenderFrame(*gate, data, width, height, timestamp, repeat);
        });

    pushHandle = ffmpeg_output_create();
    if (!pushHandle) {
        qCritical("ffmpeg_output_create failed");
        return false;
    }
    AudioConvertInfo conversion;
    conversion.speakers = 2;
    conversion.format = 2;
    conversion.samples_per_sec = 44100;
    Singleton<CAudioIOManager>::GetInstance().OutputConnect(0, &conversion, receive_audio, pushHandle);

    const Graphics::Vector2 size = render ? render->sceneSize() : Graphics::Vector2();
    const int width = int(size.x);
    const int height = int(size.y);
    const int fps = AppConfig::fps();
    video_output_info info{};
    info.name = nullptr;
    info.format = VIDEO_FORMAT_NV12;
    info.fps_num = uint32_t(qMax(fps, 0));
    info.fps_den = 1;
    info.width = uint32_t(qMax(width, 0));
    info.height = uint32_t(qMax(height, 0));
    info.cache_size = 16;
    info.colorspace = VIDEO_CS_DEFAULT;
    info.range = VIDEO_RANGE_DEFAULT;
    videoOutput = nullptr;
    const int opened = video_output_open(&videoOutput, &info);
    if (opened != 0 || !videoOutput) {
        qCritical("[LivePush] video_output_open failed result=%d size=%dx%d fps=%d", opened, width, height, fps);
        videoOutput = nullptr;
        return false;
    }
    ffmpeg_output_set_video_output(pushHandle, videoOutput);
    video_output_connect(videoOutput, nullptr, receive_video, pushHandle);
    fillPushSettings(pushHandle, width, height);
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->push = pushHandle;
        gate->video = videoOutput;
        gate->clock = video_frame_clock();
    }
    ffmpeg_output_start(pushHandle);

    configuredBitrate = AppConfig::bitrate();
    bitrateDegraded = false;
    updatePushBitrate(configuredBitrate);
    return true;
}

void UIMainWindow::stopPush()
{
    Graphics::RenderThread *render = studio ? studio->renderThread : nullptr;
    if (render && !(studio && studio->state->exiting()))
        render->setFrameCallback(Graphics::RenderThread::FrameCallback());
    // A copy that is running finishes before the lock is ours; later ones find nothing.
    if (frameGate) {
        std::lock_guard<std::mutex> lock(frameGate->mutex);
        if (frameGate->video) {
            const video_frame_clock &c = frameGate->clock;
            qInfo("[LivePush] frame clock pictures=%u repeated=%u dropped=%u", c.pictures,
                  c.repeated, c.dropped);
        }
        frameGate->push = nullptr;
        frameGate->video = nullptr;
    }
    void *handle = pushHandle;
    video_output *video = videoOutput;
    if (handle)
        Singleton<CAudioIOManager>::GetInstance().OutputDisconnect(0, receive_audio, handle);
    video_output_disconnect(video, receive_video, handle);
    videoOutput = nullptr;
    if (handle)
        ffmpeg_output_stop(handle);
    pushHandle = nullptr;
    ui->lblPushBitrate->clear();
    if (avNotifyConnection)
        disconnect(avNotifyConnection);
    avNotifyConnection = QMetaObject::Connection();
}

void UIMainWindow::stopPushBeforeShutdown()
{
    if (heartbeatTimer)
        heartbeatTimer->stop();
    if (!pushHandle && !videoOutput)
        return;
    qInfo("[LivePush] stopping the push before shutdown");
    if (AppConfig::streamMode() == 0)
        setAudioOutputsActive(false);
    keepAwakeWhileLive(false);
    stopPush();
}

void UIMainWindow::onRenderFrame(PushFrameGate &gate, void *data, int width, int height, quint64 timestamp,
                                 bool repeat)
{
    std::lock_guard<std::mutex> lock(gate.mutex);
    if (!gate.video || !gate.push || !ffmpeg_output_active(gate.push))
        return;
    // NV12 needs whole chroma rows and columns.
    if (!data || width <= 0 || height <= 0 || (width & 1) || (height & 1))
        return;
    const video_output_info *info = video_output_get_info(gate.video);
    if (!info || info->width != uint32_t(width) || info->height != uint32_t(height))
        return;
    // The push sees one picture per slot of its own frame clock, whatever the pace of
    // the render loop: the encoder's timestamps then never run back or repeat.
    uint64_t slotTimestamp = 0;
    int count = 0;
    if (!video_frame_clock_place(&gate.clock, info, timestamp, &slotTimestamp, &count))
        return;
    video_frame frame{};
    if (!video_output_lock_frame(gate.video, &frame, count, slotTimestamp))
        return;
    // The source rows are tightly packed; the cache frame's rows may be wider.
    const auto *luma = static_cast<const uint8_t *>(data);
    const uint8_t *chroma = luma + size_t(width) * size_t(height);
    const size_t lumaRow = qMin<size_t>(size_t(width), frame.linesize[0]);
    const size_t chromaRow = qMin<size_t>(size_t(width), frame.linesize[1]);
    if (frame.data[0])
        for (int r = 0; r < height; ++r)
            memcpy(frame.data[0] + size_t(r) * frame.linesize[0], luma + size_t(r) * size_t(width), lumaRow);
    if (frame.data[1])
        for (int r = 0; r < height / 2; ++r)
            memcpy(frame.data[1] + size_t(r) * frame.linesize[1], chroma + size_t(r) * size_t(width), chromaRow);
    if (repeat)
        video_output_mark_repeat(gate.video);
    video_output_unlock_frame(gate.video);
}

void UIMainWindow::fillPushSettings(void *handle, int width, int height)
{
    if (gpuVendor == GpuVendorNone) {
        int result = GpuVendorNone;
        bool taken = false;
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
        gpuVendor = result;
    }
    AppConfig *config = AppConfig::instance();
    QString encoder = QStringLiteral("h264_mf");
    if (!config->value(QStringLiteral("Video/forceSoftwareEncoder"), false).toBool()) {
        if (gpuVendor == GpuVendorNvidia)
            encoder = QStringLiteral("h264_nvenc");
        else if (gpuVendor == GpuVendorIntel)
            encoder = QStringLiteral("h264_qsv");
        else if (gpuVendor == GpuVendorAmd && config->value(QStringLiteral("Video/amfEncoder"), false).toBool())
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
    qInfo("[PushEncoderSelection] gpu_vendor=%d encoder=%s size=%dx%d fps=%d bitrate_kbps=%d", gpuVendor,
          encoder.toUtf8().constData(), width, height, AppConfig::fps(), AppConfig::bitrate());
}

void UIMainWindow::updatePushBitrate(int kbps)
{
    ui->lblPushBitrate->setText(QStringLiteral("码率 %1kbps").arg(kbps));
    const bool degraded = kbps < configuredBitrate;
    if (degraded == bitrateDegraded)
        return;
    bitrateDegraded = degraded;
    showToast(degraded ? QStringLiteral("网络不佳，已自动降低画质") : QStringLiteral("网络已恢复，画质已恢复"));
}

// ---- staying live

void UIMainWindow::setLiveHeartbeatTimer(bool on)
{
    const LiveInfoManager &room = LiveInfoManager::GetInstance();
    if (!room.heartbeatEnabled)
        return;
    if (!on) {
        heartbeatStreamName.clear();
        heartbeatStreamPlan = -1;
        if (heartbeatTimer)
            heartbeatTimer->stop();
        return;
    }
    heartbeatStreamName = room.streamName;
    heartbeatStreamPlan = room.streamPlan;
    if (heartbeatStreamName.isEmpty() || heartbeatStreamPlan < 0)
        return;
    if (!heartbeatTimer) {
        heartbeatTimer = new QTimer(this);
        connect(heartbeatTimer, &QTimer::timeout, this, &UIMainWindow::onHeartbeatTick);
    }
    heartbeatTimer->setInterval(heartbeatIntervalMs());
    heartbeatTimer->start();
}

void UIMainWindow::onHeartbeatTick()
{
    QPointer<UIMainWindow> self(this);
    ServerApi::LiveApi::LiveShowHeartbeat(heartbeatStreamName, heartbeatStreamPlan, authOf(studio),
                                          [self](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
                                              if (self)
                                                  self->onHeartbeatReply(reply);
                                          });
}

void UIMainWindow::onHeartbeatReply(const std::shared_ptr<ServerApi::BaseResponse> &reply)
{
    // A beat answered after the show ended speaks of a show that is gone.
    if (!studio || !studio->state->living() || closingLive)
        return;
    const int status = reply ? reply->status : 0;
    if (status == kStatusOk || status == 0)
        return;
    if (heartbeatTimer)
        heartbeatTimer->stop();
    switch (status) {
    case 103:
        qInfo("on hb:103 close live");
        alertLiveOnOtherDevice(liveDialogParent());
        doCloseLive();
        return;
    case 105:
        qInfo("on hb:105 live over");
        doCloseLive();
        return;
    case 104:
    case 106: {
        QPointer<UIMainWindow> self(this);
        ServerApi::LiveApi::RegetPushStreamUrl(heartbeatStreamName, authOf(studio),
                                               [self](const std::shared_ptr<ServerApi::BaseResponse> &renewal) {
                                                   if (self)
                                                       self->onNewPushUrlReply(renewal);
                                               });
        return;
    }
    default:
        qInfo("on hb:other close live");
        doCloseLive();
        return;
    }
}

void UIMainWindow::onNewPushUrlReply(const std::shared_ptr<ServerApi::BaseResponse> &reply)
{
    if (!studio || !studio->state->living() || closingLive)
        return;
    if (!reply) {
        qInfo("on hb:104 or 106 server response error close live");
        doCloseLive();
        return;
    }
    if (reply->status != kStatusOk) {
        qInfo("on hb:104 or 106 server staus error close live");
        doCloseLive();
        return;
    }
    qInfo("on hb:104 or 106 only close push and set new push url");
    const LiveInfoManager &room = LiveInfoManager::GetInstance();
    if (!isPushAddress(room.pushUrl)) {
        qCritical("[LivePush] renewed push address refused endpoint=%s", redacted(room.pushUrl).constData());
        doCloseLive();
        return;
    }
    if (pushHandle)
        ffmpeg_output_push_url_change(pushHandle, room.pushUrl.toUtf8().constData());
    heartbeatStreamName = room.streamName;
    heartbeatStreamPlan = room.streamPlan;
    if (heartbeatTimer)
        heartbeatTimer->start();
}

void UIMainWindow::onAVMsgNotify(AvErrorEvent ev, QString msg)
{
    if (forcedClose)
        return;
    if (ev.level == 1) {
        if (ev.code == 3) {
            UIMessageBox box(liveDialogParent(), QStringList{msg}, QStringLiteral("确定"), QString());
            if (box.exec() == 1) {
                qInfo("on av msg notity error, close live");
                doCloseLive();
            }
        } else if (ev.code == 6) {
            UIMessageBox box(liveDialogParent(), QStringList{msg}, QStringLiteral("确定"), QString());
            box.exec();
            qInfo("on push connect failed, close live");
            doCloseLive();
        }
        return;
    }
    if (ev.level != 2)
        return;
    if (ev.code == 1) {
        showToast(msg);
    } else if (ev.code == 5) {
        updatePushBitrate(leadingNumber(msg));
    } else {
        UIMessageBox box(liveDialogParent(), QStringList{msg, QStringLiteral("是否关闭直播？")}, QStringLiteral("确定"),
                         QStringLiteral("取消"));
        if (box.exec() == 1) {
            qInfo("on av msg notity event, close live");
            doCloseLive();
        }
    }
}

void UIMainWindow::onWebChatMessage(int type, QString reason)
{
    if (type == int(LivingMessageType::Warning)) {
        execLivingMessage(liveDialogParent(), LivingMessageType::Warning, reason);
    } else if (type == int(LivingMessageType::Forbidden)) {
        forcedClose = true;
        doCloseLive();
        execLivingMessage(liveDialogParent(), LivingMessageType::Forbidden, reason);
    }
}

// ---- stopping

void UIMainWindow::doCloseLive()
{
    if (!studio || studio->state->exiting() || !studio->state->living() || closingLive)
        return;
    closingLive = true;
    ui->opencloseLive->setText(QStringLiteral("正在结束直播..."));
    ui->opencloseLive->setEnabled(false);
    const bool heartbeatWasRunning = heartbeatTimer && heartbeatTimer->isActive();
    if (heartbeatTimer)
        heartbeatTimer->stop();
    const QString roomId = LiveInfoManager::GetInstance().roomId;
    if (ui->modifyPullCacel->isVisibleTo(this))
        emit ui->modifyPullCacel->clicked();
    QPointer<UIMainWindow> self(this);
    startLiveRequestChain(false, [self, roomId, heartbeatWasRunning](LiveRequestChainStatus status) {
        if (self)
            self->finishCloseLive(status, roomId, heartbeatWasRunning);
    });
}

void UIMainWindow::onCloseLiveShowReply(const std::shared_ptr<ServerApi::BaseResponse> &reply,
                                        const QString &streamName, const LiveChainCallback &callback)
{
    if (studio && studio->state->exiting()) {
        QCoreApplication::quit();
        return;
    }
    if (!reply || reply->status != kStatusOk) {
        if (callback)
            callback(LiveChainFailed);
        return;
    }
    const LiveInfoManager &room = LiveInfoManager::GetInstance();
    const qint64 duration = room.duration;
    const qint64 hot = room.hot;
    const qint64 likes = room.like;
    const qint64 coin = room.coin;
    ++liveSequence;
    setLiveHeartbeatTimer(false);
    if (callback)
        callback(LiveChainSuccess);
    ServerApi::LiveApi::GetLiveStartConfig(authOf(studio));
    QPointer<UIMainWindow> self(this);
    const quint64 sequence = quint64(liveSequence);
    ServerApi::PaymentApi::StreamReceiveAmount(
        streamName, [self, sequence, duration, hot, likes, coin](const ServerApi::StreamReceiveAmountResponse &amount) {
            if (self)
                self->showLiveSummary(amount.status == kStatusOk, amount.sumPayFee, sequence, duration, hot, likes,
                                      coin);
        });
}

void UIMainWindow::finishCloseLive(LiveRequestChainStatus status, const QString &roomId, bool heartbeatWasRunning)
{
    forcedClose = false;
    if (status != LiveChainSuccess) {
        closingLive = false;
        if (heartbeatTimer) {
            if (heartbeatWasRunning)
                heartbeatTimer->start();
            else
                heartbeatTimer->stop();
        }
        resetLiveButton(true);
        showToast(QStringLiteral("结束直播失败，请重试"));
        return;
    }
    disconnectLiveSignals();
    studio->state->setLiving(false);
    if (AppConfig::streamMode() == 0) {
        setAudioOutputsActive(false);
        keepAwakeWhileLive(false);
        stopPush();
    } else {
        keepAwakeWhileLive(false);
        if (pushHandle)
            stopPush();
    }
    setLiveUiState(false);
    if (AppConfig::streamMode() != 0)
        refreshThirdPartyPlayback(RefreshAutomatic, std::function<void(bool)>());
    ui->messages->stopLive();
    if (LogUploadManager *logs = studio->logUploadManager) {
        QString error;
        if (!logs->reportLogs(0, 0, roomId, &error))
            qCritical("failed to queue live end logs: %s", error.toUtf8().constData());
    }
    closingLive = false;
}

void UIMainWindow::showLiveSummary(bool replyOk, const QString &sumPayFee, quint64 sequence, qint64 duration,
                                   qint64 hot, qint64 likes, qint64 coin)
{
    if (!studio || studio->state->exiting() || sequence != quint64(liveSequence) || !replyOk)
        return;
    UILiveDetail detail(liveDialogParent());
    detail.setDetail(duration, hot, likes, sumPayFee, coin);
    centerParent(&detail);
    detail.exec();
}

void UIMainWindow::setAudioOutputsActive(bool active)
{
    for (Sonarel *device : {studio->micDevice, studio->speakerDevice}) {
        if (!device)
            continue;
        if (active)
            device->ActiveOutput();
        else
            device->InactiveOutput();
    }
}
