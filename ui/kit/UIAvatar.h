#pragma once

#include <QPixmap>
#include <QWidget>

// The round user picture of the main window and the user pop-up; clickable.
class UIAvatar : public QWidget
{
    Q_OBJECT
public:
    explicit UIAvatar(QWidget *parent = nullptr);

    // An empty path shows the default picture. The picture is made for the current
    // size: give the avatar its final size first.
    void setAvatar(const QString &path);
    QPixmap picture() const { return m_picture; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};
