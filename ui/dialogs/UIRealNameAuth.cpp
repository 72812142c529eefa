/*
 * Shows a fixed reminder with a heading, a body text and one confirm button; the constructor does
 * all the work and nothing is filled in later.
 */
#include "ui/dialogs/UIRealNameAuth.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/UIImageButton.h"

#include <QLabel>
#include <QPushButton>

UIRealNameAuth::UIRealNameAuth(QWidget *parent)
    : UIDialog(parent, 46)
{
    setFixedSize(434, 302);
    m_closeButton = dialogparts::makeCloseButton(this, 393, 15, 0);

    m_heading = new QLabel(QStringLiteral("直播实名认证提醒"), this);
    m_heading->setGeometry(145, 46, 144, 18);
    m_heading->setStyleSheet(QStringLiteral("QLabel{ font-size:18px;color:white; }"));

    // Word wrap is off, so the line breaks in the text decide the four lines; a changed text must
    // keep each line within the label's 340 pixels.
    m_body = new QLabel(QStringLiteral("根据相关要求，平台需要对互联网直播用户进行\n真实的身份信息认证与审核。\n"
                                       "请您使用手机端MiravoAPP,点击底部+号-直\n播，完成实名认证后再进行开播。"),
                        this);
    m_body->setGeometry(48, 92, 340, 96);
    m_body->setStyleSheet(QStringLiteral("QLabel{ font-size:16px;color:rgba(255, 255, 255, 0.7); }"));

    m_okButton = dialogparts::makeButton(this, StyleClass::DialogMain, QStringLiteral("我知道了"),
                                         QRect(159, 216, 116, 40), 1);
    centerParent(this);
}
