#pragma once

#include "ui/dialogs/UIStreamModeSelector.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class AutoHeightEdit;
class ExternalPreview;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QWidget;
class SceneControl;
class UIDisplay;
class UIImageButton;
class UIPlayerWindow;
struct StudioContext;
namespace ServerApi {
struct BaseResponse;
}

// The stream mode and the external-stream page: the mode pop-up, the push and pull
// tabs the service offers, the push server address and stream key, the pull address
// and its edit during a show, and which address the preview plays. It owns the
// widgets it drives; the scenes give up the display area while the page has it.
class ExternalStreamPage : public QObject
{
    Q_OBJECT
public:
    // The widgets it drives, handed over once by the window that lays them out.
    struct Widgets
    {
        UIImageButton *mode = nullptr;
        QStackedWidget *streamPages = nullptr;
        QTabWidget *thirdPartyTab = nullptr;
        AutoHeightEdit *serverUrl = nullptr;
        QPushButton *copyServerUrl = nullptr;
        QWidget *streamKeyRow = nullptr; // "StreamKeyWidget": the key's reveal button joins it
        AutoHeightEdit *streamKey = nullptr;
        QPushButton *copyStreamKey = nullptr;
        AutoHeightEdit *pullUrl = nullptr;
        QLineEdit *pullBitrate = nullptr;
        QPushButton *startModifyPull = nullptr;
        QWidget *modifyPullWidget = nullptr;
        QPushButton *modifyPullOk = nullptr;
        QPushButton *modifyPullCacel = nullptr;
        const UIDisplay *editDisplay = nullptr; // the scenes': the page waits for its surface
    };

    ExternalStreamPage(const Widgets &widgets, QWidget *window, StudioContext *studio,
                       ExternalPreview *preview, SceneControl *scenes, QObject *parent = nullptr);

    void onStreamModeChanged(StreamMode mode);
    void setThirdPartyPlayUrl(QString url);
    // The address the preview plays now, and the checks of the address and the
    // bitrate the streamer typed (with a toast when asked).
    QString currentThirdPartyPlaybackUrl();
    bool isValidPullUrl(const QString &url, bool showToast);
    bool checkPullBitrate(int &bitrate);
    // Whether the external stream can go live: the callback hears it once the
    // preview has tried to play it.
    void checkThirdPartyLive(const std::function<void(bool)> &callback);
    // A new pull address is being committed: its play-address change is the commit's own.
    bool committingPullUrl() const { return m_committingPullUrl; }
    // The pull address and bitrate as typed, for the show to open with.
    QString typedPullUrl() const;
    int typedPullBitrate() const;
    // A show of the external stream runs (or ended): the pull address is kept as it is
    // unless the streamer opens its edit.
    void lockPullForShow(bool live);
    // An open edit of the pull address is given up (the show is ending).
    void cancelPullEdit();

signals:
    void toast(const QString &message);
    // A message of the push page itself (copies, key refreshes).
    void pageToast(const QString &message);
    // The service still runs an external show of this streamer: the window goes live.
    void runningLiveFound();
    // The normal mode's sound and settings controls are to be seen (or not).
    void sceneControlsShown(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void requestExternalStreamMode(ThirdPartyMode thirdMode, bool portrait);
    void updateExternalStreamTabs();
    void placeTabUnderline();
    void onThirdPushStatusReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, bool pushOffered,
                                bool pullOffered);
    void doGetThirdPushInfo(bool living, bool playing, bool copy);
    void onThirdPushInfoReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, bool playing, bool copy);
    void toggleModeSelector();
    void onModeSelectorHidden();
    void onStreamModeSelected(StreamMode mode);
    void setModeButtonArrow(bool up);
    void onThirdPartyTabChanged(int index);
    void copyServerUrl();
    void copyStreamKey();
    void setStreamKeyMasked(bool masked);
    void onModifyPullStarted();
    void endPullEdit();
    void onModifyPullCancelled();
    void onModifyPullConfirmed();
    void requestChangePullUrl(UIPlayerWindow *candidate, const QString &url, int bitrate);
    void syncThirdLiveStatus(int push, int pull);
    void onEditDisplayCreated();
    bool living() const;

    Widgets ui;
    QWidget *m_window = nullptr;          // the main window: parent of the mode pop-up
    StudioContext *m_studio = nullptr;    // the program's
    ExternalPreview *m_preview = nullptr; // the window's
    SceneControl *m_scenes = nullptr;     // the window's
    UIStreamModeSelector *m_modeSelector = nullptr; // child of the window, made on first use
    QLabel *m_tabUnderline = nullptr;            // child of "thirdPartyTab"
    QAbstractButton *m_streamKeyReveal = nullptr; // shows or masks "streamKey"
    bool m_thirdConfigReceived = false;
    bool m_pushTabEnabled = false;
    bool m_pullTabEnabled = false;
    bool m_pushInfoFetched = false;
    bool m_committingPullUrl = false;
    // The pull address and bitrate in force while an edit of them is open.
    QString m_savedPullUrl;
    QString m_savedPullBitrate;
};
