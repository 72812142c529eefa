#pragma once

#include "ui/kit/UIDialog.h"

class QCheckBox;
class UIImageButton;

// Asks what a scene switch during a live show does. exec(): 1 switch the live
// picture now, 2 only preview it in director mode, 0 cancel (the close button).
class UISwitchScenePrompt : public UIDialog
{
    Q_OBJECT
public:
    explicit UISwitchScenePrompt(QWidget *parent);

    bool dontShowAgain() const;
    QCheckBox *checkBox() const { return m_checkBox; }

private:
    QCheckBox *m_checkBox = nullptr;        // child
    UIImageButton *m_closeButton = nullptr; // child
};
