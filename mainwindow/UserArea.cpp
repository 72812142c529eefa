/*
 * Drives the avatar, its hover and the "more" button of the title bar. A click on the avatar or
 * its container opens one user pop-up, built on first use and reused until sign-out. The pop-up's
 * logout signal leads into logout(), which asks for confirmation, blanks the manager's user
 * record, saves it and then notifies listeners. The user data stays with the manager and is read
 * again each time it is needed.
 */
#include "mainwindow/UserArea.h"

#include "account/UserInfoManager.h"
#include "config/AppConfig.h"
#include "mainwindow/StudioContext.h"
#include "platform/utility/Util.h"
#include "ui/dialogs/UIAbout.h"
#include "ui/dialogs/UIQuitPrompt.h"
#include "ui/kit/UIAvatar.h"
#include "ui/kit/UIContextMenu.h"
#include "ui/kit/UIImageButton.h"
#include "web/UIUserInfo.h"
#include "web/WebRuntime.h"

#include <QEvent>
#include <QStyle>
#include <QWidgetAction>

UserArea::UserArea(const Widgets &widgets, QWidget *window, StudioContext *studio, QObject *parent)
    : QObject(parent), ui(widgets), m_window(window), m_studio(studio)
{
    m_avatarHover = new QWidget(ui.titleBar);
    m_avatarHover->setStyleSheet(QStringLiteral("background-color:rgba(255,255,255,0.16); border-radius: 16px;"));
    m_avatarHover->setAttribute(Qt::WA_StyledBackground);
    m_avatarHover->lower();
    m_avatarHover->hide();
    ui.avatarContainer->installEventFilter(this);

    showAvatar();
    ui.avatar->setCursor(Qt::PointingHandCursor);
    connect(ui.avatar, &UIAvatar::clicked, this, [this] { showUserInfo(); });
    ui.more->setImage(QStringLiteral("images:more#4.png"));
    connect(ui.more, &QPushButton::clicked, this, [this] { showMoreMenu(); });
    if (m_studio && m_studio->userInfoManager)
        connect(m_studio->userInfoManager, &UserInfoManager::avatarUpdated, this,
                [this](const QString &) { showAvatar(); });
}

bool UserArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui.avatarContainer) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonRelease)
            showUserInfo();
        else if (type == QEvent::Resize)
            placeAvatarHover();
        else if (type == QEvent::Enter)
            m_avatarHover->show();
        else if (type == QEvent::Leave)
            m_avatarHover->hide();
    }
    return QObject::eventFilter(watched, event);
}

void UserArea::showAvatar()
{
    UserInfo *info = m_studio && m_studio->userInfoManager ? m_studio->userInfoManager->userInfo() : nullptr;
    // With no record or an empty path the widget keeps the picture it already shows.
    if (info && !info->avatarPath.isEmpty())
        ui.avatar->setAvatar(info->avatarPath);
}

void UserArea::logout()
{
    if (m_userInfoPopup)
        m_userInfoPopup->hide();
    // The pop-up is only hidden so far, so a refusal here or a cancelled prompt leaves it ready to
    // be shown again.
    if (m_studio->state->living()) {
        emit toast(QStringLiteral("请先结束直播"));
        return;
    }
    UIQuitPrompt prompt(m_window, QStringLiteral("是否确认退出当前账号？"));
    if (prompt.exec() != 1)
        return;
    AppConfig::instance()->setValue(QStringLiteral("App/readHalvexUserInfo"), false);
    emit signingOut();
    UserInfoManager *users = m_studio->userInfoManager;
    UserInfo *info = users->userInfo();
    if (info && info->loggedIn) {
        // Copied before the record is overwritten, because the log line at the end still needs it.
        const QString passport = info->passport;
        *info = UserInfo();
        // Saved after the reset, so the manager writes out the blank record and not the signed-in
        // one.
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
    // This runs inside the pop-up's own logoutClicked signal, so the object must outlive the call;
    // deleteLater() puts the deletion off until control is back in the event loop.
    if (m_userInfoPopup)
        m_userInfoPopup->deleteLater();
    // Cleared at once, without waiting for the deletion, so the next showUserInfo() builds a new
    // pop-up: the nickname is handed over only at construction.
    m_userInfoPopup = nullptr;
}

void UserArea::showMoreMenu()
{
    UIContextMenu menu(m_window);
    menu.setProperty("class", QStringLiteral("TopBar"));
    // Style sheet selectors on a dynamic property are not re-evaluated when it changes; polishing
    // again makes the "TopBar" rules apply.
    menu.style()->unpolish(&menu);
    menu.style()->polish(&menu);
    auto *about = new UIImageButton(&menu);
    about->setFixedSize(84, 39);
    about->setText(QStringLiteral("关于"), 16, QRect(11, 0, 62, 39), 1.0f, Qt::white, Qt::AlignLeft | Qt::AlignVCenter);
    auto *action = new QWidgetAction(&menu);
    action->setDefaultWidget(about);
    menu.addAction(action);
    // The menu is captured by reference, which holds because the click arrives while menu.exec()
    // below is still running.
    connect(about, &QPushButton::clicked, [this, &menu] {
        menu.close();
        UIAbout dialog(m_window, m_studio ? m_studio->userInfoManager : nullptr);
        dialog.exec();
    });
    menu.exec(ui.more->mapToGlobal(ui.more->rect().bottomLeft()));
}

void UserArea::placeAvatarHover()
{
    if (!m_avatarHover)
        return;
    const QPoint topLeft = ui.avatar->mapTo(ui.titleBar, QPoint(-4, -4));
    // A container 100 px wide gives a hover of 112 by 32, starting 4 px above and left of the
    // avatar; the 16 px radius is half the height, so the ends are round.
    m_avatarHover->setGeometry(QRect(topLeft, QSize(ui.avatarContainer->width() + 12, 32)));
}

void UserArea::showUserInfo()
{
    if (!m_studio || !m_studio->userInfoManager)
        return;
    UserInfoManager *users = m_studio->userInfoManager;
    UserInfo *info = users->userInfo();
    if (!m_userInfoPopup) {
        m_userInfoPopup = new UIUserInfo(m_window, info ? info->nickName : QString());
        connect(m_userInfoPopup, &UIUserInfo::logoutClicked, this, &UserArea::logout, Qt::DirectConnection);
        connect(users, &UserInfoManager::realNameUpdated, m_userInfoPopup, &UIUserInfo::onRealNameUpdated);
    }
    users->_get_real_name_status();
    m_userInfoPopup->setUserInfo(info ? info->avatarPath : QString(), info && info->realNameStatus == 1);
    m_userInfoPopup->move(ui.avatar->mapToGlobal(ui.avatar->rect().bottomLeft()) + QPoint(-88, 12));
    m_userInfoPopup->show();
}
