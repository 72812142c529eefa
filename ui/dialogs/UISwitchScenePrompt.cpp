/*
 * Builds a question with two answers, a close button and a "do not show again" box, each button
 * ending the dialog with its own result. Nothing is stored here: the caller reads the box through
 * dontShowAgain().
 */
#include "ui/dialogs/UISwitchScenePrompt.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/UIImageButton.h"

#include <QCheckBox>
#include <QLabel>

UISwitchScenePrompt::UISwitchScenePrompt(QWidget *parent)
    : UIDialog(parent, 46)
{
    setFixedSize(434, 216);
    // Needs the size fixed above, as does the label that is centred over the full width.
    m_closeButton = dialogparts::makeCloseButton(this, width() - 41, 15, 0);

    auto *label = new QLabel(QStringLiteral("切换场景后，直播中画面也将同步变化"), this);
    label->setGeometry(0, 41, width(), 27);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 18px"));

    dialogparts::makeButton(this, StyleClass::DialogMain, QStringLiteral("确认切换"), QRect(263, 92, 116, 40), 1);
    dialogparts::makeButton(this, StyleClass::DialogSlave, QStringLiteral("仅预览，进入导播模式"),
                            QRect(55, 92, 192, 40), 2);

    m_checkBox = new QCheckBox(QStringLiteral("下次不再提示"), this);
    m_checkBox->setGeometry(157, 153, 120, 16);
}

bool UISwitchScenePrompt::dontShowAgain() const
{
    return m_checkBox->isChecked();
}
