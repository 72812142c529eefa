// The external stream's page: switching the stream mode, the push and pull tabs,
// the push server address and key, and the pull address and its edit.
#include "mainwindow/live/ExternalStreamPage.h"

#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"
#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "mainwindow/SceneControl.h"
#include "mainwindow/StudioContext.h"
#include "mainwindow/live/ExternalPreview.h"
#include "mainwindow/UIPlayerWindow.h"
#include "platform/sonarel/Sonarel.h"
#include "platform/utility/NetworkMonitor.h"
#include "platform/utility/Util.h"
#include "scene/UIDisplay.h"
#include "ui/kit/AutoHeightEdit.h"
#include "ui/kit/UIImageButton.h"

#include <QApplication>
#include <QClipboard>
#include <QIntValidator>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>

namespace {

const char kServerUrlKey[] = "App/thirdPartyPushServerUrl";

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

bool isPushServerAddress(const QString &address)
{
    const QString scheme = QUrl(address.trimmed()).scheme().toLower();
    return scheme == QLatin1String("rtmp") || scheme == QLatin1String("rtmps");
}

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
    ThirdPartyTabGuard(ExternalStreamPage *page, QTabBar *bar, const StudioContext *studio)
        : QObject(page), m_page(page), m_bar(bar), m_studio(studio)
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_bar && event->type() == QEvent::MouseButtonPress && m_studio && m_studio->state->living()) {
            const int index = m_bar->tabAt(static_cast<QMouseEvent *>(event)->pos());
            if (index >= 0 && index != m_bar->currentIndex()) {
                emit m_page->toast(QStringLiteral("直播中不支持切换模式"));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ExternalStreamPage *m_page;
    QTabBar *m_bar;
    const StudioContext *m_studio;
};

} // namespace

// ---- set-up

ExternalStreamPage::ExternalStreamPage(const Widgets &widgets, QWidget *window,
                                       StudioContext *studio, ExternalPreview *preview,
                                       SceneControl *scenes, QObject *parent)
    : QObject(parent), ui(widgets), m_window(window), m_studio(studio), m_preview(preview),
      m_scenes(scenes)
{
    for (QPushButton *b : {ui.modifyPullOk, ui.modifyPullCacel, ui.startModifyPull,
                           ui.copyServerUrl, ui.copyStreamKey}) {
        b->setProperty("type", QStringLiteral("thirdparty"));
        b->setProperty("class",
                       b == ui.modifyPullOk ? QStringLiteral("DialogMain")
                                            : QStringLiteral("DialogSlave"));
        b->style()->unpolish(b);
        b->style()->polish(b);
    }

    ui.serverUrl->setMaxLines(3);
    ui.serverUrl->setElideLastLine(true);
    ui.serverUrl->setPlaceholderText(QStringLiteral("暂无服务器地址"));
    ui.streamKey->setMaxLines(3);
    ui.streamKey->setElideLastLine(true);
    ui.streamKey->setPlaceholderText(QStringLiteral("暂无串流密钥"));
    setEditText(ui.serverUrl,
                AppConfig::instance()->value(QLatin1String(kServerUrlKey), QString()).toString());
    setEditText(ui.streamKey, AppConfig::thirdPartyPushKey());

    // The m_studio may be capturing the screen, so the key is shown as dots until the
    // streamer asks to see it.
    auto *reveal = new QPushButton(QStringLiteral("显示"), ui.streamKeyRow);
    reveal->setObjectName(QStringLiteral("streamKeyReveal"));
    reveal->setCheckable(true);
    reveal->setCursor(Qt::PointingHandCursor);
    reveal->setFocusPolicy(Qt::NoFocus);
    reveal->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; color: rgba(255,255,255,0.7); font-size: 12px; "
        "padding: 0 8px; } QPushButton:hover { color: white; }"));
    if (QLayout *layout = ui.streamKeyRow->layout()) {
        layout->addWidget(reveal);
        layout->setAlignment(reveal, Qt::AlignRight);
    }
    m_streamKeyReveal = reveal;
    connect(reveal, &QPushButton::toggled, this, [this](bool shown) { setStreamKeyMasked(!shown); });
    setStreamKeyMasked(true);

    ui.pullUrl->setContextMenuPolicy(Qt::NoContextMenu);
    ui.pullBitrate->setValidator(new QIntValidator(ui.pullBitrate));
    ui.pullUrl->setMaxLines(6);
    ui.startModifyPull->hide();
    ui.modifyPullWidget->hide();
    setEditText(ui.pullUrl, QString());

    QTabBar *bar = ui.thirdPartyTab->tabBar();
    bar->setCursor(Qt::PointingHandCursor);
    bar->installEventFilter(new ThirdPartyTabGuard(this, bar, m_studio));
    // The tabs get their sizes from the style sheet only once the bar is shown: an
    // underline placed while the external page was hidden (a start in normal mode)
    // would stay under the tabs' unstyled places.
    bar->installEventFilter(this);

    ui.mode->hide();

    LiveInfoManager *room = &LiveInfoManager::GetInstance();
    connect(room, &LiveInfoManager::thirdConfigReady, this,
            [this](int push, int pull) { syncThirdLiveStatus(push, pull); }, Qt::DirectConnection);
    connect(room, &LiveInfoManager::thirdPartyPlayUrlChanged, this,
            [this](QString url) { m_preview->onThirdPartyPlayUrlChanged(url); });
    if (m_studio && m_studio->networkMonitor)
        connect(m_studio->networkMonitor, &NetworkMonitor::networkStateChanged, this,
                [this](bool online) { m_preview->onNetworkStateChanged(online); });
    connect(
        ui.copyServerUrl, &QPushButton::clicked, this, [this] { copyServerUrl(); },
        Qt::DirectConnection);
    connect(
        ui.copyStreamKey, &QPushButton::clicked, this, [this] { copyStreamKey(); },
        Qt::DirectConnection);
    connect(
        ui.mode, &QAbstractButton::clicked, this, [this] { toggleModeSelector(); },
        Qt::DirectConnection);
    connect(
        ui.editDisplay, &UIDisplay::displayCreated, this, [this] { onEditDisplayCreated(); },
        Qt::DirectConnection);
    connect(
        ui.thirdPartyTab, &QTabWidget::currentChanged, this,
        [this](int index) { onThirdPartyTabChanged(index); }, Qt::DirectConnection);
    connect(
        ui.modifyPullOk, &QPushButton::clicked, this, [this] { onModifyPullConfirmed(); },
        Qt::DirectConnection);
    connect(
        ui.modifyPullCacel, &QPushButton::clicked, this, [this] { onModifyPullCancelled(); },
        Qt::DirectConnection);
    connect(
        ui.startModifyPull, &QPushButton::clicked, this, [this] { onModifyPullStarted(); },
        Qt::DirectConnection);
}

bool ExternalStreamPage::living() const
{
    return m_studio && m_studio->state->living();
}

bool ExternalStreamPage::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == ui.thirdPartyTab->tabBar()
        && (type == QEvent::Show || type == QEvent::Resize || type == QEvent::Move))
        placeTabUnderline();
    return QObject::eventFilter(watched, event);
}

void ExternalStreamPage::setStreamKeyMasked(bool masked)
{
    ui.streamKey->setMasked(masked);
    if (m_streamKeyReveal) {
        const bool blocked = m_streamKeyReveal->blockSignals(true);
        m_streamKeyReveal->setChecked(!masked);
        m_streamKeyReveal->setText(masked ? QStringLiteral("显示") : QStringLiteral("隐藏"));
        m_streamKeyReveal->blockSignals(blocked);
    }
    ui.streamKey->viewport()->update();
}

void ExternalStreamPage::setThirdPartyPlayUrl(QString url)
{
    LiveInfoManager::GetInstance().setThirdPartyPlayUrl(url);
}

// ---- the mode pop-up and the page switch

void ExternalStreamPage::setModeButtonArrow(bool up)
{
    const QString image = up ? QStringLiteral("images:arrow_up#4.png") : QStringLiteral("images:arrow_down#4.png");
    ui.mode->setImage(image, AppConfig::streamMode() != StreamModeNormal ? QRect(135, 3, 20, 20) : QRect(68, 3, 20, 20));
}

void ExternalStreamPage::toggleModeSelector()
{
    if (m_modeSelector && m_modeSelector->isVisible()) {
        m_modeSelector->hide();
        return;
    }
    if (living()) {
        emit toast(QStringLiteral("直播中不支持切换模式"));
        return;
    }
    if (!m_modeSelector) {
        QPointer<ExternalStreamPage> self(this);
        m_modeSelector = new UIStreamModeSelector(m_window, [self](QWidget *active) {
            // The click on "mode" itself toggles the pop-up; hiding here would reopen it.
            if (self && active == self->m_window && self->ui.mode->underMouse())
                return false;
            return true;
        });
        connect(m_modeSelector, &UIStreamModeSelector::hidden, this, [this] { onModeSelectorHidden(); },
                Qt::DirectConnection);
        connect(m_modeSelector, &UIStreamModeSelector::modeSelected, this,
                [this](StreamMode mode) { onStreamModeSelected(mode); });
    }
    setModeButtonArrow(true);
    m_modeSelector->adjustSize();
    m_modeSelector->move(ui.mode->mapToGlobal(ui.mode->rect().bottomLeft()));
    m_modeSelector->setMode(AppConfig::streamMode());
    m_modeSelector->show();
    m_modeSelector->activateWindow();
}

void ExternalStreamPage::onModeSelectorHidden()
{
    setModeButtonArrow(false);
}

void ExternalStreamPage::onStreamModeSelected(StreamMode mode)
{
    if (m_modeSelector)
        m_modeSelector->hide();
    if (mode == AppConfig::streamMode())
        return;
    AppConfig::setStreamMode(mode);
    if (mode != StreamModeNormal) {
        if (m_studio)
            m_studio->saveScene(31);
        onStreamModeChanged(mode);
        m_scenes->suspendDirector();
        return;
    }
    onStreamModeChanged(StreamModeNormal);
    m_scenes->resumeDirector();
}

void ExternalStreamPage::onStreamModeChanged(StreamMode mode)
{
    if (m_studio && m_studio->micDevice)
        m_studio->micDevice->SetCaptureEnabled(mode == StreamModeNormal);

    if (mode == StreamModeExternal) {
        ui.mode->setFixedSize(158, 26);
        ui.mode->setImage(QStringLiteral("images:arrow_down#4.png"), QRect(135, 3, 20, 20));
        ui.mode->setText(QStringLiteral("第三方推拉流模式"), 16, QRect(3, 3, 128, 20), 1.0f,
                         Qt::white, Qt::AlignCenter);
        m_preview->ensurePlayerWindow();
        m_preview->playerWindow()->show();
        m_scenes->leaveScenes();
        emit sceneControlsShown(false);
        m_scenes->updatePlayerGeometry();
        m_preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, nullptr);
        if (!m_pushInfoFetched && ui.thirdPartyTab->currentIndex() == 0) {
            doGetThirdPushInfo(living(), m_preview->previewPlaying(), false);
            m_pushInfoFetched = true;
        }
    } else {
        const bool otherValue = AppConfig::streamMode() != StreamModeNormal && AppConfig::streamMode() != StreamModeExternal;
        ui.mode->setImage(QStringLiteral("images:arrow_down#4.png"),
                           otherValue ? QRect(135, 3, 20, 20) : QRect(68, 3, 20, 20));
        ui.mode->setFixedSize(94, 26);
        ui.mode->setText(QStringLiteral("常规模式"), 16, QRect(3, 3, 64, 20), 1.0f, Qt::white, Qt::AlignCenter);
        m_preview->discardPullCandidate();
        if (m_preview->playerWindow()) {
            if (m_preview->playerWindow()->isPlaying())
                m_preview->playerWindow()->stopPlayback();
            m_preview->playerWindow()->hide();
        }
        emit sceneControlsShown(true);
        m_scenes->returnToScenes();
    }
    ui.mode->setNormalFrame(1);
    const int page = AppConfig::streamMode();
    ui.streamPages->setCurrentIndex(page >= 0 && page < ui.streamPages->count() ? page : 0);
}

// ---- the external-stream availability and its tabs

void ExternalStreamPage::syncThirdLiveStatus(int push, int pull)
{
    m_pushTabEnabled = push == 1;
    m_pullTabEnabled = pull == 1;
    m_thirdConfigReceived = true;
    if (m_pushTabEnabled || m_pullTabEnabled) {
        UserInfoManager *users = m_studio ? m_studio->userInfoManager : nullptr;
        // The room of an external show is the streamer's own: their login id.
        const QString roomId = users && users->userInfo() ? users->userInfo()->loginId : QString();
        const bool pushOffered = m_pushTabEnabled;
        const bool pullOffered = m_pullTabEnabled;
        QPointer<ExternalStreamPage> self(this);
        ServerApi::LiveApi::GetThirdPushStatus(
            roomId, users ? users->authParam() : ServerApi::AuthParam(),
            [self, pushOffered, pullOffered](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
                if (self)
                    self->onThirdPushStatusReply(reply, pushOffered, pullOffered);
            });
        return;
    }
    if (!ui.editDisplay->created) {
        qDebug("edit display has not been created");
        return;
    }
    updateExternalStreamTabs();
    placeTabUnderline();
}

void ExternalStreamPage::onEditDisplayCreated()
{
    if (!m_thirdConfigReceived)
        return;
    updateExternalStreamTabs();
    placeTabUnderline();
}

void ExternalStreamPage::onThirdPushStatusReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, bool pushOffered,
                                          bool pullOffered)
{
    LiveInfoManager &room = LiveInfoManager::GetInstance();
    if (reply && reply->status == 200 && room.live) {
        if (pullOffered)
            setEditText(ui.pullUrl, room.thirdPartyPlayUrl.trimmed());
        bool resumed = true;
        if (pushOffered && room.push == 36)
            requestExternalStreamMode(ThirdPartyPush, room.direction == 2);
        else if (pullOffered && room.push == 35)
            requestExternalStreamMode(ThirdPartyPull, room.direction == 2);
        else
            resumed = false;
        if (resumed) {
            qInfo("[Preview] resumed external live: thirdMode=%d, roomId=%s", AppConfig::thirdPartyStreamMode(),
                  Util::logSecretFingerprint(room.roomId).toUtf8().constData());
            emit runningLiveFound();
        }
    }
    if (ui.editDisplay->created) {
        updateExternalStreamTabs();
        placeTabUnderline();
    } else {
        qDebug("edit display has not been created");
    }
    if (pushOffered)
        doGetThirdPushInfo(living(), m_preview->previewPlaying(), false);
}

void ExternalStreamPage::requestExternalStreamMode(ThirdPartyMode thirdMode, bool portrait)
{
    m_scenes->setPortrait(portrait);
    if (AppConfig::thirdPartyStreamMode() != thirdMode) {
        AppConfig::setThirdPartyStreamMode(thirdMode);
        const bool blocked = ui.thirdPartyTab->blockSignals(true);
        ui.thirdPartyTab->setCurrentIndex(thirdMode);
        ui.thirdPartyTab->blockSignals(blocked);
        if (thirdMode == ThirdPartyPush && !m_pushInfoFetched) {
            doGetThirdPushInfo(living(), m_preview->previewPlaying(), false);
            m_pushInfoFetched = true;
        }
    }
    if (AppConfig::streamMode() != StreamModeExternal) {
        AppConfig::setStreamMode(StreamModeExternal);
        onStreamModeChanged(StreamModeExternal);
    } else {
        m_preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, nullptr);
    }
}

void ExternalStreamPage::updateExternalStreamTabs()
{
    ui.mode->setVisible(m_pushTabEnabled || m_pullTabEnabled);
    if (!m_pushTabEnabled && !m_pullTabEnabled) {
        AppConfig::setStreamMode(StreamModeNormal);
        onStreamModeChanged(StreamModeNormal);
        return;
    }
    if (m_pushTabEnabled && m_pullTabEnabled && !m_tabUnderline) {
        m_tabUnderline = new QLabel(ui.thirdPartyTab);
        m_tabUnderline->setFixedSize(20, 3);
        m_tabUnderline->setProperty("class", QStringLiteral("TabbarLine"));
        m_tabUnderline->show();
        m_tabUnderline->raise();
    }
    ui.thirdPartyTab->setTabVisible(0, m_pushTabEnabled);
    ui.thirdPartyTab->setTabVisible(1, m_pullTabEnabled);

    QStringList style;
    if (m_pushTabEnabled)
        style << QStringLiteral("QTabBar::tab:first{width:112px;height:16px;margin-left:14px;}");
    if (m_pullTabEnabled)
        style << (m_pushTabEnabled ? QStringLiteral("QTabBar::tab:!first{width:64px;height:16px;margin-left:32px;}")
                                 : QStringLiteral("QTabBar::tab:first{width:64px;height:16px;margin-left:14px;}"));
    ui.thirdPartyTab->tabBar()->setStyleSheet(style.join(QLatin1Char('\n')));

    int tab;
    const ThirdPartyMode thirdMode = AppConfig::thirdPartyStreamMode();
    if (m_pushTabEnabled && thirdMode == ThirdPartyPush) {
        tab = 0;
    } else if (m_pullTabEnabled && thirdMode == ThirdPartyPull) {
        tab = 1;
    } else if (m_pushTabEnabled) {
        AppConfig::setThirdPartyStreamMode(ThirdPartyPush);
        tab = 0;
    } else {
        AppConfig::setThirdPartyStreamMode(ThirdPartyPull);
        tab = 1;
    }
    ui.thirdPartyTab->setCurrentIndex(tab);
    onStreamModeChanged(AppConfig::streamMode());
}

void ExternalStreamPage::placeTabUnderline()
{
    if (!m_tabUnderline)
        return;
    QTabBar *bar = ui.thirdPartyTab->tabBar();
    const int index = bar->currentIndex();
    const QRect rect = bar->tabRect(index);
    const QPoint origin = bar->mapTo(ui.thirdPartyTab, QPoint(0, 0));
    m_tabUnderline->move(origin.x() + rect.left() + (index == 0 ? 60 : 56), origin.y() + rect.bottom() + 12);
    m_tabUnderline->raise();
}

void ExternalStreamPage::onThirdPartyTabChanged(int index)
{
    if (!living() && AppConfig::streamMode() == StreamModeExternal && m_preview->playerWindow()) {
        m_preview->discardPullCandidate();
        m_preview->abandonPreviewOutcome();
        m_preview->playerWindow()->stopPlayback();
        m_preview->playerWindow()->update();
    }
    AppConfig::setThirdPartyStreamMode(ThirdPartyMode(index));
    placeTabUnderline();
    m_preview->refreshThirdPartyPlayback(ExternalPreview::RefreshAutomatic, nullptr);
    if (index == 0 && !m_pushInfoFetched) {
        doGetThirdPushInfo(living(), m_preview->previewPlaying(), false);
        m_pushInfoFetched = true;
    }
}

// ---- push server address and stream key

void ExternalStreamPage::copyServerUrl()
{
    const QString text = ui.serverUrl->toPlainText();
    if (text.isEmpty()) {
        emit pageToast(QStringLiteral("暂无可复制内容"));
        return;
    }
    QApplication::clipboard()->setText(text);
    emit pageToast(QStringLiteral("复制成功"));
}

void ExternalStreamPage::copyStreamKey()
{
    doGetThirdPushInfo(living(), m_preview->previewPlaying(), true);
}

void ExternalStreamPage::doGetThirdPushInfo(bool living, bool playing, bool copy)
{
    if (living) {
        // A live show keeps its key: the one shown is the one in use.
        if (copy) {
            QApplication::clipboard()->setText(ui.streamKey->toPlainText());
            emit pageToast(QStringLiteral("刷新并复制成功，有效期7天"));
        }
        return;
    }
    UserInfoManager *users = m_studio ? m_studio->userInfoManager : nullptr;
    QPointer<ExternalStreamPage> self(this);
    ServerApi::LiveApi::GetThirdPushInfo(users ? users->authParam() : ServerApi::AuthParam(),
                                         [self, playing, copy](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
                                             if (self)
                                                 self->onThirdPushInfoReply(reply, playing, copy);
                                         });
}

void ExternalStreamPage::onThirdPushInfoReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, bool playing,
                                        bool copy)
{
    auto *info = dynamic_cast<ServerApi::ThirdPushInfoResponse *>(reply.get());
    // A failed refresh leaves the address and key the streamer's encoder may still be
    // using; only a good answer replaces them.
    const bool ok = info && info->status == 200 && isPushServerAddress(info->server);
    if (!ok) {
        qWarning("[Preview] doGetThirdPushInfo failed: status=%d, httpStatus=%d, error=%d, kept stored values",
                 reply ? reply->status : -1, reply ? reply->httpStatus : 0, reply ? int(reply->error) : -1);
        if (copy)
            emit pageToast(QStringLiteral("刷新异常，请重试"));
        return;
    }
    const QString server = info->server.trimmed();
    setEditText(ui.serverUrl, server);
    AppConfig::instance()->setValue(QLatin1String(kServerUrlKey), server);
    setEditText(ui.streamKey, info->secretSn);
    AppConfig::setThirdPartyPushKey(info->secretSn);
    qInfo("[Preview] doGetThirdPushInfo: OBS serverUrl='%s', streamKeyPresent=%d, streamKeyFp='%s', "
          "thirdStreamName='%s'",
          redacted(server).constData(), info->secretSn.isEmpty() ? 0 : 1,
          Util::logSecretFingerprint(info->secretSn).toUtf8().constData(),
          Util::logSecretFingerprint(info->sn).toUtf8().constData());
    if (copy) {
        QApplication::clipboard()->setText(ui.streamKey->toPlainText());
        emit pageToast(playing ? QStringLiteral("串流密钥已刷新，请重新设置推流")
                                    : QStringLiteral("刷新并复制成功，有效期7天"));
    }
}

// ---- which address the preview plays, and its checks

QString ExternalStreamPage::currentThirdPartyPlaybackUrl()
{
    QString url;
    if (AppConfig::thirdPartyStreamMode() == ThirdPartyPull) {
        const bool saved = living() && AppConfig::streamMode() == StreamModeExternal &&
                           !ui.modifyPullWidget->isHidden();
        url = (saved ? m_savedPullUrl : ui.pullUrl->toPlainText()).trimmed();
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
        url = ui.serverUrl->toPlainText().trimmed();
        qInfo("[Preview] currentThirdPartyPlaybackUrl (Push, fallback to serverUrl): '%s'", redacted(url).constData());
    } else {
        qInfo("[Preview] currentThirdPartyPlaybackUrl (Push): '%s'", redacted(url).constData());
    }
    return url;
}

bool ExternalStreamPage::isValidPullUrl(const QString &address, bool showToastOnFail)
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
        const QUrl url(text, QUrl::StrictMode);
        valid = url.isValid() && !url.scheme().toLower().isEmpty() && !url.host().isEmpty();
    }
    if (!valid && showToastOnFail)
        emit toast(QStringLiteral("请填入rtmp拉流地址"));
    return valid;
}

bool ExternalStreamPage::checkPullBitrate(int &bitrate)
{
    bitrate = 0;
    const QString text = ui.pullBitrate->text().trimmed();
    if (text.isEmpty())
        return true;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok && value >= 1 && value <= 20000) {
        bitrate = value;
        return true;
    }
    emit toast(QStringLiteral("请检查码率设置"));
    return false;
}

void ExternalStreamPage::checkThirdPartyLive(const std::function<void(bool)> &callback)
{
    auto answer = [&callback](bool ok) {
        if (callback)
            callback(ok);
    };
    qInfo("[Preview] checkThirdPartyLive: playerWindow=%s, streamMode=%d, thirdMode=%d",
          m_preview->playerWindow() ? "exists" : "null", AppConfig::streamMode(), AppConfig::thirdPartyStreamMode());
    if (AppConfig::streamMode() == StreamModeExternal && AppConfig::thirdPartyStreamMode() == ThirdPartyPush) {
        NetworkMonitor *monitor = m_studio ? m_studio->networkMonitor : nullptr;
        if (monitor && !monitor->isOnline()) {
            qInfo("[Preview] checkThirdPartyLive blocked: offline");
            emit toast(QStringLiteral("网络异常，请检查网络"));
            answer(false);
            return;
        }
        if (currentThirdPartyPlaybackUrl().isEmpty()) {
            qInfo("[Preview] checkThirdPartyLive blocked: empty push preview url");
            emit toast(QStringLiteral("请检查第三方直播流"));
            answer(false);
            return;
        }
    } else if (!isValidPullUrl(currentThirdPartyPlaybackUrl(), true)) {
        qInfo("[Preview] checkThirdPartyLive blocked: invalid pull url");
        answer(false);
        return;
    }
    QPointer<ExternalStreamPage> self(this);
    const std::function<void(bool)> done = callback;
    m_preview->refreshThirdPartyPlayback(ExternalPreview::RefreshPreStartCheck, [self, done](bool ok) {
        if (!ok && self)
            emit self->toast(QStringLiteral("请检查第三方直播流"));
        if (done)
            done(ok);
    });
}

// ---- editing the pull address

void ExternalStreamPage::onModifyPullStarted()
{
    ui.serverUrl->setReadOnly(false);
    ui.streamKey->setReadOnly(false);
    ui.pullUrl->setReadOnly(false);
    ui.pullBitrate->setEnabled(true);
    ui.modifyPullWidget->show();
    ui.startModifyPull->hide();
    m_savedPullUrl = ui.pullUrl->toPlainText();
    m_savedPullBitrate = ui.pullBitrate->text();
}

QString ExternalStreamPage::typedPullUrl() const
{
    return ui.pullUrl->toPlainText().trimmed();
}

int ExternalStreamPage::typedPullBitrate() const
{
    return ui.pullBitrate->text().trimmed().toInt();
}

void ExternalStreamPage::lockPullForShow(bool live)
{
    ui.pullUrl->setReadOnly(live);
    ui.pullBitrate->setEnabled(!live);
    ui.startModifyPull->setVisible(live);
}

void ExternalStreamPage::cancelPullEdit()
{
    if (ui.modifyPullCacel->isVisibleTo(m_window))
        onModifyPullCancelled();
}

void ExternalStreamPage::endPullEdit()
{
    const bool live = living();
    ui.modifyPullWidget->hide();
    ui.startModifyPull->setVisible(live);
    ui.serverUrl->setReadOnly(live);
    ui.streamKey->setReadOnly(live);
    ui.pullUrl->setReadOnly(live);
    ui.pullBitrate->setEnabled(!live);
}

void ExternalStreamPage::onModifyPullCancelled()
{
    endPullEdit();
    setEditText(ui.pullUrl, m_savedPullUrl);
    const bool blocked = ui.pullBitrate->blockSignals(true);
    ui.pullBitrate->setText(m_savedPullBitrate);
    ui.pullBitrate->blockSignals(blocked);
    m_savedPullUrl.clear();
    m_savedPullBitrate.clear();
}

void ExternalStreamPage::onModifyPullConfirmed()
{
    const QString url = ui.pullUrl->toPlainText().trimmed();
    int bitrate = 0;
    if (!isValidPullUrl(url, true) || !checkPullBitrate(bitrate))
        return;
    QPointer<ExternalStreamPage> self(this);
    if (living() && AppConfig::streamMode() == StreamModeExternal && AppConfig::thirdPartyStreamMode() == ThirdPartyPull) {
        m_preview->startLivePullPlaybackCandidate(url, [self, url, bitrate](UIPlayerWindow *candidate) {
            if (self)
                self->requestChangePullUrl(candidate, url, bitrate);
        });
        return;
    }
    checkThirdPartyLive([self, url, bitrate](bool ok) {
        if (!ok || !self)
            return;
        self->endPullEdit();
        self->m_savedPullUrl = self->ui.pullUrl->toPlainText();
        self->m_savedPullBitrate = self->ui.pullBitrate->text();
        UserInfoManager *users = self->m_studio ? self->m_studio->userInfoManager : nullptr;
        ServerApi::LiveApi::ChangePullUrl(
            LiveInfoManager::GetInstance().streamName, url, bitrate,
            users ? users->authParam() : ServerApi::AuthParam(),
            [self, url](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
                if (!reply)
                    return;
                if (reply->status == 200)
                    LiveInfoManager::GetInstance().setThirdPartyPlayUrl(url);
                else if (self)
                    emit self->toast(reply->message);
            });
    });
}

void ExternalStreamPage::requestChangePullUrl(UIPlayerWindow *candidate, const QString &url, int bitrate)
{
    UserInfoManager *users = m_studio ? m_studio->userInfoManager : nullptr;
    QPointer<ExternalStreamPage> self(this);
    QPointer<UIPlayerWindow> guard(candidate);
    qInfo("[Preview] change pull url while live: url='%s', bitrate=%d", redacted(url).constData(), bitrate);
    ServerApi::LiveApi::ChangePullUrl(
        LiveInfoManager::GetInstance().streamName, url, bitrate, users ? users->authParam() : ServerApi::AuthParam(),
        [self, guard, url](const std::shared_ptr<ServerApi::BaseResponse> &reply) {
            if (!self || !guard || guard.data() != self->m_preview->candidatePlayer())
                return; // a newer attempt replaced this one
            if (!reply || reply->status != 200) {
                self->m_preview->discardPullCandidate();
                if (reply)
                    emit self->toast(reply->message);
                return;
            }
            self->m_preview->promotePullCandidate(guard.data());
            self->endPullEdit();
            self->m_savedPullUrl = self->ui.pullUrl->toPlainText();
            self->m_savedPullBitrate = self->ui.pullBitrate->text();
            self->m_committingPullUrl = true;
            LiveInfoManager::GetInstance().setThirdPartyPlayUrl(url);
            self->m_committingPullUrl = false;
        });
}
