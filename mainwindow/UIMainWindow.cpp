/*
 * Builds the studio's main window and joins its areas, while the work of each area is done by a
 * helper object the window creates. The constructor makes the helpers in dependency order, since
 * later ones take earlier ones as arguments, and routes their signals to toasts, the title and the
 * cover. Slots for buttons and outside callers mostly pass straight on to a helper. What stays
 * here is the frame and background, the agreement row, hover and clicks on the cover, the update
 * and real-name prompts, and the closing sequence, which reads the shared flags to decide whether
 * to ask, end a show or quit at once.
 */
#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"
#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "config/DevConfig.h"
#include "config/ServiceConfig.h"
#include "core/updater/JsonUpdater.h"
#include "diagnostics/LogUploadManager.h"
#include "mainwindow/AudioDeviceControls.h"
#include "mainwindow/StudioContext.h"
#include "mainwindow/LiveTitleEdit.h"
#include "mainwindow/SceneControl.h"
#include "mainwindow/SourceControl.h"
#include "mainwindow/UserArea.h"
#include "mainwindow/live/ExternalPreview.h"
#include "mainwindow/live/ExternalStreamPage.h"
#include "mainwindow/live/LiveControl.h"
#include "platform/graphics/Display.h"
#include "platform/os/frameless/FramelessWindowAgent.h"
#include "ui/dialogs/UIQuitPrompt.h"
#include "ui/dialogs/UIRealNameAuth.h"
#include "ui/dialogs/UIUpdatePrompt.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/UIImageButton.h"
#include "ui/kit/UIPercentSlider.h"
#include "ui/kit/Toast.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QTimer>

namespace {

constexpr int kToastMs = 3000;
constexpr int kCloseLiveTimeoutMs = 3000;
const QColor kToastBackground(18, 18, 18, 178);

// %1 is the text's alpha on a 0 to 255 scale, filled by updateAgreementHover and
// setupAgreementRow.
const char kAgreeStyle[] =
    "QLabel { font-size:14px; background-color:transparent; color:rgba(255, 255, 255, %1); }";
// A whole style attribute, put into the link tag that AgreementLink returns. %1 is the alpha here
// too.
const char kLinkStyle[] = "style='font-size:14px; color: rgba(120, 182, 255, %1); text-decoration: none; '";
const char kUncheckedNormal[] =
    "QCheckBox::indicator::unchecked { border-image: url(images:checkbox_unchecked_normal.png); }";
const char kUncheckedHover[] =
    "QCheckBox::indicator::unchecked { border-image: url(images:checkbox_unchecked_hover.png); }";
// A printf pattern, unlike the styles above: the doubled percent sign comes out as one, and %s
// takes the text colour. Passing it to arg() would leave both as they are.
const char kUploadCoverStyle[] =
    "#uploadCoverLabel{ border-image:none; background-color: rgba(0, 0, 0, 50%%); font-size:14px; color: %s; "
    "border-bottom-left-radius:7px; border-bottom-right-radius:7px; }";

void showWindowToast(Toast *toast, const QString &message)
{
    toast->showToast(message, kToastMs, Toast::Center, kToastBackground, Qt::white);
}

QString uploadCoverStyle(const char *color)
{
    return QString::asprintf(kUploadCoverStyle, color);
}

} // namespace

// Order matters throughout: the form before anything that touches its widgets, the title editor
// before the user name is shown, and preview, sources, scenes, external page and live control in
// that sequence, because each is handed some of those before it.
UIMainWindow::UIMainWindow(StudioContext *context)
    : QDialog(nullptr, Qt::Window), ui(new Ui::MainWindow), studio(context)
{
    // A frameless window: the agent gives back moving from the caption, the resize
    // borders and the system buttons' window-manager side.
    agent = new FramelessWindowAgent(this);
    agent->setup();

    // Dark before the first paint, then the picture: a wide right part and a one-pixel
    // edge stretched over whatever the window is wider than the picture.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(34, 34, 34));
    setPalette(pal);
    setAutoFillBackground(true);
    const QPixmap bg(hiDpiImagePath(QStringLiteral("images:mainbg.png")));
    // If the picture cannot be loaded both pixmaps stay null, paintEvent draws neither, and the
    // dark palette colour remains as the background.
    if (!bg.isNull()) {
        const qreal dpr = bg.devicePixelRatio();
        // copy() works in device pixels while the widths meant are logical ones. At a ratio of 2
        // the edge is 2 pixels wide and the picture 2322, which paint as 1 and 1161 once the ratio
        // is set on the copies.
        backgroundEdge = bg.copy(0, 0, int(dpr), bg.height());
        backgroundImage = bg.copy(1, 0, int(dpr * 1161), bg.height());
        backgroundEdge.setDevicePixelRatio(dpr);
        backgroundImage.setDevicePixelRatio(dpr);
    }

    ui->setupUi(this);
    // The preview's hooks reach the page and the scenes made further down; none runs
    // before they exist.
    ExternalPreview::Hooks previewHooks;
    previewHooks.playbackUrl = [this] { return external->currentThirdPartyPlaybackUrl(); };
    previewHooks.validPullUrl = [this](const QString &url, bool toast) { return external->isValidPullUrl(url, toast); };
    previewHooks.toast = [this](const QString &message) { showToast(message); };
    previewHooks.placePlayers = [this] { scenes->updatePlayerGeometry(); };
    previewHooks.committingPullUrl = [this] { return external->committingPullUrl(); };
    preview = new ExternalPreview(ui->displayBg, studio, std::move(previewHooks), this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setModal(false);
    ui->updateTips->hide();

    setWindowTitle(QStringLiteral("Quillon"));
    setFocusPolicy(Qt::ClickFocus);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setWindowIcon(studioIcon());

    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the full wanted size is assumed, which leaves the minimum unscaled.
    setMinimumSize(mainWindowMinimumSize(screen ? screen->availableSize() : QSize(1330, 734)));
    resize(minimumSize());

    agent->setTitleBar(ui->titleBar);
    // The agent asks this for positions in the window; where it answers true a press moves the
    // window instead of reaching a button.
    agent->setCaptionTest([this](const QPoint &pos) { return isCaptionAt(pos); });
    connect(agent, &FramelessWindowAgent::captionPressed, this, &UIMainWindow::onCaptionPressed);

    UserArea::Widgets userWidgets;
    userWidgets.titleBar = ui->titleBar;
    userWidgets.avatarContainer = ui->avatarContainer;
    userWidgets.avatar = ui->avatar;
    userWidgets.more = ui->more;
    userArea = new UserArea(userWidgets, this, studio, this);
    connect(userArea, &UserArea::toast, this, &UIMainWindow::showToast);
    // The cover picture belongs to the account signing out, so it goes and the label asks for an
    // upload again. The label is tested because this connection is made before setupTitleArea
    // creates it.
    connect(userArea, &UserArea::signingOut, this, [this] {
        coverImage = QImage();
        if (uploadCoverLabel)
            uploadCoverLabel->setText(QStringLiteral("上传封面"));
    });

    ui->title_logo->setStyleSheet(
        QStringLiteral("#title_logo{ border-image: url(images:title_logo.png); margin-top: 16px; }"));
    setupFrameLook();
    // Has to run before updateUserName, which resets the title through the editor made in here.
    setupTitleArea();

    updateUserName();

    setupAgreementRow();

    connect(ui->updateTips, &QPushButton::clicked, this, [this] { showUpdatePrompt(false); });
    connect(ui->close, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->maximize, &QPushButton::clicked, this, &UIMainWindow::toggleMaximized);
    connect(ui->minimize, &QPushButton::clicked, this, &QWidget::showMinimized);
    if (studio && studio->userInfoManager)
        connect(studio->userInfoManager, &UserInfoManager::nameUpdated, this,
                [this](const QString &) { updateUserName(); });

    // Each area wires its own widgets and the renderer's, devices' and services'
    // signals.
    SourceControl::Widgets sourceWidgets;
    sourceWidgets.inputSources = ui->inputSources;
    sourceWidgets.editDisplay = ui->editDisplay;
    sourceWidgets.liveDisplay = ui->liveDisplay;
    sourceWidgets.displayContainer = ui->displayContainer;
    sourceWidgets.director = ui->director;
    // The window is passed twice: as the widget that dialogs open over and as the parent that
    // deletes the helper.
    sources = new SourceControl(sourceWidgets, this, studio, this);
    connect(sources, &SourceControl::toast, this, &UIMainWindow::showSceneToast);
    SceneControl::Widgets sceneWidgets;
    sceneWidgets.sceneList = ui->sceneList;
    sceneWidgets.landscape = ui->landscape;
    sceneWidgets.portrait = ui->portrait;
    sceneWidgets.centerPanel = ui->centerPanel;
    sceneWidgets.displayContainer = ui->displayContainer;
    sceneWidgets.displayControls = ui->displayControls;
    sceneWidgets.displayBg = ui->displayBg;
    sceneWidgets.editDisplay = ui->editDisplay;
    sceneWidgets.liveDisplay = ui->liveDisplay;
    sceneWidgets.fps = ui->fps;
    sceneWidgets.director = ui->director;
    sceneWidgets.directorTitles = ui->directorTitles;
    sceneWidgets.directorLeftTitle = ui->directorLeftTitle;
    sceneWidgets.directorRightTitle = ui->directorRightTitle;
    sceneWidgets.directorButtons = ui->directorButtons;
    sceneWidgets.directorSync = ui->directorSync;
    sceneWidgets.directorZoom = ui->directorZoom;
    // Takes the preview and the sources made above, so it cannot move before them.
    scenes = new SceneControl(sceneWidgets, this, studio, preview, sources, this);
    connect(scenes, &SceneControl::toast, this, &UIMainWindow::showSceneToast);
    setupSettingsArea();

    ExternalStreamPage::Widgets pageWidgets;
    pageWidgets.mode = ui->mode;
    pageWidgets.streamPages = ui->streamPages;
    pageWidgets.thirdPartyTab = ui->thirdPartyTab;
    pageWidgets.serverUrl = ui->serverUrl;
    pageWidgets.copyServerUrl = ui->copyServerUrl;
    pageWidgets.streamKeyRow = ui->StreamKeyWidget;
    pageWidgets.streamKey = ui->streamKey;
    pageWidgets.copyStreamKey = ui->copyStreamKey;
    pageWidgets.pullUrl = ui->pullUrl;
    pageWidgets.pullBitrate = ui->pullBitrate;
    pageWidgets.startModifyPull = ui->startModifyPull;
    pageWidgets.modifyPullWidget = ui->modifyPullWidget;
    pageWidgets.modifyPullOk = ui->modifyPullOk;
    pageWidgets.modifyPullCacel = ui->modifyPullCacel;
    pageWidgets.editDisplay = ui->editDisplay;
    external = new ExternalStreamPage(pageWidgets, this, studio, preview, scenes, this);
    connect(external, &ExternalStreamPage::sceneControlsShown, this, [this](bool shown) {
        // The casts give the braced list one common element type; the widgets are of different
        // classes and the loop could not deduce it otherwise.
        for (QWidget *w : {static_cast<QWidget *>(ui->inputAudioMute),
                           static_cast<QWidget *>(ui->inputAudioSlider),
                           static_cast<QWidget *>(ui->outputAudioMute),
                           static_cast<QWidget *>(ui->outputAudioSlider),
                           static_cast<QWidget *>(ui->liveSetting)})
            w->setVisible(shown);
    });
    connect(external, &ExternalStreamPage::toast, this, &UIMainWindow::showToast);
    connect(external, &ExternalStreamPage::pageToast, this, &UIMainWindow::showThirdPartyToast);

    LiveControl::Hooks liveHooks;
    // These hooks read the window's fields when they are called, not now, so the live control gets
    // the title and cover as they are at that moment.
    liveHooks.title = [this] { return titleEdit->title(); };
    liveHooks.titleModified = [this] { return titleEdit->isModified(); };
    liveHooks.coverUrl = [this] { return coverUrl; };
    liveHooks.coverType = [this] { return coverType; };
    LiveControl::Widgets liveWidgets;
    liveWidgets.liveButton = ui->opencloseLive;
    liveWidgets.portraitSwitch = ui->portraitSwitch;
    liveWidgets.statistics = ui->statisticsStackWidget;
    liveWidgets.hot = ui->lblHot;
    liveWidgets.likes = ui->lblLike;
    liveWidgets.pushBitrate = ui->lblPushBitrate;
    liveWidgets.messages = ui->messages;
    liveWidgets.agreement = ui->chkLicense;
    liveWidgets.inputSources = ui->inputSources;
    live =
        new LiveControl(liveWidgets, this, studio, preview, external, std::move(liveHooks), this);
    connect(live, &LiveControl::toast, this, &UIMainWindow::showToast);
    connect(live, &LiveControl::titleRefused, this, &UIMainWindow::restoreDefaultTitle);
    connect(live, &LiveControl::coverExtracted, this, &UIMainWindow::combineExtractCover);
    // A linked scheduled show replaces the title and the cover with its own. The type is set
    // together with the address, so the hooks never pair one show's address with another type; the
    // download is skipped when the show has no cover.
    connect(live, &LiveControl::scheduledShowLinked, this, [this] {
        const LiveInfoManager &room = LiveInfoManager::GetInstance();
        titleEdit->setTitle(room.title);
        coverUrl = room.scheduleCover;
        coverType = CoverScheduled;
        if (!coverUrl.isEmpty())
            downloadLiveCover(coverUrl, CoverScheduled, ui->cover->size());
    });
    connect(live, &LiveControl::liveUiStateChanged, this, [this](bool isLive) {
        // The cover, the agreement and the title's edit belong to the show's preparation.
        ui->cover->setEnabled(!isLive);
        for (QWidget *w :
             {static_cast<QWidget *>(ui->chkLicense), static_cast<QWidget *>(ui->lblAgree),
              static_cast<QWidget *>(ui->lblLicense)})
            w->setVisible(!isLive);
        titleEdit->setShowLive(isLive);
        if (uploadCoverLabel)
            uploadCoverLabel->setVisible(!isLive);
        if (!isLive)
            restoreDefaultTitle();
    });
    // Connected last because the page is built before the live control that receives the signal.
    connect(external, &ExternalStreamPage::runningLiveFound, live, &LiveControl::resumeRunningLive);
}

// ---- the entry points of the controllers' work

void UIMainWindow::setThirdPartyPlayUrl(QString url)
{
    external->setThirdPartyPlayUrl(url);
}

void UIMainWindow::on_addInputSource_clicked()
{
    sources->addInputSource();
}

void UIMainWindow::on_clearInputSources_clicked()
{
    sources->clearInputSources();
}

// The button's new checked state is passed on; SourceControl reads the same button to decide about
// the source panel.
void UIMainWindow::on_director_clicked(bool checked)
{
    scenes->toggleDirector(checked);
}

void UIMainWindow::onStreamModeChanged(StreamMode mode)
{
    external->onStreamModeChanged(mode);
}

void UIMainWindow::onAVMsgNotify(AvErrorEvent ev, QString msg)
{
    live->onAVMsgNotify(ev, msg);
}

void UIMainWindow::setupFrameLook()
{
    ui->close->setImage(QStringLiteral("images:close#4.png"));
    ui->close->setNormalFrame(1);
    ui->minimize->setImage(QStringLiteral("images:minimize#4.png"));
    ui->maximize->setImage(QStringLiteral("images:maximize#4.png"));
    ui->feedback->setImage(QStringLiteral("images:feedback#4.png"));
    ui->feedback->setNormalFrame(1);
    ui->network->setImage(QStringLiteral("images:network#4.png"));
    // Hidden at the start. While it is hidden isCaptionAt uses the feedback button as the right
    // end of the draggable strip.
    ui->network->hide();

    const QColor white(Qt::white);
    ui->addInputSource->setImage(QStringLiteral("images:add_scene_lb#4.png"), QRect(3, 3, 20, 20));
    ui->addInputSource->setText(QStringLiteral("添加画面源"), 14, QRect(26, 0, 70, ui->addInputSource->height()), 0.7f,
                                white, Qt::AlignCenter);
    ui->addInputSource->setRadius(5);
    ui->clearInputSources->setText(QStringLiteral("清空"), 14, ui->clearInputSources->rect(), 0.7f, white,
                                   Qt::AlignCenter);
    ui->clearInputSources->setRadius(5);
    ui->liveSetting->setImage(QStringLiteral("images:live_settings#4.png"), QRect(5, 5, 20, 20));
    ui->liveSetting->setText(QStringLiteral("直播设置"), 14, QRect(29, 8, 53, 14), 0.7f, white, Qt::AlignCenter);

    struct Tool {
        UIImageButton *button;
        const char *image;
        const char *text;
        QRect textRect;
    };
    // Each text rectangle is centred under the icon at x 32: the icon spans 18 to 46, a
    // two-character label starts at 18 and is 28 wide, a three-character one at 11 with 42, a
    // four-character one at 4 with 56. A new entry needs the same centre.
    const Tool tools[] = {
        {ui->btnHongbao, "images:tool_hongbao#4.png", "红包", QRect(18, 41, 28, 14)},
        {ui->btnToupiao, "images:tool_toupiao#4.png", "投票", QRect(18, 41, 28, 14)},
        {ui->btnLiwu, "images:tool_liwu#4.png", "礼物", QRect(18, 41, 28, 14)},
        {ui->btnFenxiang, "images:tool_fenxiang#4.png", "分享", QRect(18, 41, 28, 14)},
        {ui->btnShangpin, "images:tool_shangpin#4.png", "直播商品", QRect(4, 41, 56, 14)},
        {ui->btnGonggao, "images:tool_gonggao#4.png", "公告板", QRect(11, 41, 42, 14)},
    };
    for (const Tool &tool : tools) {
        // Image names are plain ASCII, while the labels are UTF-8 and would be garbled by
        // fromLatin1.
        tool.button->setImage(QString::fromLatin1(tool.image), QRect(18, 7, 28, 28));
        tool.button->setText(QString::fromUtf8(tool.text), 14, tool.textRect, 0.7f, white, Qt::AlignCenter);
    }

    ui->picHot->setStyleSheet(QStringLiteral("QLabel{ background:transparent; border-image:url(images:pic_hot.png); }"));
    ui->picLike->setStyleSheet(
        QStringLiteral("QLabel{ background:transparent; border-image:url(images:pic_like.png); }"));

    // The same look for both sliders, so the microphone and speaker rows stay equal in width.
    for (UIPercentSlider *slider : {ui->inputAudioSlider, ui->outputAudioSlider}) {
        slider->setFixedSize(156, 20);
        slider->setTextSpacing(10);
        slider->setFillOpacity(70);
    }
}

void UIMainWindow::setupTitleArea()
{
    // The style sheet below selects by object name, so this name has to match its #cover rule.
    ui->cover->setObjectName(QStringLiteral("cover"));
    // Set on the cover, the sheet also reaches the label inside it through #uploadCoverLabel. The
    // first hover gives the label a sheet of its own, built by uploadCoverStyle, which then takes
    // precedence.
    ui->cover->setStyleSheet(QStringLiteral(
        "#cover{ border-radius:8px; background-color: rgba(0, 0, 0, 30%); width: 102px; height: 64px; }"
        "#uploadCoverLabel{ border-image:none; background-color: rgba(0, 0, 0, 50%); font-size:14px; "
        "color: rgba(255, 255, 255, 70%); border-bottom-left-radius:7px; border-bottom-right-radius:7px; }"
        "#uploadCoverLabel:hover { color: white; }"));
    ui->cover->setCursor(Qt::PointingHandCursor);
    ui->cover->installEventFilter(this);

    // Made before restoreDefaultTitle is called below, which dereferences it. The validator
    // refuses emoji in the title.
    titleEdit =
        new LiveTitleEdit(ui->title, ui->modifyTitle, new NoEmojiValidator(this), studio, this);
    connect(titleEdit, &LiveTitleEdit::notice, this, [this](const QString &message) {
        if (!titleToast)
            titleToast = new Toast(ui->header, false);
        showWindowToast(titleToast, message);
    });
    // Giving the edit display the focus in fact gives it to the source list, so keys reach the
    // list after a click on the display.
    ui->editDisplay->setFocusProxy(ui->inputSources);
    restoreDefaultTitle();

    uploadCoverLabel = new QLabel(ui->cover);
    uploadCoverLabel->setObjectName(QStringLiteral("uploadCoverLabel"));
    uploadCoverLabel->setFixedHeight(20);
    // Ignored horizontally, so a long text cannot force the cover wider; the layout stretches the
    // label to the cover's width.
    uploadCoverLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    uploadCoverLabel->setCursor(Qt::PointingHandCursor);
    uploadCoverLabel->setAlignment(Qt::AlignCenter);
    uploadCoverLabel->setText(QStringLiteral("上传封面"));
    uploadCoverLabel->installEventFilter(this);
    auto *coverLayout = new QVBoxLayout(ui->cover);
    coverLayout->setSpacing(0);
    coverLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch takes up the free height and keeps the label at the cover's lower edge.
    coverLayout->addStretch();
    coverLayout->addWidget(uploadCoverLabel);
}

void UIMainWindow::setupAgreementRow()
{
    ui->chkLicense->setProperty("type", QStringLiteral("license"));
    // Agreed unless the stored setting says otherwise. Set before the connection below, so loading
    // the value does not write it back.
    ui->chkLicense->setChecked(AppConfig::instance()->value(QStringLiteral("App/agreeLicense"), true).toBool());
    ui->chkLicense->installEventFilter(this);
    connect(ui->chkLicense, &QCheckBox::stateChanged, [](int state) {
        AppConfig::instance()->setValue(QStringLiteral("App/agreeLicense"), state == Qt::Checked);
    });

    ui->lblAgree->setText(QStringLiteral("同意"));
    ui->lblAgree->setStyleSheet(QString::fromLatin1(kAgreeStyle).arg(204));
    ui->lblAgree->setCursor(Qt::PointingHandCursor);
    ui->lblAgree->setContextMenuPolicy(Qt::NoContextMenu);
    // The filter makes this separate label act as the check box's text: a press toggles the box
    // and hovering lights both.
    ui->lblAgree->installEventFilter(this);

    // The link's own placeholder is filled here with the style at its resting alpha; a hover fills
    // a fresh copy with another.
    ui->lblLicense->setText(AgreementLink().arg(QString::fromLatin1(kLinkStyle).arg(204)));
    ui->lblLicense->setCursor(Qt::PointingHandCursor);
    ui->lblLicense->setContextMenuPolicy(Qt::NoContextMenu);
    // The label opens the page itself on a click, which is why the event filter does not toggle
    // the check box for presses on it.
    ui->lblLicense->setOpenExternalLinks(true);
    ui->lblLicense->installEventFilter(this);
}

UIMainWindow::~UIMainWindow()
{
    // The base class takes the focus from an edit in progress (the title, a scene
    // or source name) before it deletes the children; what that focus loss signals
    // must not reach a window that is only half there, nor the helpers working for it.
    // Nor do the helpers watch the widgets going: their filters read the form, which
    // goes first.
    for (QObject *child : findChildren<QObject *>()) {
        disconnect(child, nullptr, this, nullptr);
        for (QObject *helper : {static_cast<QObject *>(preview), static_cast<QObject *>(inputAudio),
                                static_cast<QObject *>(outputAudio), static_cast<QObject *>(scenes),
                                static_cast<QObject *>(sources), static_cast<QObject *>(external),
                                static_cast<QObject *>(live), static_cast<QObject *>(titleEdit),
                                static_cast<QObject *>(userArea)}) {
            // The null test is needed, not just tidy: disconnect() takes a null receiver as a
            // wildcard and would cut the child's connections to everything.
            if (helper) {
                disconnect(child, nullptr, helper, nullptr);
                child->removeEventFilter(helper);
            }
        }
    }
    // Frees the struct of widget pointers. The widgets are children and go later, in the base
    // class's destructor, so nothing may read the form from here on.
    delete ui;
}

// Gives 1330 by 734 when the screen has room for it, and otherwise the largest size of that shape
// that fits. An available area of 1280 by 720 is limited by its width and gives 1280 by 706. It
// never scales up.
QSize mainWindowMinimumSize(const QSize &available)
{
    const QSize wanted(1330, 734);
    if (available.width() < wanted.width() || available.height() < wanted.height())
        return wanted.scaled(available, Qt::KeepAspectRatio);
    return wanted;
}

// Runs at construction and whenever the service reports a new name. Without a user the label is
// empty and gets a width of 0. It also puts the title back to its default.
void UIMainWindow::updateUserName()
{
    UserInfo *info = studio && studio->userInfoManager ? studio->userInfoManager->userInfo() : nullptr;
    const QString name = info ? info->nickName : QString();
    ui->name->setText(name);
    // The label is sized to its text by hand, measured in the label's own font, so the text has to
    // be set with that font in place.
    ui->name->resize(ui->name->fontMetrics().horizontalAdvance(name), ui->name->height());
    restoreDefaultTitle();
}

void UIMainWindow::restoreDefaultTitle()
{
    titleEdit->restoreDefault();
}

// For messages about the window as a whole. Like the two variants below it makes its toast on
// first use and then reuses it, so a new message goes to the same widget as the last; they differ
// in the widget the toast belongs to.
void UIMainWindow::showToast(const QString &message)
{
    if (!windowToast)
        windowToast = new Toast(this, true);
    showWindowToast(windowToast, message);
}

void UIMainWindow::showSceneToast(const QString &message)
{
    if (!sceneToast)
        sceneToast = new Toast(ui->scene, false);
    showWindowToast(sceneToast, message);
}

void UIMainWindow::showThirdPartyToast(const QString &message)
{
    if (!thirdPartyToast) {
        thirdPartyToast = new Toast(ui->push, false);
        // Needed once, at creation, since the same toast object serves every later message in this
        // place.
        thirdPartyToast->setWordWrap(true);
    }
    showWindowToast(thirdPartyToast, message);
}

// Keeps QDialog's own key handling away from keys that would hide the window or press a button;
// the rest goes to the base class. Keys a focused child accepts do not arrive here.
void UIMainWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // QDialog would reject and hide the studio.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // QDialog would press a default button.
        event->accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

// Lays the picture against the right side and stretches it to the window's height. In a window
// 1400 wide a 1161 wide picture starts at 239 and the edge strip fills 0 to 238. In one 1000 wide
// it starts at -161, so its left part is cut off and no strip is drawn.
void UIMainWindow::paintEvent(QPaintEvent *event)
{
    if (!backgroundImage.isNull()) {
        QPainter painter(this);
        // Device pixels divided by the ratio give the logical width the painter works in.
        const int w = int(backgroundImage.width() / backgroundImage.devicePixelRatio());
        painter.drawPixmap(QRect(width() - w, 0, w, height()), backgroundImage);
        if (width() > w)
            painter.drawPixmap(QRect(0, 0, width() - w, height()), backgroundEdge);
    }
    QDialog::paintEvent(event);
}

// Reads the updater's state into the window, shows the tip when a version is waiting, and queues
// the prompts that are due. It can be called again: the tip is hidden first, so an update no
// longer offered loses it.
void UIMainWindow::showUpdateTips()
{
    ui->updateTips->hide();
    // Null when the running updater is of another class; the tip then stays hidden and the
    // real-name check still runs.
    auto *u = qobject_cast<updater::JsonUpdater *>(&Updater::instance());
    if (u) {
        remoteVersion = u->getRemoteVersion();
        updateInfo = u->getUpdateInfo();
        const Updater::Status status = u->getStatus();
        if (status == Updater::UpdateAvailable || status == Updater::ForcedUpdateAvailable) {
            ui->updateTips->show();
            const bool force = status == Updater::ForcedUpdateAvailable;
            // closeEvent reads this flag: it skips the quit prompt and lets a show in external
            // mode go on.
            if (force && studio)
                studio->state->setForceUpdate(true);
            // The updater remembers that a prompt was shown, so a repeated call refreshes the tip
            // without opening another.
            if (!u->isUpdatePromptShown()) {
                QPointer<UIMainWindow> self(this);
                // Queued so the caller returns before the modal dialog starts. The guard covers a
                // window deleted before the timer fires.
                QTimer::singleShot(0, [self, force] {
                    if (self)
                        self->showUpdatePrompt(force);
                });
            }
        }
    }
    if (studio && studio->userInfoManager && studio->userInfoManager->userInfo()) {
        const int realName = studio->userInfoManager->userInfo()->realNameStatus;
        if (realName != -1 && realName != 1) {
            QPointer<UIMainWindow> self(this);
            // If both prompts are queued this timer can fire inside the first one's event loop,
            // which is why showRealNamePrompt looks for an active modal widget to be its parent.
            QTimer::singleShot(0, [self] {
                if (self)
                    self->showRealNamePrompt();
            });
        }
    }
    QPixmapCache::clear();
}

// Runs the update dialog with the text showUpdateTips stored, then closes the studio if the update
// demands it. The tip's click passes false, so an optional update closes only on result 1; the
// updater's own forced state closes it whatever the result.
void UIMainWindow::showUpdatePrompt(bool force)
{
    auto *u = qobject_cast<updater::JsonUpdater *>(&Updater::instance());
    if (!u)
        return;
    // Marked before the dialog runs, so a call of showUpdateTips during its event loop does not
    // queue another.
    u->setUpdatePromptShown(true);
    const bool forcedPrompt = u->getForceUpdate();
    QPointer<UIMainWindow> self(this);
    // Held by a guard: the parent (another modal dialog, perhaps) may go while the
    // prompt runs, and the prompt with it.
    QWidget *modal = QApplication::activeModalWidget();
    QPointer<UIUpdatePrompt> prompt =
        new UIUpdatePrompt(forcedPrompt, studio && studio->state->living(), modal ? modal : this);
    prompt->setUpdater(u);
    prompt->setUpdateContent(updateInfo);
    const int result = prompt->exec();
    // Deletes nothing if the parent already took the prompt with it, since the guard is null by
    // then.
    delete prompt.data();
    // The window itself may have gone during the prompt; no member may be touched before this
    // test.
    if (!self)
        return;
    // A completed download, or a forced update (whose only other button is
    // "退出应用"), ends the studio: the installer starts as the program quits, and
    // the close event closes an open show itself.
    if (result == 1 || force || forcedPrompt) {
        qInfo("[Update] closing the studio for the update result=%d forced=%d", result, int(force || forcedPrompt));
        // Set before close(), which runs closeEvent at once; otherwise the quit prompt would ask
        // again.
        if (studio)
            studio->state->setForceQuit(true);
        close();
    }
}

void UIMainWindow::showRealNamePrompt()
{
    QWidget *parent = QApplication::activeModalWidget();
    UIRealNameAuth dialog(parent ? parent : this);
    dialog.exec();
}

// Handles the agreement row and the cover for the widgets that installed it. Returning true keeps
// the event from the widget; that happens for an upload click and a painted cover, and the other
// events still reach their widget.
bool UIMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    const auto leftPress = [event, type] {
        // The type is tested first because the cast is valid only for a mouse event.
        return type == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
    };

    if (watched == ui->chkLicense || watched == ui->lblAgree || watched == ui->lblLicense) {
        if (watched == ui->lblAgree && leftPress())
            ui->chkLicense->toggle();
        else if (type == QEvent::Enter)
            updateAgreementHover(true, watched == ui->lblLicense);
        else if (type == QEvent::Leave)
            updateAgreementHover(false, false);
    } else if (watched == uploadCoverLabel || watched == ui->cover) {
        // A disabled cover, as during a show, falls through and starts no upload.
        if (leftPress() && ui->cover->isEnabled()) {
            onUploadCoverClicked();
            return true;
        }
        if (type == QEvent::Enter)
            uploadCoverLabel->setStyleSheet(uploadCoverStyle("white"));
        else if (type == QEvent::Leave && watched == ui->cover)
            uploadCoverLabel->setStyleSheet(uploadCoverStyle("rgba(255, 255, 255, 70%)"));
        else if (type == QEvent::Paint && watched == ui->cover && paintCover())
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Restyles the row as one unit. At rest both texts have alpha 204. Over the link only the link
// goes to 255; over the box or its label the link, the label and the box's hover image all light
// up.
void UIMainWindow::updateAgreementHover(bool entered, bool onLink)
{
    int linkAlpha = 204;
    int agreeAlpha = 204;
    const char *indicator = kUncheckedNormal;
    if (entered) {
        setCursor(Qt::PointingHandCursor);
        linkAlpha = 255;
        if (!onLink) {
            indicator = kUncheckedHover;
            agreeAlpha = 255;
        }
    } else {
        setCursor(Qt::ArrowCursor);
    }
    ui->lblLicense->setText(AgreementLink().arg(QString::fromLatin1(kLinkStyle).arg(linkAlpha)));
    // The rule covers the unchecked indicator alone, so a checked box looks the same with and
    // without hover.
    ui->chkLicense->setStyleSheet(QString::fromLatin1(indicator));
    ui->lblAgree->setStyleSheet(QString::fromLatin1(kAgreeStyle).arg(agreeAlpha));
}

// Decides in turn whether to close, whether to ask, and whether a running show must end first.
// Without a show the program quits from here. With one the window hides and the quit waits for the
// server's answer, except when an external show is left running for a forced update.
void UIMainWindow::closeEvent(QCloseEvent *event)
{
    // Returning leaves the event accepted, so the window closes without prompt or second signal.
    // This covers a shutdown already under way and a repeated close after the first went through.
    if (!studio || studio->state->exiting() || closedEmitted)
        return;
    UserInfoManager *users = studio->userInfoManager;
    const bool signedIn = users && users->userInfo() && users->userInfo()->loggedIn;
    // The question is put only to a signed-in user and only when neither flag forces the closing.
    if (!studio->state->forceQuit() && !studio->state->forceUpdate() && signedIn) {
        UIQuitPrompt prompt(this, studio->state->living() ? QStringLiteral("开播中，确认退出吗？")
                                                : QStringLiteral("确认退出吗？"));
        if (prompt.exec() != 1) {
            // Ignoring the event keeps the window open; nothing has been changed up to here, so
            // the studio goes on as before.
            event->ignore();
            return;
        }
    }
    // The live settings dialog must not open any more.
    disconnect(ui->liveSetting, nullptr, nullptr, nullptr);
    qInfo("closing app...");
    // Remembered before anything below stops the show and might change the flag.
    const bool wasLive = studio->state->living();
    bool quitNow = true;
    if (wasLive) {
        QString error;
        LogUploadManager *logs = studio->logUploadManager;
        // A failure to queue the logs is only written to the log; it does not hold up the closing.
        if (logs && !logs->reportLogs(3, 1, LiveInfoManager::GetInstance().roomId, &error))
            qCritical("failed to queue exit live logs: %s", error.toUtf8().constData());
        if (AppConfig::streamMode() == StreamModeExternal && studio->state->forceUpdate()) {
            qInfo("on closing app skip close live (third-party stream & force update)");
        } else {
            hide();
            event->ignore();
            // The event is ignored and the final quit held back so the event loop lives on for the
            // request. Its callback quits whatever the response contains.
            quitNow = false;
            qInfo("on closing app try close live");
            ServerApi::LiveApi::CloseLiveShow(LiveInfoManager::GetInstance().streamName,
                                              users ? users->authParam() : ServerApi::AuthParam(),
                                              [](const std::shared_ptr<ServerApi::BaseResponse> &) {
                                                  QCoreApplication::quit();
                                              },
                                              kCloseLiveTimeoutMs);
        }
        // Runs in both cases: even when the show is left open on the server, pushing from here
        // stops.
        live->stopPushBeforeShutdown();
    }
    // Set before the signal, so a listener that closes the window again leaves at the top instead
    // of running all this twice.
    closedEmitted = true;
    emit closed();
    QDialog::closeEvent(event);
    // An application object already being destroyed needs no quit, and a pending close request
    // brings its own.
    if (!studio->state->destroying() && quitNow)
        QCoreApplication::quit();
}

void UIMainWindow::resizeEvent(QResizeEvent *event)
{
    // The window is resized in the constructor before the user area exists, hence the test.
    if (userArea)
        userArea->placeAvatarHover();
    QDialog::resizeEvent(event);
}

void UIMainWindow::toggleMaximized()
{
    if (windowState() & Qt::WindowMaximized)
        showNormal();
    else
        showMaximized();
}

// True on the logo and in the free strip between the left and right groups of the title bar. With
// the left group ending at 300, the right one starting at 1000 and a bar 48 high, the strip runs
// from x 300 to 1000 and y 8 to 40.
bool UIMainWindow::isCaptionAt(const QPoint &windowPos) const
{
    const QRect logo(ui->title_logo->mapTo(this, QPoint(0, 0)), ui->title_logo->size());
    if (logo.contains(windowPos))
        return true;
    // The groups' inner ends depend on what is visible: the update tip and the network button lie
    // further in than the mode and feedback buttons, and must stay clickable when shown.
    const QWidget *leftGroup = ui->updateTips->isVisible() ? static_cast<QWidget *>(ui->updateTips) : ui->mode;
    const QWidget *rightGroup = ui->network->isVisible() ? ui->network : ui->feedback;
    const int left = leftGroup->mapTo(this, QPoint(leftGroup->width(), 0)).x();
    const int right = rightGroup->mapTo(this, QPoint(0, 0)).x();
    const QRect strip(QPoint(left, 8), QPoint(right, ui->titleBar->height() - 8));
    return strip.contains(windowPos);
}

void UIMainWindow::onCaptionPressed(bool doubleClick)
{
    Q_UNUSED(doubleClick)
    // A press on the caption leaves whatever was being edited.
    setFocus(Qt::MouseFocusReason);
    sources->clearSelection();
}

bool UIMainWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    return QDialog::nativeEvent(eventType, message, result);
}

void UIMainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange)
        ui->maximize->setImage(isMaximized() ? QStringLiteral("images:restore#4.png")
                                             : QStringLiteral("images:maximize#4.png"));
    QDialog::changeEvent(event);
}

// Returns the link with one placeholder still open for the style attribute. Both values are
// inserted in a single pass, so the "%1" put in for %2 is not replaced itself and is left for the
// caller's arg().
QString UIMainWindow::AgreementLink()
{
    // The host is the deployment's; only the page's path is the product's own.
    const QString host = ServiceConfig::value(QStringLiteral("Web/agreementHost"));
    const QString page = host + QStringLiteral("/s/m/agreement/live_stream_service.html");
    return QStringLiteral("<a href=\"%1\" %2>《Miravo直播服务协议》</a>").arg(page.toHtmlEscaped(), QStringLiteral("%1"));
}

// Never answers Intermediate: text is either accepted or refused, and a line edit then rejects the
// keystroke or paste as a whole. Empty text is acceptable.
QValidator::State NoEmojiValidator::validate(QString &input, int &) const
{
    return !input.isEmpty() && containsEmoji(input) ? Invalid : Acceptable;
}

bool NoEmojiValidator::containsEmoji(const QString &text)
{
    struct Range {
        uint first;
        uint last;
    };
    // Both ends are included and single characters have equal ends. The order has no effect on the
    // result. The joiner 0x200D, the selector 0xFE0F and the keycap mark 0x20E3 are listed too, so
    // a digit turned into a keycap is caught although the digit itself is in no range.
    static const Range ranges[] = {
        {0x1F600, 0x1F64F}, {0x1F300, 0x1F5FF}, {0x1F680, 0x1F6FF}, {0x2600, 0x27BF},
        {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x1F1E6, 0x1F1FF},
        {0x2B05, 0x2B07},   {0x2B1B, 0x2B1C},   {0x2934, 0x2935},   {0x3297, 0x3299},
        {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},
        {0x2122, 0x2122},   {0x2139, 0x2139},   {0xFE0F, 0xFE0F},   {0x200D, 0x200D},
        {0x20E3, 0x20E3},
    };
    // Compared as whole code points. QString holds characters above 0xFFFF as two units, so
    // 0x1F600 is stored as 0xD83D and 0xDE00, neither of which would match a range.
    for (const uint cp : text.toUcs4()) {
        for (const Range &r : ranges) {
            if (cp >= r.first && cp <= r.last)
                return true;
        }
    }
    return false;
}
