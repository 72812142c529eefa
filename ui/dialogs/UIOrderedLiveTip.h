#pragma once

#include "ui/kit/UIDialog.h"

class QLabel;
class QPushButton;
class UIImageButton;

// Asks whether the show being opened belongs to the scheduled show that is near
// its start. exec(): 1 link it, 0 open a normal show, -1 cancel the start (the
// close button, or the window closed from outside).
class UIOrderedLiveTip : public UIDialog
{
    Q_OBJECT
public:
    UIOrderedLiveTip(QWidget *parent, const QString &title, const QString &time);

    void formatTime(const QString &title, const QString &time);
    QString titleText() const;
    QString timeText() const;

    // A platform close is a cancel, like the close button, never "不关联开播".
    void reject() override;

private:
    UIImageButton *m_closeButton = nullptr; // child
    QLabel *m_heading = nullptr;            // child
    QWidget *m_card = nullptr;              // child
    QLabel *m_icon = nullptr;               // child
    QLabel *m_titleLabel = nullptr;         // child
    QLabel *m_timeLabel = nullptr;          // child
    QPushButton *m_mainButton = nullptr;    // child
    QPushButton *m_slaveButton = nullptr;   // child
    QString m_title;
};
