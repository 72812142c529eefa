/*
 * Shows a notice in a scrolling text area with a single confirm button. The constructor builds the
 * widgets and then fills the text through setMessage, which can be called again later to replace
 * it. execLivingMessage builds, runs and destroys one notice in a single call.
 */
#include "ui/dialogs/UILivingMessage.h"

#include "ui/dialogs/DialogParts.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/UIImageButton.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

UILivingMessage::UILivingMessage(QWidget *parent, LivingMessageType type, const QString &reason)
    : UIDialog(parent, 46)
{
    setFixedSize(434, 256);
    m_closeButton = dialogparts::makeCloseButton(this, 393, 15, 0);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setGeometry(48, 46, 338, 96);
    // The area keeps the label as wide as its viewport, so the wrapped text grows downwards only
    // and a long reason is reached with the vertical bar.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setStyleSheet(QStringLiteral(
        "QScrollArea { border: none; background-color: transparent; }"
        "QScrollBar:vertical { border: none; background: rgba(255,255,255,0.2); width: 8px; }"
        "QScrollBar::handle:vertical { background: #363636; min-height: 20px; border-radius: 2px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { border: none; background: none; "
        "height: 0px; }"));

    m_messageLabel = new QLabel(this);
    // the reason comes from the live service: shown as text, never as markup
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_messageLabel->setStyleSheet(
        QStringLiteral("QLabel{ font-size:16px;color:white;background-color: transparent; }"));
    m_messageLabel->setGeometry(48, 46, 338, 96);
    // setWidget makes the label a child of the area, which from here on decides its place and
    // size.
    m_scrollArea->setWidget(m_messageLabel);

    m_okButton = dialogparts::makeButton(this, StyleClass::DialogMain, QStringLiteral("我知道了"),
                                         QRect(159, 170, 116, 40), 1);

    // Comes after the label is made, because setMessage writes to it without a check.
    setMessage(type, reason);
    centerParent(this);
}

void UILivingMessage::setMessage(LivingMessageType type, const QString &reason)
{
    // A reason wins over the type: the type's own text is used only when the reason is empty.
    if (!reason.isEmpty()) {
        m_messageLabel->setText(reason);
        return;
    }
    switch (type) {
    case LivingMessageType::Warning:
        m_messageLabel->setText(QStringLiteral("您的直播存在违规，请注意。\n"));
        break;
    case LivingMessageType::Forbidden:
        m_messageLabel->setText(QStringLiteral("您因违反直播服务协议已被封禁。\n"));
        break;
    default:
        // Any other type without a reason clears the label, so text from an earlier call does not
        // stay.
        m_messageLabel->clear();
        break;
    }
}

QString UILivingMessage::message() const
{
    return m_messageLabel->text();
}

int execLivingMessage(QWidget *parent, LivingMessageType type, const QString &reason)
{
    // Lives on the stack: exec() blocks until an answer, and the dialog is gone when the result is
    // returned.
    UILivingMessage message(parent, type, reason);
    return message.exec();
}
