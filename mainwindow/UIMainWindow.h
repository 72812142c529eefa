#pragma once

#include "core/AvErrorEvent.h"
#include "mainwindow/live/LiveChainStatus.h"
#include "platform/graphics/GraphicsTypes.h"
#include "platform/sonarel/SonarelTypes.h"
#include "scene/UILiveSettings.h"
#include "ui/dialogs/UIStreamModeSelector.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QValidator>

#include <functional>
#include <memory>

struct StudioContext;
class AudioDeviceControls;
class ExternalPreview;
class FramelessWindowAgent;
class LiveHeartbeat;
class LiveRequestChain;
class PushPipeline;
class QCloseEvent;
class QAbstractButton;
class QLabel;
class QTimer;
class Toast;
class UIInputSourcePanel;
class UIPlayerWindow;
class UIUserInfo;
namespace Ui { class MainWindow; }
namespace Graphics { class InputSource; }
namespace ServerApi { struct BaseResponse; }

// Where the cover address the next show opens with came from; -1 none.
enum CoverType : int {
    CoverNone = -1,
    CoverScheduled = 0,   // the scheduled show linked at open
    CoverUploaded = 1,    // a picture the streamer uploaded
    CoverLiveConfig = 2,  // the live-start configuration's cover
    CoverLivePicture = 3, // taken from the live picture after going live
};

// Refuses a show title holding an emoji; an empty text is acceptable.
class NoEmojiValidator : public QValidator
{
    Q_OBJECT
public:
    explicit NoEmojiValidator(QObject *parent) : QValidator(parent) {}
    State validate(QString &input, int &pos) const override;
    static bool containsEmoji(const QString &text);
};

// The main window's smallest size on a screen with the given available area: 1330 x 734,
// scaled into the area with its aspect kept when the area is smaller in either direction.
QSize mainWindowMinimumSize(const QSize &available);

// The output frame size of the settings (Video/frameSize), 1920 x 1080 when unusable.
QSize outputFrameSize();

// The studio's one main window and the controller of the live show. Its parts live
// in separate files: the frame, title and closing (UIMainWindow.cpp), scenes and
// sources (UIMainWindowScenes.cpp), settings, audio and covers
// (UIMainWindowSettings.cpp), going live and stopping (UIMainWindowLive.cpp) and the
// external stream (UIMainWindowExternal.cpp). The work behind going live sits in
// classes of its own under live/: the push pipeline, the heartbeat, the request chain
// and the external stream's preview; the window wires them to its widgets.
class UIMainWindow : public QDialog
{
    Q_OBJECT
public:
    explicit UIMainWindow(StudioContext *studio);
    ~UIMainWindow() override;

    Ui::MainWindow *form() const { return ui; }

    // The link to the live-service agreement page; "%1" takes a style attribute.
    static QString AgreementLink();

    void showUpdateTips();
    void showUpdatePrompt(bool force);
    void showToast(const QString &message);
    void showSceneToast(const QString &message);
    void showThirdPartyToast(const QString &message);
    void restoreDefaultTitle();
    void updateAgreementHover(bool entered, bool onLink);
    void updateUserName();

signals:
    void closed();
    void getLiveCover(const QString &url, const QString &path, int type);
    void combineExtractCover(const QString &fileName);
    void uploadLiveCover(const QString &path);

public slots:
    void setThirdPartyPlayUrl(QString url);
    void on_addInputSource_clicked();
    void on_clearInputSources_clicked();
    void on_director_clicked(bool checked);
    void onGetInputAudioSetting(AudioSetting setting);
    void onGetOutputAudioSetting(AudioSetting setting);
    void onGetVideoSetting(VideoSetting setting);
    void onGetMicEnhanceConfig(MicEnhanceConfig config);
    void onToolButtonClicked();
    void onUploadCoverClicked();
    void onGetLiveCover(const QString &url, const QString &path, int type);
    void onCombineExtractCover(const QString &fileName);
    void onStreamModeChanged(StreamMode mode);
    void onAVMsgNotify(AvErrorEvent ev, QString msg);
    void onUploadLiveCover(QString path);
    void downloadLiveCover(QString url, CoverType type, QSize coverRect);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;
    void changeEvent(QEvent *event) override;

private:
    // ---- frame, title, user pop-up, start-up prompts and closing (UIMainWindow.cpp)
    void onTitleEdited(const QString &text);
    void onTitleRejected();
    void onTitleEditingFinished();
    void onTitleEditRequested();
    void toggleMaximized();
    void placeAvatarHover();
    void showUserInfo();
    void logout();
    void showMoreMenu();
    void showRealNamePrompt();
    // The title bar's free strip between the two button groups, and the logo.
    bool isCaptionAt(const QPoint &windowPos) const;
    void onCaptionPressed(bool doubleClick);
    void showAvatar();
    void setupFrameLook();
    void setupTitleArea();
    void setupAgreementRow();
    // ---- end of frame

    // ---- scenes, sources and director mode (UIMainWindowScenes.cpp)
    // Connects the scene list, source list, displays and renderer; run by the constructor.
    void setupSceneArea();
    void reloadSceneList(int *currentId);
    bool switchScene(int id);
    void loadScene(int id);
    void setPortrait(bool portrait);
    void enableDirectorMode(Graphics::SceneAction action, int path, std::function<void()> done);
    void updateDirectorButton();
    void layoutDisplays(bool apply, bool hideWhileMoving);
    void updatePlayerGeometry();
    void updateSourcePanel();
    void updateZoomButton();
    void addScene();
    void onSceneItemChecked(int id, bool click);
    void onSceneItemRenamed(int id, const QString &name);
    void onSceneItemRemoved(int id);
    void onSourcePanelCamera();
    void onSourcePanelWindow();
    void onSourcePanelImage();
    void addCreatedSource(Graphics::InputSource *source);
    // The outcome of an add-source dialog. The source is named by the id it got from
    // the renderer: the dialog's own pointer may have been freed while it ran.
    void onInputSourceAdded(int order, int sourceId, bool accepted);
    void openInputSourceSettings(int id, const QPoint *pos);
    void onRenderSourceOpened(Graphics::InputSource *source, int err, bool notify);
    void onInputSourceOpened(Graphics::InputSource *source, int err, bool notify);
    void onSourceRenamed(Graphics::InputSource *source);
    void removeSourceRow(int id, bool save);
    void onSourceItemChecked(int id);
    void onSourceItemRemoved(int id);
    void onSourceItemMoved(int id, int delta);
    void onSourceItemRenamed(int id, const QString &name);
    void onSourceVisibleClicked(int id, bool visible);
    void onSourceLockedClicked(int id, bool locked);
    void onSourceFitRequested(int id);
    void onSourceStackRequested(int id, int action);
    void onSourceSettingsRequested(int id);
    void onDisplaySourceRemoved(int id);
    void onDisplaySourceStacked(int id, int delta);
    void onDisplaySelectionChanged(int id);
    void onShowFpsRequested(bool show);
    void updateFpsLabel();
    void applyDirectorUi(Graphics::SceneAction action);
    void onDirectorSync();
    void onDirectorZoom();
    void onLiveDisplayCreated();
    void onSceneChanged();
    void onRenderedSceneSizeChanged();
    // The two gaps of the centre column, by the orientation of the rendered scene.
    void setCentreGaps(bool portraitScene);
    // Where the source dialogs open: a fixed point of the window, in screen terms.
    QPoint sourceDialogPos() const;
    // The id of the source the running add-source dialog handed to the renderer; 0 none.
    int lastCreatedSourceId = 0;
    // ---- end of scenes

    // ---- live settings, audio controls, covers and tool buttons (UIMainWindowSettings.cpp)
    void setupSettingsArea();
    void showLiveSettings();
    void onLiveConfigReady();
    // Paints the cover picture into "cover"; false when there is none to draw.
    bool paintCover();
    void showFeedback();
    void showNetworkTest();
    // The cover chosen in the file dialog: remembered folder, then the JPEG
    // conversion off the GUI thread and the upload.
    void uploadChosenCover(const QString &path);
    // ---- end of settings

    // ---- going live, push pipeline, heartbeat and stopping (UIMainWindowLive.cpp)
    void setupLiveControl();
    void onLiveButtonClicked();
    void doOpenLive(bool normalMode);
    void doCloseLive();
    void resetLiveButton(bool enable);
    void setLiveUiState(bool live);
    bool startPush();
    void stopPush();
    // Both devices feed (or stop feeding) the push's audio.
    void setAudioOutputsActive(bool active);
    // Stops a running push while the renderer and the devices still exist.
    void stopPushBeforeShutdown();
    using LiveChainCallback = std::function<void(LiveRequestChainStatus)>;
    void startLiveRequestChain(bool open, const LiveChainCallback &callback);
    bool checkCanStartLive();
    void finishOpenLive(LiveRequestChainStatus status, bool normalMode);
    // The show is open but its push cannot carry it: close it again and say so.
    void abandonOpenedLive(const char *reason);
    void onHotOrLikeChanged(qint64 hot, qint64 likes);
    void finishCloseLive(LiveRequestChainStatus status, const QString &roomId, bool heartbeatWasRunning);
    void showLiveSummary(const QString &sumPayFee, qint64 duration, qint64 hot, qint64 likes, qint64 coin);
    void onWebChatMessage(int type, QString reason);
    void updatePushBitrate(int kbps);
    void disconnectLiveSignals();
    QWidget *liveDialogParent();
    PushPipeline *push = nullptr;       // child: the push, its frame gate and its bitrate
    LiveHeartbeat *heartbeat = nullptr; // child
    LiveRequestChain *requests = nullptr; // child: the service's side of opening and closing
    QMetaObject::Connection avNotifyConnection;
    QMetaObject::Connection hotLikeConnection;
    QMetaObject::Connection webStopConnection;
    QMetaObject::Connection webChatConnection;
    qint64 liveHot = 0;
    // ---- end of live

    // ---- stream mode and the external stream (UIMainWindowExternal.cpp)
    void setupExternalStream();
    QString currentThirdPartyPlaybackUrl();
    bool isValidPullUrl(const QString &url, bool showToast);
    bool checkPullBitrate(int &bitrate);
    void checkThirdPartyLive(const std::function<void(bool)> &callback);
    void extractNormalLiveCover(const QString &url);
    void setLiveCover(const QString &url, int type);
    void requestExternalStreamMode(int thirdMode, bool portrait);
    void updateExternalStreamTabs();
    void placeTabUnderline();
    void onThirdPushStatusReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, bool pushOffered,
                                bool pullOffered);
    void doGetThirdPushInfo(bool living, bool playing, bool copy);
    void onThirdPushInfoReply(const std::shared_ptr<ServerApi::BaseResponse> &reply, bool playing, bool copy);
    void waitFrameAndSnapshot(const QString &file);
    bool saveThirdPartyLiveCoverSnapshot(const QString &file);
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
    // The process's one keep-awake hold, held while a show is live (either mode).
    void keepAwakeWhileLive(bool on);
    ExternalPreview *preview = nullptr; // child: the external stream's players
    QLabel *tabUnderline = nullptr;        // child of "thirdPartyTab"
    QAbstractButton *streamKeyReveal = nullptr; // shows or masks "streamKey"
    // ---- end of external

    Ui::MainWindow *ui = nullptr; // owned
    StudioContext *studio = nullptr; // the program's, not owned
    FramelessWindowAgent *agent = nullptr; // child

    bool thirdConfigReceived = false;
    bool pushTabEnabled = false;
    bool pullTabEnabled = false;
    bool pushInfoFetched = false;
    bool directorMode = false;
    bool directorSuspended = false;
    UIStreamModeSelector *modeSelector = nullptr;
    bool liveZoomed = false;
    bool savedLiveZoomed = false;
    bool editSceneChanged = false;
    int pendingSceneId = 1;
    std::function<void()> pendingDirectorApply;
    QTimer *fpsTimer = nullptr;

    bool closingLive = false;

    Toast *toolToast = nullptr;
    Toast *titleToast = nullptr;
    Toast *windowToast = nullptr;
    Toast *sceneToast = nullptr;
    Toast *thirdPartyToast = nullptr;
    QPointer<UIUserInfo> userInfoPopup;
    UIInputSourcePanel *sourcePanel = nullptr;
    AudioDeviceControls *inputAudio = nullptr;  // child: the microphone's mute and volume
    AudioDeviceControls *outputAudio = nullptr; // child: the speaker's
    QLabel *uploadCoverLabel = nullptr;
    QString liveTitle;
    bool titleModified = false;
    bool forcedClose = false;
    bool committingPullUrl = false;
    QString savedPullUrl;
    QString savedPullBitrate;
    QWidget *avatarHover = nullptr;
    QPixmap backgroundEdge;
    QPixmap backgroundImage;
    bool closedEmitted = false;

public:
    // Read by the start-up prompts and the update prompt of a running live.
    QString remoteVersion;
    QString updateInfo;
    // The show cover: the picture shown, its address, local file and origin.
    QImage coverImage;
    QString coverUrl;
    QString coverPath;
    int coverType = CoverNone;
};
