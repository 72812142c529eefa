/*
 * Keeps the preview of the external stream running. Manual refreshes restart the player directly,
 * while playback errors, address changes and a returning network share one delayed refresh. During
 * a live show in pull mode a manual refresh instead starts a second, candidate player beneath the
 * current one, and the two are swapped only once the candidate has started. A caller waiting for a
 * start is held in m_outcome, which has to be settled before the player is restarted or replaced.
 */
#include "mainwindow/live/ExternalPreview.h"

#include "config/AppConfig.h"
#include "mainwindow/StudioContext.h"
#include "mainwindow/UIPlayerWindow.h"
#include "platform/utility/NetworkMonitor.h"
#include "platform/utility/Util.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

const char *yesNo(bool value)
{
    return value ? "true" : "false";
}

QByteArray redacted(const QString &address)
{
    return Util::redactEndpoint(address).toUtf8();
}

} // namespace

ExternalPreview::ExternalPreview(QWidget *area, const StudioContext *studio, Hooks hooks, QObject *parent)
    : QObject(parent), m_area(area), m_studio(studio), m_hooks(std::move(hooks))
{
}


bool ExternalPreview::previewPlaying() const
{
    return m_player && m_player->isPlaying();
}

void ExternalPreview::ensurePlayerWindow()
{
    if (m_player)
        return;
    m_player = new UIPlayerWindow(m_area);
    m_player->setObjectName(QStringLiteral("thirdPartyPlayer"));
    // The scene layout places it; until then it covers the preview area.
    m_player->setGeometry(m_area->rect());
    connectPlayer(m_player);
}

void ExternalPreview::connectPlayer(UIPlayerWindow *player)
{
    connect(player, &UIPlayerWindow::refreshRequested, this, [this](bool center) { onThirdPartyPreviewRefresh(center); });
    connect(player, &UIPlayerWindow::playbackError, this, [this] { onPlaybackError(); });
}

// The function object is shared with the player's start callback. Emptying it here makes a late
// callback find nothing to call, so the waiting caller gets a single answer.
void ExternalPreview::abandonPreviewOutcome()
{
    // A check waiting for this start would otherwise never hear of it: a start that
    // is replaced or stopped first counts as failed.
    if (!m_outcome || !*m_outcome)
        return;
    std::function<void(bool)> pending = std::move(*m_outcome);
    *m_outcome = nullptr;
    m_outcome.reset();
    qInfo("[Preview] preview start replaced before its outcome, counted as failed");
    // Delivered from the event loop, so the caller's reaction cannot re-enter the refresh or
    // promotion that is still in progress; it is dropped if this object is destroyed first.
    QTimer::singleShot(0, this, [pending] { pending(false); });
}

void ExternalPreview::reportRefreshFailure(const QString &message, bool showToastOnFail,
                                        const std::function<void(bool)> &callback)
{
    // Stops the running session too, so the picture of an earlier address does not stay up beside
    // the failure.
    if (m_player) {
        m_player->stopPlayback();
        m_player->update();
    }
    if (showToastOnFail)
        m_hooks.toast(message);
    else
        qInfo("[Preview] refreshThirdPartyPlayback: suppress auto failure toast, message='%s'",
              message.toUtf8().constData());
    if (callback)
        callback(false);
}

// Returns whether a session was started; the real outcome comes later through the callback.
// Failures found before the start call it with false before this returns.
bool ExternalPreview::refreshThirdPartyPlayback(RefreshSource source,
                                             const std::function<void(bool)> &callback)
{
    if (AppConfig::streamMode() != StreamModeExternal) {
        discardPullCandidate();
        if (callback)
            callback(false);
        return false;
    }
    const bool pull = AppConfig::thirdPartyStreamMode() == ThirdPartyPull;
    // A candidate is kept only while a live show runs in pull mode; in other states there is
    // nothing left for it to replace.
    if (!(m_studio && m_studio->state->living() && pull))
        discardPullCandidate();
    ensurePlayerWindow();
    m_hooks.placePlayers();
    m_player->show();
    // Must come before m_outcome is set below, otherwise the earlier caller's pending answer would
    // be overwritten and lost.
    abandonPreviewOutcome();

    // Only the two buttons produce toasts; an automatic refresh may repeat many times and reports
    // its failures to the log.
    const bool showToastOnFail = source == RefreshCentreButton || source == RefreshCornerButton;
    const QString url = m_hooks.playbackUrl();
    if (url.isEmpty()) {
        reportRefreshFailure(pull ? QStringLiteral("请填入rtmp拉流地址") : QStringLiteral("请检查第三方直播流"),
                             showToastOnFail, callback);
        return false;
    }
    if (pull && !m_hooks.validPullUrl(url, false)) {
        reportRefreshFailure(QStringLiteral("请填入rtmp拉流地址"), showToastOnFail, callback);
        return false;
    }

    QPointer<ExternalPreview> self(this);
    // A start refused at once reports through its callback before startPlayback
    // returns; the refusal is then told once, by the caller of the start.
    auto starting = std::make_shared<bool>(true);
    bool started;
    if (callback) {
        auto outcome = std::make_shared<std::function<void(bool)>>(callback);
        // Stored before the start, because the callback can already run inside startPlayback().
        m_outcome = outcome;
        started = m_player->startPlayback(url, [self, outcome, showToastOnFail](bool ok, int) {
            qInfo("[Preview] refreshThirdPartyPlayback: playback start callback, success=%s", yesNo(ok));
            if (!*outcome)
                return;
            // Moved out and emptied before the call, so a new refresh begun from within done()
            // does not find this outcome still pending and fail it a second time.
            std::function<void(bool)> done = std::move(*outcome);
            *outcome = nullptr;
            if (!ok && showToastOnFail && self)
                self->m_hooks.toast(QStringLiteral("播放流初始化失败"));
            done(ok);
        });
        qInfo("[Preview] refreshThirdPartyPlayback: async startPlayback start result=%s", yesNo(started));
        // The outcome was already delivered during the call. The comparison leaves m_outcome alone
        // if the callback has meanwhile started another refresh with its own.
        if (m_outcome == outcome && !*outcome)
            m_outcome.reset();
        return started;
    }

    // Builds a callback that toasts only failures arriving after startPlayback() has returned.
    // While *starting is true it stays silent, since the branches below toast a refused start
    // themselves.
    auto failToast = [self, starting](const QString &message) {
        return [self, starting, message](bool ok, int) {
            if (!ok && !*starting && self)
                self->m_hooks.toast(message);
        };
    };
    // A corner refresh of a running player keeps the overlay's view, and an automatic one restarts
    // it without a callback. The centre button, or a player that is not playing, takes the plain
    // start.
    if (source != RefreshCentreButton && m_player->isPlaying()) {
        if (source == RefreshCornerButton) {
            started = m_player->startPlayback(url, true, failToast(QStringLiteral("请检查第三方直播流")));
            if (!started)
                m_hooks.toast(QStringLiteral("播放流初始化失败"));
        } else {
            started = m_player->startPlayback(url, false, nullptr);
        }
    } else {
        started = m_player->startPlayback(
            url, showToastOnFail ? failToast(QStringLiteral("请检查第三方直播流")) : UIPlayerWindow::StartCallback());
        if (!started && showToastOnFail)
            m_hooks.toast(QStringLiteral("播放流初始化失败"));
    }
    *starting = false;
    return started;
}

// Merges bursts of triggers: with one at 0 ms and another at 300 ms, the second is only logged and
// a single refresh runs at 500 ms. Later triggers do not extend the delay.
void ExternalPreview::scheduleAutomaticRefresh(const QString &reason)
{
    if (m_autoRefreshPending) {
        qInfo("[Preview] automatic refresh already pending, reason='%s'", reason.toUtf8().constData());
        return;
    }
    m_autoRefreshPending = true;
    QTimer::singleShot(500, this, [this, reason] {
        // Reset before the refresh, so an error raised by that very start can schedule the next
        // attempt.
        m_autoRefreshPending = false;
        // Checked again because the stream mode may have changed during the delay.
        if (AppConfig::streamMode() == StreamModeExternal) {
            qInfo("[Preview] automatic refresh start, reason='%s'", reason.toUtf8().constData());
            refreshThirdPartyPlayback(RefreshAutomatic, nullptr);
        } else {
            qInfo("[Preview] automatic refresh skipped outside third-party mode, reason='%s'",
                  reason.toUtf8().constData());
        }
    });
}

void ExternalPreview::onPlaybackError()
{
    if (AppConfig::streamMode() != StreamModeExternal) {
        qInfo("[Preview] playbackError ignored outside third-party mode");
        return;
    }
    NetworkMonitor *monitor = m_studio ? m_studio->networkMonitor : nullptr;
    // The online state is only logged; the refresh is scheduled either way.
    qInfo("[Preview] playbackError schedules automatic refresh, online=%s", yesNo(monitor && monitor->isOnline()));
    scheduleAutomaticRefresh(QStringLiteral("playback-error"));
}

void ExternalPreview::onThirdPartyPlayUrlChanged(const QString &url)
{
    if (m_hooks.committingPullUrl()) {
        qInfo("[Preview] thirdPartyPlayUrlChanged ignored while committing pull url: url='%s'",
              redacted(url).constData());
        return;
    }
    qInfo("[Preview] thirdPartyPlayUrlChanged signal: url='%s', playerWindow=%s, isPlaying=%s",
          redacted(url).constData(), m_player ? "exists" : "null", yesNo(previewPlaying()));
    if (AppConfig::streamMode() == StreamModeExternal)
        scheduleAutomaticRefresh(QStringLiteral("third-party-play-url-changed"));
}

void ExternalPreview::onNetworkStateChanged(bool online)
{
    if (online && AppConfig::streamMode() == StreamModeExternal)
        scheduleAutomaticRefresh(QStringLiteral("network-online"));
}

void ExternalPreview::onThirdPartyPreviewRefresh(bool center)
{
    // Restarting the current player would interrupt the picture during the show, so here the new
    // session is tried in a candidate first. Its failures are toasted on that path, which is why
    // the result is not used.
    if (m_studio && m_studio->state->living() && AppConfig::streamMode() == StreamModeExternal &&
        AppConfig::thirdPartyStreamMode() == ThirdPartyPull) {
        QPointer<ExternalPreview> self(this);
        startLivePullPlaybackCandidate(m_hooks.playbackUrl(), [self](UIPlayerWindow *candidate) {
            if (self)
                self->promotePullCandidate(candidate);
        });
        return;
    }
    refreshThirdPartyPlayback(center ? RefreshCentreButton : RefreshCornerButton, nullptr);
}

// The candidate player of a new pull address.

void ExternalPreview::discardPullCandidate()
{
    // The member is cleared before stopPlayback(), so a start callback triggered by stopping no
    // longer matches m_candidate and is ignored by onCandidateStarted().
    UIPlayerWindow *candidate = m_candidate;
    m_candidate = nullptr;
    if (!candidate)
        return;
    candidate->stopPlayback();
    candidate->hide();
    // Deferred because this can be reached from the candidate's own start callback.
    candidate->deleteLater();
}

bool ExternalPreview::startLivePullPlaybackCandidate(const QString &url,
                                                  const std::function<void(UIPlayerWindow *)> &callback)
{
    if (!m_hooks.validPullUrl(url, true))
        return false;
    ensurePlayerWindow();
    m_hooks.placePlayers();
    discardPullCandidate();
    auto *candidate = new UIPlayerWindow(m_area);
    candidate->setObjectName(QStringLiteral("thirdPartyCandidate"));
    m_candidate = candidate;
    candidate->setControlsVisible(false);
    candidate->setGeometry(m_player->geometry());
    candidate->show();
    // Same geometry but underneath: the current player keeps covering the candidate until it is
    // promoted.
    candidate->stackUnder(m_player);
    m_player->raise();

    QPointer<ExternalPreview> self(this);
    QPointer<UIPlayerWindow> guard(candidate);
    auto starting = std::make_shared<bool>(true);
    // A result arriving inside startPlayback() is skipped here, as a refusal is handled once
    // below. The guard turns null if the candidate is deleted before its callback runs.
    const bool started = candidate->startPlayback(url.trimmed(), [self, guard, starting, callback](bool ok, int) {
        if (*starting || !self)
            return;
        self->onCandidateStarted(guard.data(), ok, callback);
    });
    *starting = false;
    qInfo("[Preview] live pull candidate start result=%s", yesNo(started));
    if (!started) {
        if (m_candidate == candidate)
            discardPullCandidate();
        m_hooks.toast(QStringLiteral("请检查第三方直播流"));
        return false;
    }
    return true;
}

void ExternalPreview::onCandidateStarted(UIPlayerWindow *candidate, bool ok,
                                      const std::function<void(UIPlayerWindow *)> &callback)
{
    // Rejects late results of a candidate that was deleted, discarded or replaced by a newer one.
    if (!candidate || candidate != m_candidate)
        return;
    qInfo("[Preview] live pull candidate playback callback, success=%s", yesNo(ok));
    if (ok) {
        if (callback)
            callback(candidate);
        return;
    }
    // Only the candidate goes; m_player is untouched and continues with its own session.
    discardPullCandidate();
    m_hooks.toast(QStringLiteral("请检查第三方直播流"));
}

void ExternalPreview::promotePullCandidate(UIPlayerWindow *player)
{
    if (!player || player != m_candidate)
        return;
    // Released from the candidate role first, so a later discardPullCandidate() cannot delete what
    // is now the main player.
    m_candidate = nullptr;
    UIPlayerWindow *old = m_player;
    m_player = player;
    player->setObjectName(QStringLiteral("thirdPartyPlayer"));
    player->setControlsVisible(true);
    if (old && old != player) {
        old->setObjectName(QString());
        // Disconnected before it is stopped, so nothing the old player emits on its way out can
        // schedule a refresh of the new one.
        disconnect(old, nullptr, this, nullptr);
        abandonPreviewOutcome();
        old->stopPlayback();
        old->hide();
        old->deleteLater();
    }
    // Connected only on promotion: until now the candidate's errors and refresh requests led to no
    // action here.
    connectPlayer(player);
    m_hooks.placePlayers();
    player->show();
    player->raise();
}
