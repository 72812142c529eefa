#pragma once

#include "config/StreamMode.h"
#include "core/AvErrorEvent.h"
#include "mainwindow/live/LiveChainStatus.h"

#include <QObject>
#include <QString>

#include <functional>

class ExternalPreview;
class ExternalStreamPage;
class LiveHeartbeat;
class LiveRequestChain;
class PushPipeline;
class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;
class UIInputSourceListWidget;
class UIWebMessage;
struct StudioContext;

// Going live and ending the show: the live button, the window's side of the request
// chain, the push and the heartbeat, the streaming core's notices and the chat page's
// verdicts during the show, and the automatic cover taken once the show runs. It
// owns the widgets it drives; the show's title and cover it reads through its hooks,
// the pull address through the external page.
class LiveControl : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<QString()> title;
        std::function<bool()> titleModified;
        std::function<QString()> coverUrl;
        std::function<int()> coverType;
    };

    // The widgets it drives, handed over once by the window that lays them out; the
    // others it only reads.
    struct Widgets
    {
        QPushButton *liveButton = nullptr; // "opencloseLive"
        QWidget *portraitSwitch = nullptr;
        QStackedWidget *statistics = nullptr; // "statisticsStackWidget"
        QLabel *hot = nullptr; // "lblHot"
        QLabel *likes = nullptr; // "lblLike"
        QLabel *pushBitrate = nullptr; // "lblPushBitrate"
        UIWebMessage *messages = nullptr;
        const QCheckBox *agreement = nullptr; // the window's "chkLicense"
        const UIInputSourceListWidget *inputSources = nullptr; // the sources'
    };

    LiveControl(const Widgets &widgets, QWidget *window, StudioContext *studio,
                ExternalPreview *preview, ExternalStreamPage *external, Hooks hooks,
                QObject *parent = nullptr);

    void doOpenLive(StreamMode mode);
    void doCloseLive();
    void onAVMsgNotify(AvErrorEvent ev, QString msg);
    // An external show the service still runs is taken over as the window's own.
    void resumeRunningLive();
    // Stops a running push while the renderer and the devices still exist.
    void stopPushBeforeShutdown();

signals:
    void toast(const QString &message);
    // The show opened as the scheduled one: the window takes its title and cover.
    void scheduledShowLinked();
    // The service refused the title and the streamer chose the default one.
    void titleRefused();
    // The window's own part of the live look: its cover caption and, after a show,
    // the default title.
    void liveUiStateChanged(bool live);
    // A picture of the running show to upload as its cover.
    void coverExtracted(const QString &fileName);

private:
    using LiveChainCallback = std::function<void(LiveRequestChainStatus)>;
    void onLiveButtonClicked();
    void resetLiveButton(bool enable);
    void setLiveUiState(bool live);
    bool startPush();
    void stopPush();
    // Both devices feed (or stop feeding) the push's audio.
    void setAudioOutputsActive(bool active);
    void startLiveRequestChain(bool open, const LiveChainCallback &callback);
    bool checkCanStartLive();
    void finishOpenLive(LiveRequestChainStatus status, StreamMode mode);
    // The show is open but its push cannot carry it: close it again and say so.
    void abandonOpenedLive(const char *reason);
    void onHotOrLikeChanged(qint64 hot, qint64 likes);
    void finishCloseLive(LiveRequestChainStatus status, const QString &roomId, bool heartbeatWasRunning);
    void showLiveSummary(const QString &sumPayFee, qint64 duration, qint64 hot, qint64 likes, qint64 coin);
    void onWebChatMessage(int type, QString reason);
    void updatePushBitrate(int kbps);
    void disconnectLiveSignals();
    QWidget *liveDialogParent();
    // The process's one keep-awake hold, held while a show is live (either mode).
    static void keepAwakeWhileLive(bool on);
    void extractNormalLiveCover(const QString &url);
    void waitFrameAndSnapshot(const QString &file);
    bool saveThirdPartyLiveCoverSnapshot(const QString &file);

    Widgets ui;
    QWidget *m_window = nullptr;             // the main window: parent of the prompts
    StudioContext *m_studio = nullptr;       // the program's
    ExternalPreview *m_preview = nullptr;    // the window's
    ExternalStreamPage *m_external = nullptr; // the window's
    Hooks m_hooks;
    PushPipeline *m_push = nullptr;          // child: the push, its frame gate and its bitrate
    LiveHeartbeat *m_heartbeat = nullptr;    // child
    LiveRequestChain *m_requests = nullptr;  // child: the service's side of opening and closing
    QMetaObject::Connection m_avNotifyConnection;
    QMetaObject::Connection m_hotLikeConnection;
    QMetaObject::Connection m_webStopConnection;
    QMetaObject::Connection m_webChatConnection;
    qint64 m_liveHot = 0;
    bool m_closingLive = false;
    // The chat page forbade the show: the core's notices are ignored until it is closed.
    bool m_forcedClose = false;
    bool m_pushNeverStarted = false; // this show's push failed to start: it ends without a summary
};
