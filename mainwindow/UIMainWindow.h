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
#include <memory>

struct StudioContext;
class AudioDeviceControls;
class ExternalPreview;
class ExternalStreamPage;
class FramelessWindowAgent;
class LiveControl;
class LiveTitleEdit;
class SceneControl;
class SourceControl;
class UserArea;
class QCloseEvent;
class QAbstractButton;
class QLabel;
class QTimer;
class Toast;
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

// The main window's smallest size on a screen with the given available area: 1330 x 734,
// scaled into the area with its aspect kept when the area is smaller in either direction.
QSize mainWindowMinimumSize(const QSize &available);

// The studio's one main window. It keeps the frame, the agreement row, the start-up
// prompts and closing (UIMainWindow.cpp) and the live settings, audio controls and
// covers (UIMainWindowSettings.cpp). The rest is done by controllers it makes and
// wires to its form and to each other: the user's corner of the title bar
// (UserArea), the show's title (LiveTitleEdit), the scenes and director mode
// (SceneControl), the current scene's sources (SourceControl), the external-stream
// page (live/ExternalStreamPage), going live and ending the show (live/LiveControl)
// and the external stream's preview (live/ExternalPreview). The slots below stay the
// window's entry points; those of a controller's work hand it on.
class UIMainWindow : public QDialog
{
    Q_OBJECT
public:
    explicit UIMainWindow(StudioContext *studio);
    ~UIMainWindow() override;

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
    // ---- frame, agreement row, start-up prompts and closing (UIMainWindow.cpp)
    void toggleMaximized();
    void showRealNamePrompt();
    // The title bar's free strip between the two button groups, and the logo.
    bool isCaptionAt(const QPoint &windowPos) const;
    void onCaptionPressed(bool doubleClick);
    void setupFrameLook();
    void setupTitleArea();
    void setupAgreementRow();
    // ---- end of frame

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
    // Stores the cover's address and origin and shows its picture (or none).
    void setLiveCover(const QString &url, int type);
    // ---- end of settings

    UserArea *userArea = nullptr;            // child: the avatar, the user pop-up and the menu
    LiveTitleEdit *titleEdit = nullptr;      // child: the next show's title
    SceneControl *scenes = nullptr;          // child
    SourceControl *sources = nullptr;        // child
    ExternalPreview *preview = nullptr;      // child: the external stream's players
    ExternalStreamPage *external = nullptr;  // child
    LiveControl *live = nullptr;             // child

    Ui::MainWindow *ui = nullptr; // owned
    StudioContext *studio = nullptr; // the program's, not owned
    FramelessWindowAgent *agent = nullptr; // child

    Toast *toolToast = nullptr;
    Toast *titleToast = nullptr;
    Toast *windowToast = nullptr;
    Toast *sceneToast = nullptr;
    Toast *thirdPartyToast = nullptr;
    AudioDeviceControls *inputAudio = nullptr;  // child: the microphone's mute and volume
    AudioDeviceControls *outputAudio = nullptr; // child: the speaker's
    QLabel *uploadCoverLabel = nullptr;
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
