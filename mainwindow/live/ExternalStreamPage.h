#pragma once

#include "ui/dialogs/UIStreamModeSelector.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ExternalPreview;
class QAbstractButton;
class QLabel;
class QWidget;
class SceneControl;
class UIPlayerWindow;
struct StudioContext;
namespace ServerApi { struct BaseResponse; }
namespace Ui { class MainWindow; }

// The stream mode and the external-stream page: the mode pop-up, the push and pull
// tabs the service offers, the push server address and stream key, the pull address
// and its edit during a show, and which address the preview plays. It works on the
// window's form; the scenes give up the display area while the page has it.
class ExternalStreamPage : public QObject
{
    Q_OBJECT
public:
    ExternalStreamPage(Ui::MainWindow *form, QWidget *window, StudioContext *studio, ExternalPreview *preview,
                       SceneControl *scenes, QObject *parent = nullptr);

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

signals:
    void toast(const QString &message);
    // A message of the push page itself (copies, key refreshes).
    void pageToast(const QString &message);
    // The service still runs an external show of this streamer: the window goes live.
    void runningLiveFound();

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

    Ui::MainWindow *ui = nullptr;         // the window's form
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
