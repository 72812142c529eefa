#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
class UIAvatar;
class UIImageButton;
class UIUserInfo;
struct StudioContext;

// The signed-in streamer's corner of the title bar: the avatar and its hover, the
// user pop-up with signing out, and the "more" menu with the about dialog. It owns
// the widgets it drives; its pop-ups open over the window.
class UserArea : public QObject
{
    Q_OBJECT
public:
    // The widgets it drives, handed over once by the window that lays them out.
    struct Widgets
    {
        QWidget *titleBar = nullptr; // the window's: only the hover is added to it
        QWidget *avatarContainer = nullptr;
        UIAvatar *avatar = nullptr;
        UIImageButton *more = nullptr;
    };

    UserArea(const Widgets &widgets, QWidget *window, StudioContext *studio,
             QObject *parent = nullptr);

    // Lays the avatar's hover over it again (the window or the title bar moved it).
    void placeAvatarHover();

signals:
    void toast(const QString &message);
    // The streamer confirmed signing out: the window lets go of the show's cover.
    void signingOut();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showAvatar();
    void showUserInfo();
    void logout();
    void showMoreMenu();

    Widgets ui;
    QWidget *m_window = nullptr;       // the main window: parent of the pop-ups
    StudioContext *m_studio = nullptr; // the program's
    QWidget *m_avatarHover = nullptr;  // child of "titleBar"
    QPointer<UIUserInfo> m_userInfoPopup;
};
