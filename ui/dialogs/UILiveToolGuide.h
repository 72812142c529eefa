#pragma once

#include "ui/kit/UIDialog.h"

class QLabel;
class UIImageButton;

// Explains that the interaction tools are used from the phone app; only a close
// button, exec() gives 0.
class UILiveToolGuide : public UIDialog
{
    Q_OBJECT
public:
    explicit UILiveToolGuide(QWidget *parent);

private:
    UIImageButton *m_closeButton = nullptr; // child
    QLabel *m_text = nullptr;               // child
    QLabel *m_image1 = nullptr;             // child
    QLabel *m_image2 = nullptr;             // child
};
