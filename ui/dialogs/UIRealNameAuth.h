#pragma once

#include "ui/kit/UIDialog.h"

class QLabel;
class QPushButton;
class UIImageButton;

// Reminds a streamer whose identity is not verified to verify it in the phone app.
class UIRealNameAuth : public UIDialog
{
    Q_OBJECT
public:
    explicit UIRealNameAuth(QWidget *parent);

private:
    UIImageButton *m_closeButton = nullptr; // child
    QLabel *m_heading = nullptr;            // child
    QLabel *m_body = nullptr;               // child
    QPushButton *m_okButton = nullptr;      // child
};
