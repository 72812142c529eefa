/*
 * Lays out a prompt that explains the director mode with two captioned pictures and an arrow
 * between them. Its result is 1 for entering the mode and 0 for the cancel or close button. The
 * check box does not affect that result, so the caller asks for it separately through
 * dontShowAgain().
 */
#include "ui/dialogs/UIDirectorPrompt.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"

#include <QCheckBox>
#include <QLabel>

UIDirectorPrompt::UIDirectorPrompt(QWidget *parent)
    : UIDialog(parent, 46)
{
    setFixedSize(474, 378);

    auto *heading = new QLabel(QStringLiteral("开启导播，能让您先预览场景、再推流到直播"), this);
    heading->setGeometry(0, 46, width(), 18);
    heading->setStyleSheet(QStringLiteral("font-size: 18px; color: white"));
    heading->setAlignment(Qt::AlignCenter);

    m_checkBox = new QCheckBox(QStringLiteral("下次不再提示"), this);
    m_checkBox->setGeometry(177, 315, 120, 16);

    // The row is symmetric: the first card ends at 38 + 178 = 216, the arrow spans 224 to 250 and
    // the second card starts at 258, leaving gaps of 8 and outer margins of 38.
    createCard(this, QStringLiteral("预览画面"), QStringLiteral("images:director_p1.png"))->move(38, 92);
    auto *arrow = new QWidget(this);
    arrow->setGeometry(224, 146, 26, 25);
    arrow->setAttribute(Qt::WA_StyledBackground);
    arrow->setStyleSheet(QStringLiteral("border-image:url(images:director_arrow.png)"));
    createCard(this, QStringLiteral("直播画面"), QStringLiteral("images:director_p2.png"))->move(258, 92);

    dialogparts::makeButton(this, StyleClass::DialogMain, QStringLiteral("进入导播模式"), QRect(245, 254, 116, 40), 1);
    dialogparts::makeButton(this, StyleClass::DialogSlave, QStringLiteral("取消"), QRect(113, 254, 116, 40), 0);
    dialogparts::makeCloseButton(this, 432, 15, 0);
    centerParent(this);
}

// Reads the live check box, so it has to be called while the dialog still exists. A tick counts
// even when the prompt was cancelled.
bool UIDirectorPrompt::dontShowAgain() const
{
    return m_checkBox->isChecked();
}

// Returns the card at its parent's origin for the caller to move. The picture's height of 100 and
// the strip's 34 add up to the card's 134.
QWidget *UIDirectorPrompt::createCard(QWidget *parent, const QString &caption, const QString &image)
{
    auto *card = new QWidget(parent);
    card->resize(178, 134);

    auto *picture = new QWidget(card);
    // The name lets the sheet address this widget alone. A rule without a selector would pass on
    // to child widgets as well, which matters for the strip below with its label.
    picture->setObjectName(QStringLiteral("image"));
    picture->setAttribute(Qt::WA_StyledBackground);
    picture->setGeometry(0, 0, 178, 100);
    picture->setStyleSheet(QStringLiteral("#image{border-image: url(%1)}").arg(image));

    auto *strip = new QWidget(card);
    strip->setObjectName(QStringLiteral("textBg"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setGeometry(0, 100, 178, 34);
    strip->setStyleSheet(QStringLiteral("#textBg{ background-color: rgba(255,255,255,0.12); "
                                        "border-bottom-left-radius: 6px; border-bottom-right-radius: 6px }"));

    auto *label = new QLabel(caption, strip);
    // Counted from the strip, the label's parent, so it starts at 0 and not at 100.
    label->setGeometry(0, 0, 178, 34);
    label->setStyleSheet(QStringLiteral("color: white; font-size: 16px"));
    label->setAlignment(Qt::AlignCenter);
    return card;
}
