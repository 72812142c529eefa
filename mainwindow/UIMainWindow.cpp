#include "mainwindow/UIMainWindow.h"

#include "ui_UIMainWindow.h"

#include "account/LiveInfoManager.h"
#include "account/ServerApi.h"
#include "account/UserInfoManager.h"
#include "app/Application.h"
#include "app/config/AppConfig.h"
#include "core/updater/JsonUpdater.h"
#include "diagnostics/LogUploadManager.h"
#include "platform/frameless/FramelessWindowAgent.h"
#include "platform/utility/Util.h"
#include "ui/dialogs/UIAbout.h"
#include "ui/dialogs/UIQuitPrompt.h"
#include "ui/dialogs/UIRealNameAuth.h"
#include "ui/dialogs/UIUpdatePrompt.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/Toast.h"
#include "web/UIUserInfo.h"
#include "web/WebRuntime.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QTimer>

namespace {

constexpr int kToastMs = 3000;
constexpr int kCloseLiveTimeoutMs = 3000;

} // namespace

UIMainWindow::UIMainWindow(Application *application)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint), ui(new Ui::MainWindow),
      app(application)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("ZyOrvenna"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setModal(false);
    ui->updateTips->hide();

    // Dark before the first paint, then the picture: a wide right part and a one-pixel
    // edge stretched over whatever the window is wider than the picture.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(34, 34, 34));
    setPalette(pal);
    setAutoFillBackground(true);
    const QPixmap bg(hiDpiImagePath(QStringLiteral("images:mainbg.png")));
    if (!bg.isNull()) {
        const qreal dpr = bg.devicePixelRatio();
        backgroundEdge = bg.copy(0, 0, int(dpr), bg.height());
        backgroundImage = bg.copy(1, 0, int(dpr * 1161), bg.height());
        backgroundEdge.setDevicePixelRatio(dpr);
        backgroundImage.setDevicePixelRatio(dpr);
    }

    agent = new FramelessWindowAgent(this);
    agent->setTitleBar(ui->titleBar);
    for (QWidget *w : {static_cast<QWidget *>(ui->mode), static_cast<QWidget *>(ui->updateTips),
                       ui->horizontalWidget, ui->avatarContainer, ui->widget_3})
        agent->setHitTestVisible(w);
    agent->setSystemButton(FramelessWindowAgent::Minimize, ui->minimize);
    agent->setSystemButton(FramelessWindowAgent::Maximize, ui->maximize);
    agent->setSystemButton(FramelessWindowAgent::Close, ui->close);
    agent->setup();

    // Each area wires its own widgets and the renderer's, devices' and services'
    // signals.
    setupSceneArea();
    setupSettingsArea();
    setupLiveControl();
    setupExternalStream();

    connect(ui->avatar, &UIAvatar::clicked, this, &UIMainWindow::showUserInfo);
    ui->avatarContainer->installEventFilter(this);
    connect(ui->more, &QPushButton::clicked, this, &UIMainWindow::showMoreMenu);
    connect(ui->updateTips, &QPushButton::clicked, this, [this] {
        showUpdatePrompt(app && app->forceUpdate);
    });
    if (app && app->userInfoManager()) {
        UserInfoManager *users = app->userInfoManager();
        connect(users, &UserInfoManager::nameUpdated, this, [this] { updateUserName(); });
        updateUserName();
    }
}

UIMainWindow::~UIMainWindow()
{
    delete ui;
}

void UIMainWindow::updateUserName()
{
    UserInfo *info = app && app->userInfoManager() ? app->userInfoManager()->userInfo() : nullptr;
    const QString name = info ? info->nickName : QString();
    ui->name->setText(name.isEmpty() ? QStringLiteral("未登录") : name);
}

void UIMainWindow::showToast(const QString &message)
{
    if (!windowToast)
        windowToast = new Toast(this, false);
    windowToast->showToast(message, kToastMs, Toast::Center, QColor(18, 18, 18, 178), Qt::white);
}

void UIMainWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape would reject the dialog and hide the studio.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UIMainWindow::paintEvent(QPaintEvent *event)
{
    if (!backgroundImage.isNull()) {
        QPainter painter(this);
        const int w = int(backgroundImage.width() / backgroundImage.devicePixelRatio());
        painter.drawPixmap(QRect(width() - w, 0, w, height()), backgroundImage);
        if (width() > w)
            painter.drawPixmap(QRect(0, 0, width() - w, height()), backgroundEdge);
    }
    QDialog::paintEvent(event);
}

void UIMainWindow::showUpdateTips()
{
    ui->updateTips->hide();
    auto *u = qobject_cast<updater::JsonUpdater *>(&Updater::instance());
    if (u) {
        remoteVersion = u->getRemoteVersion();
        updateInfo = u->getUpdateInfo();
        const Updater::Status status = u->getStatus();
        if (status == Updater::UpdateAvailable || status == Updater::ForcedUpdateAvailable) {
            ui->updateTips->show();
            const bool force = status == Updater::ForcedUpdateAvailable;
            if (force && app)
                app->forceUpdate = true;
            if (!u->isUpdatePromptShown()) {
                QPointer<UIMainWindow> self(this);
                QTimer::singleShot(0, [self, force] {
                    if (self)
                        self->showUpdatePrompt(force);
                });
            }
        }
    }
    if (app && app->userInfoManager() && app->userInfoManager()->userInfo()) {
        const int realName = app->userInfoManager()->userInfo()->realNameStatus;
        if (realName != -1 && realName != 1) {
            QPointer<UIMainWindow> self(this);
            QTimer::singleShot(0, [self] {
                if (self)
                    self->showRealNamePrompt();
            });
        }
    }
    QPixmapCache::clear();
}

void UIMainWindow::showUpdatePrompt(bool force)
{
    auto *u = qobject_cast<updater::JsonUpdater *>(&Updater::instance());
    if (!u)
        return;
    u->setUpdatePromptShown(true);
    UIUpdatePrompt prompt(force, app && app->living, this);
    prompt.setUpdater(u);
    prompt.setUpdateContent(updateInfo);
    prompt.exec();
}

void UIMainWindow::showRealNamePrompt()
{
    QWidget *parent = QApplication::activeModalWidget();
    UIRealNameAuth dialog(parent ? parent : this);
    dialog.exec();
}

bool UIMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->avatarContainer && event->type() == QEvent::MouseButtonRelease)
        showUserInfo();
    return QDialog::eventFilter(watched, event);
}

void UIMainWindow::showUserInfo()
{
    if (!app || !app->userInfoManager())
        return;
    UserInfoManager *users = app->userInfoManager();
    UserInfo *info = users->userInfo();
    if (!userInfoPopup) {
        userInfoPopup = new UIUserInfo(this, info ? info->nickName : QString());
        connect(userInfoPopup, &UIUserInfo::logoutClicked, this, &UIMainWindow::logout, Qt::DirectConnection);
        connect(users, &UserInfoManager::realNameUpdated, userInfoPopup, &UIUserInfo::onRealNameUpdated);
    }
    users->_get_real_name_status();
    userInfoPopup->setUserInfo(info ? info->avatarPath : QString(), info && info->realNameStatus == 1);
    userInfoPopup->move(ui->avatar->mapToGlobal(ui->avatar->rect().bottomLeft()) + QPoint(-88, 12));
    userInfoPopup->show();
}

void UIMainWindow::logout()
{
    if (userInfoPopup)
        userInfoPopup->hide();
    if (app->living) {
        showToast(QStringLiteral("请先结束直播"));
        return;
    }
    UIQuitPrompt prompt(this, QStringLiteral("是否确认退出当前账号？"));
    if (prompt.exec() != 1)
        return;
    AppConfig::instance()->setValue(QStringLiteral("App/readHalvexUserInfo"), false);
    coverImage = QImage();
    UserInfoManager *users = app->userInfoManager();
    UserInfo *info = users->userInfo();
    if (info && info->loggedIn) {
        const QString passport = info->passport;
        *info = UserInfo();
        users->saveUserInfoFile();
        clearWebCookies();
        info->ppinf.clear();
        info->pprdig.clear();
        info->ppsmu.clear();
        emit users->loginStatusChanged(LoginStatus::LoggedOut);
        emit users->realNameUpdated(false);
        notifyBrowsersLoginChanged(false);
        qInfo("用户退出登陆成功， passport: %s", Util::maskPassportForLog(passport).toUtf8().constData());
    }
    if (userInfoPopup)
        userInfoPopup->deleteLater();
    userInfoPopup = nullptr;
}

void UIMainWindow::showMoreMenu()
{
    QMenu menu(this);
    menu.setProperty("class", QStringLiteral("TopBar"));
    QAction *about = menu.addAction(QStringLiteral("关于"));
    if (menu.exec(ui->more->mapToGlobal(ui->more->rect().bottomLeft())) == about) {
        UIAbout dialog(this, app->userInfoManager());
        dialog.exec();
    }
}

void UIMainWindow::closeEvent(QCloseEvent *event)
{
    if (!app || app->exiting || closedEmitted)
        return;
    UserInfoManager *users = app->userInfoManager();
    const bool signedIn = users && users->userInfo() && users->userInfo()->loggedIn;
    if (!app->forceQuit && !app->forceUpdate && signedIn) {
        UIQuitPrompt prompt(this, app->living ? QStringLiteral("开播中，确认退出吗？")
                                                : QStringLiteral("确认退出吗？"));
        if (prompt.exec() != 1) {
            event->ignore();
            return;
        }
    }
    qInfo("closing app...");
    const bool wasLive = app->living;
    bool quitNow = true;
    if (wasLive) {
        QString error;
        LogUploadManager *logs = app->logUploadManager;
        if (logs && !logs->reportLogs(3, 1, LiveInfoManager::GetInstance().roomId, &error))
            qCritical("failed to queue exit live logs: %s", error.toUtf8().constData());
        if (AppConfig::streamMode() == 1 && app->forceUpdate) {
            qInfo("on closing app skip close live (third-party stream & force update)");
        } else {
            hide();
            event->ignore();
            quitNow = false;
            qInfo("on closing app try close live");
            ServerApi::LiveApi::CloseLiveShow(LiveInfoManager::GetInstance().streamName,
                                              users ? users->authParam() : ServerApi::AuthParam(),
                                              [](const std::shared_ptr<ServerApi::BaseResponse> &) {
                                                  QCoreApplication::quit();
                                              },
                                              kCloseLiveTimeoutMs);
        }
        stopPushBeforeShutdown();
    }
    closedEmitted = true;
    emit closed();
    QDialog::closeEvent(event);
    if (!app->destroying && quitNow)
        QCoreApplication::quit();
}

void UIMainWindow::showSceneToast(const QString &message)
{
    showToast(message);
}

void UIMainWindow::showThirdPartyToast(const QString &message)
{
    showToast(message);
}

void UIMainWindow::restoreDefaultTitle() {}

void UIMainWindow::updateAgreementHover(bool, bool) {}

void UIMainWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
}

bool UIMainWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    return QDialog::nativeEvent(eventType, message, result);
}

void UIMainWindow::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
}

QString UIMainWindow::AgreementLink()
{
    return QString();
}

QValidator::State NoEmojiValidator::validate(QString &, int &) const
{
    return Acceptable;
}

bool NoEmojiValidator::containsEmoji(const QString &)
{
    return false;
}
