/*
 * Builds a yes-or-no question from the caller's title, a fixed note and two buttons; the last
 * argument of each button is the result it ends the dialog with.
 */
#include "ui/dialogs/UIQuitPrompt.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/kit/StyleClass.h"

#include <QLabel>

UIQuitPrompt::UIQuitPrompt(QWidget *parent, const QString &title)
    : UIDialog(parent, 46)
{
    setFixedSize(378, 208);
    // width() is already 378 here because the size was fixed first, so the button lands at 337.
    dialogparts::makeCloseButton(this, width() - 41, 15, 0);

    auto *titleLabel = new QLabel(title, this);
    titleLabel->setGeometry(0, 46, width(), 18);
    titleLabel->setStyleSheet(QStringLiteral("font-size:18px; color: white"));
    titleLabel->setAlignment(Qt::AlignCenter);

    auto *note = new QLabel(QStringLiteral("画面源、直播设置等将自动保存"), this);
    note->setGeometry(0, 78, width(), 16);
    note->setStyleSheet(QStringLiteral("font-size:16px; color: rgba(255,255,255,0.7)"));
    note->setAlignment(Qt::AlignCenter);

    dialogparts::makeButton(this, StyleClass::DialogMain, QStringLiteral("确认"), QRect(197, 122, 116, 40), 1);
    dialogparts::makeButton(this, StyleClass::DialogSlave, QStringLiteral("取消"), QRect(65, 122, 116, 40), 0);
}
