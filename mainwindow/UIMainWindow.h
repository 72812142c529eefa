#pragma once

#include <QImage>
#include <QPointer>
#include <QDialog>
#include <QPixmap>

#include <functional>

class Application;
class FramelessWindowAgent;
class QCloseEvent;
class Toast;
class UIUserInfo;
namespace Ui { class MainWindow; }

// The studio's main window: a frameless window built from its designer form, with
// the caption, system buttons, user pop-up, start-up prompts and the close path that
// hands the shut-down to the application.
class UIMainWindow : public QDialog
{
    Q_OBJECT
public:
    explicit UIMainWindow(Application *app);
    ~UIMainWindow() override;

    Ui::MainWindow *form() const { return ui; }

    void showUpdateTips();
    void showUpdatePrompt(bool force);
    void showToast(const QString &message);
    void updateUserName(const QString &name);

    // The live control installs how its push is stopped; the close path runs it while
    // live, before the devices and the renderer are freed.
    void setPushStopper(std::function<void()> stopper) { m_pushStopper = std::move(stopper); }

    QString remoteVersion;
    QString updateInfo;
    QImage coverImage;

signals:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void showUserInfo();
    void logout();
    void showMoreMenu();
    void showRealNamePrompt();
    void stopPushBeforeShutdown();

    Application *m_app = nullptr;
    Ui::MainWindow *ui = nullptr; // owned
    FramelessWindowAgent *m_agent = nullptr; // child
    QPointer<UIUserInfo> userInfoPopup;
    Toast *m_toast = nullptr; // child, made on first use
    QPixmap backgroundEdge;
    QPixmap backgroundImage;
    std::function<void()> m_pushStopper;
    bool m_closedEmitted = false;
};
