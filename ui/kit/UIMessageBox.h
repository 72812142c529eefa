#pragma once

#include "ui/kit/UIDialog.h"

#include <QStringList>

class QPushButton;
class UIImageButton;

// The program's one generic question or notice: one or two centred lines, up to
// two buttons and a close button. exec(): 1 for the primary button, 0 otherwise.
class UIMessageBox : public UIDialog
{
    Q_OBJECT
public:
    UIMessageBox(QWidget *parent, const QStringList &lines, const QString &mainText,
                 const QString &slaveText);

    QPushButton *mainButton() const { return m_mainButton; }
    QPushButton *slaveButton() const { return m_slaveButton; }
    UIImageButton *closeButton() const { return m_closeButton; }

private:
    QPushButton *m_mainButton = nullptr;  // child; null without a primary text
    QPushButton *m_slaveButton = nullptr; // child; null without a secondary text
    UIImageButton *m_closeButton = nullptr;
};
