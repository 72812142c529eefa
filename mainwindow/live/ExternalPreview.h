#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;
class UIPlayerWindow;
struct StudioContext;

// The preview of the streamer's own external stream: the player over the preview
// area, the candidate player a new pull address starts in while a show is live, and
// the automatic refreshes after a playback error, a new play address or the
// network's return. What it reads of the window's fields comes through its hooks.
class ExternalPreview : public QObject
{
    Q_OBJECT
public:
    enum RefreshSource : int {
        RefreshAutomatic = 0,
        RefreshCentreButton = 1,
        RefreshCornerButton = 2,
        RefreshPreStartCheck = 3,
    };
    struct Hooks
    {
        std::function<QString()> playbackUrl; // the address the preview plays now
        std::function<bool(const QString &url, bool showToast)> validPullUrl;
        std::function<void(const QString &message)> toast;
        std::function<void()> placePlayers; // lays the players over the preview area
        // A new pull address is being committed: its play-address change is the commit's own.
        std::function<bool()> committingPullUrl;
    };

    ExternalPreview(QWidget *area, const StudioContext *studio, Hooks hooks, QObject *parent = nullptr);

    // Null until the first external preview.
    UIPlayerWindow *playerWindow() const { return m_player; }
    UIPlayerWindow *candidatePlayer() const { return m_candidate; }
    bool previewPlaying() const;
    void ensurePlayerWindow();
    // Starts (or restarts) the preview; the callback hears whether it plays.
    bool refreshThirdPartyPlayback(RefreshSource source, const std::function<void(bool)> &callback);
    // A start that a check waits for and that is replaced or stopped first counts as failed.
    void abandonPreviewOutcome();
    // The pull candidate, when present, is stopped, hidden and deleted later.
    void discardPullCandidate();
    bool startLivePullPlaybackCandidate(const QString &url, const std::function<void(UIPlayerWindow *)> &callback);
    void promotePullCandidate(UIPlayerWindow *player);
    void onThirdPartyPlayUrlChanged(const QString &url);
    void onNetworkStateChanged(bool online);

private:
    void connectPlayer(UIPlayerWindow *player);
    void reportRefreshFailure(const QString &message, bool showToast, const std::function<void(bool)> &callback);
    void scheduleAutomaticRefresh(const QString &reason);
    void onPlaybackError();
    void onThirdPartyPreviewRefresh(bool center);
    void onCandidateStarted(UIPlayerWindow *candidate, bool ok, const std::function<void(UIPlayerWindow *)> &callback);

    QWidget *m_area = nullptr;              // the window's preview area, the players' parent
    const StudioContext *m_studio = nullptr; // the program's
    Hooks m_hooks;
    UIPlayerWindow *m_player = nullptr;
    UIPlayerWindow *m_candidate = nullptr;
    std::shared_ptr<std::function<void(bool)>> m_outcome;
    bool m_autoRefreshPending = false;
};
