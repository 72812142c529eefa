#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class UIAvatar;
class UIImageButton;

// The small account panel under the main window's avatar: avatar, nickname,
// real-name status and the log-out button. Shows what it is given.
class UIUserInfo : public QWidget
{
    Q_OBJECT
public:
    UIUserInfo(QWidget *parent, const QString &nickName);

    void setUserInfo(const QString &avatarPath, bool verified);

    // The nickname broken into lines of at most 180 px each with these metrics.
    static QString wrapNickName(const QString &nickName, const QFontMetrics &metrics, int *lines);

    QLabel *nickNameLabel() const { return m_nickNameLabel; }
    QLabel *realNameLabel() const { return m_realNameLabel; }
    QPushButton *logoutButton() const { return m_logoutButton; }
    UIImageButton *closeButton() const { return m_closeButton; }
    UIAvatar *avatar() const { return m_avatar; }

public slots:
    void onRealNameUpdated(bool verified);

signals:
    void logoutClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    UIAvatar *m_avatar = nullptr;
    QLabel *m_nickNameLabel = nullptr;
    QLabel *m_realNameLabel = nullptr;
    QPushButton *m_logoutButton = nullptr;
    UIImageButton *m_closeButton = nullptr;
};
