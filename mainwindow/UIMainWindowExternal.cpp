// The external stream: switching the stream mode, the push and pull pages, the
// preview of the streamer's own stream and its live show.
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"
#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "mainwindow/StudioContext.h"
#include "mainwindow/live/ExternalPreview.h"
#include "mainwindow/UIPlayerWindow.h"
#include "platform/graphics/RenderThread.h"
#include "platform/sonarel/Sonarel.h"
#include "platform/utility/NetworkMonitor.h"
#include "platform/utility/PowerInhibitor.h"
#include "platform/utility/Util.h"
#include "scene/UIInputSourcePanel.h"
#include "ui/kit/Toast.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabBar>
#include <QTimer>
#include <QUrl>

namespace {

// Settings key for the push server address: setupExternalStream shows the stored value at start,
// and onThirdPushInfoReply overwrites it after an accepted answer. The stream key is not kept
// under this key but goes through AppConfig::thirdPartyPushKey and setThirdPartyPushKey.
const char kServerUrlKey[] = "App/thirdPartyPushServerUrl";

const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

// Gives the shortened address as bytes for the "%s" log calls. The temporary lives until the end
// of the full logging expression, so constData() may be taken inside the call but must not be
// stored.
QByteArray redacted(const QString &address)
{
    return Util::redactEndpoint(address).toUtf8();
}

// The address the service gives for watching the external stream is played only
// over the stream protocols the preview is meant for.
bool isPlayableServiceAddress(const QString &address)
{
    const QString scheme = QUrl(address).scheme().toLower();
    return scheme == QLatin1String("rtmp") || scheme == QLatin1String("rtmps") ||
           scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Narrower than the playback check above: an "https" address may be watched but cannot be pushed
// to. onThirdPushInfoReply uses this to decide whether an answer may replace the stored address
// and key.
bool isPushServerAddress(const QString &address)
{
    const QString scheme = QUrl(address.trimmed()).scheme().toLower();
    return scheme == QLatin1String("rtmp") || scheme == QLatin1String("rtmps");
}

// Sets text from code without running the handlers meant for the streamer's typing. Since nothing
// connected to the edit hears of the change, the height is updated by hand. The earlier blocked
// state is put back rather than cleared, so a caller that had already blocked the edit stays
// blocked.
void setEditText(AutoHeightEdit *edit, const QString &text)
{
    const bool blocked = edit->blockSignals(true);
    edit->setPlainText(text);
    edit->blockSignals(blocked);
    edit->updateHeight();
}

// Keeps the external page's tabs where they are while a show is live.
class ThirdPartyTabGuard : public QObject
{
public:
    // The window is the parent, so the guard is deleted with it and needs no other owner. The
    // studio pointer is borrowed and may be null, in which case nothing is held back.
    ThirdPartyTabGuard(UIMainWindow *window, QTabBar *bar, const StudioContext *studio)
        : QObject(window), m_window(window), m_bar(bar), m_studio(studio)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only mouse presses are stopped. Changes made from code, such as the setCurrentIndex in
        // requestExternalStreamMode, still go through while a show is live.
        if (watched == m_bar && event->type() == QEvent::MouseButtonPress && m_studio && m_studio->state->living()) {
            const int index = m_bar->tabAt(static_cast<QMouseEvent *>(event)->pos());
            // tabAt gives -1 beside the tabs, and a press on the current tab changes nothing, so
            // both pass on. For another tab, returning true swallows the press before the bar sees
            // it, and currentChanged is not emitted.
            if (index >= 0 && index != m_bar->currentIndex()) {
                m_window->showToast(QStringLiteral("直播中不支持切换模式"));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    UIMainWindow *m_window;
    QTabBar *m_bar;
    const StudioContext *m_studio;
};

} // namespace

// ---- set-up

void UIMainWindow::setupExternalStream()
{
    for (QPushButton *b : {ui->modifyPullOk, ui->modifyPullCacel, ui->startModifyPull, ui->copyServerUrl,
                           ui->copyStreamKey}) {
        b->setProperty("type", QStringLiteral("thirdparty"));
        b->setProperty("class", b == ui->modifyPullOk ? QStringLiteral("DialogMain") : QStringLiteral("DialogSlave"));
        // Style sheet rules that select on a dynamic property are not evaluated again when the
        // property changes, so the button has to be unpolished and polished for "type" and "class"
        // to show.
        b->style()->unpolish(b);
        b->style()->polish(b);
    }

    ui->serverUrl->setMaxLines(3);
    ui->serverUrl->setElideLastLine(true);
    ui->serverUrl->setPlaceholderText(QStringLiteral("暂无服务器地址"));
    ui->streamKey->setMaxLines(3);
    ui->streamKey->setElideLastLine(true);
    ui->streamKey->setPlaceholderText(QStringLiteral("暂无串流密钥"));
    // The values kept from the last accepted answer are shown before any request has been made, so
    // the page is filled even while offline.
    setEditText(ui->serverUrl, AppConfig::instance()->value(QLatin1String(kServerUrlKey), QString()).toString());
    setEditText(ui->streamKey, AppConfig::thirdPartyPushKey());

    // The studio may be capturing the screen, so the key is shown as dots until the
    // streamer asks to see it.
    auto *reveal = new QPushButton(QStringLiteral("显示"), ui->StreamKeyWidget);
    reveal->setObjectName(QStringLiteral("streamKeyReveal"));
    reveal->setCheckable(true);
    reveal->setCursor(Qt::PointingHandCursor);
    reveal->setFocusPolicy(Qt::NoFocus);
    reveal->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; color: rgba(255,255,255,0.7); font-size: 12px; "
        "padding: 0 8px; } QPushButton:hover { color: white; }"));
    if (QLayout *layout = ui->StreamKeyWidget->layout()) {
        layout->addWidget(reveal);
        layout->setAlignment(reveal, Qt::AlignRight);
    }
    streamKeyReveal = reveal;
    // The button's checked state means "key visible", the opposite of masked, hence the negation.
    connect(reveal, &QPushButton::toggled, this, [this](bool shown) { setStreamKeyMasked(!shown); });
    // A new button is unchecked and has not emitted toggled, so the first masking needs an
    // explicit call.
    setStreamKeyMasked(true);

    ui->pullUrl->setContextMenuPolicy(Qt::NoContextMenu);
    ui->pullUrl->setMaxLines(6);
    ui->startModifyPull->hide();
    ui->modifyPullWidget->hide();
    setEditText(ui->pullUrl, QString());

    QTabBar *bar = ui->thirdPartyTab->tabBar();
    bar->setCursor(Qt::PointingHandCursor);
    // Qt runs the filter installed last first: the window's own filter sees the bar's events
    // before this guard does.
    bar->installEventFilter(new ThirdPartyTabGuard(this, bar, studio));
    // The tabs get their sizes from the style sheet only once the bar is shown: an
    // underline placed while the external page was hidden (a start in normal mode)
    // would stay under the tabs' unstyled places.
    bar->installEventFilter(this);

    ui->mode->hide();

    LiveInfoManager *room = &LiveInfoManager::GetInstance();
    // The direct connection runs syncThirdLiveStatus inside the emit, so the tab flags are already
    // updated when the emitter continues.
    connect(room, &LiveInfoManager::thirdConfigReady, this,
            [this](int push, int pull) { syncThirdLiveStatus(push, pull); }, Qt::DirectConnection);
    connect(room, &LiveInfoManager::thirdPartyPlayUrlChanged, this,
            [this](QString url) { preview->onThirdPartyPlayUrlChanged(url); });
    if (studio && studio->networkMonitor)
        connect(studio->networkMonitor, &NetworkMonitor::networkStateChanged, this,
                [this](bool online) { preview->onNetworkStateChanged(online); });
    connect(ui->copyServerUrl, &QPushButton::clicked, this, [this] { copyServerUrl(); }, Qt::DirectConnection);
    connect(ui->copyStreamKey, &QPushButton::clicked, this, [this] { copyStreamKey(); }, Qt::DirectConnection);
    connect(ui->mode, &QAbstractButton::clicked, this, [this] { toggleModeSelector(); }, Qt::DirectConnection);
    connect(ui->editDisplay, &UIDisplay::displayCreated, this, [this] { onEditDisplayCreated(); },
            Qt::DirectConnection);
    connect(ui->thirdPartyTab, &QTabWidget::currentChanged, this, [this](int index) { onThirdPartyTabChanged(index); },
            Qt::DirectConnection);
    connect(ui->modifyPullOk, &QPushButton::clicked, this, [this] { onModifyPullConfirmed(); }, Qt::DirectConnection);
    connect(ui->modifyPullCacel, &QPushButton::clicked, this, [this] { onModifyPullCancelled(); },
            Qt::DirectConnection);
    connect(ui->startModifyPull, &QPushButton::clicked, this, [this] { onModifyPullStarted(); },
            Qt::DirectConnection);
}

// Reached from the reveal button's toggled signal and from the set-up. The mask, the checked state
// and the caption are set together so they cannot drift apart; the button's signals are blocked
// because setChecked would otherwise emit toggled and enter this method again.
void UIMainWindow::setStreamKeyMasked(bool masked)
{
    ui->streamKey->setMasked(masked);
    if (streamKeyReveal) {
        const bool blocked = streamKeyReveal->blockSignals(true);
        streamKeyReveal->setChecked(!masked);
        streamKeyReveal->setText(masked ? QStringLiteral("显示") : QStringLiteral("隐藏"));
        streamKeyReveal->blockSignals(blocked);
    }
    ui->streamKey->viewport()->update();
}

// The window keeps no copy of the address. It is stored in LiveInfoManager, and the preview learns
// of changes through the thirdPartyPlayUrlChanged connection made in the set-up.
void UIMainWindow::setThirdPartyPlayUrl(QString url)
{
    LiveInfoManager::GetInstance().setThirdPartyPlayUrl(url);
}

// ---- the mode pop-up and the page switch

void UIMainWindow::setModeButtonArrow(bool up)
{
    // The arrow's place follows the button's width, which onStreamModeChanged sets: at x 135 it
    // ends at 155 within the 158 wide external button, and at x 68 it ends at 88 within the 94
    // wide normal one. Changing a width or a caption means changing these rectangles too.
    const QString image = up ? QStringLiteral("images:arrow_up#4.png") : QStringLiteral("images:arrow_down#4.png");
    ui->mode->setImage(image, AppConfig::streamMode() != 0 ? QRect(135, 3, 20, 20) : QRect(68, 3, 20, 20));
}

// One click handler for opening and closing. Closing is tried before the live check, so a pop-up
// that is still open when a show starts can be dismissed; opening is refused while live. The
// pop-up is made on first use and kept afterwards.
void UIMainWindow::toggleModeSelector()
{
    if (modeSelector && modeSelector->isVisible()) {
        modeSelector->hide();
        return;
    }
    if (studio && studio->state->living()) {
        showToast(QStringLiteral("直播中不支持切换模式"));
        return;
    }
    if (!modeSelector) {
        QPointer<UIMainWindow> self(this);
        modeSelector = new UIStreamModeSelector(this, [self](QWidget *active) {
            // The click on "mode" itself toggles the pop-up; hiding here would reopen it.
            if (self && active == self.data() && self->ui->mode->underMouse())
                return false;
            return true;
        });
        connect(modeSelector, &UIStreamModeSelector::hidden, this, [this] { onModeSelectorHidden(); },
                Qt::DirectConnection);
        connect(modeSelector, &UIStreamModeSelector::modeSelected, this,
                [this](StreamMode mode) { onStreamModeSelected(mode); });
    }
    setModeButtonArrow(true);
    modeSelector->adjustSize();
    modeSelector->move(ui->mode->mapToGlobal(ui->mode->rect().bottomLeft()));
    // The stored mode is handed over at each opening because it can change without the pop-up, for
    // example when requestExternalStreamMode resumes a running show.
    modeSelector->setMode(StreamMode(AppConfig::streamMode()));
    modeSelector->show();
    modeSelector->activateWindow();
}

// Bound to the pop-up's hidden signal rather than to the click handler, so the arrow also turns
// back when the pop-up closes for another reason, such as losing activation.
void UIMainWindow::onModeSelectorHidden()
{
    setModeButtonArrow(false);
}

void UIMainWindow::onStreamModeSelected(StreamMode mode)
{
    if (modeSelector)
        modeSelector->hide();
    if (mode == AppConfig::streamMode())
        return;
    // Stored before the switch, because onStreamModeChanged picks the page from the setting and
    // not from its argument; storing it afterwards would leave the old page in front.
    AppConfig::instance()->setValue(QStringLiteral("App/streamMode"), int(mode));
    if (mode != StreamModeNormal) {
        // The scene must be saved before the switch: the external branch of onStreamModeChanged
        // empties the renderer's sources and the source list.
        if (studio)
            studio->saveScene(31);
        onStreamModeChanged(mode);
        // Director mode is left after the switch, since onStreamModeChanged tests directorMode to
        // decide whether the live scene has to be cleared as well. The zoom state is noted before
        // leaving so that the way back can restore it.
        if (directorMode) {
            directorSuspended = true;
            savedLiveZoomed = liveZoomed;
            enableDirectorMode(Graphics::SceneAction::Leave, -1, nullptr);
        }
        return;
    }
    // directorSuspended is still true during this call, so the switch leaves the edit and live
    // displays alone and the re-entry below takes care of them. With director mode on and zoomed,
    // going external stores suspended and zoomed as true; coming back enters director mode again
    // and restores the zoom if it differs by then.
    onStreamModeChanged(StreamModeNormal);
    if (directorSuspended) {
        directorSuspended = false;
        enableDirectorMode(Graphics::SceneAction::Enter, -1, nullptr);
        if (savedLiveZoomed != liveZoomed) {
            liveZoomed = savedLiveZoomed;
            updateZoomButton();
        }
    }
    savedLiveZoomed = false;
}

// Brings devices, displays, player and sources in line with a mode. It does not write the setting,
// so callers store App/streamMode first. It may run again for the mode already in force, as
// updateExternalStreamTabs does, and therefore sets states outright instead of toggling them.
void UIMainWindow::onStreamModeChanged(StreamMode mode)
{
    // The studio's microphone capture runs in normal mode only; the external stream brings its own
    // sound.
    if (studio && studio->micDevice)
        studio->micDevice->SetCaptureEnabled(mode == StreamModeNormal);

    QWidget *audioControls[] = {ui->inputAudioMute, ui->inputAudioSlider, ui->outputAudioMute,
                                ui->outputAudioSlider, ui->liveSetting};
    if (mode == StreamModeExternal) {
        ui->mode->setFixedSize(158, 26);
        ui->mode->setImage(QStringLiteral("images:arrow_down#4.png"), QRect(135, 3, 20, 20));
        ui->mode->setText(QStringLiteral("第三方推拉流模式"), 16, QRect(3, 3, 128, 20), 1.0f, Qt::white,
                          Qt::AlignCenter);
        // Must come first: playerWindow() is null until a player has been made, and the next line
        // uses it unchecked.
        preview->ensurePlayerWindow();
        preview->playerWindow()->show();
        ui->editDisplay->hide();
        ui->liveDisplay->hide();
        for (QWidget *w : audioControls)
            w->hide();
        // The renderer's sources and the visible list are emptied together so that they keep
        // describing the same scene. The way back refills them through loadScene.
        if (studio && studio->renderThread) {
            studio->renderThread->clearInputSources();
            if (directorMode)
                studio->renderThread->clearLiveScene();
        }
        ui->inputSources->clearItems();
        if (sourcePanel)
            sourcePanel->hide();
        updatePlayerGeometry();
        preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, nullptr);
        // Skipped on the pull tab, which needs no push address; onThirdPartyTabChanged makes up
        // for it when the push tab is opened. The flag is raised when the request is issued, not
        // when it is answered, so repeated switches do not ask again. copyStreamKey and
        // onThirdPushStatusReply ask regardless of it.
        if (!pushInfoFetched && ui->thirdPartyTab->currentIndex() == 0) {
            doGetThirdPushInfo(studio && studio->state->living(), preview->previewPlaying(), false);
            pushInfoFetched = true;
        }
    } else {
        const bool otherValue = AppConfig::streamMode() != 0 && AppConfig::streamMode() != 1;
        ui->mode->setImage(QStringLiteral("images:arrow_down#4.png"),
                           otherValue ? QRect(135, 3, 20, 20) : QRect(68, 3, 20, 20));
        ui->mode->setFixedSize(94, 26);
        ui->mode->setText(QStringLiteral("常规模式"), 16, QRect(3, 3, 64, 20), 1.0f, Qt::white, Qt::AlignCenter);
        // Any replacement player still being tried belongs to the external page, so it is dropped
        // before the current player is stopped and hidden.
        preview->discardPullCandidate();
        if (preview->playerWindow()) {
            if (preview->playerWindow()->isPlaying())
                preview->playerWindow()->stopPlayback();
            preview->playerWindow()->hide();
        }
        if (!directorSuspended) {
            ui->editDisplay->show();
            ui->liveDisplay->setVisible(directorMode);
        }
        for (QWidget *w : audioControls)
            w->show();
        // A waiting scene id is used once and then cleared: with 7 waiting, the list is not
        // reloaded and scene 7 is selected and loaded. With none waiting, reloadSceneList gets the
        // id by pointer and can supply one; if it is still 0 there is no scene to load.
        int id = pendingSceneId;
        if (id <= 0)
            reloadSceneList(&id);
        pendingSceneId = 0;
        if (id != 0) {
            ui->sceneList->select(id);
            loadScene(id);
        }
        updateSourcePanel();
    }
    ui->mode->setNormalFrame(1);
    // The stored value comes from a settings file and may be out of range. With two pages, a
    // stored 5 or -1 shows page 0 instead of being passed on as an index.
    const int page = AppConfig::streamMode();
    ui->streamPages->setCurrentIndex(page >= 0 && page < ui->streamPages->count() ? page : 0);
}

// ---- the external-stream availability and its tabs

void UIMainWindow::syncThirdLiveStatus(int push, int pull)
{
    pushTabEnabled = push == 1;
    pullTabEnabled = pull == 1;
    // Lets onEditDisplayCreated finish the job when the display is not there yet. Whichever of the
    // configuration and the display comes second updates the tabs.
    thirdConfigReceived = true;
    if (pushTabEnabled || pullTabEnabled) {
        UserInfoManager *users = studio ? studio->userInfoManager : nullptr;
        // The room of an external show is the streamer's own: their login id.
        const QString roomId = users && users->userInfo() ? users->userInfo()->loginId : QString();
        // The reply is judged by what was offered when the request was made. The members may have
        // been changed by a newer configuration by then, so copies are captured.
        const bool pushOffered = pushTabEnabled;
        const bool pullOffered = pullTabEnabled;
        // The reply can arrive after the window is gone; the guarded pointer turns it into a no-op
        // then.
        QPointer<UIMainWindow> self(this);
        ServerApi::LiveApi::GetThirdPushStatus(
            roomId, users ? users->authParam() : ServerApi::AuthParam(),
            [self, pushOffered, pullOffered](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
                if (self)
                    self->onThirdPushStatusReply(reply, pushOffered, pullOffered);
            });
        return;
    }
    if (!ui->editDisplay->created) {
        qDebug("edit display has not been created");
        return;
    }
    updateExternalStreamTabs();
    placeTabUnderline();
}

void UIMainWindow::onEditDisplayCreated()
{
    if (!thirdConfigReceived)
        return;
    updateExternalStreamTabs();
    placeTabUnderline();
}

// Resumes an external show that is still running, then settles the tabs whether or not there was
// one. The reply itself supplies just the status here; the room's live flag, kind, direction and
// address are read from LiveInfoManager. A failed or missing reply skips the resuming but still
// reaches the tab update.
void UIMainWindow::onThirdPushStatusReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, bool pushOffered,
                                          bool pullOffered)
{
    LiveInfoManager &room = LiveInfoManager::GetInstance();
    if (reply && reply->status == 200 && room.live) {
        // Filled in before the mode is requested, since in pull mode currentThirdPartyPlaybackUrl
        // reads this edit and the request below starts the preview.
        if (pullOffered)
            setEditText(ui->pullUrl, room.thirdPartyPlayUrl.trimmed());
        bool resumed = true;
        // A room value of 36 goes with the push tab, index 0, and 35 with the pull tab, index 1.
        // Each counts only if that kind is offered; otherwise nothing is resumed and the window
        // stays in its present mode.
        if (pushOffered && room.push == 36)
            requestExternalStreamMode(0, room.direction == 2);
        else if (pullOffered && room.push == 35)
            requestExternalStreamMode(1, room.direction == 2);
        else
            resumed = false;
        if (resumed) {
            qInfo("[Preview] resumed external live: thirdMode=%d, roomId=%s", AppConfig::thirdPartyStreamMode(),
                  Util::logSecretFingerprint(room.roomId).toUtf8().constData());
            keepAwakeWhileLive(true);
            if (studio)
                studio->state->setLiving(true);
            setLiveUiState(true);
        }
    }
    // Runs after the resuming so that the tabs are built from the mode and tab it has just stored.
    // Without a display, onEditDisplayCreated does the same later.
    if (ui->editDisplay->created) {
        updateExternalStreamTabs();
        placeTabUnderline();
    } else {
        qDebug("edit display has not been created");
    }
    // After a resumed show, living() is true and this call returns without a request. Otherwise it
    // fetches an address and key quietly, with no copying and no toast.
    if (pushOffered)
        doGetThirdPushInfo(studio && studio->state->living(), preview->previewPlaying(), false);
}

// Switches to an external tab from code, while the tab widget's signals are blocked.
// onThirdPartyTabChanged therefore does not run, and its fetch of the push information is repeated
// here. The preview is refreshed once at the end, either by the mode switch or directly when the
// external mode was already on.
void UIMainWindow::requestExternalStreamMode(int thirdMode, bool portrait)
{
    setPortrait(portrait);
    if (AppConfig::thirdPartyStreamMode() != thirdMode) {
        AppConfig::instance()->setValue(QStringLiteral("App/thirdPartyStreamMode"), thirdMode);
        const bool blocked = ui->thirdPartyTab->blockSignals(true);
        ui->thirdPartyTab->setCurrentIndex(thirdMode);
        ui->thirdPartyTab->blockSignals(blocked);
        if (thirdMode == 0 && !pushInfoFetched) {
            doGetThirdPushInfo(studio && studio->state->living(), preview->previewPlaying(), false);
            pushInfoFetched = true;
        }
    }
    if (AppConfig::streamMode() != 1) {
        AppConfig::instance()->setValue(QStringLiteral("App/streamMode"), 1);
        onStreamModeChanged(StreamModeExternal);
    } else {
        preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, nullptr);
    }
}

// Applies the offered kinds to the mode button, the tabs and the stored settings, then runs the
// mode switch again. With neither kind offered, the button is hidden and the stored mode goes back
// to normal, as the streamer would have no way to leave the external page.
void UIMainWindow::updateExternalStreamTabs()
{
    ui->mode->setVisible(pushTabEnabled || pullTabEnabled);
    if (!pushTabEnabled && !pullTabEnabled) {
        AppConfig::instance()->setValue(QStringLiteral("App/streamMode"), 0);
        onStreamModeChanged(StreamModeNormal);
        return;
    }
    // Made once, the first time both tabs are offered. Until then tabUnderline stays null and
    // placeTabUnderline returns early.
    if (pushTabEnabled && pullTabEnabled && !tabUnderline) {
        tabUnderline = new QLabel(ui->thirdPartyTab);
        tabUnderline->setFixedSize(20, 3);
        tabUnderline->setProperty("class", QStringLiteral("TabbarLine"));
        tabUnderline->show();
        tabUnderline->raise();
    }
    // Tabs are hidden rather than removed, so push stays index 0 and pull index 1.
    // App/thirdPartyStreamMode stores these indexes, and removing a tab would shift them.
    ui->thirdPartyTab->setTabVisible(0, pushTabEnabled);
    ui->thirdPartyTab->setTabVisible(1, pullTabEnabled);

    QStringList style;
    if (pushTabEnabled)
        style << QStringLiteral("QTabBar::tab:first{width:112px;height:16px;margin-left:14px;}");
    // Pull on its own takes the leading place with the 14 px margin; behind the push tab it gets a
    // 32 px gap instead.
    if (pullTabEnabled)
        style << (pushTabEnabled ? QStringLiteral("QTabBar::tab:!first{width:64px;height:16px;margin-left:32px;}")
                                 : QStringLiteral("QTabBar::tab:first{width:64px;height:16px;margin-left:14px;}"));
    ui->thirdPartyTab->tabBar()->setStyleSheet(style.join(QLatin1Char('\n')));

    // The stored tab wins if it is offered; otherwise the offered one is taken and stored. With 1
    // stored, push offered and pull not, 0 is written and the push tab opens. The last branch
    // means pull alone, because the case of neither has returned above.
    int tab;
    const int thirdMode = AppConfig::thirdPartyStreamMode();
    if (pushTabEnabled && thirdMode == 0) {
        tab = 0;
    } else if (pullTabEnabled && thirdMode == 1) {
        tab = 1;
    } else if (pushTabEnabled) {
        AppConfig::instance()->setValue(QStringLiteral("App/thirdPartyStreamMode"), 0);
        tab = 0;
    } else {
        AppConfig::instance()->setValue(QStringLiteral("App/thirdPartyStreamMode"), 1);
        tab = 1;
    }
    // May emit currentChanged and run onThirdPartyTabChanged at once. The setting already holds
    // this index by now, so the handler stores the same value again.
    ui->thirdPartyTab->setCurrentIndex(tab);
    // Called even if the mode has not changed: in normal mode this is the path that selects and
    // loads a scene.
    onStreamModeChanged(StreamMode(AppConfig::streamMode()));
}

void UIMainWindow::placeTabUnderline()
{
    if (!tabUnderline)
        return;
    QTabBar *bar = ui->thirdPartyTab->tabBar();
    const int index = bar->currentIndex();
    const QRect rect = bar->tabRect(index);
    // tabRect is in the bar's coordinates while the line is a child of the tab widget, so the
    // bar's origin has to be added.
    const QPoint origin = bar->mapTo(ui->thirdPartyTab, QPoint(0, 0));
    // For the push tab the offset centres the 20 px line under the label: 14 px margin plus half
    // of 112 less half of 20 gives 60. It has to follow the widths and margins in the style sheet
    // set by updateExternalStreamTabs.
    tabUnderline->move(origin.x() + rect.left() + (index == 0 ? 60 : 56), origin.y() + rect.bottom() + 12);
    tabUnderline->raise();
}

void UIMainWindow::onThirdPartyTabChanged(int index)
{
    // Push and pull play different addresses, so the old tab's playback and any attempt under way
    // end here. During a live show the player is left running.
    if (!(studio && studio->state->living()) && AppConfig::streamMode() == 1 && preview->playerWindow()) {
        preview->discardPullCandidate();
        preview->abandonPreviewOutcome();
        preview->playerWindow()->stopPlayback();
        preview->playerWindow()->update();
    }
    // Stored before the refresh because currentThirdPartyPlaybackUrl chooses between the push and
    // pull address by this setting.
    AppConfig::instance()->setValue(QStringLiteral("App/thirdPartyStreamMode"), index);
    placeTabUnderline();
    preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, nullptr);
    if (index == 0 && !pushInfoFetched) {
        doGetThirdPushInfo(studio && studio->state->living(), preview->previewPlaying(), false);
        pushInfoFetched = true;
    }
}

// ---- push server address and stream key

void UIMainWindow::copyServerUrl()
{
    const QString text = ui->serverUrl->toPlainText();
    if (text.isEmpty()) {
        showThirdPartyToast(QStringLiteral("暂无可复制内容"));
        return;
    }
    QApplication::clipboard()->setText(text);
    showThirdPartyToast(QStringLiteral("复制成功"));
}

// Does not copy by itself: off air it asks for a fresh key, and onThirdPushInfoReply fills the
// clipboard when the answer comes. During a live show the present key is copied straight away.
void UIMainWindow::copyStreamKey()
{
    doGetThirdPushInfo(studio && studio->state->living(), preview->previewPlaying(), true);
}

// Asks the service for a push address and key. "playing" is the state at the time of the request
// and merely picks the wording of the toast; "copy" marks a request by the streamer, whose outcome
// is put on the clipboard and reported.
void UIMainWindow::doGetThirdPushInfo(bool living, bool playing, bool copy)
{
    if (living) {
        // A live show keeps its key: the one shown is the one in use.
        if (copy) {
            QApplication::clipboard()->setText(ui->streamKey->toPlainText());
            showThirdPartyToast(QStringLiteral("刷新并复制成功，有效期7天"));
        }
        return;
    }
    UserInfoManager *users = studio ? studio->userInfoManager : nullptr;
    QPointer<UIMainWindow> self(this);
    ServerApi::LiveApi::GetThirdPushInfo(users ? users->authParam() : ServerApi::AuthParam(),
                                         [self, playing, copy](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
                                             if (self)
                                                 self->onThirdPushInfoReply(reply, playing, copy);
                                         });
}

void UIMainWindow::onThirdPushInfoReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, bool playing,
                                        bool copy)
{
    // A dynamic_cast of a null pointer gives null, so this one test covers a missing reply and a
    // reply of another type alike. The status and the address scheme are then checked together,
    // and a good status with an "http" server still counts as a failure.
    auto *info = dynamic_cast<ServerApi::ThirdPushInfoResponse *>(reply.get());
    // A failed refresh leaves the address and key the streamer's encoder may still be
    // using; only a good answer replaces them.
    const bool ok = info && info->status == 200 && isPushServerAddress(info->server);
    if (!ok) {
        qWarning("[Preview] doGetThirdPushInfo failed: status=%d, httpStatus=%d, error=%d, kept stored values",
                 reply ? reply->status : -1, reply ? reply->httpStatus : 0, reply ? int(reply->error) : -1);
        // Automatic fetches fail quietly; the streamer is told only after pressing the copy
        // button.
        if (copy)
            showThirdPartyToast(QStringLiteral("刷新异常，请重试"));
        return;
    }
    // The edits and the stored values are replaced together, so the page shows the same pair at
    // the next start. The address is trimmed first, as the check above also judged the trimmed
    // form.
    const QString server = info->server.trimmed();
    setEditText(ui->serverUrl, server);
    AppConfig::instance()->setValue(QLatin1String(kServerUrlKey), server);
    setEditText(ui->streamKey, info->secretSn);
    AppConfig::setThirdPartyPushKey(info->secretSn);
    // The log gets a shortened address and fingerprints; the key itself is not written there.
    qInfo("[Preview] doGetThirdPushInfo: OBS serverUrl='%s', streamKeyPresent=%d, streamKeyFp='%s', "
          "thirdStreamName='%s'",
          redacted(server).constData(), info->secretSn.isEmpty() ? 0 : 1,
          Util::logSecretFingerprint(info->secretSn).toUtf8().constData(),
          Util::logSecretFingerprint(info->sn).toUtf8().constData());
    if (copy) {
        // Read after the edit was updated, so the clipboard holds the new key. If the preview was
        // playing at the time of the request, an encoder is probably pushing with the old key, and
        // the toast asks for it to be set up again.
        QApplication::clipboard()->setText(ui->streamKey->toPlainText());
        showThirdPartyToast(playing ? QStringLiteral("串流密钥已刷新，请重新设置推流")
                                    : QStringLiteral("刷新并复制成功，有效期7天"));
    }
}

// ---- which address the preview plays, and its checks

QString UIMainWindow::currentThirdPartyPlaybackUrl()
{
    QString url;
    if (AppConfig::thirdPartyStreamMode() == 1) {
        // While the pull address is being edited during a live show, the edit holds unconfirmed
        // text, so the address saved at the start of the edit is used. isHidden reports whether
        // the widget itself was hidden, so the test also holds when the whole page is out of
        // sight.
        const bool saved = studio && studio->state->living() && AppConfig::streamMode() == 1 &&
                           !ui->modifyPullWidget->isHidden();
        url = (saved ? savedPullUrl : ui->pullUrl->toPlainText()).trimmed();
        qInfo("[Preview] currentThirdPartyPlaybackUrl (Pull, source=%s): '%s'", saved ? "saved" : "editor",
              redacted(url).constData());
        return url;
    }
    url = LiveInfoManager::GetInstance().thirdPartyPlayUrl.trimmed();
    if (!url.isEmpty() && !isPlayableServiceAddress(url)) {
        qWarning("[Preview] play address of the service refused: '%s'", redacted(url).constData());
        url.clear();
    }
    if (url.isEmpty()) {
        url = ui->serverUrl->toPlainText().trimmed();
        qInfo("[Preview] currentThirdPartyPlaybackUrl (Push, fallback to serverUrl): '%s'", redacted(url).constData());
    } else {
        qInfo("[Preview] currentThirdPartyPlaybackUrl (Push): '%s'", redacted(url).constData());
    }
    return url;
}

bool UIMainWindow::isValidPullUrl(const QString &address, bool showToastOnFail)
{
    const QString text = address.trimmed();
    bool valid = !text.isEmpty();
    for (const QChar c : text) {
        if (!valid)
            break;
        if (c.isSpace() || c.unicode() < 32 || c.unicode() == 127)
            valid = false;
    }
    if (valid) {
        // The default tolerant mode would repair some malformed input, such as a stray percent
        // sign, and accept it. Strict mode refuses it, so the address sent on is the one that was
        // checked.
        const QUrl url(text, QUrl::StrictMode);
        valid = url.isValid() && !url.scheme().toLower().isEmpty() && !url.host().isEmpty();
    }
    if (!valid && showToastOnFail)
        showToast(QStringLiteral("请填入rtmp拉流地址"));
    return valid;
}

// A blank field is allowed and gives 0; otherwise a whole decimal number from 1 to 20000 is
// needed. "20001" and "abc" both return false with a toast, leaving the output at 0.
bool UIMainWindow::checkPullBitrate(int &bitrate)
{
    bitrate = 0;
    const QString text = ui->pullBitrate->text().trimmed();
    if (text.isEmpty())
        return true;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok && value >= 1 && value <= 20000) {
        bitrate = value;
        return true;
    }
    showToast(QStringLiteral("请检查码率设置"));
    return false;
}

// Checks that the external stream can be played before something depends on it. Early refusals
// call the callback before this method returns, while the actual check answers through the
// preview, so callers must cope with both. An empty callback is allowed.
void UIMainWindow::checkThirdPartyLive(const std::function<void(bool)> &callback)
{
    // Holds the callback by reference and is therefore for use inside this call only. The later
    // answer uses the copy in "done".
    auto answer = [&callback](bool ok) {
        if (callback)
            callback(ok);
    };
    qInfo("[Preview] checkThirdPartyLive: playerWindow=%s, streamMode=%d, thirdMode=%d",
          preview->playerWindow() ? "exists" : "null", AppConfig::streamMode(), AppConfig::thirdPartyStreamMode());
    if (AppConfig::streamMode() == 1 && AppConfig::thirdPartyStreamMode() == 0) {
        NetworkMonitor *monitor = studio ? studio->networkMonitor : nullptr;
        if (monitor && !monitor->isOnline()) {
            qInfo("[Preview] checkThirdPartyLive blocked: offline");
            showToast(QStringLiteral("网络异常，请检查网络"));
            answer(false);
            return;
        }
        if (currentThirdPartyPlaybackUrl().isEmpty()) {
            qInfo("[Preview] checkThirdPartyLive blocked: empty push preview url");
            showToast(QStringLiteral("请检查第三方直播流"));
            answer(false);
            return;
        }
    } else if (!isValidPullUrl(currentThirdPartyPlaybackUrl(), true)) {
        qInfo("[Preview] checkThirdPartyLive blocked: invalid pull url");
        answer(false);
        return;
    }
    QPointer<UIMainWindow> self(this);
    const std::function<void(bool)> done = callback;
    // The callback is answered even if the window has gone, since the window is needed just for
    // the toast. Callbacks that touch the window must guard it themselves, as
    // onModifyPullConfirmed does.
    preview->refreshThirdPartyPlayback(ExternalPreview::RefreshPreStartCheck, [self, done](bool ok) {
        if (!ok && self)
            self->showToast(QStringLiteral("请检查第三方直播流"));
        if (done)
            done(ok);
    });
}

// ---- editing the pull address

void UIMainWindow::onModifyPullStarted()
{
    ui->serverUrl->setReadOnly(false);
    ui->streamKey->setReadOnly(false);
    ui->pullUrl->setReadOnly(false);
    ui->pullBitrate->setEnabled(true);
    ui->modifyPullWidget->show();
    ui->startModifyPull->hide();
    savedPullUrl = ui->pullUrl->toPlainText();
    savedPullBitrate = ui->pullBitrate->text();
}

// Closes the edit row and sets the locks by the live state: during a show the fields are read-only
// and the modify button is offered, otherwise they are editable and the button is not needed.
// Texts and saved values are left to the callers.
void UIMainWindow::endPullEdit()
{
    const bool live = studio && studio->state->living();
    ui->modifyPullWidget->hide();
    ui->startModifyPull->setVisible(live);
    ui->serverUrl->setReadOnly(live);
    ui->streamKey->setReadOnly(live);
    ui->pullUrl->setReadOnly(live);
    ui->pullBitrate->setEnabled(!live);
}

// Puts back the address and bitrate noted in onModifyPullStarted, with signals blocked so the
// restoring does not look like typing. The saved copies are cleared only after they have been
// used.
void UIMainWindow::onModifyPullCancelled()
{
    endPullEdit();
    setEditText(ui->pullUrl, savedPullUrl);
    const bool blocked = ui->pullBitrate->blockSignals(true);
    ui->pullBitrate->setText(savedPullBitrate);
    ui->pullBitrate->blockSignals(blocked);
    savedPullUrl.clear();
    savedPullBitrate.clear();
}

void UIMainWindow::onModifyPullConfirmed()
{
    const QString url = ui->pullUrl->toPlainText().trimmed();
    int bitrate = 0;
    // The address is checked first, so if both fields are wrong just one toast appears. A failure
    // leaves the edit row open with the text as typed.
    if (!isValidPullUrl(url, true) || !checkPullBitrate(bitrate))
        return;
    QPointer<UIMainWindow> self(this);
    // During a live pull show the new address is tried in a second player while the current one
    // goes on, and the service is asked through requestChangePullUrl. Otherwise the preview itself
    // can be used for the check below.
    if (studio && studio->state->living() && AppConfig::streamMode() == 1 && AppConfig::thirdPartyStreamMode() == 1) {
        preview->startLivePullPlaybackCandidate(url, [self, url, bitrate](UIPlayerWindow *candidate) {
            if (self)
                self->requestChangePullUrl(candidate, url, bitrate);
        });
        return;
    }
    checkThirdPartyLive([self, url, bitrate](bool ok) {
        if (!ok || !self)
            return;
        // The service is asked only after the stream has passed the check. The confirmed texts
        // become the saved ones here, whatever the service answers; the address in LiveInfoManager
        // changes on status 200 alone.
        self->endPullEdit();
        self->savedPullUrl = self->ui->pullUrl->toPlainText();
        self->savedPullBitrate = self->ui->pullBitrate->text();
        UserInfoManager *users = self->studio ? self->studio->userInfoManager : nullptr;
        ServerApi::LiveApi::ChangePullUrl(
            LiveInfoManager::GetInstance().streamName, url, bitrate,
            users ? users->authParam() : ServerApi::AuthParam(),
            [self, url](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
                if (!reply)
                    return;
                if (reply->status == 200)
                    LiveInfoManager::GetInstance().setThirdPartyPlayUrl(url);
                else if (self)
                    self->showToast(reply->message);
            });
    });
}

// Second half of a change during a live show: the service is told of the address the candidate
// plays. On status 200 the candidate takes over from the current player; on any other outcome it
// is discarded and the edit row stays open for another try.
void UIMainWindow::requestChangePullUrl(UIPlayerWindow *candidate, const QString &url, int bitrate)
{
    UserInfoManager *users = studio ? studio->userInfoManager : nullptr;
    QPointer<UIMainWindow> self(this);
    QPointer<UIPlayerWindow> guard(candidate);
    qInfo("[Preview] change pull url while live: url='%s', bitrate=%d", redacted(url).constData(), bitrate);
    ServerApi::LiveApi::ChangePullUrl(
        LiveInfoManager::GetInstance().streamName, url, bitrate, users ? users->authParam() : ServerApi::AuthParam(),
        [self, guard, url](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
            // Also covers a candidate that was deleted or discarded in the meantime, for instance
            // by a switch to normal mode.
            if (!self || !guard || guard.data() != self->preview->candidatePlayer())
                return; // a newer attempt replaced this one
            if (!reply || reply->status != 200) {
                self->preview->discardPullCandidate();
                if (reply)
                    self->showToast(reply->message);
                return;
            }
            self->preview->promotePullCandidate(guard.data());
            self->endPullEdit();
            self->savedPullUrl = self->ui->pullUrl->toPlainText();
            self->savedPullBitrate = self->ui->pullBitrate->text();
            // Handlers of the address change can run inside the setter. The flag is up for exactly
            // that time, marking a change whose player has already been promoted, so it must be
            // lowered directly afterwards.
            self->committingPullUrl = true;
            LiveInfoManager::GetInstance().setThirdPartyPlayUrl(url);
            self->committingPullUrl = false;
        });
}

// ---- the automatic live cover

void UIMainWindow::extractNormalLiveCover(const QString &url)
{
    qInfo("prepare extract cover current type:%d, url:%s", coverType, redacted(url).constData());
    if (!url.isEmpty())
        return;
    // A fresh private file, made here so no one else can slip one in under the name.
    QString file;
    // NewOnly makes open fail if the name exists, so each of up to eight attempts draws a new
    // number. The name is the hex form of the number's decimal digits: 42 becomes "3432.jpg". The
    // reserved file stays behind empty, to be filled by the picture.
    for (int attempt = 0; attempt < 8 && file.isEmpty(); ++attempt) {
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
    if (AppConfig::streamMode() == 0) {
        if (!studio || !studio->renderThread) {
            qCritical("Normal live extract cover failed! file:%s", file.toUtf8().constData());
            return;
        }
        QPointer<UIMainWindow> self(this);
        // Saving finishes later, so the callback checks that the window still exists before
        // emitting from it.
        studio->renderThread->saveLiveTexture(file, [self, file](bool ok) {
            if (!self)
                return;
            if (ok)
                emit self->combineExtractCover(file);
            else
                qCritical("Normal live extract cover failed! file:%s", file.toUtf8().constData());
        });
        return;
    }
    waitFrameAndSnapshot(file);
}

// Saves a frame at once if the player has already rendered one, otherwise waits for the first. If
// none comes within five seconds the attempt is logged and given up, and the show goes on without
// an automatic cover.
void UIMainWindow::waitFrameAndSnapshot(const QString &file)
{
    const QByteArray name = file.toUtf8();
    UIPlayerWindow *player = preview->playerWindow();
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
        // The frame handler has to disconnect its own connection, which is known only after
        // connect returns. Keeping it in a shared object lets both handlers reach it and keeps it
        // alive as long as either exists.
        QMetaObject::Connection frame;
        QPointer<QTimer> limit;
    };
    auto wait = std::make_shared<Wait>();
    QPointer<UIPlayerWindow> expected(player);
    auto *limit = new QTimer(this);
    limit->setSingleShot(true);
    wait->limit = limit;
    wait->frame = connect(player, &UIPlayerWindow::videoFrameRendered, this, [this, wait, expected, file] {
        // Disconnected first, since the signal comes with each rendered frame and a second one
        // would start another snapshot.
        disconnect(wait->frame);
        if (wait->limit) {
            wait->limit->stop();
            wait->limit->deleteLater();
        }
        // The player can be replaced during the wait, for example when a pull candidate is
        // promoted. A frame of the former player is not used for the cover.
        if (!expected || expected.data() != preview->playerWindow()) {
            qWarning("[Preview] ThirdParty live extract cover skipped: stale player, file:%s",
                     file.toUtf8().constData());
            return;
        }
        qInfo("[Preview] ThirdParty live extract cover video frame rendered: file:%s", file.toUtf8().constData());
        saveThirdPartyLiveCoverSnapshot(file);
    });
    connect(limit, &QTimer::timeout, this, [this, wait, limit] {
        // Without this, a frame arriving after the time limit would still take a snapshot.
        disconnect(wait->frame);
        limit->deleteLater();
        UIPlayerWindow *current = preview->playerWindow();
        qWarning("[Preview] ThirdParty live extract cover wait frame timeout: playerWindow=%s, isPlaying=%s, "
                 "hasRenderedFrame=%s, lastError=%d",
                 current ? "exists" : "null", yesNo(preview->previewPlaying()),
                 yesNo(current && current->hasRenderedFrame()), current ? current->lastError() : 0);
    });
    limit->start(5000);
}

// Returns true when the player has accepted the snapshot, not when the file is written. Failure
// can therefore show in two places: a false return straight away, or ok being false in the later
// callback. combineExtractCover is emitted only after a successful write.
bool UIMainWindow::saveThirdPartyLiveCoverSnapshot(const QString &file)
{
    const QByteArray name = file.toUtf8();
    UIPlayerWindow *player = preview->playerWindow();
    if (!player) {
        qWarning("[Preview] ThirdParty live extract cover snapshot skipped: playerWindow=null, file:%s",
                 name.constData());
        return false;
    }
    qInfo("[Preview] ThirdParty live extract cover snapshot: file:%s, isPlaying=%s, hasRenderedFrame=%s, "
          "lastError=%d",
          name.constData(), yesNo(player->isPlaying()), yesNo(player->hasRenderedFrame()), player->lastError());
    QPointer<UIMainWindow> self(this);
    const bool accepted = player->snapshot(file, [self, file](bool ok) {
        if (!self)
            return;
        if (ok)
            emit self->combineExtractCover(file);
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

// Records address and origin at once, while the picture follows later: with an address it is
// downloaded at the size of the cover widget, and the old picture is not cleared here in the
// meantime. An empty address clears the picture only when it comes from the live-start
// configuration.
void UIMainWindow::setLiveCover(const QString &url, int type)
{
    coverUrl = url;
    coverType = type;
    if (!url.isEmpty()) {
        downloadLiveCover(url, CoverType(type), ui->cover->size());
        return;
    }
    if (type == CoverLiveConfig) {
        qInfo("clear cover by history config");
        coverImage = QImage();
        ui->cover->update();
        if (uploadCoverLabel)
            uploadCoverLabel->setText(QStringLiteral("上传封面"));
    }
}

void UIMainWindow::keepAwakeWhileLive(bool on)
{
    // A static local gives one inhibitor for the whole program, made on the first call. Switching
    // on and off must act on the same object, or the hold taken at the start of a show could not
    // be released at its end.
    static PowerInhibitor hold(PowerInhibitor::SystemAndDisplayAwake);
    if (on)
        hold.apply();
    else
        hold.clear();
}
