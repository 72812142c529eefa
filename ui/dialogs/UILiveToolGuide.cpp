/*
 * Builds a fixed 560x552 dialog with two lines of instructions above two pictures, all placed once
 * in the constructor with absolute coordinates.
 */
#include "ui/dialogs/UILiveToolGuide.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/kit/UIImageButton.h"

#include <QLabel>

UILiveToolGuide::UILiveToolGuide(QWidget *parent)
    : UIDialog(parent, 46)
{
    setFixedSize(560, 552);
    m_closeButton = dialogparts::makeCloseButton(this, 522, 18, 0);

    m_text = new QLabel(QStringLiteral("1. 在手机端打开MiravoAPP\n2. 登录开播账号进入自己直播间，使用互动工具"), this);
    m_text->setGeometry(46, 40, 382, 58);
    m_text->setStyleSheet(QStringLiteral("QLabel{ font-size:18px;color:white; }"));

    // Both pictures are 216x383 and stretched to the label by border-image, so a new size must
    // keep the picture's proportions.
    m_image1 = new QLabel(this);
    m_image1->setGeometry(46, 125, 216, 383);
    m_image1->setStyleSheet(QStringLiteral("QLabel{ border-image: url(images:tool_guide_p1.png); }"));
    m_image2 = new QLabel(this);
    m_image2->setGeometry(300, 125, 216, 383);
    m_image2->setStyleSheet(QStringLiteral("QLabel{ border-image: url(images:tool_guide_p2.png); }"));
}
