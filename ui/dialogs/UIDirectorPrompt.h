#pragma once

#include "ui/kit/UIDialog.h"

class QCheckBox;

// Introduces director mode (preview a scene, then send it to the live picture).
// exec(): 1 "进入导播模式", 0 "取消" or the close button.
class UIDirectorPrompt : public UIDialog
{
    Q_OBJECT
public:
    explicit UIDirectorPrompt(QWidget *parent);

    bool dontShowAgain() const;
    QCheckBox *checkBox() const { return m_checkBox; }

    // A captioned picture of 178x134: the picture above, the caption strip below.
    static QWidget *createCard(QWidget *parent, const QString &caption, const QString &image);

private:
    QCheckBox *m_checkBox = nullptr; // child
};
