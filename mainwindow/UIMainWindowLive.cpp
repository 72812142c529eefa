// Going live in normal mode: the live button, the window's side of the request chain,
// the push and the heartbeat (mainwindow/live/), the streaming core's notices and stopping.
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"
#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "core/NotifyBridge.h"
#include "diagnostics/LogUploadManager.h"
#include "mainwindow/StudioContext.h"
#include "mainwindow/live/ExternalPreview.h"
#include "mainwindow/live/LiveHeartbeat.h"
#include "mainwindow/live/LiveRequestChain.h"
#include "mainwindow/live/PushPipeline.h"
#include "platform/graphics/RenderThread.h"
#include "platform/sonarel/Sonarel.h"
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
#include <QStyle>
#include <QTimer>

namespace {

// Used only when abandonOpenedLive closes the show directly; the ordinary stop goes through the
// request chain and does not see this limit.
constexpr int kCloseLiveTimeoutMs = 10000;

// Reads the credentials at the moment of the call. A missing studio or user manager gives a
// default AuthParam instead of a null access. The heartbeat and the request chain receive it
// wrapped in lambdas, so they ask anew rather than keep a copy from setup time.
ServerApi::AuthParam authOf(StudioContext *studio)
{
    return studio && studio->userInfoManager ? studio->userInfoManager->authParam() : ServerApi::AuthParam();
}

// Style sheet rules that depend on a dynamic property are matched again only when the widget is
// polished, so callers set the property first and then call this; without it the old look would
// stay.
void repolish(QWidget *w)
{
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

// Takes the digits at the front and stops at the first other character: "2500kbps" gives 2500,
// while "kbps 2500" and an empty text give 0.
int leadingNumber(const QString &text)
{
    int value = 0;
    for (const QChar c : text) {
        if (!c.isDigit())
            break;
        value = value * 10 + c.digitValue();
        // Keeps the value inside int: a step starts from 100000000 at most, so it can reach
        // 1000000009 before the loop ends, still below the int limit.
        if (value > 100000000)
            break;
    }
    return value;
}

} // namespace

// ---- the live button and the open chain

void UIMainWindow::setupLiveControl()
{
    connect(ui->opencloseLive, &QPushButton::clicked, this, &UIMainWindow::onLiveButtonClicked);
    // Created before the heartbeat because it is the receiver of pushUrlRenewed below.
    push = new PushPipeline(this);
    connect(push, &PushPipeline::qualityChanged, this, [this](bool degraded) {
        showToast(degraded ? QStringLiteral("网络不佳，已自动降低画质") : QStringLiteral("网络已恢复，画质已恢复"));
    });
    // The first callback supplies credentials, the second says whether the live still stands. The
    // second turns false as soon as doCloseLive sets closingLive, before the service has answered,
    // and is true again if that close fails.
    heartbeat = new LiveHeartbeat([this] { return authOf(studio); },
                                  [this] { return studio && studio->state->living() && !closingLive; }, this);
    // doCloseLive checks for itself whether a live is running, so a request that comes after the
    // live has ended changes nothing.
    connect(heartbeat, &LiveHeartbeat::closeRequested, this, [this](bool otherDevice) {
        if (otherDevice)
            alertLiveOnOtherDevice(liveDialogParent());
        doCloseLive();
    });
    connect(heartbeat, &LiveHeartbeat::pushUrlRenewed, push, &PushPipeline::changeUrl);

    LiveRequestChain::Hooks hooks;
    hooks.auth = [this] { return authOf(studio); };
    hooks.dialogParent = [this] { return liveDialogParent(); };
    // Runs when the chain asks for the draft, so edits made after setup are included. A bitrate
    // text that is not a number becomes 0 through toInt.
    hooks.draft = [this] {
        LiveRequestChain::Draft draft;
        draft.title = liveTitle;
        draft.titleModified = titleModified;
        draft.cover = coverUrl;
        draft.portrait = studio && studio->sceneConfig && studio->sceneConfig->isPortrait();
        draft.pullBitrate = ui->pullBitrate->text().trimmed().toInt();
        draft.pullUrl = ui->pullUrl->toPlainText().trimmed();
        return draft;
    };
    requests = new LiveRequestChain(std::move(hooks), studio ? studio->state : nullptr, this);
    connect(requests, &LiveRequestChain::notice, this, &UIMainWindow::showToast);
    // A linked scheduled show replaces the title and cover held by the window. coverUrl takes the
    // scheduled value even when it is empty; in that case no download starts.
    connect(requests, &LiveRequestChain::scheduledShowLinked, this, [this] {
        const LiveInfoManager &room = LiveInfoManager::GetInstance();
        liveTitle = room.title;
        ui->title->setText(liveTitle);
        coverUrl = room.scheduleCover;
        coverType = CoverScheduled;
        if (!coverUrl.isEmpty())
            downloadLiveCover(coverUrl, CoverScheduled, ui->cover->size());
    });
    // Only stream mode 0 turns the heartbeat on; a third-party show runs without it.
    connect(requests, &LiveRequestChain::opened, this, [this] {
        if (AppConfig::streamMode() == 0)
            heartbeat->setEnabled(true);
    });
    connect(requests, &LiveRequestChain::titleRefused, this, &UIMainWindow::restoreDefaultTitle);
    // The heartbeat is the context object, so Qt drops this connection when it is destroyed and
    // the lambda cannot reach a dead object.
    connect(requests, &LiveRequestChain::showClosed, heartbeat, [this] { heartbeat->setEnabled(false); });
    connect(requests, &LiveRequestChain::summaryReady, this, &UIMainWindow::showLiveSummary);
}

// A modal dialog blocks the windows beneath it, so a second dialog has to be parented to the one
// already open; with none open the main window serves.
QWidget *UIMainWindow::liveDialogParent()
{
    QWidget *modal = QApplication::activeModalWidget();
    return modal ? modal : this;
}

// The living state, not the label, decides whether a click starts or ends the live. Ending needs
// the answer 1 from the prompt; with another answer the live goes on.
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

// Two routes meet in finishOpenLive: normal mode enters the request chain at once, third-party
// mode waits for checkThirdPartyLive first. The button stays disabled meanwhile, so a second click
// cannot start a second chain.
void UIMainWindow::doOpenLive(bool normalMode)
{
    requests->beginShow();
    ui->opencloseLive->setText(QStringLiteral("开播准备中..."));
    ui->opencloseLive->setEnabled(false);
    // The answers may arrive after the window is gone. QPointer turns null when the window is
    // destroyed, so the callbacks test it instead of using a dangling this.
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
        // When the check fails, no push has been started yet, so restoring the button is enough.
        if (ok)
            self->startLiveRequestChain(true, finish);
        else
            self->resetLiveButton(true);
    });
}

// The entry to the chain for opening and closing. Closing skips the start checks, so a running
// live can be ended even if the licence box or the sources have changed since. An open refused by
// the checks still answers the callback with LiveChainFailed, which lets finishOpenLive enable the
// button again.
void UIMainWindow::startLiveRequestChain(bool open, const LiveChainCallback &callback)
{
    if (!open) {
        requests->close(callback);
        return;
    }
    if (!checkCanStartLive()) {
        if (callback)
            callback(LiveChainFailed);
        return;
    }
    requests->open(callback);
}

// The licence comes first, then the mode decides: mode 0 needs at least one source; otherwise
// thirdPartyStreamMode 1 needs an accepted pull address and bitrate, and other third-party modes
// just a non-empty address.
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
        // Only the verdict of checkPullBitrate matters here; the number it fills in is not used.
        int bitrate = 0;
        return isValidPullUrl(url, true) && checkPullBitrate(bitrate);
    }
    if (!url.isEmpty())
        return true;
    showToast(QStringLiteral("请检查第三方直播流"));
    return false;
}

// Runs when the chain has answered. The push comes before the living state and the live look, so a
// push that does not start leaves both untouched and only the opened show has to be closed again.
void UIMainWindow::finishOpenLive(LiveRequestChainStatus status, bool normalMode)
{
    if (status == LiveChainFailed) {
        qInfo("on open live failed only close push");
        if (normalMode)
            stopPush();
        resetLiveButton(true);
        return;
    }
    // A retry first undoes what a failure would undo, then starts over from beginShow, so the
    // checks in checkCanStartLive run again too.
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
    // From here the heartbeat's second callback answers true and a click on the button means
    // ending the live.
    studio->state->setLiving(true);
    setLiveUiState(true);

    QPointer<UIMainWindow> self(this);
    // In third-party mode the cover is taken after the playback has been refreshed. A failed
    // refresh costs the cover but leaves the live running.
    if (AppConfig::streamMode() == 1) {
        const auto refreshed = [self](bool success) {
            qInfo("[Preview] refresh before extract cover callback: success=%s", success ? "true" : "false");
            if (!success) {
                qWarning("[Preview] ThirdParty live extract cover skipped: refresh playback failed");
                return;
            }
            // The zero timer lets the refresh callback return before the extraction starts, and is
            // dropped if the window goes first.
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->extractNormalLiveCover(self->coverUrl);
            });
        };
        const bool started = preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, refreshed);
        qInfo("[Preview] refresh before extract cover start result=%s", started ? "true" : "false");
    } else {
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->extractNormalLiveCover(self->coverUrl);
        });
    }
}

// Called before setLiving(true), when doCloseLive would return at once for lack of a living state;
// that is why the close request goes straight to the service here.
void UIMainWindow::abandonOpenedLive(const char *reason)
{
    // The show is open on the service but nothing would reach the viewers: close it
    // again at once instead of running a live that pushes nothing.
    qCritical("[LivePush] start failed reason=%s, closing the opened show", reason);
    stopPush();
    // The opened signal may already have enabled the heartbeat, so it is paused and switched off
    // before the show is closed.
    heartbeat->pause();
    heartbeat->setEnabled(false);
    const QString streamName = LiveInfoManager::GetInstance().streamName;
    // The lambda captures nothing and only logs, so the answer neither needs the window nor
    // changes its state; a null reply is logged as -1.
    ServerApi::LiveApi::CloseLiveShow(
        streamName, authOf(studio),
        [](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
            qInfo("[LivePush] close after a failed push start status=%d", reply ? reply->status : -1);
        },
        kCloseLiveTimeoutMs);
    showToast(QStringLiteral("推流启动失败，请重新开播！"));
    resetLiveButton(true);
}

// The enabled label follows the living state, so the same call serves a failed open, which shows
// the start label, and a failed close, which shows the end label again.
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

// Switches the widgets between the idle and the live look without changing the living state
// itself; the callers set that just before.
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
        // Clears the figures of the previous show, including liveHot, until the first new ones
        // arrive.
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

    // While a third-party live runs, the pull address is read-only and the bitrate disabled;
    // startModifyPull is shown instead. A pull candidate still pending is discarded when the live
    // ends.
    if (AppConfig::streamMode() == 1) {
        if (!live)
            preview->discardPullCandidate();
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

// hot is also kept in liveHot, which onLiveButtonClicked passes to the confirmation.
void UIMainWindow::onHotOrLikeChanged(qint64 hot, qint64 likes)
{
    liveHot = hot;
    ui->lblHot->setText(QStringLiteral("%1热度").arg(hot));
    ui->lblLike->setText(QStringLiteral("%1点赞").arg(likes));
}

void UIMainWindow::disconnectLiveSignals()
{
    // The list holds addresses, so the members themselves are emptied rather than copies.
    // setLiveUiState connects only where a handle tests false, so the emptied handles let the next
    // show connect again.
    for (QMetaObject::Connection *c : {&avNotifyConnection, &hotLikeConnection, &webStopConnection, &webChatConnection}) {
        if (*c)
            disconnect(*c);
        *c = QMetaObject::Connection();
    }
}

// ---- the push pipeline

bool UIMainWindow::startPush()
{
    if (!push->start(studio ? studio->renderThread : nullptr))
        return false;
    // The configured rate fills the label until a level 2 notice with code 5 brings another one.
    updatePushBitrate(push->configuredBitrate());
    return true;
}

void UIMainWindow::stopPush()
{
    // During exit the pipeline gets null instead of the render thread.
    push->stop(studio && !studio->state->exiting() ? studio->renderThread : nullptr);
    ui->lblPushBitrate->clear();
    // Cutting the core's notices off with the push keeps a late one from opening a dialog about a
    // stream already stopped. The other three live connections stay until disconnectLiveSignals.
    if (avNotifyConnection)
        disconnect(avNotifyConnection);
    avNotifyConnection = QMetaObject::Connection();
}

void UIMainWindow::stopPushBeforeShutdown()
{
    // Paused even if no push runs, since what follows is skipped in that case. This method stops
    // the local side only: it sends no close request and leaves the living state as it is.
    heartbeat->pause();
    if (!push->isRunning())
        return;
    qInfo("[LivePush] stopping the push before shutdown");
    if (AppConfig::streamMode() == 0)
        setAudioOutputsActive(false);
    keepAwakeWhileLive(false);
    stopPush();
}

void UIMainWindow::updatePushBitrate(int kbps)
{
    ui->lblPushBitrate->setText(QStringLiteral("码率 %1kbps").arg(kbps));
    push->reportBitrate(kbps);
}

// ---- staying live

void UIMainWindow::onAVMsgNotify(AvErrorEvent ev, QString msg)
{
    // During a forced close onWebChatMessage already tells the user why, so the core's notices
    // would only pile further dialogs on top.
    if (forcedClose)
        return;
    // On level 1, code 3 closes the live only if the box returns 1, while code 6 closes it however
    // the box is dismissed; other codes are dropped.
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
            // exec() runs its own event loop, so the live may have ended by another route
            // meanwhile; doCloseLive checks the state again.
            doCloseLive();
        }
        return;
    }
    if (ev.level != 2)
        return;
    if (ev.code == 1) {
        showToast(msg);
    } else if (ev.code == 5) {
        // The rate comes as text: "3000 kbps" shows 3000.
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
        // Set before the close starts so that onAVMsgNotify stays quiet while the stream goes
        // down; finishCloseLive clears it on success and failure alike.
        forcedClose = true;
        // Started before the message box, so the live does not go on until the user dismisses it.
        doCloseLive();
        execLivingMessage(liveDialogParent(), LivingMessageType::Forbidden, reason);
    }
}

// ---- stopping

void UIMainWindow::doCloseLive()
{
    // The button, the heartbeat, the web page and the core's notices all end the live through
    // here. closingLive lets one close run at a time and stays set until finishCloseLive.
    if (!studio || studio->state->exiting() || !studio->state->living() || closingLive)
        return;
    closingLive = true;
    ui->opencloseLive->setText(QStringLiteral("正在结束直播..."));
    ui->opencloseLive->setEnabled(false);
    // Noted before the pause, so that a failed close can put the heartbeat back as it was.
    const bool heartbeatWasRunning = heartbeat->isBeating();
    heartbeat->pause();
    // Copied now, so the log report at the end names this show even if the room data changes
    // during the close.
    const QString roomId = LiveInfoManager::GetInstance().roomId;
    // Cancels an unfinished edit of the pull address through the same handler as a real click.
    // isVisibleTo ignores whether the window itself is shown, so this also works while it is
    // hidden.
    if (ui->modifyPullCacel->isVisibleTo(this))
        emit ui->modifyPullCacel->clicked();
    QPointer<UIMainWindow> self(this);
    startLiveRequestChain(false, [self, roomId, heartbeatWasRunning](LiveRequestChainStatus status) {
        if (self)
            self->finishCloseLive(status, roomId, heartbeatWasRunning);
    });
}

// After a failure the live simply goes on: the signals stay connected, the heartbeat returns to
// its earlier state and the button reads as the end button again. After a success the signals go
// first, so late counts or notices cannot touch the window during the teardown.
void UIMainWindow::finishCloseLive(LiveRequestChainStatus status, const QString &roomId,
                                   bool heartbeatWasRunning)
{
    forcedClose = false;
    if (status != LiveChainSuccess) {
        closingLive = false;
        if (heartbeatWasRunning)
            heartbeat->resume();
        else
            heartbeat->pause();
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
        // finishOpenLive starts no push in this mode, so the pipeline is stopped only if it has
        // one.
        keepAwakeWhileLive(false);
        if (push->hasPush())
            stopPush();
    }
    setLiveUiState(false);
    if (AppConfig::streamMode() != 0)
        preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, std::function<void(bool)>());
    ui->messages->stopLive();
    if (LogUploadManager *logs = studio->logUploadManager) {
        QString error;
        if (!logs->reportLogs(0, 0, roomId, &error))
            qCritical("failed to queue live end logs: %s", error.toUtf8().constData());
    }
    closingLive = false;
}

// The argument order differs on the two sides: the signal carries the pay sum first, setDetail
// takes it fourth.
void UIMainWindow::showLiveSummary(const QString &sumPayFee, qint64 duration, qint64 hot, qint64 likes, qint64 coin)
{
    UILiveDetail detail(liveDialogParent());
    detail.setDetail(duration, hot, likes, sumPayFee, coin);
    centerParent(&detail);
    detail.exec();
}

// A device that does not exist is skipped, so either one may be missing; studio itself must be
// set.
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
