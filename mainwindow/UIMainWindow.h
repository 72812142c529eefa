#pragma once

#include "core/AvErrorEvent.h"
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

class Application;
class FramelessWindowAgent;
class QCloseEvent;
class QLabel;
class QTimer;
class Toast;
class UIInputSourcePanel;
class UIPlayerWindow;
class UIUserInfo;
struct video_output;
namespace Ui { class MainWindow; }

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

// The studio's one main window and the controller of the live show. Its parts live
// in separate files: the frame, title and closing (UIMainWindow.cpp), scenes and
// sources (UIMainWindowScenes.cpp), settings, audio and covers
// (UIMainWindowSettings.cpp), going live and stopping (UIMainWindowLive.cpp) and the
// external stream (UIMainWindowExternal.cpp).
class UIMainWindow : public QDialog
{
    Q_OBJECT
public:
    explicit UIMainWindow(Application *app);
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
    // ---- end of scenes

    // ---- live settings, audio controls, covers and tool buttons (UIMainWindowSettings.cpp)
    void setupSettingsArea();
    void showLiveSettings();
    void updateAudioControls(bool input);
    void onLiveConfigReady();
    // Paints the cover picture into "cover"; false when there is none to draw.
    bool paintCover();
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
    // Stops a running push while the renderer and the devices still exist.
    void stopPushBeforeShutdown();
    // ---- end of live

    // ---- stream mode and the external stream (UIMainWindowExternal.cpp)
    void setupExternalStream();
    enum ThirdPartyPreviewRefreshSource : int {
        RefreshAutomatic = 0,
        RefreshCentreButton = 1,
        RefreshCornerButton = 2,
        RefreshPreStartCheck = 3,
    };
    QString currentThirdPartyPlaybackUrl();
    bool isValidPullUrl(const QString &url, bool showToast);
    bool checkPullBitrate(int &bitrate);
    void checkThirdPartyLive(const std::function<void(bool)> &callback);
    bool refreshThirdPartyPlayback(ThirdPartyPreviewRefreshSource source, const std::function<void(bool)> &callback);
    void scheduleAutomaticRefresh(const QString &reason);
    void ensurePlayerWindow();
    void extractNormalLiveCover(const QString &url);
    void setLiveCover(const QString &url, int type);
    // ---- end of external

    Ui::MainWindow *ui = nullptr; // owned
    Application *app = nullptr;   // not owned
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

    QTimer *heartbeatTimer = nullptr;
    bool closingLive = false;
    int liveSequence = 0;
    void *pushHandle = nullptr;
    int configuredBitrate = 0;
    bool bitrateDegraded = false;
    video_output *videoOutput = nullptr;
    int gpuVendor = 4;

    Toast *toolToast = nullptr;
    Toast *titleToast = nullptr;
    Toast *windowToast = nullptr;
    Toast *sceneToast = nullptr;
    Toast *thirdPartyToast = nullptr;
    QPointer<UIUserInfo> userInfoPopup;
    UIInputSourcePanel *sourcePanel = nullptr;
    bool volumeSyncGuard = false;
    QLabel *uploadCoverLabel = nullptr;
    UIPlayerWindow *playerWindow = nullptr;
    UIPlayerWindow *candidatePlayer = nullptr;
    QString liveTitle;
    bool titleModified = false;
    bool forcedClose = false;
    bool committingPullUrl = false;
    bool autoRefreshPending = false;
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
