#pragma once

#include "account/LivingMessageType.h"
#include "ui/kit/UIDialog.h"

class QLabel;
class QPushButton;
class QScrollArea;
class UIImageButton;

// The in-live notice: the service's reason, or the kind's own text without one.
class UILivingMessage : public UIDialog
{
    Q_OBJECT
public:
    UILivingMessage(QWidget *parent, LivingMessageType type, const QString &reason);

    void setMessage(LivingMessageType type, const QString &reason);
    QString message() const;

private:
    UIImageButton *m_closeButton = nullptr; // child
    QScrollArea *m_scrollArea = nullptr;    // child
    QLabel *m_messageLabel = nullptr;       // the scroll area's widget
    QPushButton *m_okButton = nullptr;      // child
};

// Builds the notice and runs it; the result of exec().
int execLivingMessage(QWidget *parent, LivingMessageType type, const QString &reason);
