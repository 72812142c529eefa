// Going live: the live button, the window's side of the request chain, the push and
// the heartbeat, the streaming core's notices, stopping and the automatic cover.
#include "mainwindow/live/LiveControl.h"

#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"
#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "core/NotifyBridge.h"
#include "diagnostics/LogUploadManager.h"
#include "mainwindow/StudioContext.h"
#include "mainwindow/UIPlayerWindow.h"
#include "mainwindow/live/ExternalPreview.h"
#include "mainwindow/live/ExternalStreamPage.h"
#include "mainwindow/live/LiveHeartbeat.h"
#include "mainwindow/live/LiveRequestChain.h"
#include "mainwindow/live/PushPipeline.h"
#include "platform/graphics/RenderThread.h"
#include "platform/sonarel/Sonarel.h"
#include "platform/os/power/PowerInhibitor.h"
#include "platform/utility/Util.h"
#include "scene/SceneConfig.h"
#include "scene/UIInputSourceListWidget.h"
#include "ui/dialogs/LiveFlowPrompts.h"
#include "ui/dialogs/UILiveDetail.h"
#include "ui/dialogs/UILivingMessage.h"
#include "ui/kit/AutoHeightEdit.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/UIMessageBox.h"
#include "web/UIWebMessage.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>

namespace {

// In milliseconds, so the close request sent by abandonOpenedLive gets ten seconds to be answered.
constexpr int kCloseLiveTimeoutMs = 10000;

const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

// Gives UTF-8 bytes so a log call can pass constData() to a "%s". The temporary lives until the
// end of that full expression, so the pointer must not be kept beyond it.
QByteArray redacted(const QString &address)
{
    return Util::redactEndpoint(address).toUtf8();
}

// Yields a default-constructed AuthParam when there is no studio or no user manager. The heartbeat
// and the request chain get it through lambdas, so the credentials are read at the moment of each
// request and not frozen at construction.
ServerApi::AuthParam authOf(StudioContext *studio)
{
    return studio && studio->userInfoManager ? studio->userInfoManager->authParam() : ServerApi::AuthParam();
}

// Qt does not re-evaluate style sheet selectors when a dynamic property changes. Dropping and
// reapplying the style is what makes a new "class" value show.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// The live button as it stands while the show runs or before it starts.
void showLiveButton(QPushButton *button, bool live)
{
    button->setText(live ? QStringLiteral("结束直播") : QStringLiteral("开始直播"));
    // doOpenLive and doCloseLive disable the button while they work, so settling on a final look
    // also has to enable it again.
    button->setEnabled(true);
    button->setProperty("type", QStringLiteral("push"));
    button->setProperty("class", live ? QStringLiteral("DialogSlave") : QStringLiteral("DialogMain"));
    repolish(button);
}

// Reads only the digits at the front: "2500kbps" gives 2500, while an empty text or one starting
// with a letter gives 0. The loop stops once the value passes 100000000. The largest value ever
// multiplied is therefore 100000000, giving at most 1000000009, which still fits a 32-bit int.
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

// Why the push could not start, said to the streamer beside the failure notice.
QString pushStartFailureReason(int reason)
{
    // A reason without its own case is worded as an interrupted connection, so the dialog always
    // has a second line to show.
    switch (reason) {
    case AvErrorEvent::ConnectionRefused: return QStringLiteral("原因：推流服务器拒绝了连接");
    case AvErrorEvent::UnknownHost: return QStringLiteral("原因：无法解析推流服务器地址");
    case AvErrorEvent::TimedOut: return QStringLiteral("原因：连接推流服务器超时");
    case AvErrorEvent::UntrustedCertificate: return QStringLiteral("原因：推流服务器的证书不受信任");
    case AvErrorEvent::PublishRefused: return QStringLiteral("原因：推流服务器拒绝了推流");
    default: return QStringLiteral("原因：与推流服务器的连接中断");
    }
}

} // namespace

// ---- the live button and the open chain

LiveControl::LiveControl(const Widgets &widgets, QWidget *window, StudioContext *studio,
                         ExternalPreview *preview, ExternalStreamPage *external, Hooks hooks,
                         QObject *parent)
    : QObject(parent), ui(widgets), m_window(window), m_studio(studio), m_preview(preview),
      m_external(external), m_hooks(std::move(hooks))
{
    ui.liveButton->setProperty("type", QStringLiteral("push"));
    ui.liveButton->setFocusPolicy(Qt::NoFocus);
    ui.liveButton->setProperty("class", QStringLiteral("DialogMain"));
    // The properties set above take effect in the style sheet only after this repolish.
    ui.liveButton->style()->unpolish(ui.liveButton);
    ui.liveButton->style()->polish(ui.liveButton);
    ui.pushBitrate->setVisible(DevConfig::showDevTools());
    connect(ui.liveButton, &QPushButton::clicked, this, &LiveControl::onLiveButtonClicked);
    m_push = new PushPipeline(this);
    connect(m_push, &PushPipeline::qualityChanged, this, [this](bool degraded) {
        emit toast(degraded ? QStringLiteral("网络不佳，已自动降低画质") : QStringLiteral("网络已恢复，画质已恢复"));
    });
    // Both callbacks are asked when needed, so the heartbeat sees the current login and the
    // current state. The second one turns false as soon as a close begins, although the state
    // still says living until the service has confirmed it.
    m_heartbeat = new LiveHeartbeat([this] { return authOf(m_studio); },
                                    [this] { return m_studio && m_studio->state->living() && !m_closingLive; }, this);
    // The service can ask for the show to end. The streamer is told first when another device is
    // the cause; doCloseLive then applies its own guards, so a request arriving during a close
    // changes nothing.
    connect(m_heartbeat, &LiveHeartbeat::closeRequested, this, [this](bool otherDevice) {
        if (otherDevice)
            alertLiveOnOtherDevice(liveDialogParent());
        doCloseLive();
    });
    connect(m_heartbeat, &LiveHeartbeat::pushUrlRenewed, m_push, &PushPipeline::changeUrl);

    LiveRequestChain::Hooks chainHooks;
    chainHooks.auth = [this] { return authOf(m_studio); };
    chainHooks.dialogParent = [this] { return liveDialogParent(); };
    // The draft is built when the chain asks for it, so it holds what the streamer has typed by
    // then. Without a studio or a scene configuration the show counts as landscape.
    chainHooks.draft = [this] {
        LiveRequestChain::Draft draft;
        draft.title = m_hooks.title();
        draft.titleModified = m_hooks.titleModified();
        draft.cover = m_hooks.coverUrl();
        draft.portrait = m_studio && m_studio->sceneConfig && m_studio->sceneConfig->isPortrait();
        draft.pullBitrate = m_external->typedPullBitrate();
        draft.pullUrl = m_external->typedPullUrl();
        return draft;
    };
    m_requests = new LiveRequestChain(std::move(chainHooks), m_studio ? m_studio->state : nullptr, this);
    connect(m_requests, &LiveRequestChain::notice, this, &LiveControl::toast);
    connect(m_requests, &LiveRequestChain::scheduledShowLinked, this, &LiveControl::scheduledShowLinked);
    // Only the normal mode turns the heartbeat on here. An external stream is not pushed by this
    // program, so its opening leaves the heartbeat as it was.
    connect(m_requests, &LiveRequestChain::opened, this, [this] {
        if (AppConfig::streamMode() == StreamModeNormal)
            m_heartbeat->setEnabled(true);
    });
    connect(m_requests, &LiveRequestChain::titleRefused, this, &LiveControl::titleRefused);
    connect(m_requests, &LiveRequestChain::showClosed, m_heartbeat, [this] { m_heartbeat->setEnabled(false); });
    connect(m_requests, &LiveRequestChain::summaryReady, this, &LiveControl::showLiveSummary);
}

// A dialog opened while another modal one is up must be its child, otherwise it could end up
// behind the window that blocks it. With no modal widget the main window is the parent.
QWidget *LiveControl::liveDialogParent()
{
    QWidget *modal = QApplication::activeModalWidget();
    return modal ? modal : m_window;
}

void LiveControl::onLiveButtonClicked()
{
    if (m_studio && m_studio->state->living()) {
        // The confirmation shows the last popularity figure kept by onHotOrLikeChanged, and 1
        // means the streamer agreed. The show may end while the question is open; doCloseLive
        // tests the living state again and then does nothing.
        if (confirmEndLive(m_window, m_liveHot) == 1) {
            qInfo("on user close live");
            doCloseLive();
        }
        return;
    }
    doOpenLive(AppConfig::streamMode());
}

// Starts an attempt to go live and returns at once; finishOpenLive takes over when the chain
// reports. The mode is captured with the callback, so the end of the attempt is handled in the
// mode it began with. The button stays disabled in between, which keeps a second click from
// starting another attempt.
void LiveControl::doOpenLive(StreamMode mode)
{
    m_requests->beginShow();
    ui.liveButton->setText(QStringLiteral("开播准备中..."));
    ui.liveButton->setEnabled(false);
    // The answers come later, possibly after this object is gone, so the callbacks hold a guarded
    // pointer and test it before use.
    QPointer<LiveControl> self(this);
    const LiveChainCallback finish = [self, mode](LiveRequestChainStatus status) {
        if (self)
            self->finishOpenLive(status, mode);
    };
    if (mode == StreamModeNormal) {
        startLiveRequestChain(true, finish);
        return;
    }
    // An external stream has to prove playable before anything is opened on the service. If it
    // fails, only the button needs restoring.
    m_external->checkThirdPartyLive([self, finish](bool ok) {
        if (!self)
            return;
        if (ok)
            self->startLiveRequestChain(true, finish);
        else
            self->resetLiveButton(true);
    });
}

void LiveControl::startLiveRequestChain(bool open, const LiveChainCallback &callback)
{
    if (!open) {
        // The second argument is false after a push that never connected, and the chain then
        // closes the show without a summary.
        m_requests->close(callback, !m_pushNeverStarted);
        return;
    }
    if (!checkCanStartLive()) {
        // A local refusal is reported like a failed request, so finishOpenLive restores the button
        // in either case. The toast has already been shown by checkCanStartLive.
        if (callback)
            callback(LiveChainFailed);
        return;
    }
    m_requests->open(callback);
}

// Runs before any request is sent. The agreement is tested first in every mode; after it the
// normal mode needs at least one picture source, the pull mode a valid address and bitrate, and
// the push mode a playback address.
bool LiveControl::checkCanStartLive()
{
    if (!ui.agreement->isChecked()) {
        emit toast(QStringLiteral("请同意《Miravo直播服务协议》"));
        return false;
    }
    if (AppConfig::streamMode() == StreamModeNormal) {
        if (ui.inputSources->count() > 0)
            return true;
        emit toast(QStringLiteral("请添加画面源"));
        return false;
    }
    const QString url = m_external->currentThirdPartyPlaybackUrl();
    if (AppConfig::thirdPartyStreamMode() == ThirdPartyPull) {
        int bitrate = 0;
        // The bitrate is looked at only when the address has passed, so a bad address is reported
        // alone. The parsed number is dropped here because the chain's draft reads the typed
        // bitrate itself.
        return m_external->isValidPullUrl(url, true) && m_external->checkPullBitrate(bitrate);
    }
    if (!url.isEmpty())
        return true;
    emit toast(QStringLiteral("请检查第三方直播流"));
    return false;
}

// Decides what a finished opening leads to. Failure undoes the attempt, retry undoes it and starts
// over, and success brings up the push before the show is marked living. A push that cannot start
// thus never leaves the program in the living state.
void LiveControl::finishOpenLive(LiveRequestChainStatus status, StreamMode mode)
{
    if (status == LiveChainFailed) {
        qInfo("on open live failed only close push");
        if (mode == StreamModeNormal)
            stopPush();
        resetLiveButton(true);
        return;
    }
    if (status == LiveChainRetry) {
        qInfo("on open live failed only close push and try again");
        if (mode == StreamModeNormal)
            stopPush();
        resetLiveButton(true);
        // The whole attempt is repeated, including the check of the external stream and the local
        // conditions, since either may have changed meanwhile.
        doOpenLive(mode);
        return;
    }

    // startPush is called only in the normal mode, because the condition stops at the mode test
    // for an external stream.
    if (mode == StreamModeNormal && !startPush()) {
        abandonOpenedLive("push not started");
        return;
    }
    keepAwakeWhileLive(true);
    if (mode == StreamModeNormal)
        setAudioOutputsActive(true);
    // The state is set before the look, so listeners of liveUiStateChanged already find the show
    // living.
    m_studio->state->setLiving(true);
    setLiveUiState(true);

    QPointer<LiveControl> self(this);
    if (AppConfig::streamMode() == StreamModeExternal) {
        // The external cover is a picture of the preview, so the preview is refreshed first and
        // the cover is skipped when that fails.
        const auto refreshed = [self](bool success) {
            qInfo("[Preview] refresh before extract cover callback: success=%s", success ? "true" : "false");
            if (!success) {
                qWarning("[Preview] ThirdParty live extract cover skipped: refresh playback failed");
                return;
            }
            // Waits for the next turn of the event loop, so the preview's callback has returned
            // before its player is used for the snapshot.
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->extractNormalLiveCover(self->m_hooks.coverUrl());
            });
        };
        const bool started = m_preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, refreshed);
        qInfo("[Preview] refresh before extract cover start result=%s", started ? "true" : "false");
    } else {
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->extractNormalLiveCover(self->m_hooks.coverUrl());
        });
    }
}

void LiveControl::abandonOpenedLive(const char *reason)
{
    // The show is open on the service but nothing would reach the viewers: close it
    // again at once instead of running a live that pushes nothing.
    qCritical("[LivePush] start failed reason=%s, closing the opened show", reason);
    stopPush();
    // The chain's opened signal has already enabled the heartbeat by now, so it must be switched
    // off or it would beat for a show that is being closed.
    m_heartbeat->pause();
    m_heartbeat->setEnabled(false);
    const QString streamName = LiveInfoManager::GetInstance().streamName;
    // This goes straight to the service and not through the chain, whose closing callbacks belong
    // to a show that was living. The answer is only logged, and the button is released without
    // waiting for it.
    ServerApi::LiveApi::CloseLiveShow(
        streamName, authOf(m_studio),
        [](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
            qInfo("[LivePush] close after a failed push start status=%d", reply ? reply->status : -1);
        },
        kCloseLiveTimeoutMs);
    emit toast(QStringLiteral("推流启动失败，请重新开播！"));
    resetLiveButton(true);
}

// The restored text follows the living state. After a failed opening it offers to start; after a
// failed close the show still runs, so it offers to end.
void LiveControl::resetLiveButton(bool enable)
{
    if (enable) {
        ui.liveButton->setText(m_studio && m_studio->state->living() ? QStringLiteral("结束直播")
                                                                     : QStringLiteral("开始直播"));
        ui.liveButton->setEnabled(true);
    } else {
        ui.liveButton->setText(QStringLiteral("开播准备中..."));
        ui.liveButton->setEnabled(false);
    }
}

// Applies the live or idle look and may be called repeatedly with the same value. It does not
// change the living state; callers set that beforehand.
void LiveControl::setLiveUiState(bool live)
{
    ui.portraitSwitch->setVisible(!live);
    if (live) {
        // One connection of each per show, however often the live look is applied.
        if (!m_avNotifyConnection)
            m_avNotifyConnection = connect(&NotifyBridge::instance(), &NotifyBridge::msgOccurred, this,
                                         &LiveControl::onAVMsgNotify);
        if (!m_hotLikeConnection)
            m_hotLikeConnection = connect(&LiveInfoManager::GetInstance(), &LiveInfoManager::onHotOrLikeChange, this,
                                        &LiveControl::onHotOrLikeChanged);
        if (!m_webStopConnection)
            m_webStopConnection =
                connect(ui.messages, &UIWebMessage::onHNStopLive, this, &LiveControl::doCloseLive);
        if (!m_webChatConnection)
            m_webChatConnection = connect(ui.messages, &UIWebMessage::onHNChatMsg, this,
                                          [this](LivingMessageType type, QString reason) {
                                              onWebChatMessage(int(type), reason);
                                          });
        // Started after the connections above, so a stop or chat message that arrives right away
        // is heard.
        ui.messages->startLive();
    }
    showLiveButton(ui.liveButton, live);
    ui.statistics->setCurrentIndex(live ? 1 : 0);
    // Clears the figures of an earlier show, including the one the end confirmation quotes, until
    // the first real update.
    if (live)
        onHotOrLikeChanged(0, 0);
    emit liveUiStateChanged(live);

    if (AppConfig::streamMode() == StreamModeExternal) {
        // A new pull address still being tried out has no use once the show is over.
        if (!live)
            m_preview->discardPullCandidate();
        showLiveButton(ui.liveButton, live);
        m_external->lockPullForShow(live);
    }
}

void LiveControl::onHotOrLikeChanged(qint64 hot, qint64 likes)
{
    m_liveHot = hot;
    ui.hot->setText(QStringLiteral("%1热度").arg(hot));
    ui.likes->setText(QStringLiteral("%1点赞").arg(likes));
}

// Empties the handles as well as disconnecting them. setLiveUiState connects only where a handle
// is empty, so the next show gets its connections back.
void LiveControl::disconnectLiveSignals()
{
    for (QMetaObject::Connection *c : {&m_avNotifyConnection, &m_hotLikeConnection, &m_webStopConnection, &m_webChatConnection}) {
        if (*c)
            disconnect(*c);
        *c = QMetaObject::Connection();
    }
}

// ---- the push pipeline

bool LiveControl::startPush()
{
    // The flag may remain from an earlier show; left set, it would make this show close without
    // its summary.
    m_pushNeverStarted = false;
    if (!m_push->start(m_studio ? m_studio->renderThread : nullptr))
        return false;
    // Shows the configured figure until the first bitrate notice replaces it.
    updatePushBitrate(m_push->configuredBitrate());
    return true;
}

// The render thread is handed over only while the program is not exiting; during exit the pipeline
// is stopped with null instead. The notice connection is cut here too, so a stopped push can no
// longer open dialogs, and setLiveUiState makes it again for the next show.
void LiveControl::stopPush()
{
    m_push->stop(m_studio && !m_studio->state->exiting() ? m_studio->renderThread : nullptr);
    ui.pushBitrate->clear();
    if (m_avNotifyConnection)
        disconnect(m_avNotifyConnection);
    m_avNotifyConnection = QMetaObject::Connection();
}

// Releases what the push holds on this machine and sends no close request to the service. The
// heartbeat is paused even when no push runs, since that part does not depend on one.
void LiveControl::stopPushBeforeShutdown()
{
    m_heartbeat->pause();
    if (!m_push->isRunning())
        return;
    qInfo("[LivePush] stopping the push before shutdown");
    if (AppConfig::streamMode() == StreamModeNormal)
        setAudioOutputsActive(false);
    keepAwakeWhileLive(false);
    stopPush();
}

void LiveControl::updatePushBitrate(int kbps)
{
    ui.pushBitrate->setText(QStringLiteral("码率 %1kbps").arg(kbps));
    m_push->reportBitrate(kbps);
}

// ---- staying live

void LiveControl::onAVMsgNotify(AvErrorEvent ev, QString msg)
{
    // A forced close shows its own message, so notices from the core are ignored until
    // finishCloseLive clears the flag.
    if (m_forcedClose)
        return;
    if (ev.level == NoticeLevel::Fatal) {
        if (ev.code == NoticeCode::NetworkLost) {
            UIMessageBox box(liveDialogParent(), QStringList{msg}, QStringLiteral("确定"), QString());
            // The show is closed only if the streamer presses the confirm button; leaving the box
            // in another way keeps it running.
            if (box.exec() == 1) {
                qInfo("on av msg notity error, close live");
                doCloseLive();
            }
        } else if (ev.code == NoticeCode::StartFailed) {
            // The show never went on air: it is closed without a summary.
            m_pushNeverStarted = true;
            // The flag is set before this box because exec runs its own event loop. A close that
            // begins meanwhile then skips the summary as well. Unlike a lost network, this failure
            // closes the show whatever the box returns.
            UIMessageBox box(liveDialogParent(), QStringList{msg, pushStartFailureReason(ev.reason)},
                             QStringLiteral("确定"), QString());
            box.exec();
            qInfo("on push connect failed, close live");
            doCloseLive();
        }
        return;
    }
    if (ev.level != NoticeLevel::Notice)
        return;
    if (ev.code == NoticeCode::Passing) {
        emit toast(msg);
    } else if (ev.code == NoticeCode::Bitrate) {
        // The notice carries the rate at the front of its text, so "3200" followed by a unit sets
        // the label to 3200.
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

void LiveControl::onWebChatMessage(int type, QString reason)
{
    if (type == int(LivingMessageType::Warning)) {
        execLivingMessage(liveDialogParent(), LivingMessageType::Warning, reason);
    } else if (type == int(LivingMessageType::Forbidden)) {
        // Set before closing to silence core notices. The close is also started before the dialog,
        // so the stream does not keep running until the streamer dismisses the message.
        m_forcedClose = true;
        doCloseLive();
        execLivingMessage(liveDialogParent(), LivingMessageType::Forbidden, reason);
    }
}

// ---- stopping

void LiveControl::doCloseLive()
{
    // The button, the heartbeat, the web page and the core can each ask for the end, sometimes
    // together. The first request wins, and later ones return here until finishCloseLive has
    // cleared m_closingLive.
    if (!m_studio || m_studio->state->exiting() || !m_studio->state->living() || m_closingLive)
        return;
    m_closingLive = true;
    ui.liveButton->setText(QStringLiteral("正在结束直播..."));
    ui.liveButton->setEnabled(false);
    // Read before the pause, so that a failed close can put the heartbeat back as it was.
    const bool heartbeatWasRunning = m_heartbeat->isBeating();
    m_heartbeat->pause();
    // Copied now and carried along, so the log report names this show's room whatever
    // LiveInfoManager holds by the time the answer comes.
    const QString roomId = LiveInfoManager::GetInstance().roomId;
    m_external->cancelPullEdit();
    QPointer<LiveControl> self(this);
    startLiveRequestChain(false, [self, roomId, heartbeatWasRunning](LiveRequestChainStatus status) {
        if (self)
            self->finishCloseLive(status, roomId, heartbeatWasRunning);
    });
}

// Nothing local is torn down until the service has confirmed the close. On failure the push and
// the living state remain, the heartbeat is restored and the streamer can press the button again.
void LiveControl::finishCloseLive(LiveRequestChainStatus status, const QString &roomId,
                                   bool heartbeatWasRunning)
{
    m_forcedClose = false;
    if (status != LiveChainSuccess) {
        m_closingLive = false;
        if (heartbeatWasRunning)
            m_heartbeat->resume();
        else
            m_heartbeat->pause();
        resetLiveButton(true);
        emit toast(QStringLiteral("结束直播失败，请重试"));
        return;
    }
    // Cut before the teardown, so notices caused by stopping the push or late web messages cannot
    // reach this object.
    disconnectLiveSignals();
    m_studio->state->setLiving(false);
    if (AppConfig::streamMode() == StreamModeNormal) {
        setAudioOutputsActive(false);
        keepAwakeWhileLive(false);
        stopPush();
    } else {
        keepAwakeWhileLive(false);
        // An external show normally has no push of its own; one that is still present is stopped
        // all the same.
        if (m_push->hasPush())
            stopPush();
    }
    setLiveUiState(false);
    // The preview plays on after the show, so it is refreshed with an empty callback because
    // nothing depends on the result.
    if (AppConfig::streamMode() != StreamModeNormal)
        m_preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, std::function<void(bool)>());
    ui.messages->stopLive();
    if (LogUploadManager *logs = m_studio->logUploadManager) {
        QString error;
        // A log report that cannot be queued is only noted; the show has ended regardless.
        if (!logs->reportLogs(0, 0, roomId, &error))
            qCritical("failed to queue live end logs: %s", error.toUtf8().constData());
    }
    m_closingLive = false;
}

void LiveControl::showLiveSummary(const QString &sumPayFee, qint64 duration, qint64 hot, qint64 likes, qint64 coin)
{
    UILiveDetail detail(liveDialogParent());
    detail.setDetail(duration, hot, likes, sumPayFee, coin);
    centerParent(&detail);
    detail.exec();
}

// Switches the microphone and speaker outputs together at the start and end of a normal show. A
// device that does not exist is skipped.
void LiveControl::setAudioOutputsActive(bool active)
{
    for (Sonarel *device : {m_studio->micDevice, m_studio->speakerDevice}) {
        if (!device)
            continue;
        if (active)
            device->ActiveOutput();
        else
            device->InactiveOutput();
    }
}

// Takes up a show that is already running: the living state, the look and the power hold are
// restored, but no request chain, push or cover extraction is started.
void LiveControl::resumeRunningLive()
{
    keepAwakeWhileLive(true);
    if (m_studio)
        m_studio->state->setLiving(true);
    setLiveUiState(true);
}

void LiveControl::keepAwakeWhileLive(bool on)
{
    // A static object keeps the hold between calls, so clearing releases the same one that an
    // earlier call applied.
    static PowerInhibitor hold(PowerInhibitor::SystemAndDisplayAwake);
    if (on)
        hold.apply();
    else
        hold.clear();
}

// ---- the automatic live cover

void LiveControl::extractNormalLiveCover(const QString &url)
{
    qInfo("prepare extract cover current type:%d, url:%s", m_hooks.coverType(), redacted(url).constData());
    // A cover address already exists, so no automatic one is made.
    if (!url.isEmpty())
        return;
    // A fresh private file, made here so no one else can slip one in under the name.
    QString file;
    // NewOnly makes open fail when the name is taken, and the loop then draws another number.
    // After eight failures no cover is made.
    for (int attempt = 0; attempt < 8 && file.isEmpty(); ++attempt) {
        // The number is turned into decimal text and the bytes of that text into hex, so 42
        // becomes "42" and then the file name "3432.jpg".
        const QByteArray digits = QByteArray::number(QRandomGenerator::global()->generate());
        const QString candidate = Util::getTempPath() + QLatin1Char('/') + QString::fromLatin1(digits.toHex()) +
                                  QStringLiteral(".jpg");
        QFile reserve(candidate);
        if (reserve.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            reserve.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file = candidate;
        }
    }
    if (file.isEmpty()) {
        qCritical("Normal live extract cover failed! file:%s", "<none>");
        return;
    }
    if (AppConfig::streamMode() == StreamModeNormal) {
        if (!m_studio || !m_studio->renderThread) {
            qCritical("Normal live extract cover failed! file:%s", file.toUtf8().constData());
            return;
        }
        QPointer<LiveControl> self(this);
        // The result comes through the callback, and coverExtracted is emitted only when the
        // picture was saved.
        m_studio->renderThread->saveLiveTexture(file, [self, file](bool ok) {
            if (!self)
                return;
            if (ok)
                emit self->coverExtracted(file);
            else
                qCritical("Normal live extract cover failed! file:%s", file.toUtf8().constData());
        });
        return;
    }
    waitFrameAndSnapshot(file);
}

// A snapshot needs a rendered picture. If the player already has one it is taken at once;
// otherwise the first frame or a five-second limit decides, whichever comes first.
void LiveControl::waitFrameAndSnapshot(const QString &file)
{
    const QByteArray name = file.toUtf8();
    UIPlayerWindow *player = m_preview->playerWindow();
    if (!player) {
        qWarning("[Preview] ThirdParty live extract cover skipped: playerWindow=null, file:%s", name.constData());
        return;
    }
    qInfo("[Preview] ThirdParty live extract cover start: file:%s, isPlaying=%s, hasRenderedFrame=%s, lastError=%d",
          name.constData(), yesNo(player->isPlaying()), yesNo(player->hasRenderedFrame()), player->lastError());
    if (player->hasRenderedFrame()) {
        saveThirdPartyLiveCoverSnapshot(file);
        return;
    }
    // The first of the frame and the time limit ends the wait.
    struct Wait
    {
        QMetaObject::Connection frame;
        QPointer<QTimer> limit;
    };
    // Shared by both handlers, because each has to cancel the other. It exists before the
    // connection does, so the frame handler can capture it and find its own connection inside when
    // it runs.
    auto wait = std::make_shared<Wait>();
    QPointer<UIPlayerWindow> expected(player);
    auto *limit = new QTimer(this);
    limit->setSingleShot(true);
    wait->limit = limit;
    wait->frame = connect(player, &UIPlayerWindow::videoFrameRendered, this, [this, wait, expected, file] {
        // Only the first frame counts; without this every later frame would take another snapshot.
        disconnect(wait->frame);
        if (wait->limit) {
            wait->limit->stop();
            wait->limit->deleteLater();
        }
        // The preview may have replaced or destroyed its player during the wait. A frame from the
        // old one must not lead to a snapshot of a different stream.
        if (!expected || expected.data() != m_preview->playerWindow()) {
            qWarning("[Preview] ThirdParty live extract cover skipped: stale player, file:%s",
                     file.toUtf8().constData());
            return;
        }
        qInfo("[Preview] ThirdParty live extract cover video frame rendered: file:%s", file.toUtf8().constData());
        saveThirdPartyLiveCoverSnapshot(file);
    });
    connect(limit, &QTimer::timeout, this, [this, wait, limit] {
        // After the limit a late frame is no longer wanted. The show goes on without an automatic
        // cover, and the player's condition is logged.
        disconnect(wait->frame);
        limit->deleteLater();
        UIPlayerWindow *current = m_preview->playerWindow();
        qWarning("[Preview] ThirdParty live extract cover wait frame timeout: playerWindow=%s, isPlaying=%s, "
                 "hasRenderedFrame=%s, lastError=%d",
                 current ? "exists" : "null", yesNo(m_preview->previewPlaying()),
                 yesNo(current && current->hasRenderedFrame()), current ? current->lastError() : 0);
    });
    limit->start(5000);
}

// The return value says only whether the player accepted the request. Whether the picture was
// written is known later in the callback, which emits coverExtracted on success.
bool LiveControl::saveThirdPartyLiveCoverSnapshot(const QString &file)
{
    const QByteArray name = file.toUtf8();
    UIPlayerWindow *player = m_preview->playerWindow();
    if (!player) {
        qWarning("[Preview] ThirdParty live extract cover snapshot skipped: playerWindow=null, file:%s",
                 name.constData());
        return false;
    }
    qInfo("[Preview] ThirdParty live extract cover snapshot: file:%s, isPlaying=%s, hasRenderedFrame=%s, "
          "lastError=%d",
          name.constData(), yesNo(player->isPlaying()), yesNo(player->hasRenderedFrame()), player->lastError());
    QPointer<LiveControl> self(this);
    const bool accepted = player->snapshot(file, [self, file](bool ok) {
        if (!self)
            return;
        if (ok)
            emit self->coverExtracted(file);
        else
            qCritical("ThirdParty live extract cover failed! file:%s", file.toUtf8().constData());
    });
    if (!accepted) {
        qCritical("[Preview] ThirdParty live extract cover start failed: file:%s, isPlaying=%s, "
                  "hasRenderedFrame=%s, lastError=%d",
                  name.constData(), yesNo(player->isPlaying()), yesNo(player->hasRenderedFrame()), player->lastError());
        return false;
    }
    return true;
}

